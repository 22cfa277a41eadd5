// Foreground mask (where the picture shows ridges) and the centre point of
// the print, both from the same gradient chain.
#ifndef BREL_EXTRACTION_FOREGROUND_MASK_H_
#define BREL_EXTRACTION_FOREGROUND_MASK_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "brel/records/image_records.h"

namespace brel {

inline constexpr int kMaskNoMemory = 7808;

// 255 = foreground, 0 = background. On failure (7808) the mask is null.
int ComputeForegroundMask(const GrayImage& image, std::unique_ptr<GrayImage>& mask);

// Gradient-weighted centre of the print; (0, 0) when there is no gradient.
int ComputeCenterPoint(const GrayImage& image, int32_t& x, int32_t& y);

namespace mask_detail {

// The run cleaning of a binary mask (0 / non-zero), columns then rows:
// short lines dropped, gaps bridged, weak tails trimmed.
void CleanRuns(std::vector<uint8_t>& mask, int width, int height);

}  // namespace mask_detail

}  // namespace brel

#endif  // BREL_EXTRACTION_FOREGROUND_MASK_H_
