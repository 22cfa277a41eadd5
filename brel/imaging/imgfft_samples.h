// Sample readers and writers between images and the FFT's work buffers.
// One member per path, sample type and role, picked when the plan is built.
#ifndef BREL_IMAGING_IMGFFT_SAMPLES_H_
#define BREL_IMAGING_IMGFFT_SAMPLES_H_

#include <cstddef>
#include <cstdint>

namespace brel::samples {

// Where one side's samples lie: the image's layout, its region's offsets
// and the channel being transformed.
struct Access {
  unsigned char* data = nullptr;
  int32_t rowStep = 0;
  int32_t channelCount = 0;
  int32_t imageHeight = 0;
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t channel = 0;  // first channel plus the current one
  int32_t bytes = 0;    // per sample: 1, 2 or 4
  int32_t dataOrder = 0;
};

unsigned char* At(const Access& a, int x, int y);
// Byte distance between neighbours along a row.
ptrdiff_t RowStep(const Access& a);

// n samples from p, `step` bytes apart.
using ReadFixedFn = void (*)(const unsigned char* p, ptrdiff_t step, int n, int32_t* out);
using ReadFloatFn = void (*)(const unsigned char* p, ptrdiff_t step, int n, float* out);
using WriteFixedFn = void (*)(unsigned char* p, ptrdiff_t step, int n, const int32_t* in);
using WriteFloatFn = void (*)(unsigned char* p, ptrdiff_t step, int n, const float* in);

// Members by depth; null where the path has none (float samples on the
// fixed-point path, 1-bit samples on either).
ReadFixedFn FixedReader(uint32_t depth);
ReadFloatFn FloatReader(uint32_t depth);
WriteFixedFn FixedWriter(uint32_t depth);
WriteFloatFn FloatWriter(uint32_t depth);

// Conversions of one value, as the writers store them.
uint8_t SaturateU8(int32_t v);
int8_t SaturateS8(int32_t v);
uint16_t SaturateU16(int32_t v);
int16_t SaturateS16(int32_t v);
uint8_t RoundU8(float v);
int8_t RoundS8(float v);
uint16_t RoundU16(float v);
int16_t RoundS16(float v);
int32_t RoundS32(float v);

}  // namespace brel::samples

#endif  // BREL_IMAGING_IMGFFT_SAMPLES_H_
