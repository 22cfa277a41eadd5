// Frequency-domain quality of a capture: the share of spectral energy above
// a noise floor inside a band of ridge frequencies, for the picture's centre
// square and for a window around the print's centre point.
#ifndef BREL_EXTRACTION_FFT_QUALITY_H_
#define BREL_EXTRACTION_FFT_QUALITY_H_

#include <cstdint>

#include "brel/records/image_records.h"

namespace brel {

inline constexpr int kFftImagingError = 8101;
inline constexpr int kFftNoMemory = 8102;
// kCutError (8103) lives with the window copies.

struct FftQualitySettings {
  int32_t cutsize = 128;      // side of the centre square, rounded up to 4
  double lo_freq = 0.0;       // band edges, percent of the side
  double hi_freq = 0.0;
  double sealevel = 0.0;      // noise floor factor
  double scale_cutoff = 0.0;  // mean excess that counts as 100
};

// Quality 0..100 of the centred square of side Cutsize: 0, 8101, 8102, 8103.
int ComputeFftQuality(const GrayImage& image, const FftQualitySettings& settings, int32_t& quality);

// Quality of the whole picture: a circular band for a square picture, an
// elliptic one otherwise. 0, 8101 or 8102.
int ComputeSquareFftQuality(const GrayImage& image, const FftQualitySettings& settings, int32_t& quality);

// Quality of the 128 x 128 mirrored window around the centre point; a
// quality below 6 gives the centre (-1, -1).
int ComputeCenterFftQuality(const GrayImage& image, const FftQualitySettings& settings, int32_t& cx,
                            int32_t& quality, int32_t& cy);

}  // namespace brel

#endif  // BREL_EXTRACTION_FFT_QUALITY_H_
