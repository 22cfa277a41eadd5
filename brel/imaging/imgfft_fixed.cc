/*
 * Fixed-point transform kernels over interleaved (re, im) int32 data with wrapping arithmetic,
 * plus the tables they read. RealFft views n real values as n/2 complex pairs and runs ComplexFft
 * on them: radix-4 passes, then one radix-2 pass when log2 is odd. It then restores natural order
 * through BitReversePairs and a BuildBitReversal table, and splits the result into the packed real
 * layout. DirectReal and DirectComplex compute the same sums term by term for any length, from a
 * BuildFactors table indexed by (j*k) mod n.
 */
#include "brel/imaging/imgfft_fixed.h"

#include <cmath>
#include <cstring>

namespace brel::fixed {
namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// Truncation toward zero of the exact value: a result that lies on an
// integer (cos of a sixth turn is exactly one half) must not drop below it
// through rounding of the angle.
int16_t TruncFactor(double v) {
  // Values within 1e-7 of an integer snap to it first, so 16384 * cos(2*pi/6) gives 8192 even if
  // the double angle lands just under it.
  const double nearest = std::round(v);
  if (std::fabs(v - nearest) < 1e-7) v = nearest;
  return static_cast<int16_t>(std::trunc(v));
}

struct Pair {
  int32_t re;
  int32_t im;
};

inline Pair Load(const int32_t* d, int i) { return {d[2 * i], d[2 * i + 1]}; }
inline void Store(int32_t* d, int i, Pair p) {
  d[2 * i] = p.re;
  d[2 * i + 1] = p.im;
}

inline Pair Apply(const int16_t* f, int index, Pair v) {
  const int16_t* e = f + 4 * index;
  return {RowProduct(e[0], e[1], v.re, v.im), RowProduct(e[2], e[3], v.re, v.im)};
}

void NegateImaginary(int32_t* d, int n) {
  for (int i = 0; i < n; ++i) d[2 * i + 1] = Neg(d[2 * i + 1]);
}

}  // namespace

// Entry j holds the rows (c, s) and (-s, c) scaled by 16384. Applied to (re, im), they multiply by
// e^(-i*2*pi*j/n); for n = 8, j = 1, c = s = 11585. The table needs 4 * n slots.
void BuildFactors(int16_t* table, int n) {
  for (int j = 0; j < n; ++j) {
    const double angle = kTwoPi * j / n;
    const int16_t c = TruncFactor(kOne * std::cos(angle));
    const int16_t s = TruncFactor(kOne * std::sin(angle));
    table[4 * j + 0] = c;
    table[4 * j + 1] = s;
    table[4 * j + 2] = static_cast<int16_t>(-s);
    table[4 * j + 3] = c;
  }
}

// For k = 3, index 1 (001) maps to 4 (100) and index 6 (110) maps to 3 (011).
void BuildBitReversal(int32_t* table, int k) {
  const int n = 1 << k;
  for (int i = 0; i < n; ++i) {
    int r = 0;
    for (int b = 0; b < k; ++b) {
      if (i & (1 << b)) r |= 1 << (k - 1 - b);
    }
    table[i] = r;
  }
}

void ComplexFft(int32_t* d, int n, int direction, const int16_t* f) {
  if (n == 2) {
    const Pair a = Load(d, 0), b = Load(d, 1);
    Store(d, 0, {Add(a.re, b.re), Add(a.im, b.im)});
    Store(d, 1, {Sub(a.re, b.re), Sub(a.im, b.im)});
    return;
  }
  // The inverse sign comes from conjugating before and after the forward passes, so the tables are
  // only ever applied in the e^(-i) direction.
  if (direction < 0) NegateImaginary(d, n);
  int span = n;
  // Each pass splits every block of span pairs into four quarters of q pairs. Spans run n, n/4,
  // and so on, ending at 1 for even log2(n) or at 2 for odd log2(n).
  for (; span >= 4; span /= 4) {
    const int q = span / 4;
    const int step = n / span;  // table index of w for this span
    for (int base = 0; base < n; base += span) {
      for (int j = 0; j < q; ++j) {
        const Pair a = Load(d, base + j), b = Load(d, base + j + q);
        const Pair c = Load(d, base + j + 2 * q), e = Load(d, base + j + 3 * q);
        const Pair s0 = {Add(a.re, c.re), Add(a.im, c.im)};
        const Pair s1 = {Add(b.re, e.re), Add(b.im, e.im)};
        const Pair d0 = {Sub(a.re, c.re), Sub(a.im, c.im)};
        const Pair d1 = {Sub(b.re, e.re), Sub(b.im, e.im)};
        const Pair y0 = {Add(s0.re, s1.re), Add(s0.im, s1.im)};
        Pair y2 = {Sub(s0.re, s1.re), Sub(s0.im, s1.im)};         // to j + q
        Pair y1 = {Add(d0.re, d1.im), Sub(d0.im, d1.re)};         // a - c - i(b - d), to j + 2q
        Pair y3 = {Sub(d0.re, d1.im), Add(d0.im, d1.re)};         // a - c + i(b - d), to j + 3q
        // y1, y2 and y3 take w^j, w^2j and w^3j with w = e^(-2*pi*i/span); table index j * step
        // gives the same angle in the n-point table.
        if (j == 0) {
          // w^0 = 1: no multiplication
        } else if (span >= 8 && j == span / 8) {
          // w^2j = -i exactly; w^j and w^3j by the constant sqrt(2)/2
          y2 = {y2.im, Neg(y2.re)};
          // (a + ib)(1 - i)/sqrt(2) = ((a + b) + i(b - a))/sqrt(2); y3 uses (-1 - i)/sqrt(2) the
          // same way.
          y1 = {Product(Add(y1.re, y1.im), kHalfSqrt2), Product(Sub(y1.im, y1.re), kHalfSqrt2)};
          y3 = {Product(Sub(y3.im, y3.re), kHalfSqrt2),
                Product(Neg(Add(y3.re, y3.im)), kHalfSqrt2)};
        } else {
          y2 = Apply(f, 2 * j * step, y2);
          y1 = Apply(f, j * step, y1);
          y3 = Apply(f, 3 * j * step, y3);
        }
        // y2 and y1 are stored swapped, which leaves bit-reversed order instead of base-4 digit
        // order.
        Store(d, base + j, y0);
        Store(d, base + j + q, y2);
        Store(d, base + j + 2 * q, y1);
        Store(d, base + j + 3 * q, y3);
      }
    }
  }
  // For n = 8, the one radix-4 pass leaves span 2, and this factor-free pass finishes it.
  if (span == 2) {
    for (int i = 0; i < n; i += 2) {
      const Pair a = Load(d, i), b = Load(d, i + 1);
      Store(d, i, {Add(a.re, b.re), Add(a.im, b.im)});
      Store(d, i + 1, {Sub(a.re, b.re), Sub(a.im, b.im)});
    }
  }
  if (direction < 0) NegateImaginary(d, n);
}

// The i < r test swaps each pair once and leaves self-reversed indices in place.
void BitReversePairs(void* pairs, int k, const int32_t* table) {
  unsigned char* p = static_cast<unsigned char*>(pairs);
  const int n = 1 << k;
  for (int i = 0; i < n; ++i) {
    const int r = table[i];
    if (i < r) {
      unsigned char t[8];
      std::memcpy(t, p + 8 * i, 8);
      std::memcpy(p + 8 * i, p + 8 * r, 8);
      std::memcpy(p + 8 * r, t, 8);
    }
  }
}

void RealFft(int32_t* d, int n, int direction, const int16_t* halfFactors,
             const int16_t* fullFactors, const int32_t* halfBitReversal) {
  const int m = n / 2;
  int k = 0;
  while ((1 << k) < m) ++k;
  ComplexFft(d, m, direction, halfFactors);
  BitReversePairs(d, k, halfBitReversal);
  // Re + Im and Re - Im of pair 0 give the zero and Nyquist terms; both are saved now because the
  // memmove overwrites d[1].
  const int32_t x0 = Add(d[0], d[1]);
  const int32_t nyquist = Sub(d[0], d[1]);
  // Halved sums and differences of Z[i] and Z[m-i] separate the two interleaved half spectra, and
  // the n-point factor for i rotates one before both bins are written. Pair m/2 is its own partner
  // and is skipped.
  for (int i = 1; i < m / 2; ++i) {
    const Pair a = Load(d, i), b = Load(d, m - i);
    const int32_t sr = Add(a.re, b.re) >> 1;
    const int32_t dr = Sub(a.re, b.re) >> 1;
    const int32_t si = Add(a.im, b.im) >> 1;
    const int32_t di = Sub(a.im, b.im) >> 1;
    const int16_t* e = fullFactors + 4 * i;
    const int32_t c = e[0];
    const int32_t s = direction > 0 ? e[1] : e[2];
    const int32_t t1 = RowProduct(c, s, Neg(si), dr);
    const int32_t t2 = RowProduct(-s, c, Neg(si), dr);
    Store(d, i, {Sub(sr, t1), Sub(di, t2)});
    Store(d, m - i, {Add(sr, t1), Sub(Neg(t2), di)});
  }
  if (direction > 0) d[2 * (m / 2) + 1] = Neg(d[2 * (m / 2) + 1]);
  // Packed order: X0, pairs 1..m-1, Nyquist last.
  std::memmove(d + 1, d + 2, sizeof(int32_t) * (n - 2));
  d[0] = x0;
  d[n - 1] = nyquist;
}

// Writes RealFft's packed layout: out[0] is the sum, out[2k-1] and out[2k] hold bin k, and for
// even n out[n-1] holds the Nyquist term. For n = 3, last = 1.
void DirectReal(const int32_t* in, int32_t* out, int n, int direction, const int16_t* f) {
  int32_t sum = 0;
  for (int j = 0; j < n; ++j) sum = Add(sum, in[j]);
  out[0] = sum;
  const int last = n % 2 == 0 ? n / 2 - 1 : (n - 1) / 2;
  for (int k = 1; k <= last; ++k) {
    int32_t re = 0;
    int32_t im = 0;
    for (int j = 0; j < n; ++j) {
      // Formed in 64 bits and reduced mod n, the index stays below n even when j * k would
      // overflow int.
      const int64_t e = (static_cast<int64_t>(j) * k) % n;
      const int16_t* t = f + 4 * e;
      re = Add(re, Product(in[j], t[0]));
      im = Add(im, Product(in[j], direction > 0 ? t[2] : t[1]));
    }
    out[2 * k - 1] = re;
    out[2 * k] = im;
  }
  if (n % 2 == 0) {
    int32_t nyquist = 0;
    for (int j = 0; j + 1 < n; j += 2) nyquist = Add(nyquist, Sub(in[j], in[j + 1]));
    out[n - 1] = nyquist;
  }
}

void DirectComplex(const int32_t* in, int32_t* out, int n, int direction, const int16_t* f) {
  for (int k = 0; k < n; ++k) {
    int32_t re = 0;
    int32_t im = 0;
    for (int j = 0; j < n; ++j) {
      const int64_t e = (static_cast<int64_t>(j) * k) % n;
      const int16_t* t = f + 4 * e;
      const int32_t c = t[0];
      const int32_t s = direction > 0 ? t[1] : t[2];
      re = Add(re, RowProduct(c, s, in[2 * j], in[2 * j + 1]));
      im = Add(im, RowProduct(-s, c, in[2 * j], in[2 * j + 1]));
    }
    out[2 * k] = re;
    out[2 * k + 1] = im;
  }
}

void MultiplyBy64(int32_t* data, int64_t count) {
  for (int64_t i = 0; i < count; ++i) data[i] = Mul(data[i], 64);
}

// Shifts the magnitude, so -65 gives -1 where >> gives -2. Negating in uint32 turns INT32_MIN into
// 2^31, giving -(1 << 25); s of 32 or more returns 0.
int32_t ShiftTowardZero(int32_t value, int s) {
  if (s >= 32) return 0;
  if (value >= 0) return value >> s;
  const uint32_t magnitude = 0u - static_cast<uint32_t>(value);
  return Neg(static_cast<int32_t>(magnitude >> s));
}

void ShiftRight(int32_t* data, int64_t count, int s) {
  for (int64_t i = 0; i < count; ++i) data[i] = ShiftTowardZero(data[i], s);
}

void DivideBy(int32_t* data, int64_t count, int32_t d) {
  for (int64_t i = 0; i < count; ++i) data[i] = data[i] / d;
}

}  // namespace brel::fixed
