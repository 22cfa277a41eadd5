// Checks on a freshly captured grey picture: histogram spread, repair of
// pixels outside the valid grey range.
#ifndef BREL_EXTRACTION_CAPTURE_QUALITY_H_
#define BREL_EXTRACTION_CAPTURE_QUALITY_H_

#include <cstdint>

#include "brel/records/image_records.h"

namespace brel {

inline constexpr int kPoorHistogram = 2800;

struct HistogramSettings {
  int32_t grey_high = 230;
  int32_t grey_low = 30;
  int32_t percent_a = 0;  // spread levels, percent of the pixels
  int32_t percent_b = 0;
  int32_t split_level = 0;  // above it the second coefficient pair applies
  int32_t a1 = 0, b1 = 0, a2 = 0, b2 = 0;
  int32_t min_quality = 0;
};

struct HistogramStatistics {
  int32_t grey_high = 0, grey_low = 0;
  int32_t largest_grey = 0, smallest_grey = 0;
  double mean_grey = 0.0;
  int32_t largest_count = 0;
  int32_t pixel_count = 0;  // non-zero pixels
  int32_t invalid_count = 0;
  double mean_deviation = 0.0;
  int32_t quality = 0;
  double spectrum_max = 0.0, spectrum_mean = 0.0;
  int32_t spectrum_flag = 0;
  int32_t histogram[256] = {};
  int32_t running_sum[256] = {};
  int32_t l1 = 0, l99 = 0, l1e = 0, l99e = 0, la = 0, lb = 0;
};

// Statistics of the non-zero pixels; 2800 when the quality is below the
// settings' minimum.
int ComputeHistogramQuality(const GrayImage& image, const HistogramSettings& settings, HistogramStatistics& stats);

// Replaces non-zero pixels outside [low, high] by a valid neighbour value.
int RepairInvalidPixels(GrayImage& image, int32_t low, int32_t high, int32_t& repaired, int32_t& invalid);

inline constexpr int kCutError = 8103;

// The destination's size of the source from (x0, y0); 8103 when it does not
// fit or is empty.
int CopySubImage(const GrayImage& source, GrayImage& destination, int32_t x0, int32_t y0);

// The destination's size of the source centred on (cx, cy), mirrored at the
// source's edges; 8103 when it is larger than the source or the centre lies
// outside.
int CopyMirroredWindow(const GrayImage& source, GrayImage& destination, int32_t cx, int32_t cy);

}  // namespace brel

#endif  // BREL_EXTRACTION_CAPTURE_QUALITY_H_
