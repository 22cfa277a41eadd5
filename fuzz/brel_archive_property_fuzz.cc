// Arbitrary property entries, in clear and enciphered, opened as a folder
// archive: an entry that does not decipher or parse is refused with a
// code, and one that opens closes again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "brel/archive/entry_stream.h"
#include "brel/archive/user_archive.h"
#include "brel/records/failure.h"
#include "fuzz/brel_archive_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string& folder = brel_fuzz::ScratchFolder("brel_property_fuzz");
  brel::RecordCipher* cipher = brel_fuzz::WriteEntry(data, size, folder + "/~ArchProp.arp");
  try {
    brel::UserArchive archive(folder.c_str(), "r", cipher, 7);
    brel::UserDataObject user;
    for (int rc = archive.First(user); rc == 0; rc = archive.Next(user)) {
    }
    archive.Close();
  } catch (const brel::Failure&) {
  }
  return 0;
}
