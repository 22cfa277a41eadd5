// Arbitrary "fp" entries of a user (in clear or under either cipher) read
// back into a record set through the entry stream over a folder store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "brel/archive/archive_cipher.h"
#include "brel/archive/dir_store.h"
#include "brel/archive/entry_stream.h"
#include "brel/records/failure.h"
#include "brel/records/record_set.h"

namespace {

std::string Folder() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string* const folder = [] {
    // In memory where the system has it: every run writes files.
    std::string tmpl = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/brel_stream_fuzz_XXXXXX";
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
    std::ofstream out(folder + "/7.fp", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(block.bytes()), block.length());
  }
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
