// Moves between row layout (one image row after another) and lane layout
// (sample i of every row side by side), four by four in registers.
#ifndef BREL_IMAGING_IMGFFT_TRANSPOSE_H_
#define BREL_IMAGING_IMGFFT_TRANSPOSE_H_

#include <cstdint>
#include <cstring>

namespace brel::transpose {

// Four floats in one 16-byte vector. Idx4 is the integer vector GCC's shuffle takes as its index
// mask.
typedef float Vec4 __attribute__((vector_size(16)));
typedef int Idx4 __attribute__((vector_size(16)));

#if defined(__clang__)
// Indices 0-3 pick from a and 4-7 from b in both forms.
#define BREL_SHUFFLE(a, b, i0, i1, i2, i3) __builtin_shufflevector(a, b, i0, i1, i2, i3)
#else
#define BREL_SHUFFLE(a, b, i0, i1, i2, i3) __builtin_shuffle(a, b, Idx4{i0, i1, i2, i3})
#endif

inline void Load(Vec4& v, const float* p) { std::memcpy(&v, p, sizeof v); }
inline void Store(float* p, const Vec4& v) { std::memcpy(p, &v, sizeof v); }

// Two shuffle rounds. t0 = (a0,b0,a1,b1) and t2 = (c0,d0,c1,d1), so the new a is (a0,b0,c0,d0).
// Each output vector is one column of the input 4x4 block.
inline void Transpose4(Vec4& a, Vec4& b, Vec4& c, Vec4& d) {
  const Vec4 t0 = BREL_SHUFFLE(a, b, 0, 4, 1, 5);
  const Vec4 t1 = BREL_SHUFFLE(a, b, 2, 6, 3, 7);
  const Vec4 t2 = BREL_SHUFFLE(c, d, 0, 4, 1, 5);
  const Vec4 t3 = BREL_SHUFFLE(c, d, 2, 6, 3, 7);
  a = BREL_SHUFFLE(t0, t2, 0, 1, 4, 5);
  b = BREL_SHUFFLE(t0, t2, 2, 3, 6, 7);
  c = BREL_SHUFFLE(t1, t3, 0, 1, 4, 5);
  d = BREL_SHUFFLE(t1, t3, 2, 3, 6, 7);
}

// out[c * outStride + r] = in[r * inStride + c] for r < rows, c < cols.
inline void Matrix(const float* in, int64_t inStride, int rows, int cols, float* out,
                   int64_t outStride) {
  // Full 4x4 blocks go through registers. For rows 6 and cols 10, rows 0-3 do two blocks plus
  // columns 8-9 one by one, then rows 4-5 are copied element by element.
  int r = 0;
  for (; r + 4 <= rows; r += 4) {
    int c = 0;
    for (; c + 4 <= cols; c += 4) {
      Vec4 a, b, x, y;
      Load(a, in + r * inStride + c);
      Load(b, in + (r + 1) * inStride + c);
      Load(x, in + (r + 2) * inStride + c);
      Load(y, in + (r + 3) * inStride + c);
      Transpose4(a, b, x, y);
      Store(out + c * outStride + r, a);
      Store(out + (c + 1) * outStride + r, b);
      Store(out + (c + 2) * outStride + r, x);
      Store(out + (c + 3) * outStride + r, y);
    }
    for (; c < cols; ++c) {
      for (int k = r; k < r + 4; ++k) out[c * outStride + k] = in[k * inStride + c];
    }
  }
  for (; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) out[c * outStride + r] = in[r * inStride + c];
  }
}

// Even and odd samples of `rows` rows of 2 m floats into lane layout:
// re[i * lanes + r] = in[r * inStride + 2 i], im[...] = in[... + 2 i + 1].
inline void Deinterleave(const float* in, int64_t inStride, int rows, int m, float* re,
                         float* im, int lanes) {
  int r = 0;
  for (; r + 4 <= rows; r += 4) {
    int i = 0;
    // Each block reads 8 floats (four complex pairs) from each of four rows.
    for (; i + 4 <= m; i += 4) {
      Vec4 e[4], o[4];
      for (int k = 0; k < 4; ++k) {
        Vec4 lo, hi;
        Load(lo, in + (r + k) * inStride + 2 * i);
        Load(hi, in + (r + k) * inStride + 2 * i + 4);
        // With lo = x0..x3 and hi = x4..x7, indices 0,2,4,6 give x0,x2,x4,x6: the real parts of
        // samples i..i+3, and the odd indices the imaginary parts.
        e[k] = BREL_SHUFFLE(lo, hi, 0, 2, 4, 6);
        o[k] = BREL_SHUFFLE(lo, hi, 1, 3, 5, 7);
      }
      Transpose4(e[0], e[1], e[2], e[3]);
      Transpose4(o[0], o[1], o[2], o[3]);
      for (int k = 0; k < 4; ++k) {
        // After the transposes e[k] holds sample i+k of rows r..r+3. lanes is the lane stride and
        // may exceed rows; the int64 keeps i*lanes from overflowing.
        Store(re + (i + k) * int64_t{lanes} + r, e[k]);
        Store(im + (i + k) * int64_t{lanes} + r, o[k]);
      }
    }
    for (; i < m; ++i) {
      for (int k = r; k < r + 4; ++k) {
        re[i * int64_t{lanes} + k] = in[k * inStride + 2 * i];
        im[i * int64_t{lanes} + k] = in[k * inStride + 2 * i + 1];
      }
    }
  }
  for (; r < rows; ++r) {
    for (int i = 0; i < m; ++i) {
      re[i * int64_t{lanes} + r] = in[r * inStride + 2 * i];
      im[i * int64_t{lanes} + r] = in[r * inStride + 2 * i + 1];
    }
  }
}

}  // namespace brel::transpose

#endif  // BREL_IMAGING_IMGFFT_TRANSPOSE_H_
