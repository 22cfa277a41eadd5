// Arbitrary "fp" entries of a user (in clear or under either cipher) read
// back into a record set through the entry stream over a folder store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "brel/archive/dir_store.h"
#include "brel/archive/entry_stream.h"
#include "brel/records/failure.h"
#include "brel/records/record_set.h"
#include "fuzz/brel_archive_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string& folder = brel_fuzz::ScratchFolder("brel_stream_fuzz");
  brel::RecordCipher* cipher = brel_fuzz::WriteEntry(data, size, folder + "/7.fp");
  static brel::ArchiveDirStore* const store = [&] {
    auto* s = new brel::ArchiveDirStore;
    if (s->Open(folder, true, true, false, false) != 0) std::abort();
    return s;
  }();
  try {
    brel::FingerprintObjectSet set;
    set.user_data().SetID("7");
    brel::ArchiveEntryStream stream(set, *store, cipher);
    set.Deserialize(stream);
    // Whatever was read writes back out.
    brel::MemoryEntryStore sink;
    set.Serialize(sink, 0);
  } catch (const brel::Failure&) {
  }
  return 0;
}
