#include "brel/extraction/orientation_field.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "brel/records/failure.h"

namespace brel {

namespace {

constexpr int kBadValue = 3;
constexpr double kDegreesToRadians = 0.01745327777777778;
constexpr double kAngleByteScale = 40.42538969120732;  // 127 / pi

// The field's values are whole numbers of at most 2^15 in magnitude. A
// quotient is truncated towards zero as the integer division gives it:
// for whole numbers |n| < 2^p and d >= 1 the division correctly rounded
// to p bits errs by less than |n / d| * 2^-p < 1 / d, while a quotient
// that is not whole lies at least 1 / d from every whole number, so the
// rounding never crosses one. Doubles (p = 53) serve any value here;
// floats (p = 24, four to a vector register) serve numerators below 2^24.
inline double Trunc(double v) { return static_cast<double>(static_cast<int32_t>(v)); }

// Largest smoothing window (2r + 1 values of at most 28285) whose sums stay
// below 2^24.
constexpr int kFloatWindow = 593;

// Running means over 2r + 1 neighbours of a grid of whole numbers, along
// the rows, then down the columns; the window shrinks at the ends to the
// values that exist. Sum holds a window sum, Real divides it.
template <typename Sum, typename Real>
void SmoothGrid(std::vector<int32_t>& g, int cols, int rows, int r) {
  std::vector<int32_t> line(static_cast<size_t>(cols));
  std::vector<Sum> sums(static_cast<size_t>(cols));
  const int inner_end = cols - r;  // i + r < cols
  const Real count = static_cast<Real>(2 * r + 1);
  for (int j = 0; j < rows; ++j) {
    int32_t* out = g.data() + static_cast<size_t>(j) * cols;
    std::copy(out, out + cols, line.begin());
    // Window sums first (each waits on the one before), then the
    // divisions over the whole row.
    Sum s = 0;
    for (int i = 0; i < std::min(r, cols); ++i) s += line[i];
    for (int i = 0; i < cols; ++i) {
      if (i + r < cols) s += line[i + r];
      if (i - r - 1 >= 0) s -= line[i - r - 1];
      sums[i] = s;
    }
    int i = 0;
    for (; i < std::min(r, cols); ++i) {
      const int lo = std::max(0, i - r), hi = std::min(cols - 1, i + r);
      out[i] = static_cast<int32_t>(static_cast<Real>(sums[i]) / static_cast<Real>(hi - lo + 1));
    }
    for (; i < inner_end; ++i) out[i] = static_cast<int32_t>(static_cast<Real>(sums[i]) / count);
    for (; i < cols; ++i) {
      const int lo = std::max(0, i - r), hi = std::min(cols - 1, i + r);
      out[i] = static_cast<int32_t>(static_cast<Real>(sums[i]) / static_cast<Real>(hi - lo + 1));
    }
  }
  // Columns with one running sum per column, row by row (the same means
  // down each column, without striding through the grid). A row leaves the
  // window r + 1 rows after it was overwritten, so a ring of r + 1 saved
  // rows holds every original value still to be taken out.
  const size_t ring_rows = static_cast<size_t>(std::min(r + 1, rows));
  std::vector<int32_t> ring(ring_rows * cols);
  std::fill(sums.begin(), sums.end(), Sum{0});
  int lo = 0, hi = -1;
  for (int j = 0; j < rows; ++j) {
    const int want_hi = std::min(rows - 1, j + r), want_lo = std::max(0, j - r);
    while (hi < want_hi) {
      const int32_t* row = g.data() + static_cast<size_t>(++hi) * cols;
      for (int i = 0; i < cols; ++i) sums[i] += row[i];
    }
    while (lo < want_lo) {
      const int32_t* row = ring.data() + (static_cast<size_t>(lo++) % ring_rows) * cols;
      for (int i = 0; i < cols; ++i) sums[i] -= row[i];
    }
    const Real n = static_cast<Real>(hi - lo + 1);
    int32_t* out = g.data() + static_cast<size_t>(j) * cols;
    std::copy(out, out + cols, ring.data() + (static_cast<size_t>(j) % ring_rows) * cols);
    for (int i = 0; i < cols; ++i) out[i] = static_cast<int32_t>(static_cast<Real>(sums[i]) / n);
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
// 1e-5 rad), without branches so that whole rows of cells go at once; the
// few values near a whole number take the library's atan2 (AtanByte), so
// every byte is the one atan2 gives.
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

// v lies in [0.5, 254.5]: truncation is the floor.
inline bool NearWhole(double v) {
  const double frac = v - static_cast<int>(v);
  return frac < 1e-3 || frac > 1.0 - 1e-3;
}

inline uint8_t AtanByte(double b, double a, double scale) {
  return static_cast<uint8_t>(static_cast<int>(std::atan2(b, a) * scale + 127.5));
}

// Pixels are taken in blocks of kBlock along a row. The field turns
// slowly, so a block holds few directions: for each direction present the
// taps are read for the whole block at once (contiguous bytes, a vector
// load per tap), and each pixel keeps the sums of its own direction.
constexpr int kBlock = 16;

// Directions of the block's pixels starting at column x.
inline void BlockDirections(const uint8_t* cell_row, int x, int step, int n, uint16_t* dir) {
  if (step == 1) {
    for (int j = 0; j < kBlock; ++j) dir[j] = static_cast<uint16_t>((cell_row[x + j] * n) >> 8);
  } else {
    for (int j = 0; j < kBlock; ++j) dir[j] = static_cast<uint16_t>((cell_row[(x + j) / step] * n) >> 8);
  }
}

// sums[j] = the sum over the taps of centre[j + tap] for every pixel j of
// the block whose direction the taps belong to (sums below 2^16).
template <typename Taps>
inline void BlockLineSums(const uint8_t* centre, const uint16_t* dir, const Taps& taps, int width, uint16_t* sums) {
  uint32_t left = (1u << kBlock) - 1;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i dir_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dir));
  const __m128i dir_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dir + 8));
  __m128i sum_lo = zero, sum_hi = zero;
  while (left != 0) {
    const int d = dir[std::countr_zero(left)];
    const int32_t* t = taps.of(d);
    __m128i lo = zero, hi = zero;
    for (int k = 0; k < width; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + t[k]));
      lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
      hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
    }
    // The lanes of this direction take the sums.
    const __m128i want = _mm_set1_epi16(static_cast<int16_t>(d));
    const __m128i mine_lo = _mm_cmpeq_epi16(dir_lo, want), mine_hi = _mm_cmpeq_epi16(dir_hi, want);
    sum_lo = _mm_or_si128(_mm_and_si128(mine_lo, lo), _mm_andnot_si128(mine_lo, sum_lo));
    sum_hi = _mm_or_si128(_mm_and_si128(mine_hi, hi), _mm_andnot_si128(mine_hi, sum_hi));
    left &= ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(mine_lo, mine_hi)));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), sum_lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 8), sum_hi);
#else
  while (left != 0) {
    const int d = dir[std::countr_zero(left)];
    const int32_t* t = taps.of(d);
    uint16_t acc[kBlock] = {};
    for (int k = 0; k < width; ++k) {
      const uint8_t* p = centre + t[k];
      for (int j = 0; j < kBlock; ++j) acc[j] = static_cast<uint16_t>(acc[j] + p[j]);
    }
    for (int j = 0; j < kBlock; ++j) {
      if (dir[j] == d) {
        sums[j] = acc[j];
        left &= ~(1u << j);
      }
    }
  }
#endif
}

// The doubled-angle gradient terms of one pixel, from the rows d above and below.
struct CellGradient {
  int32_t a, b;
  int32_t Largest() const { return std::max(a < 0 ? -a : a, b < 0 ? -b : b); }
};

inline CellGradient GradientAt(const uint8_t* row, const uint8_t* up, const uint8_t* down, int x, int d) {
  const int32_t e = row[x + d] - row[x - d];
  const int32_t sdiag = down[x + d] - up[x - d];
  const int32_t adiag = down[x - d] - up[x + d];
  const int32_t v = down[x] - up[x];
  const int32_t gx = (19881 * e + 10000 * (sdiag - adiag)) >> 11;
  const int32_t gy = (19881 * v + 10000 * (adiag + sdiag)) >> 11;
  return {(gx * gx - gy * gy) >> 10, (gx * gy) >> 9};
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

OrientationField::Taps OrientationField::TapTable(int32_t radius, int32_t stride, double start_degrees) const {
  Taps taps;
  taps.width = 2 * radius + 1;
  taps.offsets.reserve(static_cast<size_t>(directions_) * taps.width);
  for (int i = 0; i < directions_; ++i) {
    const double t = (start_degrees + i * 180.0 / directions_) * kDegreesToRadians;
    const double sn = std::sin(t), cs = std::cos(t);
    for (int u = -radius; u <= radius; ++u) {
      taps.offsets.push_back(static_cast<int32_t>(u * sn) * stride + static_cast<int32_t>(u * cs));
    }
  }
  return taps;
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
  // |gx|, |gy| < 5000: every product below fits 32 bits, so whole rows go
  // through the vector unit.
  int32_t largest = 0;
  for (int y = d, j = 0; y < h - d; y += s, ++j) {
    const uint8_t* row = p + static_cast<size_t>(y) * w;
    const uint8_t* up = row - static_cast<ptrdiff_t>(d) * w;
    const uint8_t* down = row + static_cast<ptrdiff_t>(d) * w;
    int32_t* a_row = a.data() + static_cast<size_t>(j) * cols;
    int32_t* b_row = b.data() + static_cast<size_t>(j) * cols;
    // One cell per pixel (the usual step): whole rows at once.
    if (s == 1) {
      for (int x = d; x < w - d; ++x) {
        const CellGradient g = GradientAt(row, up, down, x, d);
        a_row[x - d] = g.a;
        b_row[x - d] = g.b;
        largest = std::max(largest, g.Largest());
      }
      continue;
    }
    for (int x = d, i = 0; x < w - d; x += s, ++i) {
      const CellGradient g = GradientAt(row, up, down, x, d);
      a_row[i] = g.a;
      b_row[i] = g.b;
      largest = std::max(largest, g.Largest());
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
  // most 28285): whole numbers from here on.
  const int64_t q = largest > 10000 ? largest / 10000 : 1;
  const int64_t scaled = std::max<int64_t>(1, largest / q);
  const double qd = static_cast<double>(q), sd = static_cast<double>(scaled);
  std::vector<int32_t> fa(cells), fb(cells), fc(cells);
  for (size_t k = 0; k < cells; ++k) {
    const double av = Trunc(Trunc(a[k] / qd) * 10000.0 / sd);
    const double bv = Trunc(Trunc(b[k] / qd) * 10000.0 / sd);
    fa[k] = static_cast<int32_t>(av);
    fb[k] = static_cast<int32_t>(bv);
    fc[k] = static_cast<int32_t>(std::sqrt(av * av + bv * bv));
  }

  const int r = std::max(1, radius_ / s);
  if (2 * r + 1 < cols && 2 * r + 1 < rows) {
    for (std::vector<int32_t>* grid : {&fa, &fb, &fc}) {
      if (2 * r + 1 <= kFloatWindow) {
        SmoothGrid<int32_t, float>(*grid, cols, rows, r);
      } else {
        SmoothGrid<int64_t, double>(*grid, cols, rows, r);
      }
    }
  }

  // Coherence: the length of the mean vector against the mean length, in
  // 255ths (a numerator below 28285 * 255 < 2^24); the angle value from
  // the mean vector.
  std::vector<double> angle_value(cells);
  std::vector<int32_t> length(cells);
  for (size_t k = 0; k < cells; ++k) {
    const double av = fa[k], bv = fb[k];
    length[k] = static_cast<int32_t>(std::sqrt(av * av + bv * bv));
    angle_value[k] = AngleValue(bv, av, kAngleByteScale);
  }
  for (size_t k = 0; k < cells; ++k) {
    const int32_t cv = fc[k];
    const int32_t ratio = static_cast<int32_t>(static_cast<float>(length[k] * 255) /
                                               static_cast<float>(std::max(cv, int32_t{1})));
    fc[k] = cv != 0 ? std::min(ratio, int32_t{255}) : 0;
  }
  uint8_t* st = strength_->pixels();
  uint8_t* an = angle_->pixels();
  int64_t count = 0, sum = 0;
  for (size_t k = 0; k < cells; ++k) {
    const int32_t cv = fc[k];
    st[k] = static_cast<uint8_t>(cv);
    an[k] = static_cast<uint8_t>(static_cast<int32_t>(angle_value[k]));
    const bool strong = cv >= threshold_;
    count += strong;
    sum += strong ? cv : 0;
  }
  for (size_t k = 0; k < cells; ++k) {
    if (NearWhole(angle_value[k])) an[k] = AtanByte(static_cast<double>(fb[k]), fa[k], kAngleByteScale);
  }
  mean_strength_ = count ? static_cast<int32_t>(sum / count) : 0;
  cell_count_ = static_cast<int32_t>(count * 100 / static_cast<int64_t>(cells));
}

std::unique_ptr<GrayImage> OrientationField::ComputeAndFilter(const GrayImage& image, int* status) {
  return ComputeAndFilter(image, image, status);
}

std::unique_ptr<GrayImage> OrientationField::ComputeAndFilter(const GrayImage& field_source, const GrayImage& image,
                                                              int* status) {
  if (status) *status = 0;
  auto result = std::make_unique<GrayImage>(image);
  const int w = image.width(), h = image.height(), r = radius_;
  const auto taps = TapTable(r, w, 0.0);
  ComputeField(field_source.width() == w && field_source.height() == h ? field_source : image);

  const uint8_t* src = image.pixels();
  uint8_t* dst = result->pixels();
  const uint8_t* an = angle_->pixels();
  const int n = directions_, width = 2 * r + 1;
  const std::vector<uint8_t> mean = MeanTable(width);
  // Block sums fit 16 bits up to 257 taps.
  const bool blocks = width <= 257;
  for (int y = r; y < h - r; ++y) {
    const uint8_t* cell_row = an + static_cast<size_t>(y / step_) * cols_;
    int x = r;
    if (blocks) {
      uint16_t dirs[kBlock];
      uint16_t sums[kBlock] = {};
      for (; x + kBlock <= w - r; x += kBlock) {
        const size_t at = static_cast<size_t>(y) * w + x;
        BlockDirections(cell_row, x, step_, n, dirs);
        BlockLineSums(src + at, dirs, taps, width, sums);
        for (int j = 0; j < kBlock; ++j) dst[at + j] = mean[sums[j]];
      }
    }
    for (; x < w - r; ++x) {
      const size_t at = static_cast<size_t>(y) * w + x;
      const int32_t* dir = taps.of((cell_row[x / step_] * n) >> 8);
      const uint8_t* centre = src + at;
      int sum = 0;
      for (int k = 0; k < width; ++k) sum += centre[dir[k]];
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
  // The local means across the ridges by blocks (see BlockLineSums); the
  // sums of a block fit 16 bits up to 257 taps.
  const bool blocks = b >= 2 && lw <= 257;
  for (int y = b; y < h - b; ++y) {
    const uint8_t* cell_row = an + static_cast<size_t>(y / step_) * cols_;
    int32_t* acc_row = acc.data() + static_cast<size_t>(y + pad) * aw + pad;
    int x = b;
    if (blocks) {
      uint16_t dirs[kBlock];
      uint16_t sums[kBlock] = {};
      for (; x + kBlock <= w - b; x += kBlock) {
        const size_t at = static_cast<size_t>(y) * w + x;
        BlockDirections(cell_row, x, step_, n, dirs);
        BlockLineSums(src + at, dirs, across, lw, sums);
        int32_t* centre = acc_row + x;
        for (int j = 0; j < kBlock; ++j) {
          const int m = mean[sums[j]], v = src[at + j];
          const int vote = v < m - level_ ? -1 : (v > m + level_ ? 1 : 0);
          if (vote == 0) continue;
          const int32_t* along = along_acc.of(dirs[j]);
          const int32_t* side = across_acc.of(dirs[j]);
          const int weight = 3 * vote;
          for (int k = 0; k < lw; ++k) centre[j + along[k]] += weight;
          centre[j + side[two]] += vote;
          centre[j + side[minus_two]] += vote;
        }
      }
    }
    for (; x < w - b; ++x) {
      const size_t at = static_cast<size_t>(y) * w + x;
      const int i = cell_row[x / step_] * n / 256;
      const uint8_t* here = src + at;
      int sum = 0;
      const int32_t* across_taps = across.of(i);
      for (int k = 0; k < lw; ++k) sum += here[across_taps[k]];
      const int m = mean[static_cast<size_t>(sum)], v = *here;
      const int vote = v < m - level_ ? -1 : (v > m + level_ ? 1 : 0);
      if (vote == 0) continue;
      int32_t* centre = acc_row + x;
      const int32_t* along = along_acc.of(i);
      const int32_t* side = across_acc.of(i);
      if (b == 0) {
        centre[0] += vote;
      } else if (b == 1) {
        for (int k = 0; k < lw; ++k) centre[along[k]] += vote;
        centre[side[one]] += vote;
        centre[side[minus_one]] += vote;
      } else {
        const int weight = 3 * vote;
        for (int k = 0; k < lw; ++k) centre[along[k]] += weight;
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
