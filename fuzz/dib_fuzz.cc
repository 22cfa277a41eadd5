// Bitmap files from anywhere: the reader either refuses a file or accepts
// one whose pixels it can all convert, and what it stores loads back the
// same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "kzv/ui/dib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CDib dib;
  if (dib.ReadBytes(data, size)) {
    const CDib::Size dims = dib.GetDimensions();
    std::vector<uint32_t> pixels;
    if (!dib.ToArgb(&pixels) || pixels.size() != static_cast<size_t>(dims.cx) * static_cast<size_t>(dims.cy)) {
      std::abort();
    }
    std::stringstream archive;
    if (!dib.Store(archive)) std::abort();
    CDib back;
    back.Load(archive);
    std::vector<uint32_t> again;
    if (!back.ToArgb(&again) || again != pixels) std::abort();
  }
  // The archive form of the same bytes: refused by an exception, or whole.
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  CDib loaded;
  try {
    loaded.Load(in);
    std::vector<uint32_t> pixels;
    if (!loaded.ToArgb(&pixels)) std::abort();
  } catch (const CDibException&) {
    if (loaded.IsAttached()) std::abort();
  }
  return 0;
}
