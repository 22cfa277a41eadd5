// Batched complex FFT of single-precision split-complex data.
//
// A batch holds `lanes` independent sequences of n points. Point i of lane l
// lies at re[i * stride + l] / im[i * stride + l], so every butterfly works
// on runs of lanes with one twiddle: plain loops the compiler vectorises.
// Self-sorting (Stockham) passes of radix 8, 5, 4, 3, 2 and a general odd
// radix handle any length; the result comes out in natural order.
//
// sign +1 computes X_k = sum x_j e^(-2 pi i jk/n), sign -1 the same with
// e^(+2 pi i jk/n); nothing is scaled.
#ifndef BREL_IMAGING_FFT_ENGINE_H_
#define BREL_IMAGING_FFT_ENGINE_H_

#include <cstdint>

namespace brel::fft {

inline constexpr int kMaxStages = 32;

struct Stage {
  int radix;
  int span;     // length of the sub-transforms this pass splits
  int stride;   // product of the radices before this pass
  const float* twRe;  // (span / radix) x (radix - 1) twiddles
  const float* twIm;
  const float* rootRe;  // radix roots for the general odd radix, else null
  const float* rootIm;
};

// Factors, twiddles and roots for one length and sign. The tables live in
// one block from the caller's allocator (`table`).
struct Plan {
  int n = 0;
  int sign = 0;
  int stageCount = 0;
  Stage stages[kMaxStages];
  void* table = nullptr;
};

// Number of floats the plan's table needs.
int64_t PlanTableFloats(int n);
// Fills the plan; `table` must hold PlanTableFloats(n) floats. false when n < 1.
bool BuildPlan(Plan* plan, int n, int sign, float* table);

// Runs the transform. Data and scratch have the same layout (n points of
// `stride` floats per plane). Returns true when the result ended in the
// scratch planes, false when it is in the data planes.
bool Execute(const Plan& plan, float* re, float* im, float* scratchRe, float* scratchIm, int lanes,
             int stride);

}  // namespace brel::fft

#endif  // BREL_IMAGING_FFT_ENGINE_H_
