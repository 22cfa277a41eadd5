// Arbitrary sensor frames through the whole extraction: the first bytes
// pick the settings the Process operation may hand over, the rest fill a
// 224 x 288 picture (repeated when short). Every run ends with code 0 or a
// thrown stage code, and touches nothing outside its pictures.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "brel/extraction/extract_features.h"
#include "brel/records/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  brel::ExtractionContext context;
  context.keep_images = data[0] & 1;
  context.contrast_mode = data[0] >> 1 & 3;
  context.minutia_check = data[0] >> 3 & 1;
  context.SetFieldStep(1 + data[1] % 5);
  context.SetDirectionBits(2 + data[2] % 5);
  context.SetBinarizeRadius(1 + data[3] % 12);
  context.SetLineRadius(1 + data[4] % 12);
  context.samples_per_branch = data[5] % 4;
  context.sample_spacing = data[5] >> 2 & 31;
  context.clean_band_end = data[6] % 2 ? data[6] : 0;
  context.thin_band_step = data[7] % 16;
  data += 8;
  size -= 8;

  brel::GrayImage image(224, 288, 8, 0);
  if (size > 0) {
    for (size_t i = 0; i < 224u * 288u; ++i) image.pixels()[i] = data[i % size];
  }
  brel::MinutiaList minutiae;
  int32_t quality[6] = {};
  try {
    if (brel::ExtractFeatures(image, context, minutiae, quality, nullptr) != 0) std::abort();
    if (quality[5] != minutiae.Count() || quality[3] < 0 || quality[3] > 100) std::abort();
  } catch (const brel::Failure&) {
  }
  return 0;
}
