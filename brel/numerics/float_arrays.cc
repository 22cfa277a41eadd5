// Index-range float matrices and three-dimensional tensors.
#include <cstdint>
#include <cstdlib>

#include "brel/numerics/numerics_error.h"
#include "brel/numerics/real_fft_3d.h"

namespace brel {
namespace {

// The arrays are addressed from their lower bounds: the returned pointer is
// the allocation moved by (1 - low) elements. For bounds other than 0 and 1
// that lies outside the block, so it is formed through an integer.
template <typename T>
T* Offset(T* base, long by) {
  return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(base) +
                              static_cast<uintptr_t>(by) * sizeof(T));
}

// Element count of an inclusive range product plus the spare element; 0
// when a range is empty or larger than any array these routines serve
// (2^31 elements).
size_t Count(long a, long b = 1, long c = 1) {
  if (a < 1 || b < 1 || c < 1) return 0;
  const uint64_t kMax = uint64_t{1} << 31;
  const uint64_t ab = static_cast<uint64_t>(a) * static_cast<uint64_t>(b);
  if (ab / static_cast<uint64_t>(b) != static_cast<uint64_t>(a) || ab > kMax) return 0;
  const uint64_t abc = ab * static_cast<uint64_t>(c);
  if (abc / static_cast<uint64_t>(c) != ab || abc > kMax) return 0;
  return static_cast<size_t>(abc) + 1;
}

template <typename T>
T* Allocate(size_t count) {
  if (count == 0) return nullptr;
  return static_cast<T*>(std::malloc(count * sizeof(T)));
}

}  // namespace

float** float_matrix(long nrl, long nrh, long ncl, long nch) {
  const long nrow = nrh - nrl + 1;
  const long ncol = nch - ncl + 1;
  float** m = Allocate<float*>(Count(nrow));
  if (m == nullptr) {
    SetNumericsError("allocation failure 1 in float_matrix()");
    return nullptr;
  }
  float* block = Allocate<float>(Count(nrow, ncol));
  if (block == nullptr) {
    std::free(m);
    SetNumericsError("allocation failure 2 in float_matrix()");
    return nullptr;
  }
  m = Offset(m, 1 - nrl);
  m[nrl] = Offset(block, 1 - ncl);
  for (long i = nrl + 1; i <= nrh; ++i) m[i] = m[i - 1] + ncol;
  SetNumericsError("");
  return m;
}

float*** float_tensor3(long nrl, long nrh, long ncl, long nch, long ndl, long ndh) {
  const long nrow = nrh - nrl + 1;
  const long ncol = nch - ncl + 1;
  const long ndep = ndh - ndl + 1;
  float*** t = Allocate<float**>(Count(nrow));
  if (t == nullptr) {
    SetNumericsError("allocation failure 1 in float_tensor3()");
    return nullptr;
  }
  float** rows = Allocate<float*>(Count(nrow, ncol));
  if (rows == nullptr) {
    std::free(t);
    SetNumericsError("allocation failure 2 in float_tensor3()");
    return nullptr;
  }
  float* block = Allocate<float>(Count(nrow, ncol, ndep));
  if (block == nullptr) {
    std::free(rows);
    std::free(t);
    SetNumericsError("allocation failure 3 in float_tensor3()");
    return nullptr;
  }
  t = Offset(t, 1 - nrl);
  t[nrl] = Offset(rows, 1 - ncl);
  t[nrl][ncl] = Offset(block, 1 - ndl);
  for (long j = ncl + 1; j <= nch; ++j) t[nrl][j] = t[nrl][j - 1] + ndep;
  for (long i = nrl + 1; i <= nrh; ++i) {
    t[i] = t[i - 1] + ncol;
    t[i][ncl] = t[i - 1][ncl] + ncol * ndep;
    for (long j = ncl + 1; j <= nch; ++j) t[i][j] = t[i][j - 1] + ndep;
  }
  SetNumericsError("");
  return t;
}

void free_float_matrix(float** m, long nrl, long, long ncl, long) {
  if (m == nullptr) return;
  std::free(Offset(m[nrl], ncl - 1));
  std::free(Offset(m, nrl - 1));
}

void free_float_tensor3(float*** t, long nrl, long, long ncl, long, long ndl, long) {
  if (t == nullptr) return;
  std::free(Offset(t[nrl][ncl], ndl - 1));
  std::free(Offset(t[nrl], ncl - 1));
  std::free(Offset(t, nrl - 1));
}

}  // namespace brel
