// BRELBMP2RawData on arbitrary files: a file is read into a raw-data handle
// or refused with a result code, never a crash; what is read hands out its
// pixels and DIB rows, writes a BMP again and is freed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brel/include/brel.h"

namespace {

const std::string& FilePath() {
  static const std::string path = "/tmp/brel-bmp-rawdata-fuzz-" + std::to_string(::getpid()) + ".bmp";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = FilePath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  ApiHandle raw;
  std::memset(&raw, 0xAB, sizeof raw);
  const int rc = BRELBMP2RawData(path.c_str(), &raw);
  if (rc != 0) {
    if (rc < 600000 || rc >= 700000 || std::strcmp(raw.tag, "Invalid") != 0 || raw.cell != 0) std::abort();
    std::remove(path.c_str());
    return 0;
  }
  int width = 0, height = 0;
  unsigned char* pixels = nullptr;
  if (BRELGetPixel(&raw, &width, &height, &pixels) != 0 || width < 0 || height < 0) std::abort();
  // Every pixel is readable.
  unsigned sum = 0;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(width) * height; ++i) sum += pixels[i];
  unsigned char* dib = nullptr;
  int dib_width = 0, dib_height = 0;
  if (BRELGetDIB(&raw, nullptr, 0, &dib_width, &dib_height, &dib) == 0) {
    const std::int64_t stride = (static_cast<std::int64_t>(dib_width) + 3) / 4 * 4;
    for (std::int64_t i = 0; i < stride * dib_height; ++i) sum += dib[i];
  }
  BRELRawData2BMP(path.c_str(), &raw);
  ApiHandle copy = raw;
  if (BRELFree(&raw) != 0) std::abort();
  // The freed handle's copy reaches nothing.
  if (BRELGetPixel(&copy, &width, &height, &pixels) != 600000 + 29003) std::abort();
  std::remove(path.c_str());
  return static_cast<int>(sum & 0);
}
