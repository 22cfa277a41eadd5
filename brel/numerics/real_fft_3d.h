// Index-range float arrays and the three-dimensional real FFT.
//
// Arrays are addressed with arbitrary inclusive bounds: float_matrix(1, 4,
// 0, 9) is m[1..4][0..9]. Rows (and planes) lie one after another in one
// block with one spare element in front, so the usual 1-based arrays point
// inside their allocation.
//
// real_fft_3d(data, speq, s1, s2, s3, sign), s1, s2, s3 powers of two
// (s3 >= 2), data = float_tensor3(1, s1, 1, s2, 1, s3) (contiguous),
// speq = float_matrix(1, s1, 1, 2 * s2). Frequencies k run from 0, array
// index = k + 1.
//
// Forward, sign = +1, with the exponent sign +:
//   X(k1, k2, k3) = sum x(n1, n2, n3) e^(+2 pi i (k1 n1/s1 + k2 n2/s2 + k3 n3/s3))
// Layout of the result: the last axis is halved into (re, im) pairs,
//   data[k1+1][k2+1][2 k3 + 1] = Re X(k1, k2, k3), [2 k3 + 2] = Im X, k3 = 0 .. s3/2 - 1;
// the plane k3 = s3/2 (Nyquist) is kept apart in speq:
//   speq[k1+1][2 k2 + 1] = Re X(k1, k2, s3/2), speq[k1+1][2 k2 + 2] = Im X(k1, k2, s3/2).
// Negative frequencies of the first two axes sit at s - k as usual.
// For real input |X| is the same at every (k1, k2, k3) whichever exponent
// sign is used, so magnitude users (the "fft" filter record) see no
// difference between conventions.
//
// Inverse, sign = -1: takes data and speq in the layout above and leaves
// (s1 s2 s3 / 2) x in data; multiply by 2 / (s1 s2 s3) to get x back.
//
// Nothing here prints or ends the process: allocators return null and
// real_fft_3d a status; numerics_error_text() keeps the reason.
#ifndef BREL_NUMERICS_REAL_FFT_3D_H_
#define BREL_NUMERICS_REAL_FFT_3D_H_

#include "brel/numerics/numerics_error.h"

namespace brel {

inline constexpr int kNumericsOk = 0;
inline constexpr int kNumericsBadDimensions = -1;
inline constexpr int kNumericsNoMemory = -2;

float** float_matrix(long nrl, long nrh, long ncl, long nch);
float*** float_tensor3(long nrl, long nrh, long ncl, long nch, long ndl, long ndh);
void free_float_matrix(float** m, long nrl, long nrh, long ncl, long nch);
void free_float_tensor3(float*** t, long nrl, long nrh, long ncl, long nch, long ndl, long ndh);

int real_fft_3d(float*** data, float** speq, unsigned long s1, unsigned long s2, unsigned long s3,
                int sign);

}  // namespace brel

#endif  // BREL_NUMERICS_REAL_FFT_3D_H_
