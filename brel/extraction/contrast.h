// Grey-level stages of extraction: histogram equalisation, local contrast
// against a box mean, and the covered-area and texture figures.
#ifndef BREL_EXTRACTION_CONTRAST_H_
#define BREL_EXTRACTION_CONTRAST_H_

#include <cstdint>

#include "brel/records/image_records.h"

namespace brel {

inline constexpr int kBadArgument = 3;

// In place; low and high are the percentile levels of `percent`.
int EqualizeHistogram(GrayImage& image, int32_t percent, int32_t& low, int32_t& high);

// Mean of the (2r + 1)^2 window, edges replicated. The destination is
// recreated at the source's size (filled with 0) when the sizes differ.
int BoxMean(const GrayImage& source, GrayImage& destination, int32_t radius);

// Difference from the local mean stretched to 0..255, then equalised.
int NormalizeLocalContrast(const GrayImage& source, GrayImage& destination, int32_t radius);

// Clears strength cells near pixels outside [low, high], then gives the
// covered area (percent of a full frame) and the mean strength over the mask.
int ComputeCoverageAndTexture(const GrayImage& image, GrayImage& strength, const GrayImage& mask, int32_t step,
                              int32_t high, int32_t low, int32_t margin, int32_t& area, double& texture);

// The same stages on a plain buffer of w x h pixels, for pictures made
// and dropped inside one stage.
namespace contrast_detail {
int EqualizePixels(uint8_t* pixels, int64_t count, int32_t percent, int32_t& low, int32_t& high);
int BoxMeanPixels(const uint8_t* source, uint8_t* destination, int width, int height, int32_t radius);
int NormalizePixels(const uint8_t* source, uint8_t* destination, int width, int height, int32_t radius);
}  // namespace contrast_detail

}  // namespace brel

#endif  // BREL_EXTRACTION_CONTRAST_H_
