#include "brel/extraction/contrast.h"

#include <algorithm>
#include <vector>

namespace brel {

namespace {

// Pixel count of the sensor frame (224 x 288) that 100 % coverage means.
constexpr int64_t kFramePixels = 64512;

// n / d for 0 <= n < 2^53, d > 0, truncated as the integer division gives
// it, through one double division (far cheaper than a 64-bit one): the
// double quotient is off by at most n / d * 2^-53 < 1 / d, and a quotient
// that is not whole lies at least 1 / d from the next whole number.
inline int64_t Quotient(int64_t n, int64_t d) {
  return static_cast<int64_t>(static_cast<double>(n) / static_cast<double>(d));
}

}  // namespace

int contrast_detail::EqualizePixels(uint8_t* p, int64_t n, int32_t percent, int32_t& low, int32_t& high) {
  if (percent < 0 || percent > 100) return kBadArgument;
  if (n <= 0) return kBadArgument;
  int64_t h[256] = {};
  for (int64_t i = 0; i < n; ++i) ++h[p[i]];

  const int64_t limit = n * percent / 100;
  low = 255;
  int64_t count = 0;
  for (int v = 0; v < 256; ++v) {
    count += h[v];
    if (count > limit) {
      low = v - 1;
      break;
    }
  }
  high = -1;
  count = 0;
  for (int v = 255; v >= 1; --v) {
    count += h[v];
    if (count > limit) {
      high = v - 1;
      break;
    }
  }

  int64_t c[256];
  int64_t total = 0;
  for (int v = 0; v < 256; ++v) {
    int64_t q = h[v] == 0 ? 0 : Quotient(h[v] * 256, n);
    // A level in use keeps at least a share of one.
    if (q == 0 && h[v] > 0) q = 1;
    total += q;
    c[v] = total;
  }
  // Only the levels in use are looked up.
  uint8_t map[256] = {};
  for (int v = 0; v < 256; ++v) {
    if (h[v] != 0) map[v] = static_cast<uint8_t>(Quotient(c[v] * 255, total));
  }
  for (int64_t i = 0; i < n; ++i) p[i] = map[p[i]];
  return 0;
}

int EqualizeHistogram(GrayImage& image, int32_t percent, int32_t& low, int32_t& high) {
  if (image.bits() != 8) return kBadArgument;
  return contrast_detail::EqualizePixels(image.pixels(), int64_t{image.width()} * image.height(), percent, low,
                                         high);
}

int contrast_detail::BoxMeanPixels(const uint8_t* s, uint8_t* d, int w, int h, int32_t radius) {
  if (radius < 0 || 2 * int64_t{radius} > w || 2 * int64_t{radius} > h || w == 0 || h == 0) return kBadArgument;
  const int side = 2 * radius + 1;
  const int64_t area = int64_t{side} * side;
  auto row_of = [&](int y) { return s + static_cast<size_t>(std::clamp(y, 0, h - 1)) * w; };
  // Column sums over the window's rows, at cols[radius + x]; the edge
  // columns repeat radius times on either side, as the edge pixels do.
  std::vector<int64_t> padded(static_cast<size_t>(w) + 2 * static_cast<size_t>(radius), 0);
  int64_t* cols = padded.data() + radius;
  for (int y = -radius; y <= radius; ++y) {
    const uint8_t* r = row_of(y);
    for (int x = 0; x < w; ++x) cols[x] += r[x];
  }
  for (int y = 0; y < h; ++y) {
    if (y > 0) {
      const uint8_t* in = row_of(y + radius);
      const uint8_t* out = row_of(y - radius - 1);
      for (int x = 0; x < w; ++x) cols[x] += int64_t{in[x]} - out[x];
    }
    std::fill(padded.begin(), padded.begin() + radius, cols[0]);
    std::fill(padded.end() - radius, padded.end(), cols[w - 1]);
    int64_t sum = 0;
    for (int x = -radius; x <= radius; ++x) sum += cols[x];
    uint8_t* out = d + static_cast<size_t>(y) * w;
    out[0] = static_cast<uint8_t>(Quotient(sum, area));
    for (int x = 1; x < w; ++x) {
      sum += cols[x + radius] - cols[x - radius - 1];
      out[x] = static_cast<uint8_t>(Quotient(sum, area));
    }
  }
  return 0;
}

int BoxMean(const GrayImage& source, GrayImage& destination, int32_t radius) {
  const int w = source.width(), h = source.height();
  if (radius < 0 || 2 * int64_t{radius} > w || 2 * int64_t{radius} > h || w == 0 || h == 0) return kBadArgument;
  if (destination.width() != w || destination.height() != h || destination.bits() != 8) {
    destination.AssignImage(GrayImage(w, h, 8, 0));
  }
  return contrast_detail::BoxMeanPixels(source.pixels(), destination.pixels(), w, h, radius);
}

int contrast_detail::NormalizePixels(const uint8_t* s, uint8_t* d, int w, int h, int32_t radius) {
  const int rc = BoxMeanPixels(s, d, w, h, radius);
  if (rc != 0) return rc;
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<int> diff(n);
  int lo = 1000, hi = -1000;
  for (size_t i = 0; i < n; ++i) {
    diff[i] = int{s[i]} - d[i];
    lo = std::min(lo, diff[i]);
    hi = std::max(hi, diff[i]);
  }
  // A constant difference has nothing to stretch: keep the box mean.
  if (hi > lo) {
    // At most 511 differences: one division each, not one per pixel.
    std::vector<uint8_t> stretch(static_cast<size_t>(hi - lo) + 1);
    for (int k = 0; k <= hi - lo; ++k) stretch[static_cast<size_t>(k)] = static_cast<uint8_t>(k * 255 / (hi - lo));
    for (size_t i = 0; i < n; ++i) d[i] = stretch[static_cast<size_t>(diff[i] - lo)];
  }
  int32_t low = 0, high = 0;
  return EqualizePixels(d, static_cast<int64_t>(n), 5, low, high);
}

int NormalizeLocalContrast(const GrayImage& source, GrayImage& destination, int32_t radius) {
  if (destination.width() != source.width() || destination.height() != source.height()) {
    destination.AssignImage(source);
  }
  const int w = source.width(), h = source.height();
  if (radius < 0 || 2 * int64_t{radius} > w || 2 * int64_t{radius} > h || w == 0 || h == 0) return kBadArgument;
  if (destination.bits() != 8) destination.AssignImage(GrayImage(w, h, 8, 0));
  return contrast_detail::NormalizePixels(source.pixels(), destination.pixels(), w, h, radius);
}

int ComputeCoverageAndTexture(const GrayImage& image, GrayImage& strength, const GrayImage& mask, int32_t step,
                              int32_t high, int32_t low, int32_t margin, int32_t& area, double& texture) {
  area = 0;
  texture = 0.0;
  if (step <= 0 || margin < 0) return kBadArgument;
  const int cols = strength.width(), rows = strength.height();
  uint8_t* st = strength.pixels();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const int v = image.at(x, y);
      if (v >= low && v <= high) continue;
      const int i0 = std::max(0, (x - margin) / step), i1 = std::min(cols, (x + margin) / step);
      const int j0 = std::max(0, (y - margin) / step), j1 = std::min(rows, (y + margin) / step);
      for (int j = j0; j < j1; ++j) {
        for (int i = i0; i < i1; ++i) st[static_cast<size_t>(j) * cols + i] = 0;
      }
    }
  }
  int64_t count = 0, sum = 0;
  const int mw = std::min(cols, mask.width()), mh = std::min(rows, mask.height());
  for (int j = 0; j < mh; ++j) {
    for (int i = 0; i < mw; ++i) {
      if (mask.at(i, j) == 0) continue;
      ++count;
      sum += st[static_cast<size_t>(j) * cols + i];
    }
  }
  texture = count ? static_cast<double>(sum) / static_cast<double>(count) : 0.0;
  area = static_cast<int32_t>(std::min<int64_t>(100, count * 100 / kFramePixels));
  return 0;
}

}  // namespace brel
