#include "brel/extraction/foreground_mask.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace brel {

namespace {

// Tuning of the mask, fixed for every computation.
constexpr int kMinRunLength = 10;
constexpr int kMinTailLength = 10;
constexpr int kBoxRadius = 5;
constexpr int kGrowDepth = 3;
constexpr int kGapPenalty = 3;
constexpr int kBoxThreshold = 19;
constexpr int kGradientFloor = 784;  // 28 squared

using Plane = std::vector<uint8_t>;

struct Dims {
  int w;
  int h;
  size_t at(int x, int y) const { return static_cast<size_t>(y) * w + x; }
};

Plane Equalize(const Plane& in) {
  int64_t hist[256] = {};
  for (uint8_t p : in) ++hist[p];
  const int64_t k = static_cast<int64_t>(in.size()) - hist[0];
  Plane out(in.size(), 0);
  // Nothing but zero pixels: nothing to spread.
  if (k == 0) return out;
  uint8_t map[256] = {};
  int64_t c = 0;
  for (int v = 1; v < 256; ++v) {
    c += hist[v];
    map[v] = static_cast<uint8_t>(static_cast<int64_t>(static_cast<double>(c) * 255.0 / static_cast<double>(k) + 0.5));
  }
  for (int v = 1; v < 256 && map[v] == 0; ++v) map[v] = 1;
  for (size_t i = 0; i < in.size(); ++i) out[i] = map[in[i]];
  return out;
}

// sqrt(a * b) truncated, for every pair of grey values: made once.
const std::vector<uint8_t>& GeometricMeanTable() {
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(256 * 256);
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256; ++b) t[a * 256 + b] = static_cast<uint8_t>(std::sqrt(static_cast<double>(a) * b));
    }
    return t;
  }();
  return table;
}

Plane GeometricMean(const Plane& a, const Plane& b) {
  const std::vector<uint8_t>& table = GeometricMeanTable();
  Plane out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = table[a[i] * 256 + b[i]];
  return out;
}

// The passes below keep every row free of branches per pixel (selects
// only), so that whole rows go through the vector unit.

Plane Max2x2(const Plane& in, Dims d) {
  Plane out(in.size(), 0);
  for (int y = 0; y + 1 < d.h; ++y) {
    const uint8_t* a = in.data() + d.at(0, y);
    const uint8_t* b = a + d.w;
    uint8_t* o = out.data() + d.at(0, y);
    for (int x = 0; x + 1 < d.w; ++x) {
      const uint8_t m = std::max(std::max(a[x], a[x + 1]), std::max(b[x], b[x + 1]));
      o[x] = a[x] == 0 ? uint8_t{0} : m;
    }
  }
  return out;
}

// The second smallest of the 2 x 2 box ending at each pixel.
Plane Median2x2(const Plane& in, Dims d) {
  Plane out(in.size(), 0);
  for (int y = 1; y < d.h; ++y) {
    const uint8_t* up = in.data() + d.at(0, y - 1);
    const uint8_t* row = in.data() + d.at(0, y);
    uint8_t* o = out.data() + d.at(0, y);
    for (int x = 1; x < d.w; ++x) {
      const uint8_t a1 = up[x - 1], b1 = up[x], a2 = row[x - 1], b2 = row[x];
      const uint8_t v = std::min(std::max(std::min(a1, b1), std::min(a2, b2)), std::min(std::max(a1, b1), std::max(a2, b2)));
      o[x] = b2 == 0 ? uint8_t{0} : v;
    }
  }
  return out;
}

Plane Gradient(const Plane& in, Dims d) {
  Plane out(in.size(), 0);
  for (int y = 1; y + 1 < d.h; ++y) {
    const uint8_t* u = in.data() + d.at(0, y - 1);
    const uint8_t* m = in.data() + d.at(0, y);
    const uint8_t* n = in.data() + d.at(0, y + 1);
    uint8_t* o = out.data() + d.at(0, y);
    for (int x = 1; x + 1 < d.w; ++x) {
      const int ul = u[x - 1], up = u[x], ur = u[x + 1];
      const int l = m[x - 1], c = m[x], r = m[x + 1];
      const int ll = n[x - 1], dn = n[x], lr = n[x + 1];
      const bool inside = std::min(std::min(std::min(ul, up), std::min(ur, l)), std::min(std::min(c, r), std::min(ll, std::min(dn, lr)))) != 0;
      const int gx = 2 * (r - l) + (ur + lr) - (ul + ll);
      const int gy = 2 * (up - dn) + (ul + ur) - (ll + lr);
      const int g2 = gx * gx + gy * gy;
      // Above 255 only the low eight bits are kept.
      const int g = static_cast<int>(std::sqrt(static_cast<double>(g2))) & 0xff;
      o[x] = static_cast<uint8_t>(inside && g2 >= kGradientFloor ? g : 0);
    }
  }
  return out;
}

Plane Dilate3x3(const Plane& in, Dims d) {
  // Every inner pixel spreads its value over its 3 x 3 box: the largest
  // inner value within one step, taken along the rows, then the columns.
  Plane out(in.size(), 0);
  if (d.w < 3 || d.h < 3) return out;
  Plane across(in.size(), 0);
  for (int y = 1; y + 1 < d.h; ++y) {
    const uint8_t* src = in.data() + d.at(0, y);
    uint8_t* dst = across.data() + d.at(0, y);
    // The outer columns only receive; column 1 and column w - 2 see one
    // inner neighbour less.
    dst[0] = src[1];
    dst[d.w - 1] = src[d.w - 2];
    dst[1] = std::max(src[1], d.w > 3 ? src[2] : src[1]);
    dst[d.w - 2] = std::max(src[d.w - 2], d.w > 3 ? src[d.w - 3] : src[d.w - 2]);
    for (int x = 2; x + 2 < d.w; ++x) dst[x] = std::max(std::max(src[x - 1], src[x]), src[x + 1]);
  }
  for (int y = 0; y < d.h; ++y) {
    const int lo = std::max(1, y - 1), hi = std::min(d.h - 2, y + 1);
    uint8_t* dst = out.data() + d.at(0, y);
    for (int sy = lo; sy <= hi; ++sy) {
      const uint8_t* src = across.data() + d.at(0, sy);
      for (int x = 0; x < d.w; ++x) dst[x] = std::max(dst[x], src[x]);
    }
  }
  return out;
}

// Clipped box sums (running column sums, then a prefix along the row),
// divided by the full box. A sum stays below 2^31 for any frame that fits
// a picture record.
Plane ThresholdByBoxMean(const Plane& in, Dims d) {
  constexpr int kSide = 2 * kBoxRadius + 1;
  Plane out(in.size(), 0);
  if (d.w <= 0 || d.h <= 0) return out;
  std::vector<int64_t> cols(static_cast<size_t>(d.w), 0), prefix(static_cast<size_t>(d.w) + 1, 0);
  int lo = 0, hi = 0;  // rows [lo, hi) are in the column sums
  for (int y = 0; y < d.h; ++y) {
    const int y0 = std::max(0, y - kBoxRadius), y1 = std::min(d.h, y + kBoxRadius + 1);
    for (; hi < y1; ++hi) {
      const uint8_t* r = in.data() + d.at(0, hi);
      for (int x = 0; x < d.w; ++x) cols[x] += r[x];
    }
    for (; lo < y0; ++lo) {
      const uint8_t* r = in.data() + d.at(0, lo);
      for (int x = 0; x < d.w; ++x) cols[x] -= r[x];
    }
    for (int x = 0; x < d.w; ++x) prefix[x + 1] = prefix[x] + cols[x];
    const uint8_t* src = in.data() + d.at(0, y);
    uint8_t* o = out.data() + d.at(0, y);
    for (int x = 0; x < d.w; ++x) {
      const int x0 = std::max(0, x - kBoxRadius), x1 = std::min(d.w, x + kBoxRadius + 1);
      const int64_t sum = prefix[x1] - prefix[x0];
      o[x] = src[x] != 0 && sum / (kSide * kSide) >= kBoxThreshold ? 255 : 0;
    }
  }
  return out;
}

// 1 for every pixel one of whose eight neighbours matches, else 0; the
// outermost rows and columns stay 0.
template <typename Match>
void NeighbourMatches(const Plane& p, Dims d, Match match, Plane& any) {
  any.assign(p.size(), 0);
  Plane hit(p.size()), across(p.size(), 0);
  for (size_t i = 0; i < p.size(); ++i) hit[i] = match(p[i]) ? 1 : 0;
  for (int y = 0; y < d.h; ++y) {
    const uint8_t* h = hit.data() + d.at(0, y);
    uint8_t* a = across.data() + d.at(0, y);
    for (int x = 1; x + 1 < d.w; ++x) a[x] = static_cast<uint8_t>(h[x - 1] | h[x + 1]);
  }
  for (int y = 1; y + 1 < d.h; ++y) {
    const uint8_t* above = hit.data() + d.at(0, y - 1);
    const uint8_t* below = hit.data() + d.at(0, y + 1);
    const uint8_t* a0 = across.data() + d.at(0, y - 1);
    const uint8_t* a1 = across.data() + d.at(0, y);
    const uint8_t* a2 = across.data() + d.at(0, y + 1);
    uint8_t* o = any.data() + d.at(0, y);
    for (int x = 1; x + 1 < d.w; ++x) o[x] = static_cast<uint8_t>(a0[x] | a1[x] | a2[x] | above[x] | below[x]);
  }
}

// Close small holes and notches (grow, shrink back), then erode once.
Plane RepairShape(const Plane& in, Dims d) {
  constexpr int kPad = kGrowDepth + 1;
  const Dims pd{d.w + 2 * kPad, d.h + 2 * kPad};
  Plane p(static_cast<size_t>(pd.w) * pd.h, 0);
  for (int y = 0; y < d.h; ++y) std::memcpy(&p[pd.at(kPad, y + kPad)], &in[d.at(0, y)], d.w);
  Plane near;
  // A grow step raises the pixels below `to` next to a pixel at `from` to
  // `to`; neither value is `from`, so the step does not depend on the
  // order in which the pixels are met.
  for (int k = 0; k < kGrowDepth; ++k) {
    const int from = 255 - k, to = 254 - k;
    NeighbourMatches(p, pd, [from](uint8_t v) { return v == from; }, near);
    for (size_t i = 0; i < p.size(); ++i) p[i] = near[i] && p[i] < to ? static_cast<uint8_t>(to) : p[i];
  }
  // Each shrink pass peels one grown layer: decided on the plane before
  // the pass, so a pass never eats into the layer behind it.
  for (int k = kGrowDepth - 1; k >= 0; --k) {
    const int layer = 254 - k;
    NeighbourMatches(p, pd, [](uint8_t v) { return v == 0; }, near);
    for (size_t i = 0; i < p.size(); ++i) p[i] = near[i] && p[i] == layer ? uint8_t{0} : p[i];
  }
  NeighbourMatches(p, pd, [](uint8_t v) { return v == 0; }, near);
  Plane out(in.size(), 0);
  for (int y = 0; y < d.h; ++y) {
    const uint8_t* src = p.data() + pd.at(kPad, y + kPad);
    const uint8_t* z = near.data() + pd.at(kPad, y + kPad);
    uint8_t* o = out.data() + d.at(0, y);
    for (int x = 0; x < d.w; ++x) o[x] = src[x] != 0 && !z[x] ? 255 : 0;
  }
  return out;
}

// One line of the mask (a column or a row) seen through a stride.
struct Line {
  uint8_t* base;
  size_t stride;
  int length;
  uint8_t& operator[](int i) const { return base[static_cast<size_t>(i) * stride]; }
};

struct Run {
  int a = 0;
  int b = -1;
  int length() const { return b - a + 1; }
};

// The first of the longest runs of set values in [s, e].
Run LongestRun(const Line& l, int s, int e) {
  Run best;
  for (int i = s; i <= e;) {
    while (i <= e && l[i] == 0) ++i;
    const int start = i;
    while (i <= e && l[i] != 0) ++i;
    if (i > start && i - start > best.length()) best = Run{start, i - 1};
  }
  return best;
}

void Fill(const Line& l, int from, int to, uint8_t v) {
  for (int i = from; i <= to; ++i) l[i] = v;
}

// Last position (scanning from `from` by `dir` up to and including `to`)
// where the score reached a new maximum; `origin` when it never did.
int ExtendRun(const Line& l, int origin, int from, int to, int dir, int gain, int loss, int* set_after) {
  int score = origin, best = origin, pos = origin, count = 0;
  for (int i = from; dir > 0 ? i <= to : i >= to; i += dir) {
    const bool set = l[i] != 0;
    score += set ? gain : -loss;
    if (set) ++count;
    if (score >= best) {
      best = score;
      pos = i;
      count = 0;
    }
  }
  if (set_after) *set_after = count;
  return pos;
}

void BridgeGaps(const Line& l, int s, int e) {
  if (e - s + 1 < kMinRunLength) return;
  const Run r = LongestRun(l, s, e);
  if (r.length() < kMinRunLength) return;
  const int end = ExtendRun(l, r.b, r.b + 1, e, +1, 1, kGapPenalty, nullptr);
  const int start = ExtendRun(l, r.a, r.a - 1, s, -1, 1, kGapPenalty, nullptr);
  Fill(l, start, end, 255);
  BridgeGaps(l, s, start - 2);
  BridgeGaps(l, end + 2, e);
}

void TrimTails(const Line& l, int s, int e) {
  if (e < s) return;
  const Run r = LongestRun(l, s, e);
  if (r.length() <= 0) return;
  int after = 0;
  const int end = ExtendRun(l, r.b, r.b + 1, e, +1, 1, 1, &after);
  if (end < e) {
    if (after >= kMinTailLength) {
      TrimTails(l, end + 1, e);
    } else {
      Fill(l, end + 1, e, 0);
    }
  }
  int before = 0;
  const int start = ExtendRun(l, r.a, r.a - 1, s, -1, 1, 1, &before);
  if (start > s) {
    if (before >= kMinTailLength) {
      TrimTails(l, s, start - 1);
    } else {
      Fill(l, s, start - 1, 0);
    }
  }
  if (r.length() < kMinRunLength) Fill(l, start, end, 0);
}

template <typename Step>
void ForEachLine(Plane& m, Dims d, Step step) {
  for (int x = 0; x < d.w; ++x) step(Line{&m[x], static_cast<size_t>(d.w), d.h});
  for (int y = 0; y < d.h; ++y) step(Line{&m[d.at(0, y)], 1, d.w});
}

}  // namespace

namespace mask_detail {

void CleanRuns(Plane& mask, int width, int height) {
  const Dims d{width, height};
  ForEachLine(mask, d, [](const Line& l) {
    if (LongestRun(l, 0, l.length - 1).length() < kMinRunLength) Fill(l, 0, l.length - 1, 0);
  });
  ForEachLine(mask, d, [](const Line& l) { BridgeGaps(l, 0, l.length - 1); });
  ForEachLine(mask, d, [](const Line& l) { TrimTails(l, 0, l.length - 1); });
}

}  // namespace mask_detail

namespace {

Plane PixelsOf(const GrayImage& image) {
  const size_t n = static_cast<size_t>(image.width()) * image.height();
  return n ? Plane(image.pixels(), image.pixels() + n) : Plane();
}

Plane GradientChain(const Plane& in, Dims d) { return Gradient(Median2x2(Max2x2(in, d), d), d); }

}  // namespace

int ComputeForegroundMask(const GrayImage& image, std::unique_ptr<GrayImage>& mask) {
  mask.reset();
  try {
    const Dims d{image.width(), image.height()};
    const Plane in = PixelsOf(image);
    Plane g = GradientChain(GeometricMean(in, Equalize(in)), d);
    g = Dilate3x3(Dilate3x3(g, d), d);
    Plane m = RepairShape(ThresholdByBoxMean(g, d), d);
    mask_detail::CleanRuns(m, d.w, d.h);
    auto out = std::make_unique<GrayImage>(d.w, d.h, 8, 0);
    if (!m.empty()) std::memcpy(out->pixels(), m.data(), m.size());
    mask = std::move(out);
    return 0;
  } catch (const std::bad_alloc&) {
    return kMaskNoMemory;
  }
}

int ComputeCenterPoint(const GrayImage& image, int32_t& x, int32_t& y) {
  try {
    const Dims d{image.width(), image.height()};
    const Plane g = GradientChain(PixelsOf(image), d);
    std::vector<int64_t> col(d.w, 0), row(d.h, 0);
    for (int j = 0; j < d.h; ++j) {
      for (int i = 0; i < d.w; ++i) {
        const int64_t v = g[d.at(i, j)];
        col[i] += v * v;
        row[j] += v * v;
      }
    }
    auto centre = [](const std::vector<int64_t>& s) {
      int64_t num = 0, den = 0;
      for (size_t i = 0; i < s.size(); ++i) {
        num += static_cast<int64_t>(i) * s[i];
        den += s[i];
      }
      return static_cast<int32_t>(num / std::max<int64_t>(den, 1));
    };
    x = centre(col);
    y = centre(row);
    return 0;
  } catch (const std::bad_alloc&) {
    return kMaskNoMemory;
  }
}

}  // namespace brel
