/*
 * Moves samples between image memory and the FFT's int32 or float work buffers. At turns an Access
 * and a region-relative (x, y) into a byte address for interleaved (dataOrder 0) or planar layout,
 * and RowStep gives the stride along a row. The selectors map a depth constant to a reader or
 * writer instantiated for that sample type, or null for depths they do not list, so callers must
 * check. Writers narrow each value through a saturating or rounding conversion, and every access
 * goes through memcpy, so sample addresses need not be aligned.
 */
#include "brel/imaging/imgfft_samples.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "brel/imaging/imaging.h"

namespace brel::samples {
namespace {

// memcpy instead of dereferencing a cast pointer, so p may be unaligned for T and no aliasing rule
// is broken.
template <typename T>
T LoadAs(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void StoreAs(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

template <typename T>
void ReadFixed(const unsigned char* p, ptrdiff_t step, int n, int32_t* out) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<int32_t>(LoadAs<T>(p + i * step));
}

template <typename T>
void ReadFloat(const unsigned char* p, ptrdiff_t step, int n, float* out) {
  // Gives the same values as the general loop below; only the stride is a constant here.
  if (step == sizeof(T)) {  // one sample after another, the common grey row
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(LoadAs<T>(p + i * sizeof(T)));
    return;
  }
  for (int i = 0; i < n; ++i) out[i] = static_cast<float>(LoadAs<T>(p + i * step));
}

// The conversion is a template argument, so each instantiation binds it at compile time and still
// fits the plain four-argument WriteFixedFn pointer.
template <typename T, T (*kConvert)(int32_t)>
void WriteFixed(unsigned char* p, ptrdiff_t step, int n, const int32_t* in) {
  for (int i = 0; i < n; ++i) StoreAs<T>(p + i * step, kConvert(in[i]));
}

int32_t AsIs(int32_t v) { return v; }

template <typename T, T (*kConvert)(float)>
void WriteFloat(unsigned char* p, ptrdiff_t step, int n, const float* in) {
  // Only the float instantiation can copy the row whole; for other T this branch is discarded at
  // compile time.
  if constexpr (std::is_same_v<T, float>) {
    if (step == sizeof(float)) {  // a float row: the values as they are
      std::memcpy(p, in, sizeof(float) * n);
      return;
    }
  }
  for (int i = 0; i < n; ++i) StoreAs<T>(p + i * step, kConvert(in[i]));
}

float Keep(float v) { return v; }

// Rounding to nearest, ties to even, as the processor's default mode does.
double Nearest(float v) { return std::nearbyint(static_cast<double>(v)); }

// limit is half a step past the top value. For int8 (127.5), inputs of 127.5 or more give 127, and
// inputs of -127.5 or less give -128. Values in between round to nearest-even, so 126.5 gives 126
// and 127.4 gives 127. NaN gives 0.
template <typename T>
T RoundSigned(float v, double limit) {
  if (std::isnan(v)) return 0;
  const double d = v;
  if (d >= limit) return static_cast<T>(limit - 0.5);
  if (d <= -limit) return static_cast<T>(-limit - 0.5);
  return static_cast<T>(Nearest(v));
}

// NaN and negatives give 0, so -0.4 becomes 0 without rounding. Values at or above top give top,
// and 254.5 rounds to the even 254.
template <typename T>
T RoundUnsigned(float v, double top) {
  if (std::isnan(v) || v < 0) return 0;
  if (v >= top) return static_cast<T>(top);
  return static_cast<T>(Nearest(v));
}

}  // namespace

// Clamps to the type's range before narrowing, so 300 gives 255 and -5 gives 0 rather than
// wrapping.
uint8_t SaturateU8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
int8_t SaturateS8(int32_t v) { return static_cast<int8_t>(v < -128 ? -128 : v > 127 ? 127 : v); }
uint16_t SaturateU16(int32_t v) {
  return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
}
int16_t SaturateS16(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

uint8_t RoundU8(float v) { return RoundUnsigned<uint8_t>(v, 255.0); }
int8_t RoundS8(float v) { return RoundSigned<int8_t>(v, 127.5); }
uint16_t RoundU16(float v) { return RoundUnsigned<uint16_t>(v, 65535.0); }
int16_t RoundS16(float v) { return RoundSigned<int16_t>(v, 32767.5); }
int32_t RoundS32(float v) {
  if (std::isnan(v)) return 0;
  const double d = v;
  // 2147483648.0 is 2^31. The largest float below it is 2147483520, so every value that reaches
  // Nearest fits int32.
  if (d >= 2147483648.0) return 2147483647;
  if (d <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(Nearest(v));
}

// Interleaved: row y0+y, then sample (x0+x)*channelCount+channel within it. Planar: each channel
// is a plane of imageHeight rows, so channel 2, imageHeight 100, y0+y 5 lands on row 205. The
// casts keep the products out of int32.
unsigned char* At(const Access& a, int x, int y) {
  if (a.dataOrder == 0) {
    return a.data + static_cast<ptrdiff_t>(a.y0 + y) * a.rowStep +
           (static_cast<ptrdiff_t>(a.x0 + x) * a.channelCount + a.channel) * a.bytes;
  }
  return a.data +
         (static_cast<ptrdiff_t>(a.channel) * a.imageHeight + a.y0 + y) * a.rowStep +
         static_cast<ptrdiff_t>(a.x0 + x) * a.bytes;
}

ptrdiff_t RowStep(const Access& a) {
  // Interleaved neighbours skip the other channels, so 3 channels of 2 bytes give 6. Planar
  // neighbours are adjacent samples.
  return a.dataOrder == 0 ? static_cast<ptrdiff_t>(a.channelCount) * a.bytes : a.bytes;
}

// No 32f case: float images have no fixed-point reader and get null like any unlisted depth.
ReadFixedFn FixedReader(uint32_t depth) {
  switch (depth) {
    case kImgDepth8u: return ReadFixed<uint8_t>;
    case kImgDepth16u: return ReadFixed<uint16_t>;
    case kImgDepth8s: return ReadFixed<int8_t>;
    case kImgDepth16s: return ReadFixed<int16_t>;
    case kImgDepth32s: return ReadFixed<int32_t>;
    default: return nullptr;
  }
}

ReadFloatFn FloatReader(uint32_t depth) {
  switch (depth) {
    case kImgDepth8u: return ReadFloat<uint8_t>;
    case kImgDepth16u: return ReadFloat<uint16_t>;
    case kImgDepth8s: return ReadFloat<int8_t>;
    case kImgDepth16s: return ReadFloat<int16_t>;
    case kImgDepth32s: return ReadFloat<int32_t>;
    case kImgDepth32f: return ReadFloat<float>;
    default: return nullptr;
  }
}

WriteFixedFn FixedWriter(uint32_t depth) {
  switch (depth) {
    case kImgDepth8u: return WriteFixed<uint8_t, SaturateU8>;
    case kImgDepth16u: return WriteFixed<uint16_t, SaturateU16>;
    case kImgDepth8s: return WriteFixed<int8_t, SaturateS8>;
    case kImgDepth16s: return WriteFixed<int16_t, SaturateS16>;
    // The work buffer already holds int32, so 32s samples pass through unchanged.
    case kImgDepth32s: return WriteFixed<int32_t, AsIs>;
    default: return nullptr;
  }
}

WriteFloatFn FloatWriter(uint32_t depth) {
  switch (depth) {
    case kImgDepth8u: return WriteFloat<uint8_t, RoundU8>;
    case kImgDepth16u: return WriteFloat<uint16_t, RoundU16>;
    case kImgDepth8s: return WriteFloat<int8_t, RoundS8>;
    case kImgDepth16s: return WriteFloat<int16_t, RoundS16>;
    case kImgDepth32s: return WriteFloat<int32_t, RoundS32>;
    case kImgDepth32f: return WriteFloat<float, Keep>;
    default: return nullptr;
  }
}

}  // namespace brel::samples
