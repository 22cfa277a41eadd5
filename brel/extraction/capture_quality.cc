/*
 * Computes grey-level statistics and a quality figure from an image's histogram. It also repairs
 * pixels outside a grey range from their neighbours, and copies a window out of a larger image,
 * either strictly inside it or with mirrored edges. Grey 0 is left out of the histogram and is
 * never counted as invalid, so it stays apart from every measured level. The four public functions
 * share no state: each takes an image and its limits and writes only its own outputs.
 */
#include "brel/extraction/capture_quality.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace brel {

namespace {

// Returned by RepairInvalidPixels when the grey range is inverted or outside 0..255, or when the
// image is smaller than 3 by 3.
constexpr int kBadArgument = 3;
constexpr double kSpectrumStep = 0.196349540849375;  // 2 pi / 32

// From `from` by `dir`: the last used level before five empty ones in a
// row, or the far end when the run of empties never comes.
int32_t EdgeLevel(const int32_t* h, int from, int dir, int far_end) {
  // For example, going down from level 10 with h[9] = 3 and h[8] to h[4] empty, the fifth empty
  // level at 4 returns 9. Passing level 0 or 255 first returns far_end instead.
  int last = from, empties = 0;
  for (int v = from; v >= 0 && v <= 255; v += dir) {
    if (h[v] != 0) {
      last = v;
      empties = 0;
    } else if (++empties == 5) {
      return last;
    }
  }
  return far_end;
}

}  // namespace

int ComputeHistogramQuality(const GrayImage& image, const HistogramSettings& settings, HistogramStatistics& s) {
  s = HistogramStatistics{};
  s.grey_high = settings.grey_high;
  s.grey_low = settings.grey_low;
  // Width times height is formed in 64 bits, so large images do not overflow before the loop.
  const int64_t total = int64_t{image.width()} * image.height();
  const uint8_t* p = image.pixels();
  s.pixel_count = static_cast<int32_t>(total);
  int64_t sum = 0, n = 0;
  s.smallest_grey = 255;
  for (int64_t i = 0; i < total; ++i) {
    // Pixels of grey 0 are skipped, so histogram[0] stays 0 and the count, mean and extremes cover
    // only nonzero pixels. smallest_grey starts at 255 and is reset to 0 when no such pixel
    // exists.
    if (p[i] == 0) continue;
    ++s.histogram[p[i]];
    ++n;
    sum += p[i];
    s.largest_grey = std::max<int32_t>(s.largest_grey, p[i]);
    s.smallest_grey = std::min<int32_t>(s.smallest_grey, p[i]);
  }
  if (n == 0) s.smallest_grey = 0;
  s.pixel_count = static_cast<int32_t>(n);
  // An empty picture has no mean: keep 0 instead of dividing by 0.
  s.mean_grey = n ? static_cast<double>(sum) / static_cast<double>(n) : 0.0;
  // running_sum[v] counts the pixels with grey at most v, so running_sum[255] equals n.
  int32_t c = 0;
  for (int v = 0; v < 256; ++v) {
    c += s.histogram[v];
    s.running_sum[v] = c;
    s.largest_count = std::max(s.largest_count, s.histogram[v]);
  }
  const double dn = static_cast<double>(n);
  // running_sum[0] is 0, so any non-negative limit finds a level, with 0 as the floor.
  // lowest_at_least falls back to 255 only when the limit exceeds n. Example: n = 1000 at 1
  // percent gives a limit of 10, and l1 is the highest level with at most 10 pixels at or below
  // it.
  auto highest_at_most = [&](double limit) {
    for (int v = 255; v >= 0; --v) {
      if (s.running_sum[v] <= limit) return v;
    }
    return 0;
  };
  auto lowest_at_least = [&](double limit) {
    for (int v = 0; v < 256; ++v) {
      if (s.running_sum[v] >= limit) return v;
    }
    return 255;
  };
  s.la = highest_at_most(settings.percent_a * 0.01 * dn);
  s.lb = lowest_at_least(settings.percent_b * 0.01 * dn);
  s.l1 = highest_at_most(0.01 * dn);
  s.l99 = lowest_at_least(0.99 * dn);
  s.l1e = EdgeLevel(s.histogram, s.l1, -1, 0);
  s.l99e = EdgeLevel(s.histogram, s.l99, +1, 255);
  // Only nonzero levels outside grey_low..grey_high count as invalid.
  for (int v = 1; v < 256; ++v) {
    if (v < settings.grey_low || v > settings.grey_high) s.invalid_count += s.histogram[v];
  }

  double deviation = 0.0;
  for (int64_t i = 0; i < n; ++i) deviation += std::fabs(p[i] - s.mean_grey);
  s.mean_deviation = n ? deviation / dn : 0.0;

  // When l99 is above split_level the second coefficient pair applies. Example: la 60, lb 160, l99
  // 200, a 2 and b 100 give 100 x (0.04 + 0.01) = 5; adding 0.5 gives 5.5, which truncates to 5.
  // The result is then clamped to 0..100.
  const bool upper = s.l99 > settings.split_level;
  const double a = upper ? settings.a2 : settings.a1, b = upper ? settings.b2 : settings.b1;
  const double q = (s.lb - s.la) * (s.l99 * a * 0.0001 + b * 0.0001) + 0.5;
  s.quality = static_cast<int32_t>(std::clamp(std::trunc(q), 0.0, 100.0));

  // The window spans 32 levels starting 15 below the midpoint of l1 and l99, clamped to 0..224 so
  // its last level stays within 255. For example, l1 40 and l99 200 start it at 105.
  const int start = std::clamp((s.l1 + s.l99) / 2 - 15, 0, 224);
  double largest = 0.0, mags = 0.0;
  // Takes discrete Fourier magnitudes of that window at frequencies 5 to 15, eleven in all, so the
  // mean below multiplies their sum by 1/11.
  for (int k = 5; k <= 15; ++k) {
    double re = 0.0, im = 0.0;
    for (int j = 0; j < 32; ++j) {
      re += s.histogram[start + j] * std::cos(j * k * kSpectrumStep);
      im -= s.histogram[start + j] * std::sin(j * k * kSpectrumStep);
    }
    const double m = std::sqrt(re * re + im * im);
    largest = std::max(largest, m);
    mags += m;
  }
  s.spectrum_max = largest;
  s.spectrum_mean = mags * 0.09090909090909091;
  s.spectrum_flag = 1;
  // The statistics are filled in even when the quality falls below min_quality and kPoorHistogram
  // is returned.
  return s.quality < settings.min_quality ? kPoorHistogram : 0;
}

// A pixel is bad when it is nonzero and outside low..high. An interior pixel takes the average of
// the first opposite neighbour pair (left-right, up-down, then the two diagonals) whose members
// both lie strictly inside the range: with low 20 and high 230, a 250 between 100 and 120 becomes
// 110. A border pixel copies the pixel one step inward, rows before columns, if that pixel lies
// within the range inclusively. invalid counts every bad pixel, repaired only those fixed.
int RepairInvalidPixels(GrayImage& image, int32_t low, int32_t high, int32_t& repaired, int32_t& invalid) {
  repaired = 0;
  invalid = 0;
  const int w = image.width(), h = image.height();
  // Both counts stay 0 when the arguments are refused; the 3 by 3 minimum ensures that every
  // neighbour read below exists.
  if (low < 0 || low > high || high > 255 || w < 3 || h < 3) return kBadArgument;
  auto bad = [&](int v) { return v != 0 && (v < low || v > high); };
  auto inside = [&](int v) { return v > low && v < high; };
  auto within = [&](int v) { return v >= low && v <= high; };
  std::vector<std::pair<size_t, uint8_t>> fixes;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!bad(image.at(x, y))) continue;
      ++invalid;
      const size_t at = static_cast<size_t>(y) * w + x;
      if (x > 0 && y > 0 && x < w - 1 && y < h - 1) {
        const int pairs[4][4] = {{-1, 0, 1, 0}, {0, -1, 0, 1}, {-1, -1, 1, 1}, {1, -1, -1, 1}};
        for (const auto& q : pairs) {
          const int a = image.at(x + q[0], y + q[1]), b = image.at(x + q[2], y + q[3]);
          if (inside(a) && inside(b)) {
            fixes.emplace_back(at, static_cast<uint8_t>((a + b) / 2));
            break;
          }
        }
        continue;
      }
      int nx = x, ny = y;
      if (y == 0) {
        ny = 1;
      } else if (y == h - 1) {
        ny = h - 2;
      } else if (x == 0) {
        nx = 1;
      } else {
        nx = w - 2;
      }
      const int v = image.at(nx, ny);
      if (within(v)) fixes.emplace_back(at, static_cast<uint8_t>(v));
    }
  }
  // Every decision above read the unrepaired picture.
  for (const auto& [at, v] : fixes) image.pixels()[at] = v;
  repaired = static_cast<int32_t>(fixes.size());
  return 0;
}

// The destination's size sets the window. The bounds check in 64 bits returns kCutError for an
// empty window or one that leaves the source.
int CopySubImage(const GrayImage& source, GrayImage& destination, int32_t x0, int32_t y0) {
  const int w = destination.width(), h = destination.height();
  if (w <= 0 || h <= 0 || x0 < 0 || y0 < 0 || int64_t{x0} + w > source.width() ||
      int64_t{y0} + h > source.height()) {
    return kCutError;
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) destination.at(x, y) = source.at(x0 + x, y0 + y);
  }
  return 0;
}

// The window's top-left corner is (cx - w/2, cy - h/2). Indices past an edge reflect without
// repeating the edge pixel, so -1 reads 1 and sw reads sw - 2. A window larger than the source, or
// a centre outside it, gives kCutError.
int CopyMirroredWindow(const GrayImage& source, GrayImage& destination, int32_t cx, int32_t cy) {
  const int sw = source.width(), sh = source.height();
  const int w = destination.width(), h = destination.height();
  if (w <= 0 || h <= 0 || w > sw || h > sh || cx < 0 || cy < 0 || cx >= sw || cy >= sh) return kCutError;
  // One reflection suffices: the window is no larger than the source.
  auto mirror = [](int i, int n) { return i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i); };
  for (int y = 0; y < h; ++y) {
    const int sy = mirror(cy - h / 2 + y, sh);
    for (int x = 0; x < w; ++x) destination.at(x, y) = source.at(mirror(cx - w / 2 + x, sw), sy);
  }
  return 0;
}

}  // namespace brel
