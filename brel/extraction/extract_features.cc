#include "brel/extraction/extract_features.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "brel/extraction/contrast.h"
#include "brel/extraction/foreground_mask.h"
#include "brel/extraction/minutiae.h"
#include "brel/extraction/orientation_field.h"
#include "brel/extraction/stage_timer.h"
#include "brel/extraction/thinning.h"
#include "brel/extraction/tracing.h"
#include "brel/records/failure.h"
#include "brel/records/ridges_set.h"

namespace brel {

namespace {

// A 1-2-1 binomial in both directions, borders repeated. The field's
// gradients are differences of neighbouring pixels: sensor noise of a few
// grey levels per pixel outweighs the ridge slope there and drags the
// coherence of a whole noisy or grainy print below what a clear one
// shows. The binomial keeps 80 % and more of a ridge period of 7 pixels
// and up, and leaves about a third of pixel noise.
void SmoothBinomial(GrayImage& image) {
  const int w = image.width(), h = image.height();
  if (w < 3 || h < 3) return;
  std::vector<uint16_t> rows(static_cast<size_t>(w) * h);
  uint8_t* p = image.pixels();
  for (int y = 0; y < h; ++y) {
    const uint8_t* r = p + static_cast<size_t>(y) * w;
    uint16_t* o = rows.data() + static_cast<size_t>(y) * w;
    o[0] = static_cast<uint16_t>(3 * r[0] + r[1]);
    for (int x = 1; x < w - 1; ++x) o[x] = static_cast<uint16_t>(r[x - 1] + 2 * r[x] + r[x + 1]);
    o[w - 1] = static_cast<uint16_t>(r[w - 2] + 3 * r[w - 1]);
  }
  for (int y = 0; y < h; ++y) {
    const uint16_t* up = rows.data() + static_cast<size_t>(y > 0 ? y - 1 : 0) * w;
    const uint16_t* mid = rows.data() + static_cast<size_t>(y) * w;
    const uint16_t* down = rows.data() + static_cast<size_t>(y < h - 1 ? y + 1 : h - 1) * w;
    uint8_t* o = p + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) o[x] = static_cast<uint8_t>((up[x] + 2 * mid[x] + down[x] + 8) >> 4);
  }
}

// How far pixel noise outweighs the ridge slope: the spread of second
// differences along the rows over that of the (halved) central
// differences, inside the mask. A clean ridge pattern of period 5 pixels
// or more stays below 1.5, pixel noise alone gives 3.5.
constexpr double kGrainyPrint = 2.0;

double NoiseRatio(const GrayImage& image, const GrayImage& mask) {
  const int w = image.width(), h = image.height();
  int64_t first = 0, second = 0;
  for (int y = 0; y < std::min(h, mask.height()); ++y) {
    const uint8_t* r = image.pixels() + static_cast<size_t>(y) * w;
    const uint8_t* m = mask.pixels() + static_cast<size_t>(y) * mask.width();
    for (int x = 1; x < std::min(w, mask.width()) - 1; ++x) {
      if (m[x] == 0) continue;
      const int d1 = r[x + 1] - r[x - 1], d2 = r[x - 1] - 2 * r[x] + r[x + 1];
      first += d1 * d1;
      second += d2 * d2;
    }
  }
  return first > 0 ? 2.0 * std::sqrt(static_cast<double>(second) / static_cast<double>(first)) : 0.0;
}

// Skeleton length inside the mask: straight steps 1, diagonal ones
// sqrt(2), each step seen from both of its pixels.
double SkeletonLength(const GrayImage& skeleton, const GrayImage& mask) {
  const int w = std::min(skeleton.width(), mask.width()), h = std::min(skeleton.height(), mask.height());
  int straight = 0, diagonal = 0;
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      if (skeleton.at(x, y) != 0 || mask.at(x, y) == 0) continue;
      straight += (skeleton.at(x - 1, y) == 0) + (skeleton.at(x + 1, y) == 0) + (skeleton.at(x, y - 1) == 0) +
                  (skeleton.at(x, y + 1) == 0);
      diagonal += (skeleton.at(x - 1, y - 1) == 0) + (skeleton.at(x + 1, y - 1) == 0) +
                  (skeleton.at(x - 1, y + 1) == 0) + (skeleton.at(x + 1, y + 1) == 0);
    }
  }
  return (straight + diagonal * std::sqrt(2.0)) / 2.0;
}

// The print's mean ridge period: ridges and valleys alternate, so the
// foreground holds two skeleton lines per period of its area.
double RidgePeriod(const GrayImage& ridges, const GrayImage& valleys, const GrayImage& mask) {
  int64_t area = 0;
  for (int y = 1; y < mask.height() - 1; ++y)
    for (int x = 1; x < mask.width() - 1; ++x) area += mask.at(x, y) != 0;
  const double length = SkeletonLength(ridges, mask) + SkeletonLength(valleys, mask);
  return length > 0 ? 2.0 * static_cast<double>(area) / length : 0.0;
}

// Every radius and distance of the stages is set for ridges about 9
// pixels apart (a finger of usual size at 500 dpi). A print with ridges
// closer than kDensePeriod (a small finger, a child's) loses minutiae to
// them; it is extracted again from a copy enlarged to kStandardPeriod.
// Prints of usual size measure 7.5 and more and keep their one pass.
constexpr double kDensePeriod = 7.5;
constexpr double kStandardPeriod = 9.0;
constexpr double kMostEnlargement = 1.5;

bool IsDense(double period) { return period > 0.0 && period < kDensePeriod; }

// Bilinear enlargement by `factor`, pixel centres kept in register.
GrayImage Enlarged(const GrayImage& in, double factor) {
  const int w = static_cast<int>(in.width() * factor + 0.5), h = static_cast<int>(in.height() * factor + 0.5);
  GrayImage out(w, h, 8, 0);
  const int last_x = in.width() - 1, last_y = in.height() - 1;
  for (int y = 0; y < h; ++y) {
    const double sy = std::clamp((y + 0.5) / factor - 0.5, 0.0, static_cast<double>(last_y));
    const int y0 = std::min(static_cast<int>(sy), last_y - 1);
    const double ay = sy - y0;
    for (int x = 0; x < w; ++x) {
      const double sx = std::clamp((x + 0.5) / factor - 0.5, 0.0, static_cast<double>(last_x));
      const int x0 = std::min(static_cast<int>(sx), last_x - 1);
      const double ax = sx - x0;
      const double v = (1 - ay) * ((1 - ax) * in.at(x0, y0) + ax * in.at(x0 + 1, y0)) +
                       ay * ((1 - ax) * in.at(x0, y0 + 1) + ax * in.at(x0 + 1, y0 + 1));
      out.at(x, y) = static_cast<uint8_t>(v + 0.5);
    }
  }
  return out;
}

// A point of the enlarged copy back in the picture.
int32_t Shrunk(int32_t v, double factor, int size) {
  return std::clamp(static_cast<int32_t>(std::lround((v + 0.5) / factor - 0.5)), 0, size - 1);
}

// The contrast radius of a grainy print. Beyond the grainy level the
// noise between one and two ridge periods outweighs the ridges in places;
// the field and the filter along the ridges follow it. A mean over about
// one period drops that share and keeps the ridges. Below the grainy level
// nothing changes; above it the radius shrinks with the measured noise to
// half at kVeryGrainyPrint, smoothly, so that two impressions of a finger
// with a little more or less noise are still treated alike.
constexpr double kVeryGrainyPrint = 2.8;

// The radius from `radius` (measure up to `from`) down to half (measure
// `to` and beyond), linear between.
int32_t ShrunkRadius(double measure, double from, double to, int32_t radius) {
  const double share = std::clamp((measure - from) / (to - from), 0.0, 1.0);
  return std::max<int32_t>(1, static_cast<int32_t>(std::lround(radius - share * (radius - radius / 2))));
}

// Blotches: the share of the contrast picture's swing that lies between
// half the contrast radius and the whole (a few ridge periods) against the
// swing within half the radius (the ridges), inside the mask. Pores and
// spots that a blurred capture runs together land in the first: clear
// prints of the development sets stay below 0.13, blurred ones reach 0.25.
double BlotchShare(const GrayImage& image, const GrayImage& mask, int32_t radius) {
  GrayImage smooth(image);
  SmoothBinomial(smooth);
  GrayImage near(smooth), far(smooth);
  BoxMean(smooth, near, radius / 2);
  BoxMean(smooth, far, radius);
  int64_t between = 0, within = 0;
  const int w = std::min(smooth.width(), mask.width()), h = std::min(smooth.height(), mask.height());
  for (int y = 0; y < h; ++y) {
    const uint8_t* m = mask.pixels() + static_cast<size_t>(y) * mask.width();
    const size_t row = static_cast<size_t>(y) * smooth.width();
    for (int x = 0; x < w; ++x) {
      if (m[x] == 0) continue;
      const int a = near.pixels()[row + x] - far.pixels()[row + x];
      const int b = smooth.pixels()[row + x] - near.pixels()[row + x];
      between += a * a;
      within += b * b;
    }
  }
  return within > 0 ? static_cast<double>(between) / static_cast<double>(within) : 0.0;
}

// The field's contrast radius of a blotchy print. Its field follows the
// blotches, which a mean over about one ridge period takes out; the ridges
// themselves are still filtered from the whole-radius picture, which keeps
// their swing. From 0.13 the radius shrinks smoothly to half at 0.2.
constexpr double kBlotchyPrint = 0.13;
constexpr double kVeryBlotchyPrint = 0.2;

// What a first pass measures for the choice of a second one.
struct PassMeasures {
  double period = 0.0;        // mean ridge period in pixels, 0 when unknown
  double noise_ratio = -1.0;  // of the contrast picture over the line radius
};

// A blurred print: its ridges have lost their steep flanks and pores and
// come close to a sine wave, while the spots run together into blotches
// that outweigh them in places. The noise ratio of a pure sine wave of
// period T is 2 tan(pi / T); a clear print's, with its flanks and pores,
// is 1.35 to 2.6 times that, an out-of-focus capture's 0.8 to 1.4 times.
// Below kBlurredPrint the print is extracted again from a sharpened copy,
// the gain rising smoothly to kMostSharpening at kVeryBlurredPrint, so
// that two captures of one finger a little more or less out of focus are
// still treated alike.
constexpr double kBlurredPrint = 1.4;
constexpr double kVeryBlurredPrint = 1.0;
constexpr double kMostSharpening = 3.0;

double SharpeningGain(const PassMeasures& m) {
  // A period below 2 pixels is no ridge pattern; without a noise ratio
  // (histogram contrast) there is nothing to judge by.
  if (m.period <= 2.0 || m.noise_ratio < 0.0) return 0.0;
  const double sharpness = m.noise_ratio / (2.0 * std::tan(std::numbers::pi / m.period));
  return kMostSharpening *
         std::clamp((kBlurredPrint - sharpness) / (kBlurredPrint - kVeryBlurredPrint), 0.0, 1.0);
}

// The sharpened copy: each pixel moved away from its box mean over about
// half a ridge period by `gain` times the difference. That lifts the ridges'
// swing about twice as much as the blotches', which are wider than a period.
struct Sharpening {
  double gain = 0.0;
  int32_t radius = 0;
};

Sharpening SharpeningFor(const PassMeasures& m) {
  return {SharpeningGain(m), std::max<int32_t>(1, static_cast<int32_t>(std::lround(m.period / 4.0)))};
}

GrayImage Sharpened(const GrayImage& image, const Sharpening& sharpening) {
  GrayImage mean(image);
  BoxMean(image, mean, sharpening.radius);
  GrayImage out(image);
  const size_t n = static_cast<size_t>(image.width()) * image.height();
  const uint8_t* p = image.pixels();
  const uint8_t* m = mean.pixels();
  uint8_t* o = out.pixels();
  for (size_t i = 0; i < n; ++i) {
    const double v = p[i] + sharpening.gain * (p[i] - m[i]);
    o[i] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
  }
  return out;
}

// One run of the stages over `image`. A first pass fills `measures`; it
// stops before tracing when a second pass will find the minutiae. A pass
// with a sharpening reads the ridges from the sharpened copy and the mask,
// the spread and the type check from the picture itself.
void RunStages(const GrayImage& image, ExtractionContext& context, MinutiaList& minutiae, int32_t* quality,
               PassMeasures* measures, const Sharpening& sharpening = {}) {
  const int w = image.width(), h = image.height();
  StageLap lap;
  const GrayImage ridge_source = sharpening.gain > 0.0 ? Sharpened(image, sharpening) : image;
  GrayImage work(ridge_source);

  std::unique_ptr<GrayImage> mask;
  ComputeForegroundMask(image, mask);
  // Every later stage reads the mask; without one there is nothing to do.
  if (!mask) Fail(kMaskNoMemory);
  lap.Lap(ExtractionStage::kMask);

  int32_t percent = 0, equalize_grey = 0, third = 0, high = 0, low = 0, margin = 0;
  context.GetEqualizeParams(percent, equalize_grey, third);
  context.GetValidGreyRange(high, low, margin);
  context.SetStageImage(image, 1);

  // The noise ratio of the contrast picture, once it is measured.
  double noise_ratio = -1.0;
  if (context.contrast_mode == 1) {
    int32_t p_low = 0, p_high = 0;
    EqualizeHistogram(work, percent, p_low, p_high);
  } else if (context.contrast_mode == 2) {
    const GrayImage copy(work);
    NormalizeLocalContrast(copy, work, context.line_radius);
    noise_ratio = NoiseRatio(work, *mask);
    if (measures) measures->noise_ratio = noise_ratio;
    const int32_t radius = ShrunkRadius(noise_ratio, kGrainyPrint, kVeryGrainyPrint, context.line_radius);
    if (radius != context.line_radius) {
      NormalizeLocalContrast(copy, work, radius);
      noise_ratio = -1.0;
    }
  }
  context.SetStageImage(work, 2);
  lap.Lap(ExtractionStage::kContrast);

  OrientationField field;
  field.Init(context.gradient_distance, context.line_radius, context.coherence_threshold, context.field_level,
             context.field_step, context.direction_bits);
  int status = 0;
  // The field from a lightly smoothed copy; the ridges themselves are
  // filtered and split unsmoothed, so narrow valleys stay open.
  GrayImage field_source(work);
  if (context.contrast_mode == 2) {
    const int32_t radius = ShrunkRadius(BlotchShare(work, *mask, context.line_radius), kBlotchyPrint, kVeryBlotchyPrint,
                                        context.line_radius);
    if (radius != context.line_radius) NormalizeLocalContrast(ridge_source, field_source, radius);
  }
  SmoothBinomial(field_source);
  // A grainy print needs a second pass before its field holds together;
  // a clean or blurred one would only lose ridge swing to it.
  if (noise_ratio < 0) noise_ratio = NoiseRatio(work, *mask);
  if (noise_ratio >= kGrainyPrint) SmoothBinomial(field_source);
  const std::unique_ptr<GrayImage> smoothed = field.ComputeAndFilter(field_source, work, &status);
  GrayImage& strength = *field.strength_image();
  const GrayImage& angle = *field.angle_image();
  lap.Lap(ExtractionStage::kField);

  int32_t area = 0;
  double texture = 0.0;
  ComputeCoverageAndTexture(image, strength, *mask, context.field_step, high, low, margin, area, texture);
  if (quality) {
    quality[3] = area;
    quality[4] = static_cast<int32_t>(texture * 0.39215687 + 0.5);
  }
  lap.Lap(ExtractionStage::kCoverage);

  GrayImage ridge(w, h, 8, 255), valley(w, h, 8, 255);
  context.SetStageImage(*smoothed, 5);
  field.Binarize(*smoothed, ridge, valley, context.binarize_radius);
  lap.Lap(ExtractionStage::kBinarize);

  for (GrayImage* binary : {&ridge, &valley}) {
    CleanBinaryImage(*binary, 0, context.clean_band_end, context.clean_band_step);
    CleanBinaryImage(*binary, 255, context.clean_band_end, context.clean_band_step);
  }
  context.SetStageImage(ridge, 6);
  context.SetStageImage(valley, 7);
  lap.Lap(ExtractionStage::kClean);

  ThinBinaryImage(ridge, context.thin_band_end, context.thin_band_step);
  ThinBinaryImage(valley, context.thin_band_end, context.thin_band_step);
  context.SetStageImage(ridge, 8);
  context.SetStageImage(valley, 9);
  if (measures) measures->period = RidgePeriod(ridge, valley, *mask);
  lap.Lap(ExtractionStage::kThin);

  // A dense or blurred print's minutiae come from a second pass; tracing
  // this one would be thrown away.
  const bool again = measures && (IsDense(measures->period) || SharpeningGain(*measures) > 0.0);
  if (!again) {
    RidgesSetRecord lines;
    TraceSkeletonLines(ridge, lines.ridges(), context.trace_step, context.min_branch_length, context.border_distance);
    TraceSkeletonLines(valley, lines.valleys(), context.trace_step, context.min_branch_length, context.border_distance);
    lap.Lap(ExtractionStage::kTrace);
    MinutiaList raw;
    ExtractMinutiae(lines, raw, context);
    context.FilterMinutiae(raw, minutiae, image, strength, *mask, angle, context.field_step, context.min_strength,
                           context.border_distance);
  }
  lap.Lap(ExtractionStage::kMinutiae);

  // Quality field: the mask in the top bit, half the strength below it.
  const int s = context.field_step;
  for (int cy = 0; cy < strength.height(); ++cy) {
    for (int cx = 0; cx < strength.width(); ++cx) {
      const int mx = cx * s, my = cy * s;
      const bool inside = mx < mask->width() && my < mask->height() && mask->at(mx, my) != 0;
      uint8_t& p = strength.at(cx, cy);
      p = static_cast<uint8_t>((inside ? 128 : 0) | (p >> 1));
    }
  }
  context.SetStageImage(strength, 3);
  mask.reset();

  if (quality) quality[5] = minutiae.Count();
  context.SetStageImage(angle, 4);
  lap.Lap(ExtractionStage::kRest);
}

// The minutiae of a dense print, found on its enlarged copy and given in
// the picture's coordinates. The stage pictures and the quality figures
// stay the picture's own.
MinutiaList ExtractEnlarged(const GrayImage& image, ExtractionContext& context, double factor) {
  const GrayImage large = Enlarged(image, factor);
  MinutiaList found;
  {
    // The second pass keeps no stage pictures, also when it throws.
    struct KeepNoImages {
      ExtractionContext& context;
      const uint8_t keep = context.keep_images;
      ~KeepNoImages() { context.keep_images = keep; }
    } off{context};
    context.keep_images = 0;
    RunStages(large, context, found, nullptr, nullptr);
  }
  MinutiaList placed;
  for (MinutiaRecord m : found.entries()) {
    m.XPos = Shrunk(m.XPos, factor, image.width());
    m.YPos = Shrunk(m.YPos, factor, image.height());
    m.RidgeWidth = std::clamp(static_cast<int32_t>(std::lround(m.RidgeWidth / factor)), 4, 15);
    placed.Append(m);
  }
  return placed;
}

}  // namespace

int ExtractFeatures(const GrayImage& image, ExtractionContext& context, MinutiaList& minutiae, int32_t* quality,
                    void* /*unused*/) {
  PassMeasures measures;
  MinutiaList found;
  RunStages(image, context, found, quality, &measures);
  if (IsDense(measures.period)) {
    found = ExtractEnlarged(image, context, std::min(kStandardPeriod / measures.period, kMostEnlargement));
  } else if (const Sharpening sharpening = SharpeningFor(measures); sharpening.gain > 0.0) {
    // Same geometry: this pass's stage pictures replace the first's, the
    // quality figures stay those of the picture as captured.
    RunStages(image, context, found, nullptr, nullptr, sharpening);
  }
  // Appended, as the filter stage does.
  for (const MinutiaRecord& m : found.entries()) minutiae.Append(m);
  if (quality) quality[5] = minutiae.Count();
  return 0;
}

}  // namespace brel
