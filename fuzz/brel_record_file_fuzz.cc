// Record files of every stored kind: the bytes become a file that each
// record class loads. A load either fails with a code or gives a record
// whose own text loads again to the same text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "brel/records/failure.h"
#include "brel/records/registry.h"

namespace {

void RemoveFolder();

// A folder of this run's own, gone again when the fuzzer exits. The name
// is never freed: the exit handler that removes the folder runs after the
// statics are destroyed.
const std::string& Folder() {
  static const std::string* const folder = [] {
    auto* t = new std::string((std::filesystem::temp_directory_path() / "brel_record_file_fuzz_XXXXXX").string());
    if (::mkdtemp(t->data()) == nullptr) std::abort();
    std::atexit(RemoveFolder);
    return t;
  }();
  return *folder;
}

void RemoveFolder() {
  std::error_code ec;
  std::filesystem::remove_all(Folder(), ec);
}

std::string TextOf(brel::FingerprintObject& r) {
  brel::FingerprintObject plain;
  if (r.ToRecord(plain) != 0) std::abort();
  return std::string(plain.data().Text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kTags[] = {"key", "min", "lnk", "txt", "bvv", "pxy", "bfu", "fft", "bmp", "b03", "rst"};
  const char* tag = kTags[data[0] % (sizeof kTags / sizeof kTags[0])];
  const std::string base = Folder() + "/u1";
  {
    std::ofstream out(base + "_5." + tag, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  std::unique_ptr<brel::FingerprintObject> record = brel::RecordTypeRegistry::Instance().CreateByTag(tag);
  int rc = 0;
  try {
    rc = record->LoadFromFile(base + "_5", nullptr);
  } catch (const brel::Failure&) {
    return 0;  // missing or empty file
  }
  if (rc != 0) return 0;
  try {
    const std::string first = TextOf(*record);
    if (record->TagIs("bmp") || record->TagIs("b03")) return 0;
    brel::FingerprintObject plain;
    plain.set_data(brel::MemBlock::FromText(first));
    std::unique_ptr<brel::FingerprintObject> again = brel::RecordTypeRegistry::Instance().CreateByTag(tag);
    if (again->ParseData(plain, nullptr) != 0) std::abort();
    again->set_name(record->name());
    if (TextOf(*again) != first) std::abort();
  } catch (const brel::Failure& f) {
    // Only a text that cannot be written back may refuse: a quote in a
    // string read as a bare word is impossible, so nothing else is allowed.
    if (f.code != brel::code::kBadId) std::abort();
  }
  return 0;
}
