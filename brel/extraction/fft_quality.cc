/*
 * Scores how much ridge-frequency energy a grey picture holds. ComputeSquareFftQuality runs a
 * forward fixed-point real 2D FFT of the whole picture through the imaging library into a 32-bit
 * buffer. It then averages, over the frequency points inside a circular band (or an elliptic band
 * for non-square pictures), the amount by which each magnitude exceeds a size-dependent floor, and
 * maps that mean to 0..100 with scale_cutoff. ComputeFftQuality first cuts out a centred square of
 * side cutsize, rounded up to a multiple of 4. ComputeCenterFftQuality first finds a centre point,
 * copies a 128 x 128 mirrored window around it, and gives up the centre when the score is low.
 * Each transform clears the library's error status before it runs and frees the transform's memory
 * after it.
 */
#include "brel/extraction/fft_quality.h"

#include <cmath>
#include <cstring>

#include "brel/extraction/capture_quality.h"
#include "brel/extraction/foreground_mask.h"
#include "brel/imaging/imaging.h"

namespace brel {

namespace {

// This is the side of the window ComputeCenterFftQuality scores.
constexpr int kCenterWindow = 128;

// Releases a header on every return path with the given release flags; a null header is skipped.
struct HeaderRelease {
  ImgHeader* header;
  int flags;
  ~HeaderRelease() {
    if (header != nullptr) imgRelease(header, flags);
  }
};

}  // namespace

int ComputeSquareFftQuality(const GrayImage& image, const FftQualitySettings& settings, int32_t& quality) {
  // Zeroed first, so every error return leaves quality at 0.
  quality = 0;
  const int32_t w = image.width(), h = image.height();
  if (w <= 0 || h <= 0) return kFftNoMemory;
  // A status left by an earlier call must not pass for this one's failure.
  imgSetErrorStatus(0);
  // The header is created at 10 x 10 and then rewritten field by field below to describe the
  // picture's own buffer, which is why its release frees the header only.
  ImgHeader* src = imgCreateHeader(1, 0, kImgDepth8u, "GRAY", "GRAY", 1, 0, 4, 10, 10, nullptr, nullptr,
                                   nullptr, nullptr);
  HeaderRelease src_release{src, kImgReleaseHeader};  // the pixels stay the picture's
  ImgHeader* dst = imgCreateHeader(1, 0, kImgDepth32s, "GRAY", "GRAY", 1, 0, 4, w, h, nullptr, nullptr,
                                   nullptr, nullptr);
  HeaderRelease dst_release{dst, kImgReleaseHeader | kImgReleasePixels};
  // Pixels are allocated only when the header exists; the pixelData test below catches a failed
  // allocation.
  if (dst != nullptr) imgAllocate(dst, 0, 0);
  if (src == nullptr || dst == nullptr || dst->pixelData == nullptr || image.pixels() == nullptr)
    return kFftNoMemory;
  src->channelCount = 1;
  src->depth = kImgDepth8u;
  std::memcpy(src->colourModel, "GRAY", 4);
  std::memcpy(src->channelOrder, "GRAY", 4);
  src->dataAlignment = 8;
  src->width = w;
  src->height = h;
  // The picture's rows lie back to back: its real stride, not one rounded
  // up past the end of the pixels.
  src->rowStep = w;
  src->pixelBytes = w * h;
  src->pixelData = const_cast<unsigned char*>(image.pixels());

  // The status is read straight after the transform, before the free call, so a status left by the
  // free call cannot be taken for the transform's result.
  imgRealFft2D(src, dst, kFftForward | kFftFixedPoint);
  const int32_t status = imgGetErrorStatus();
  imgRealFft2D(nullptr, nullptr, kFftFreeMemory);
  if (status != 0) return kFftImagingError;

  const bool square = w == h;
  // Band edges in frequency bins along each axis; for example, lo 5 and hi 20 on a side of 128
  // give 6.4 and 25.6.
  const double rlo_x = settings.lo_freq * w * 0.01, rhi_x = settings.hi_freq * w * 0.01;
  const double rlo_y = settings.lo_freq * h * 0.01, rhi_y = settings.hi_freq * h * 0.01;
  // For a square picture the side is divided by 128 in integers, so 128 to 255 all give 1 and a
  // side below 128 gives 0, which makes the floor 0. For a non-square picture, 160 x 128 gives
  // (288 / 2) * 0.0078125 = 1.125.
  const double q = square ? static_cast<double>(w / 128) : ((w + h) / 2) * 0.0078125;
  // With q = 1 and sealevel 64, the floor is 64 * 256 = 16384.
  const double floor_level = std::pow(q, 1.65) * (settings.sealevel * 256.0);

  const int32_t* values = reinterpret_cast<const int32_t*>(dst->pixelData);
  // The first value is skipped, and every (x, y) except (0, 0) then takes the next pair. Points on
  // row 0 or column 0 still use up their pair but are never counted.
  size_t next = 1;  // the pairs start with the second value
  int64_t count = 0;
  double excess = 0.0;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w / 2; ++x) {
      if (x == 0 && y == 0) continue;
      const double a = values[next], b = values[next + 1];
      next += 2;
      if (x == 0 || y == 0) continue;
      // Rows past the middle are folded to their distance from h; for example, y = 120 of 128
      // gives 8.
      const double fy = y < h / 2 ? y : h - y;
      bool in_band;
      if (square) {
        const double radius = std::sqrt(static_cast<double>(x) * x + fy * fy);
        // Both edges are strict, and x >= 1 keeps the radius above 0, so lo 0 excludes nothing at
        // the low end.
        in_band = rlo_x < radius && radius < rhi_x;
      } else {
        // An edge of 0 leaves that ellipse empty rather than dividing by it.
        auto inside = [&](double rx, double ry) {
          if (rx <= 0.0 || ry <= 0.0) return false;
          return (x * x) / (rx * rx) + (fy * fy) / (ry * ry) < 1.0;
        };
        // An inner edge of 0 on either axis removes the inner exclusion instead of dividing by
        // zero.
        const bool above_lo = rlo_x <= 0.0 || rlo_y <= 0.0 ||
                              (x * x) / (rlo_x * rlo_x) + (fy * fy) / (rlo_y * rlo_y) > 1.0;
        in_band = above_lo && inside(rhi_x, rhi_y);
      }
      if (!in_band) continue;
      ++count;
      const double m = std::sqrt(a * a + b * b);
      if (m > floor_level) excess += m - floor_level;
    }
  }
  // With no point in the band the mean is 0, which scores 0 unless scale_cutoff is negative.
  const double mean = count > 0 ? excess / static_cast<double>(count) : 0.0;
  if (settings.scale_cutoff <= 0.0) {
    // With a cutoff of 0, any positive mean scores 100.
    quality = mean > settings.scale_cutoff ? 100 : 0;
  } else {
    // The scale is linear and truncated: a mean of 10000 with cutoff 20000 gives 50, and anything
    // above the cutoff is capped at 100.
    quality = mean > settings.scale_cutoff ? 100 : static_cast<int32_t>(mean * 100.0 / settings.scale_cutoff);
  }
  return 0;
}

int ComputeFftQuality(const GrayImage& image, const FftQualitySettings& settings, int32_t& quality) {
  quality = 0;
  int64_t c = settings.cutsize;
  // Rounds up to the next multiple of 4, so 225 becomes 228; a value of 0 or below stays
  // non-positive and is rejected next.
  if (c % 4 != 0) c += 4 - ((c % 4) + 4) % 4;
  if (c > image.width() || c > image.height() || c <= 0) return kCutError;
  GrayImage square(static_cast<int32_t>(c), static_cast<int32_t>(c), 8, 0);
  // The square is centred: a 160 x 128 picture with cutsize 128 is copied from (16, 0).
  if (int rc = CopySubImage(image, square, static_cast<int32_t>((image.width() - c) / 2),
                            static_cast<int32_t>((image.height() - c) / 2));
      rc != 0)
    return rc;
  return ComputeSquareFftQuality(square, settings, quality);
}

int ComputeCenterFftQuality(const GrayImage& image, const FftQualitySettings& settings, int32_t& cx,
                            int32_t& quality, int32_t& cy) {
  quality = 0;
  // Errors from the centre search and from the window copy are passed on unchanged.
  if (int rc = ComputeCenterPoint(image, cx, cy); rc != 0) return rc;
  GrayImage window(kCenterWindow, kCenterWindow, 8, 0);
  if (int rc = CopyMirroredWindow(image, window, cx, cy); rc != 0) return rc;
  if (int rc = ComputeSquareFftQuality(window, settings, quality); rc != 0) return rc;
  // Below 6 only the centre is given up: the quality is kept and the call still returns 0.
  if (quality < 6) {
    cx = -1;
    cy = -1;
  }
  return 0;
}

}  // namespace brel
