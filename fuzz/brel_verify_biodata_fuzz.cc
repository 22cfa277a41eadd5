// BRELVerifyVersusBioData on arbitrary reference blocks against one
// processed development print: every block is compared or refused with a
// result code; the block is read as exactly its size.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "brel.h"
#include "brel/api/default_settings.h"

namespace {

namespace fs = std::filesystem;

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An 8-bit BMP of a binary PGM (the development prints are 224 x 288).
bool PgmToBmp(const std::string& pgm, const std::string& bmp) {
  std::ifstream in(pgm, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  if (!(in >> magic >> w >> h >> maxval) || magic != "P5" || w <= 0 || h <= 0 || w % 4 != 0) return false;
  in.get();
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
  if (!in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()))) return false;
  const uint32_t offset = 54 + 1024;
  std::vector<uint8_t> file(offset + pixels.size(), 0);
  file[0] = 'B';
  file[1] = 'M';
  Put32(file, 2, static_cast<uint32_t>(file.size()));
  Put32(file, 10, offset);
  Put32(file, 14, 40);
  Put32(file, 18, static_cast<uint32_t>(w));
  Put32(file, 22, static_cast<uint32_t>(h));
  Put16(file, 26, 1);
  Put16(file, 28, 8);
  Put32(file, 34, static_cast<uint32_t>(pixels.size()));
  Put32(file, 46, 256);
  for (uint32_t i = 0; i < 256; ++i) Put32(file, 54 + 4 * i, i * 0x010101u);
  for (int y = 0; y < h; ++y) {
    std::memcpy(&file[offset + static_cast<size_t>(h - 1 - y) * w], &pixels[static_cast<size_t>(y) * w], w);
  }
  std::ofstream(bmp, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                             static_cast<std::streamsize>(file.size()));
  return true;
}

std::string PrintPath() {
  if (const char* dir = std::getenv("KZV_FINGERPRINT_DIR"); dir != nullptr && *dir != '\0') {
    return std::string(dir) + "/fvc2000_db1b/102_2.pgm";
  }
  return std::string(KZV_TEST_SOURCE_ROOT) + "/../shared/data/fingerprints/fvc2000_db1b/102_2.pgm";
}

// The live side of every comparison, processed once; an invalid handle when
// the library cannot process (every block must then be refused).
ApiHandle& Live() {
  static ApiHandle live = [] {
    ApiHandle h{};
    std::strcpy(h.tag, "Invalid");
    const fs::path root = fs::temp_directory_path() / ("brel-verify-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(root);
    ::setenv("KZV_REGISTRY_ROOT", (root / "registry").c_str(), 1);
    const kzv::Registry hive((root / "registry").string());
    brel::WriteDefaultSettings(hive);
    brel::WriteSettingsFolder(hive, root.string());
    kzv::RegistryKey key;
    if (hive.CreateKey(std::string(brel::kSdkKey) + "\\BiometricProcessing\\Security", &key) == kzv::RegStatus::kOk) {
      key.SetDword("SecurityLevel", 0);
    }
    const std::string bmp = (root / "print.bmp").string();
    ApiHandle raw{};
    const int read = PgmToBmp(PrintPath(), bmp) ? BRELBMP2RawData(bmp.c_str(), &raw) : -1;
    if (read != 0) std::fprintf(stderr, "brel_verify_biodata_fuzz: no print (%d)\n", read);
    if (read == 0) {
      const int processed = BRELProcess(&raw, &h);
      if (processed != 0) std::fprintf(stderr, "brel_verify_biodata_fuzz: BRELProcess %d\n", processed);
      BRELFree(&raw);
    }
    // The library reads its settings on every call: the folder stays until exit.
    static const fs::path kept = root;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(kept, ec);
    });
    return h;
  }();
  return live;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ApiHandle& live = Live();
  // Exactly the fuzzer's bytes, in a block of their own size.
  std::unique_ptr<unsigned char[]> copy(new unsigned char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  ReferenceBlock block{};
  std::strcpy(block.tag, "Reference");
  block.size = static_cast<int32_t>(size);
  block.data = copy.get();
  int rejected = -1;
  int score = -1;
  const int rc = BRELVerifyVersusBioData(&live, &block, &rejected, &score);
  if (rc != 0 && (rc < 200000 || rc >= 900000)) std::abort();
  // A failed call never reads as a match; a finished one says which it was.
  if (rc != 0 && rejected == 0) std::abort();
  if (rc == 0 && rejected != 0 && rejected != 1) std::abort();
  if (rejected != 0 && score > 0) std::abort();
  // The caller's block is never taken over.
  if (block.data != copy.get()) std::abort();
  return 0;
}
