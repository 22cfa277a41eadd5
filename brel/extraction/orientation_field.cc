#include "brel/extraction/orientation_field.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "brel/records/failure.h"

namespace brel {

namespace {

constexpr int kBadValue = 3;
constexpr double kDegreesToRadians = 0.01745327777777778;
constexpr double kAngleByteScale = 40.42538969120732;  // 127 / pi

// The field's values are whole numbers of at most 2^15 in magnitude; they
// are held as doubles so that the smoothing's sums (exact far beyond any
// grid) and its divisions run on whole lines at a time. A quotient is
// truncated towards zero as the integer division gives it: the double
// division is correctly rounded, its error stays below 1/d and cannot
// cross a whole number.
inline double Trunc(double v) { return static_cast<double>(static_cast<int32_t>(v)); }

// Running mean over 2r + 1 neighbours; the window shrinks at both ends to
// the values that exist.
void SmoothLine(double* v, int n, int r, std::vector<double>& prefix) {
  // prefix[k] is the sum of the first k values.
  prefix.resize(static_cast<size_t>(n) + 1);
  prefix[0] = 0;
  for (int i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + v[i];
  const double* p = prefix.data();
  auto edge = [&](int i) {
    const int lo = std::max(0, i - r), hi = std::min(n - 1, i + r);
    v[i] = Trunc((p[hi + 1] - p[lo]) / (hi - lo + 1));
  };
  const int inner_end = n - r;  // i + r < n
  int i = 0;
  for (; i < std::min(r, n); ++i) edge(i);
  const double count = 2 * r + 1;
  for (; i < inner_end; ++i) v[i] = Trunc((p[i + r + 1] - p[i - r]) / count);
  for (; i < n; ++i) edge(i);
}

void SmoothGrid(std::vector<double>& g, int cols, int rows, int r) {
  std::vector<double> prefix;
  for (int j = 0; j < rows; ++j) SmoothLine(g.data() + static_cast<size_t>(j) * cols, cols, r, prefix);
  // Columns with one running sum per column, row by row (the same means as
  // SmoothLine down each column, without striding through the grid). A row
  // leaves the window r + 1 rows after it was overwritten, so a ring of
  // r + 1 saved rows holds every original value still to be taken out.
  const size_t ring_rows = static_cast<size_t>(std::min(r + 1, rows));
  std::vector<double> ring(ring_rows * cols);
  std::vector<double> sum(static_cast<size_t>(cols), 0.0);
  int lo = 0, hi = -1;
  for (int j = 0; j < rows; ++j) {
    const int want_hi = std::min(rows - 1, j + r), want_lo = std::max(0, j - r);
    while (hi < want_hi) {
      const double* row = g.data() + static_cast<size_t>(++hi) * cols;
      for (int i = 0; i < cols; ++i) sum[i] += row[i];
    }
    while (lo < want_lo) {
      const double* row = ring.data() + (static_cast<size_t>(lo++) % ring_rows) * cols;
      for (int i = 0; i < cols; ++i) sum[i] -= row[i];
    }
    const double n = hi - lo + 1;
    double* out = g.data() + static_cast<size_t>(j) * cols;
    std::copy(out, out + cols, ring.data() + (static_cast<size_t>(j) % ring_rows) * cols);
    for (int i = 0; i < cols; ++i) out[i] = Trunc(sum[i] / n);
  }
}

// sum / count for every sum of `count` grey values: a lookup instead of a
// division per pixel.
std::vector<uint8_t> MeanTable(int count) {
  std::vector<uint8_t> table(static_cast<size_t>(count) * 255 + 1);
  for (size_t sum = 0; sum < table.size(); ++sum) table[sum] = static_cast<uint8_t>(sum / static_cast<size_t>(count));
  return table;
}

// The angle byte of a cell is atan2(b, a) * 127 / pi + 127.5, truncated.
// AngleValue gives that value from a polynomial arc tangent (error below
// 1e-5 rad), without branches so that whole rows of cells go at once;
// AngleByte takes the library's atan2 for the few values near a whole
// number, so every byte is the one atan2 gives.
inline double AngleValue(double b, double a, double scale) {
  const double ax = std::fabs(a), ay = std::fabs(b);
  const double hi = std::max(ax, ay), lo = std::min(ax, ay);
  // The values are whole numbers: hi is 0 (and so lo) or at least 1.
  const double z = lo / std::max(hi, 1.0), z2 = z * z;
  // Minimax fit of atan on [0, 1].
  double t = ((((((-0.0040540580 * z2 + 0.0218612288) * z2 - 0.0559098861) * z2 + 0.0964200441) * z2 -
                0.1390853351) * z2 + 0.1994653599) * z2 - 0.3332985605) * z2 * z + z;
  t = ay > ax ? 1.5707963267948966 - t : t;
  t = a < 0 ? 3.141592653589793 - t : t;
  t = b < 0 ? -t : t;
  return t * scale + 127.5;
}

inline uint8_t AngleByte(double v, double b, double a, double scale) {
  // v lies in [0.5, 254.5]: truncation is the floor.
  const double frac = v - static_cast<int>(v);
  if (frac < 1e-3 || frac > 1.0 - 1e-3) return static_cast<uint8_t>(static_cast<int>(std::atan2(b, a) * scale + 127.5));
  return static_cast<uint8_t>(static_cast<int>(v));
}

}  // namespace

void OrientationField::Init(int32_t d, int32_t r, int32_t threshold, int32_t level, int32_t s, int32_t k) {
  if (d < 1 || r < 1 || threshold <= 0 || level < 0 || k < 2 || k > 6 || s < 1) Fail(kBadValue);
  distance_ = d;
  radius_ = r;
  threshold_ = threshold;
  level_ = level;
  step_ = s;
  bits_ = k;
  directions_ = 1 << k;
  angle_.reset();
  strength_.reset();
  cols_ = rows_ = 0;
  cell_count_ = 0;
  mean_strength_ = 0;
}

std::vector<std::vector<int32_t>> OrientationField::TapTable(int32_t radius, int32_t stride,
                                                             double start_degrees) const {
  std::vector<std::vector<int32_t>> table(static_cast<size_t>(directions_));
  for (int i = 0; i < directions_; ++i) {
    const double t = (start_degrees + i * 180.0 / directions_) * kDegreesToRadians;
    const double sn = std::sin(t), cs = std::cos(t);
    auto& taps = table[i];
    taps.reserve(static_cast<size_t>(2 * radius + 1));
    for (int u = -radius; u <= radius; ++u) {
      taps.push_back(static_cast<int32_t>(u * sn) * stride + static_cast<int32_t>(u * cs));
    }
  }
  return table;
}

void OrientationField::ComputeField(const GrayImage& image) {
  const int w = image.width(), h = image.height(), s = step_, d = distance_;
  cols_ = static_cast<int32_t>((int64_t{w} + s - 1) / s);
  rows_ = static_cast<int32_t>((int64_t{h} + s - 1) / s);
  angle_.reset();
  strength_.reset();
  cell_count_ = 0;
  mean_strength_ = 0;
  // The edge fill and the smoothing need a few cells each way.
  if (cols_ < 4 || rows_ < 4) Fail(kBadValue);
  const int cols = cols_, rows = rows_;
  const size_t cells = static_cast<size_t>(cols) * rows;
  angle_ = std::make_unique<GrayImage>(cols, rows, image.bits(), 0);
  strength_ = std::make_unique<GrayImage>(cols, rows, image.bits(), 0);
  std::vector<int32_t> a(cells, 0), b(cells, 0);

  const uint8_t* p = image.pixels();
  int64_t largest = 0;
  for (int y = d, j = 0; y < h - d; y += s, ++j) {
    const uint8_t* row = p + static_cast<size_t>(y) * w;
    const uint8_t* up = row - static_cast<ptrdiff_t>(d) * w;
    const uint8_t* down = row + static_cast<ptrdiff_t>(d) * w;
    for (int x = d, i = 0; x < w - d; x += s, ++i) {
      const int e = row[x + d] - row[x - d];
      const int sdiag = down[x + d] - up[x - d];
      const int adiag = down[x - d] - up[x + d];
      const int v = down[x] - up[x];
      const int gx = (19881 * e + 10000 * (sdiag - adiag)) >> 11;
      const int gy = (19881 * v + 10000 * (adiag + sdiag)) >> 11;
      const int32_t av = static_cast<int32_t>((int64_t{gx} * gx - int64_t{gy} * gy) >> 10);
      const int32_t bv = static_cast<int32_t>((int64_t{gx} * gy) >> 9);
      const size_t at = static_cast<size_t>(j) * cols + i;
      a[at] = av;
      b[at] = bv;
      largest = std::max<int64_t>(largest, std::max(std::llabs(av), std::llabs(bv)));
    }
  }

  // The last three columns and rows take their neighbour's value.
  for (int j = 0; j < rows - 3; ++j) {
    for (int i = cols - 3; i < cols; ++i) {
      const size_t at = static_cast<size_t>(j) * cols + i;
      a[at] = a[at - 1];
      b[at] = b[at - 1];
    }
  }
  for (int j = rows - 3; j < rows; ++j) {
    for (int i = 0; i < cols; ++i) {
      const size_t at = static_cast<size_t>(j) * cols + i;
      a[at] = a[at - cols];
      b[at] = b[at - cols];
    }
  }

  // Scaled to about +-10000 (at most 20000 in magnitude, the strength at
  // most 28285): whole numbers from here on, held as doubles.
  const int64_t q = largest > 10000 ? largest / 10000 : 1;
  const int64_t scaled = std::max<int64_t>(1, largest / q);
  const double qd = static_cast<double>(q), sd = static_cast<double>(scaled);
  std::vector<double> fa(cells), fb(cells), fc(cells);
  for (size_t k = 0; k < cells; ++k) {
    const double av = Trunc(Trunc(a[k] / qd) * 10000.0 / sd);
    const double bv = Trunc(Trunc(b[k] / qd) * 10000.0 / sd);
    fa[k] = av;
    fb[k] = bv;
    fc[k] = Trunc(std::sqrt(av * av + bv * bv));
  }

  const int r = std::max(1, radius_ / s);
  if (2 * r + 1 < cols && 2 * r + 1 < rows) {
    SmoothGrid(fa, cols, rows, r);
    SmoothGrid(fb, cols, rows, r);
    SmoothGrid(fc, cols, rows, r);
  }

  // Coherence: the length of the mean vector against the mean length, in
  // 255ths; the angle value from the mean vector.
  std::vector<double> angle_value(cells);
  for (size_t k = 0; k < cells; ++k) {
    const double av = fa[k], bv = fb[k], cv = fc[k];
    const double ratio = Trunc(Trunc(std::sqrt(av * av + bv * bv)) * 255.0 / std::max(cv, 1.0));
    fc[k] = cv != 0.0 ? std::min(ratio, 255.0) : 0.0;
    angle_value[k] = AngleValue(bv, av, kAngleByteScale);
  }
  uint8_t* st = strength_->pixels();
  uint8_t* an = angle_->pixels();
  int64_t count = 0, sum = 0;
  for (size_t k = 0; k < cells; ++k) {
    const int32_t cv = static_cast<int32_t>(fc[k]);
    st[k] = static_cast<uint8_t>(cv);
    an[k] = AngleByte(angle_value[k], fb[k], fa[k], kAngleByteScale);
    if (cv >= threshold_) {
      ++count;
      sum += cv;
    }
  }
  mean_strength_ = count ? static_cast<int32_t>(sum / count) : 0;
  cell_count_ = static_cast<int32_t>(count * 100 / static_cast<int64_t>(cells));
}

std::unique_ptr<GrayImage> OrientationField::ComputeAndFilter(const GrayImage& image, int* status) {
  if (status) *status = 0;
  auto result = std::make_unique<GrayImage>(image);
  const int w = image.width(), h = image.height(), r = radius_;
  const auto taps = TapTable(r, w, 0.0);
  ComputeField(image);

  const uint8_t* src = image.pixels();
  uint8_t* dst = result->pixels();
  const uint8_t* an = angle_->pixels();
  const int n = directions_, width = 2 * r + 1;
  const std::vector<uint8_t> mean = MeanTable(width);
  for (int y = r; y < h - r; ++y) {
    const uint8_t* cell_row = an + static_cast<size_t>(y / step_) * cols_;
    for (int x = r; x < w - r; ++x) {
      const size_t at = static_cast<size_t>(y) * w + x;
      const auto& dir = taps[(cell_row[x / step_] * n) >> 8];
      const uint8_t* centre = src + at;
      int sum = 0;
      for (int32_t off : dir) sum += centre[off];
      dst[at] = mean[static_cast<size_t>(sum)];
    }
  }
  return result;
}

int OrientationField::Binarize(const GrayImage& source, GrayImage& ridge, GrayImage& valley, int32_t b) const {
  const int w = source.width(), h = source.height();
  auto same = [&](const GrayImage& o) { return o.width() == w && o.height() == h && o.bits() == source.bits(); };
  if (!same(ridge) || !same(valley)) return kBadValue;
  if (!angle_ || b < 0) return kBadValue;

  // The votes land up to b + 2 pixels from the voting pixel: a padded
  // accumulator takes them without a bounds test per tap.
  const int pad = b + 2, aw = w + 2 * pad, ah = h + 2 * pad;
  std::vector<int32_t> acc(static_cast<size_t>(aw) * ah, 0);
  const auto across = TapTable(b, w, 90.0);
  const auto along_acc = TapTable(b, aw, 0.0);
  const auto across_acc = TapTable(std::max(b, 2), aw, 90.0);
  const int n = directions_, lw = 2 * b + 1;
  const std::vector<uint8_t> mean = MeanTable(lw);
  // Offsets of one across-step (u = +-1) and two (u = +-2) in the accumulator.
  const int one = std::max(b, 2) + 1, two = std::max(b, 2) + 2, minus_one = std::max(b, 2) - 1,
            minus_two = std::max(b, 2) - 2;

  const uint8_t* src = source.pixels();
  const uint8_t* an = angle_->pixels();
  for (int y = b; y < h - b; ++y) {
    const uint8_t* cell_row = an + static_cast<size_t>(y / step_) * cols_;
    int32_t* acc_row = acc.data() + static_cast<size_t>(y + pad) * aw + pad;
    for (int x = b; x < w - b; ++x) {
      const size_t at = static_cast<size_t>(y) * w + x;
      const int i = cell_row[x / step_] * n / 256;
      const uint8_t* here = src + at;
      int sum = 0;
      for (int32_t off : across[i]) sum += here[off];
      const int m = mean[static_cast<size_t>(sum)], v = *here;
      const int vote = v < m - level_ ? -1 : (v > m + level_ ? 1 : 0);
      if (vote == 0) continue;
      int32_t* centre = acc_row + x;
      const auto& along = along_acc[i];
      const auto& side = across_acc[i];
      if (b == 0) {
        centre[0] += vote;
      } else if (b == 1) {
        for (int32_t off : along) centre[off] += vote;
        centre[side[one]] += vote;
        centre[side[minus_one]] += vote;
      } else {
        for (int32_t off : along) centre[off] += 3 * vote;
        centre[side[two]] += vote;
        centre[side[minus_two]] += vote;
      }
    }
  }

  // Only the pixels that could vote are decided; the rim stays white.
  uint8_t* rp = ridge.pixels();
  uint8_t* vp = valley.pixels();
  std::fill(rp, rp + static_cast<size_t>(w) * h, 255);
  std::fill(vp, vp + static_cast<size_t>(w) * h, 255);
  for (int y = b; y < h - b; ++y) {
    const int32_t* acc_row = acc.data() + static_cast<size_t>(y + pad) * aw + pad;
    for (int x = b; x < w - b; ++x) {
      const int32_t v = acc_row[x];
      const size_t at = static_cast<size_t>(y) * w + x;
      if (v > 0) {
        vp[at] = 0;
      } else if (v < 0) {
        rp[at] = 0;
      }
    }
  }
  return 0;
}

int OrientationField::Draw(Canvas& canvas, int32_t step, int32_t box, int32_t scale) const {
  if (!angle_ || !strength_) return 1;
  if (step < 1 || box < 1) return 0;
  for (int64_t x = box / 2; x < int64_t{cols_} * step; x += box) {
    for (int64_t y = box / 2; y < int64_t{rows_} * step; y += box) {
      const int cx = static_cast<int>(x / step), cy = static_cast<int>(y / step);
      if (cx >= cols_ || cy >= rows_) continue;
      const double angle = angle_->at(cx, cy) * 0.012319960784313725 - 3.14159;
      const double factor = static_cast<double>(scale) * strength_->at(cx, cy) / 255.0;
      const int dx = static_cast<int>(std::cos(angle) * factor), dy = static_cast<int>(std::sin(angle) * factor);
      const int px = static_cast<int>(x) + dx, py = static_cast<int>(y) + dy;
      canvas.MoveTo(px - 1, py - 1);
      canvas.LineTo(px + 1, py - 1);
      canvas.LineTo(px + 1, py + 1);
      canvas.LineTo(px - 1, py + 1);
      canvas.LineTo(px - 1, py - 1);
      canvas.MoveTo(px, py);
      canvas.LineTo(static_cast<int>(x) - dx, static_cast<int>(y) - dy);
    }
  }
  return 0;
}

}  // namespace brel
