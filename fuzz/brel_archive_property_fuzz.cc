// Arbitrary property entries, in clear and enciphered, opened as a folder
// archive: an entry that does not decipher or parse is refused with a
// code, and one that opens closes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "brel/archive/archive_cipher.h"
#include "brel/archive/entry_stream.h"
#include "brel/archive/user_archive.h"
#include "brel/records/failure.h"

namespace {

std::string Folder() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string* const folder = [] {
    // In memory where the system has it: every run writes files.
    std::string tmpl = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/brel_property_fuzz_XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return new std::string(tmpl);
  }();
  return *folder;
}

brel::RecordCipher* Cipher(int which) {
  static brel::RecordCipher* const checksum = [] {
    auto c = std::make_unique<brel::ChecksumCipher>();
    c->SetKey(brel::DefaultChecksumKey());
    return new brel::ArchiveRecordCipher(std::move(c));
  }();
  static brel::RecordCipher* const keyed = [] {
    auto c = std::make_unique<brel::KeyedCipher>(brel::DefaultKeyedCipherIv());
    c->SetKey(brel::DefaultKeyedCipherKey());
    return new brel::ArchiveRecordCipher(std::move(c));
  }();
  if (which == 1) return checksum;
  if (which == 2) return keyed;
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // First byte: the cipher (0 none, 1 checksum, 2 keyed) and whether the
  // rest is sealed here first, so that the parser behind the cipher is
  // reached as well as the cipher's own checks.
  const int which = data[0] % 3;
  const bool seal = (data[0] & 0x80) != 0;
  brel::RecordCipher* cipher = Cipher(which);
  brel::MemBlock block(data + 1, static_cast<int64_t>(size - 1));
  if (seal && cipher && !block.empty()) {
    brel::MemBlock sealed;
    if (cipher->Encrypt(block, sealed) == 0) block = std::move(sealed);
  }
  const std::string folder = Folder();
  {
    std::ofstream out(folder + "/~ArchProp.arp", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(block.bytes()), block.length());
  }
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
