/*
 * FFT working memory reached through ImgFft. TakeInt and TakeFloat hand out two stacks of aligned
 * buffers in order. Lazy caches hold bit-reversal tables, fixed factor tables, float plans and
 * split tables. A slot's block is replaced only when a larger count is asked for. ClearCounters
 * rewinds both stacks so the next run reuses the same blocks from slot 0, and FreeAll releases
 * everything.
 */
#include "brel/imaging/imgfft_memory.h"

#include <cmath>
#include <initializer_list>

#include "brel/imaging/imaging.h"
#include "brel/imaging/imgfft_fixed.h"

namespace brel {
namespace {

// -1 for n below 1 or not a power of two; 8 gives 3 and 12 gives -1.
int Log2Exact(int n) {
  if (n < 1 || (n & (n - 1)) != 0) return -1;
  int k = 0;
  while ((1 << k) < n) ++k;
  return k;
}

// Reuses slot *used when it already holds count elements, otherwise frees it and reallocates. On
// failure the slot is left empty and *used is not advanced.
void* Take(ImgFftState::Buffer* stack, int* used, int elementSize, int64_t count) {
  if (count < 1 || *used >= kFftSlots) return nullptr;
  ImgFftState::Buffer& slot = stack[*used];
  if (slot.size < count) {
    imgAlignedFree(slot.block);
    slot.block = nullptr;
    slot.size = 0;
    void* block = imgAlignedAlloc(elementSize, count);
    if (block == nullptr) return nullptr;
    slot.block = block;
    slot.size = count;
  }
  ++*used;
  return slot.block;
}

}  // namespace

int32_t* ImgFftState::TakeInt(int64_t count) {
  return static_cast<int32_t*>(Take(intBuffers, &intUsed, 4, count));
}

float* ImgFftState::TakeFloat(int64_t count) {
  return static_cast<float*>(Take(floatBuffers, &floatUsed, 4, count));
}

void ImgFftState::ClearCounters() {
  intUsed = 0;
  floatUsed = 0;
}

const int32_t* ImgFftState::BitReversal(int k) {
  if (k < 0 || k >= kFftSlots) return nullptr;
  if (bitReversal[k] == nullptr) {
    auto* table = static_cast<int32_t*>(imgAlignedAlloc(4, int64_t{1} << k));
    if (table == nullptr) return nullptr;
    fixed::BuildBitReversal(table, k);
    bitReversal[k] = table;
  }
  return bitReversal[k];
}

// Powers of two are cached by exponent, other lengths in the first free fixedAny slot keyed by
// anyLength.
const int16_t* ImgFftState::FixedFactors(int n) {
  if (n < 1) return nullptr;
  const int k = Log2Exact(n);
  if (k >= 0 && k < kFftSlots) {
    if (fixedPow2[k] == nullptr) {
      auto* table = static_cast<int16_t*>(imgAlignedAlloc(2, int64_t{4} * n));
      if (table == nullptr) return nullptr;
      fixed::BuildFactors(table, n);
      fixedPow2[k] = table;
    }
    return fixedPow2[k];
  }
  for (int i = 0; i < kFftSlots; ++i) {
    if (fixedAny[i] != nullptr && anyLength[i] == n) return fixedAny[i];
  }
  for (int i = 0; i < kFftSlots; ++i) {
    if (fixedAny[i] == nullptr) {
      auto* table = static_cast<int16_t*>(imgAlignedAlloc(2, int64_t{4} * n));
      if (table == nullptr) return nullptr;
      fixed::BuildFactors(table, n);
      fixedAny[i] = table;
      anyLength[i] = n;
      return table;
    }
  }
  return nullptr;  // a 33rd length
}

// Plans are cached by (n, sign). A failed BuildPlan frees its table and leaves the slot unused for
// the next request.
const fft::Plan* ImgFftState::Plan(int n, int sign) {
  for (FloatPlan& p : plans) {
    if (p.used && p.plan.n == n && p.plan.sign == sign) return &p.plan;
  }
  for (FloatPlan& p : plans) {
    if (!p.used) {
      const int64_t floats = fft::PlanTableFloats(n);
      float* table = static_cast<float*>(imgAlignedAlloc(4, floats > 0 ? floats : 1));
      if (table == nullptr) return nullptr;
      if (!fft::BuildPlan(&p.plan, n, sign, table)) {
        imgAlignedFree(table);
        return nullptr;
      }
      p.used = true;
      return &p.plan;
    }
  }
  return nullptr;
}

// Stores pairs (cos, -sign * sin) for k = 0 .. n/2; n = 8, sign = 1 gives (0.7071, -0.7071) at k =
// 1.
const float* ImgFftState::Split(int n, int sign) {
  for (SplitTable& t : splits) {
    if (t.table != nullptr && t.n == n && t.sign == sign) return t.table;
  }
  for (SplitTable& t : splits) {
    if (t.table == nullptr) {
      const int half = n / 2;
      float* table = static_cast<float*>(imgAlignedAlloc(4, 2 * int64_t{half + 1}));
      if (table == nullptr) return nullptr;
      for (int k = 0; k <= half; ++k) {
        const double angle = 6.283185307179586476925286766559 * k / n;
        table[2 * k] = static_cast<float>(std::cos(angle));
        table[2 * k + 1] = static_cast<float>(-sign * std::sin(angle));
      }
      t = SplitTable{table, n, sign};
      return table;
    }
  }
  return nullptr;
}

void ImgFftState::FreeAll() {
  for (Buffer* stack : {intBuffers, floatBuffers}) {
    for (int i = 0; i < kFftSlots; ++i) {
      imgAlignedFree(stack[i].block);
      stack[i] = Buffer{};
    }
  }
  for (int i = 0; i < kFftSlots; ++i) {
    imgAlignedFree(bitReversal[i]);
    bitReversal[i] = nullptr;
    imgAlignedFree(fixedPow2[i]);
    fixedPow2[i] = nullptr;
    imgAlignedFree(fixedAny[i]);
    fixedAny[i] = nullptr;
    anyLength[i] = 0;
    if (plans[i].used) imgAlignedFree(plans[i].plan.table);
    plans[i] = FloatPlan{};
    imgAlignedFree(splits[i].table);
    splits[i] = SplitTable{};
  }
  ClearCounters();
}

// Every context without state is pointed at the same function-local static object.
ImgFftState* ImgFft() {
  ImgContext* context = imgGetErrorState();
  if (context->fft == nullptr) {
    // Lives as long as the process, like the context that holds it.
    static ImgFftState state;
    context->fft = &state;
  }
  return context->fft;
}

}  // namespace brel
