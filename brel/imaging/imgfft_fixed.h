// One-dimensional fixed-point kernels: 32-bit samples with six fraction
// bits, 16-bit factors with fourteen. Every sum and product wraps as two's
// complement, so the bits are the same wherever nothing overflows and
// defined where something does.
#ifndef BREL_IMAGING_IMGFFT_FIXED_H_
#define BREL_IMAGING_IMGFFT_FIXED_H_

#include <cstdint>

namespace brel::fixed {

inline constexpr int16_t kOne = 16384;
inline constexpr int16_t kHalfSqrt2 = 11585;

inline int32_t Add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t Neg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
inline int32_t Mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t Hi(int32_t x) { return x >> 16; }
inline int32_t Lo(int32_t x) { return static_cast<int32_t>((static_cast<uint32_t>(x) & 0xFFFFu) >> 1); }

// x * f / 16384 without a 64-bit product.
inline int32_t Product(int32_t x, int32_t f) {
  return Add(Mul(Mul(Hi(x), f), 4), (Lo(x) * f) >> 13);
}

// One row (e1, e2) of a factor matrix applied to (re, im); the two low
// products are summed before the shift.
inline int32_t RowProduct(int32_t e1, int32_t e2, int32_t re, int32_t im) {
  const int32_t low = (Lo(re) * e1 + Lo(im) * e2) >> 13;
  return Add(low, Mul(Add(Mul(e1, Hi(re)), Mul(e2, Hi(im))), 4));
}

// Factor table for n points: n entries (c, s, -s, c).
void BuildFactors(int16_t* table, int n);
// Bit-reversal table for 2^k points.
void BuildBitReversal(int32_t* table, int k);

// Complex FFT in place on n = 2^k (re, im) pairs, result in bit-reversed
// order. `factors` is the table for n points.
void ComplexFft(int32_t* data, int n, int direction, const int16_t* factors);
// Swaps pairs into natural order; shared by both paths (moves 8-byte pairs).
void BitReversePairs(void* pairs, int k, const int32_t* table);
// Real transform of N = 2^k >= 4 values in place, packed result.
// halfFactors: table for N/2 points; fullFactors: table for N points.
void RealFft(int32_t* data, int n, int direction, const int16_t* halfFactors,
             const int16_t* fullFactors, const int32_t* halfBitReversal);
// Direct transforms of any length (factors: table for n points).
void DirectReal(const int32_t* in, int32_t* out, int n, int direction, const int16_t* factors);
void DirectComplex(const int32_t* in, int32_t* out, int n, int direction, const int16_t* factors);

void MultiplyBy64(int32_t* data, int64_t count);
// Shift right by s with the magnitude of a negative value shifted.
int32_t ShiftTowardZero(int32_t value, int s);
void ShiftRight(int32_t* data, int64_t count, int s);
void DivideBy(int32_t* data, int64_t count, int32_t d);

}  // namespace brel::fixed

#endif  // BREL_IMAGING_IMGFFT_FIXED_H_
