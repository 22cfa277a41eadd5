// The FFT's working memory, kept in the library context between calls:
// two stacks of work buffers, the power-of-two tables per log2 length, the
// fixed-point tables of other lengths and the float transform plans. Every
// block comes from the aligned allocator; a request that cannot be met
// returns null and the caller frees everything and retries once.
#ifndef BREL_IMAGING_IMGFFT_MEMORY_H_
#define BREL_IMAGING_IMGFFT_MEMORY_H_

#include <cstdint>

#include "brel/imaging/fft_engine.h"

namespace brel {

inline constexpr int kFftSlots = 32;

struct ImgFftState {
  struct Buffer {
    void* block = nullptr;
    int64_t size = 0;
  };
  Buffer intBuffers[kFftSlots];
  Buffer floatBuffers[kFftSlots];
  int intUsed = 0;
  int floatUsed = 0;

  int32_t* bitReversal[kFftSlots] = {};
  int16_t* fixedPow2[kFftSlots] = {};

  int anyLength[kFftSlots] = {};
  int16_t* fixedAny[kFftSlots] = {};

  struct FloatPlan {
    fft::Plan plan;
    bool used = false;
  };
  FloatPlan plans[kFftSlots];

  // Split factors of a real sequence of n points: (cos, -sign * sin) of
  // 2 pi k / n for k = 0 .. n/2, as interleaved floats.
  struct SplitTable {
    float* table = nullptr;
    int n = 0;
    int sign = 0;
  };
  SplitTable splits[kFftSlots];

  // Work buffers for this call, taken from the bottom of each stack.
  int32_t* TakeInt(int64_t count);
  float* TakeFloat(int64_t count);
  void ClearCounters();

  const int32_t* BitReversal(int k);
  // Fixed-point factors for n points (power of two or any length).
  const int16_t* FixedFactors(int n);
  const fft::Plan* Plan(int n, int sign);
  const float* Split(int n, int sign);

  void FreeAll();
};

// The state inside the library context, made on first use.
ImgFftState* ImgFft();

}  // namespace brel

#endif  // BREL_IMAGING_IMGFFT_MEMORY_H_
