/*
 * Performs batched split-complex FFTs with self-sorting passes. Factor splits n into radices.
 * PlanTableFloats sizes the table, and BuildPlan fills one block with each stage's twiddles, then
 * that stage's radix roots. Execute runs the stages in order, switching between the data and
 * scratch planes after each one. RunStage walks the twiddle groups of a stage and hands runs of
 * lanes to a radix kernel, where Lanes processes eight floats at a time. Callers must size and
 * fill the table before Execute, then read its return value to know which planes hold the result.
 */
#include "brel/imaging/fft_engine.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

// The passes are compiled twice where the compiler can pick at load time:
// once for the baseline and once for AVX2 with FMA. Not under
// ThreadSanitizer: the picker runs while the program is being loaded,
// before the sanitizer's runtime is up, and crashes it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define BREL_FFT_CLONES __attribute__((target_clones("arch=x86-64-v3", "default"), flatten))
#else
#define BREL_FFT_CLONES __attribute__((flatten))
#endif


namespace brel::fft {
namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// Fills radices with the factors in pass order: 8s and 4s (or one 2), then 5s, 3s and larger odd
// factors in ascending order. Returns their count; n = 1 gives 0 stages.
int Factor(int n, int* radices) {
  int count = 0;
  int twos = 0;
  while (n % 2 == 0) {
    n /= 2;
    ++twos;
  }
  // Powers of two as radix 8 and 4 passes; a lone 2 only for n = 2.
  if (twos == 1) {
    radices[count++] = 2;
  } else if (twos > 1) {
    // A leftover single two turns one 8 into two 4s. Example: 2^7 gives 8, 4, 4; 2^5 gives 8, 4;
    // 2^4 gives 4, 4.
    int eights = twos / 3;
    int fours = 0;
    if (twos % 3 == 2) fours = 1;
    if (twos % 3 == 1) {
      --eights;
      fours = 2;
    }
    for (int i = 0; i < eights; ++i) radices[count++] = 8;
    for (int i = 0; i < fours; ++i) radices[count++] = 4;
  }
  for (int p : {5, 3}) {
    while (n % p == 0) {
      radices[count++] = p;
      n /= p;
    }
  }
  // Trial division by odd p. Once p * p exceeds the rest, that rest is prime and becomes one
  // radix. Example: 539 = 7 * 7 * 11 gives 7, 7, then 11. Odd composite p never divides, because
  // 3s and smaller factors are already gone.
  for (int p = 7; n > 1; p += 2) {
    while (n % p == 0) {
      radices[count++] = p;
      n /= p;
    }
    if (static_cast<int64_t>(p) * p > n && n > 1) {
      radices[count++] = n;
      n = 1;
    }
  }
  return count;
}

// --- butterflies over one run of lanes ---------------------------------
//
// Each kernel body works on one lane (V = float) or eight (V = Vec8, GCC
// vector extension: two SSE registers or one AVX register).

typedef float Vec8 __attribute__((vector_size(32)));

// Loads one V from p inside a kernel body (where V is the lane type).
#define BREL_LD(p)                      \
  __extension__({                       \
    V loaded_;                          \
    std::memcpy(&loaded_, (p), sizeof loaded_); \
    loaded_;                            \
  })

// Loads and stores go through memcpy, so pointers into the planes need no vector alignment.
template <typename V>
inline void St(float* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

template <typename V>
inline void Mul(V& r, V& m, float wr, float wi) {
  // Complex product (r + i m)(wr + i wi) in place; t holds the new real part so that m can still
  // use the old r.
  const V t = r * wr - m * wi;
  m = r * wi + m * wr;
  r = t;
}

// Runs body<Vec8>(i) over full groups of eight, body<float>(i) over the rest.
template <typename Body>
inline void Lanes(int run, Body&& body) {
  // Example: run = 20 gives Vec8 bodies at 0 and 8, then float bodies at 16 to 19.
  int i = 0;
  for (; i + 8 <= run; i += 8) body.template operator()<Vec8>(i);
  for (; i < run; ++i) body.template operator()<float>(i);
}

template <bool kTwiddle>
inline void Radix2(const float* xr, const float* xi, int64_t in, float* yr, float* yi,
                   int64_t out, int run, const float* twr, const float* twi) {
  // Inputs lie `in` floats apart and outputs `out` apart. y0 = a + b and y1 = (a - b) * twiddle.
  // kTwiddle is false for the first group, whose twiddles are all 1.
  Lanes(run, [&]<typename V>(int i) {
    const V ar = BREL_LD(xr + i), ai = BREL_LD(xi + i);
    const V br = BREL_LD(xr + i + in), bi = BREL_LD(xi + i + in);
    St(yr + i, ar + br);
    St(yi + i, ai + bi);
    V dr = ar - br, di = ai - bi;
    if constexpr (kTwiddle) Mul(dr, di, twr[0], twi[0]);
    St(yr + i + out, dr);
    St(yi + i + out, di);
  });
}

template <bool kTwiddle>
inline void Radix3(const float* xr, const float* xi, int64_t in, float* yr, float* yi,
                   int64_t out, int run, const float* twr, const float* twi, float sign) {
  // h = sin(2 pi / 3) with the transform's sign folded in. y0 = a + b + c; y1 and y2 share t = a -
  // (b + c) / 2.
  const float h = 0.86602540378443864676f * sign;
  Lanes(run, [&]<typename V>(int i) {
    const V ar = BREL_LD(xr + i), ai = BREL_LD(xi + i);
    const V br = BREL_LD(xr + i + in), bi = BREL_LD(xi + i + in);
    const V cr = BREL_LD(xr + i + 2 * in), ci = BREL_LD(xi + i + 2 * in);
    const V sr = br + cr, si = bi + ci;
    const V tr = ar - 0.5f * sr, ti = ai - 0.5f * si;
    const V dr = h * (br - cr), di = h * (bi - ci);
    St(yr + i, ar + sr);
    St(yi + i, ai + si);
    // y1 = t - i d, y2 = t + i d (d already carries the sign)
    V y1r = tr + di, y1i = ti - dr;
    V y2r = tr - di, y2i = ti + dr;
    if constexpr (kTwiddle) {
      Mul(y1r, y1i, twr[0], twi[0]);
      Mul(y2r, y2i, twr[1], twi[1]);
    }
    St(yr + i + out, y1r);
    St(yi + i + out, y1i);
    St(yr + i + 2 * out, y2r);
    St(yi + i + 2 * out, y2i);
  });
}

template <bool kTwiddle>
inline void Radix4(const float* xr, const float* xi, int64_t in, float* yr, float* yi,
                   int64_t out, int run, const float* twr, const float* twi, float sign) {
  Lanes(run, [&]<typename V>(int i) {
    const V ar = BREL_LD(xr + i), ai = BREL_LD(xi + i);
    const V br = BREL_LD(xr + i + in), bi = BREL_LD(xi + i + in);
    const V cr = BREL_LD(xr + i + 2 * in), ci = BREL_LD(xi + i + 2 * in);
    const V dr = BREL_LD(xr + i + 3 * in), di = BREL_LD(xi + i + 3 * in);
    const V s0r = ar + cr, s0i = ai + ci, d0r = ar - cr, d0i = ai - ci;
    const V s1r = br + dr, s1i = bi + di;
    // e = sign * (b - d); -i e = (e.im, -e.re)
    const V er = sign * (br - dr), ei = sign * (bi - di);
    V y1r = d0r + ei, y1i = d0i - er;
    V y2r = s0r - s1r, y2i = s0i - s1i;
    V y3r = d0r - ei, y3i = d0i + er;
    St(yr + i, s0r + s1r);
    St(yi + i, s0i + s1i);
    if constexpr (kTwiddle) {
      Mul(y1r, y1i, twr[0], twi[0]);
      Mul(y2r, y2i, twr[1], twi[1]);
      Mul(y3r, y3i, twr[2], twi[2]);
    }
    St(yr + i + out, y1r);
    St(yi + i + out, y1i);
    St(yr + i + 2 * out, y2r);
    St(yi + i + 2 * out, y2i);
    St(yr + i + 3 * out, y3r);
    St(yi + i + 3 * out, y3i);
  });
}

template <bool kTwiddle>
inline void Radix5(const float* xr, const float* xi, int64_t in, float* yr, float* yi,
                   int64_t out, int run, const float* twr, const float* twi, float sign) {
  // c1 and c2 are cos(2 pi / 5) and cos(4 pi / 5); s1 and s2 are the matching sines scaled by
  // sign.
  const float c1 = 0.30901699437494742410f, c2 = -0.80901699437494742410f;
  const float s1 = 0.95105651629515357212f * sign, s2 = 0.58778525229247312917f * sign;
  Lanes(run, [&]<typename V>(int i) {
    const V ar = BREL_LD(xr + i), ai = BREL_LD(xi + i);
    const V br = BREL_LD(xr + i + in), bi = BREL_LD(xi + i + in);
    const V cr = BREL_LD(xr + i + 2 * in), ci = BREL_LD(xi + i + 2 * in);
    const V dr = BREL_LD(xr + i + 3 * in), di = BREL_LD(xi + i + 3 * in);
    const V er = BREL_LD(xr + i + 4 * in), ei = BREL_LD(xi + i + 4 * in);
    const V p1r = br + er, p1i = bi + ei, m1r = br - er, m1i = bi - ei;
    const V p2r = cr + dr, p2i = ci + di, m2r = cr - dr, m2i = ci - di;
    const V u1r = ar + c1 * p1r + c2 * p2r, u1i = ai + c1 * p1i + c2 * p2i;
    const V u2r = ar + c2 * p1r + c1 * p2r, u2i = ai + c2 * p1i + c1 * p2i;
    // v1 = s1 m1 + s2 m2, v2 = s2 m1 - s1 m2; y1 = u1 - i v1, y4 = u1 + i v1
    const V v1r = s1 * m1r + s2 * m2r, v1i = s1 * m1i + s2 * m2i;
    const V v2r = s2 * m1r - s1 * m2r, v2i = s2 * m1i - s1 * m2i;
    V y[4][2] = {{u1r + v1i, u1i - v1r},
                 {u2r + v2i, u2i - v2r},
                 {u2r - v2i, u2i + v2r},
                 {u1r - v1i, u1i + v1r}};
    St(yr + i, ar + p1r + p2r);
    St(yi + i, ai + p1i + p2i);
    for (int u = 0; u < 4; ++u) {
      if constexpr (kTwiddle) Mul(y[u][0], y[u][1], twr[u], twi[u]);
      St(yr + i + (u + 1) * out, y[u][0]);
      St(yi + i + (u + 1) * out, y[u][1]);
    }
  });
}

// Splits into pairs four apart. Their sums b feed the even outputs, and their differences c,
// rotated by w8^t, feed the odd outputs.
template <bool kTwiddle>
inline void Radix8(const float* xr, const float* xi, int64_t in, float* yr, float* yi,
                   int64_t out, int run, const float* twr, const float* twi, float sign) {
  const float h = 0.70710678118654752440f;
  Lanes(run, [&]<typename V>(int i) {
    V br[4], bi[4], cr[4], ci[4];
    for (int t = 0; t < 4; ++t) {
      const V ar = BREL_LD(xr + i + t * in), ai = BREL_LD(xi + i + t * in);
      const V a4r = BREL_LD(xr + i + (t + 4) * in), a4i = BREL_LD(xi + i + (t + 4) * in);
      br[t] = ar + a4r;
      bi[t] = ai + a4i;
      cr[t] = ar - a4r;
      ci[t] = ai - a4i;
    }
    // c_t * w8^t, w8 = e^(-sign i pi/4)
    {
      const V r1 = h * (cr[1] + sign * ci[1]), i1 = h * (ci[1] - sign * cr[1]);
      cr[1] = r1;
      ci[1] = i1;
      const V r2 = sign * ci[2], i2 = -sign * cr[2];
      cr[2] = r2;
      ci[2] = i2;
      const V r3 = h * (sign * ci[3] - cr[3]), i3 = h * (-ci[3] - sign * cr[3]);
      cr[3] = r3;
      ci[3] = i3;
    }
    V o[8][2];
    // Two radix-4 butterflies, one over b and one over c; o[half + 2k] becomes output 2k + half.
    for (int half = 0; half < 2; ++half) {
      const V* pr = half == 0 ? br : cr;
      const V* pi = half == 0 ? bi : ci;
      const V s0r = pr[0] + pr[2], s0i = pi[0] + pi[2];
      const V d0r = pr[0] - pr[2], d0i = pi[0] - pi[2];
      const V s1r = pr[1] + pr[3], s1i = pi[1] + pi[3];
      const V er = sign * (pr[1] - pr[3]), ei = sign * (pi[1] - pi[3]);
      o[half + 0][0] = s0r + s1r;
      o[half + 0][1] = s0i + s1i;
      o[half + 2][0] = d0r + ei;
      o[half + 2][1] = d0i - er;
      o[half + 4][0] = s0r - s1r;
      o[half + 4][1] = s0i - s1i;
      o[half + 6][0] = d0r - ei;
      o[half + 6][1] = d0i + er;
    }
    St(yr + i, o[0][0]);
    St(yi + i, o[0][1]);
    for (int u = 1; u < 8; ++u) {
      if constexpr (kTwiddle) Mul(o[u][0], o[u][1], twr[u - 1], twi[u - 1]);
      St(yr + i + u * out, o[u][0]);
      St(yi + i + u * out, o[u][1]);
    }
  });
}

// Any odd radix p. Inputs t and p - t are paired: with s = x_t + x_(p-t)
// and d = x_t - x_(p-t), outputs u and p - u share the cosine sums and
// differ in the sign of the sine sums, a quarter of the direct products.
constexpr int kMaxPairedRadix = 31;

inline void RadixGeneral(const float* xr, const float* xi, int64_t in, float* yr, float* yi,
                         int64_t out, int run, int p, const float* rootRe, const float* rootIm,
                         const float* twr, const float* twi) {
  // Radices above 31 do a direct p x p sum per lane, because the paired path keeps its sums in
  // fixed arrays of 15.
  if (p > kMaxPairedRadix) {
    for (int u = 0; u < p; ++u) {
      Lanes(run, [&]<typename V>(int i) {
        V sr = BREL_LD(xr + i), si = BREL_LD(xi + i);
        for (int t = 1; t < p; ++t) {
          // Products t * u are formed in 64 bits; for large primes they would overflow int before
          // the modulo.
          const int k = static_cast<int>((static_cast<int64_t>(t) * u) % p);
          const V ar = BREL_LD(xr + i + t * in), ai = BREL_LD(xi + i + t * in);
          sr += ar * rootRe[k] - ai * rootIm[k];
          si += ar * rootIm[k] + ai * rootRe[k];
        }
        if (twr != nullptr && u > 0) Mul(sr, si, twr[u - 1], twi[u - 1]);
        St(yr + i + u * out, sr);
        St(yi + i + u * out, si);
      });
    }
    return;
  }
  // Example p = 7: half = 3, so inputs 1..3 pair with 6..4.
  const int half = (p - 1) / 2;
  Lanes(run, [&]<typename V>(int i) {
    V sr[kMaxPairedRadix / 2], si[kMaxPairedRadix / 2], dr[kMaxPairedRadix / 2],
        di[kMaxPairedRadix / 2];
    const V ar = BREL_LD(xr + i), ai = BREL_LD(xi + i);
    V totalR = ar, totalI = ai;
    for (int t = 1; t <= half; ++t) {
      const V br = BREL_LD(xr + i + t * in), bi = BREL_LD(xi + i + t * in);
      const V cr = BREL_LD(xr + i + (p - t) * in), ci = BREL_LD(xi + i + (p - t) * in);
      sr[t - 1] = br + cr;
      si[t - 1] = bi + ci;
      dr[t - 1] = br - cr;
      di[t - 1] = bi - ci;
      totalR += sr[t - 1];
      totalI += si[t - 1];
    }
    St(yr + i, totalR);
    St(yi + i, totalI);
    for (int u = 1; u <= half; ++u) {
      // Because root^(-k) is the conjugate of root^k, each pair adds s_t * rootRe[k] to c and d_t
      // * rootIm[k] to q.
      V cr = ar, ci = ai;            // a + sum s_t cos
      V qr{}, qi{};  // sum d_t (signed) sin
      for (int t = 1; t <= half; ++t) {
        const int k = static_cast<int>((static_cast<int64_t>(t) * u) % p);
        cr += sr[t - 1] * rootRe[k];
        ci += si[t - 1] * rootRe[k];
        qr += dr[t - 1] * rootIm[k];
        qi += di[t - 1] * rootIm[k];
      }
      // y_u = c + i q, y_(p-u) = c - i q
      V ur = cr - qi, ui = ci + qr;
      V vr = cr + qi, vi = ci - qr;
      if (twr != nullptr) {
        Mul(ur, ui, twr[u - 1], twi[u - 1]);
        Mul(vr, vi, twr[p - u - 1], twi[p - u - 1]);
      }
      St(yr + i + u * out, ur);
      St(yi + i + u * out, ui);
      St(yr + i + (p - u) * out, vr);
      St(yi + i + (p - u) * out, vi);
    }
  });
}

template <bool kTwiddle>
inline void Butterfly(const Stage& st, const float* xr, const float* xi, int64_t in, float* yr,
                      float* yi, int64_t out, int run, const float* twr, const float* twi,
                      float sign) {
  // Factor yields 2, 4, 8, 5, 3 or an odd factor of at least 7, so the default case handles only
  // odd radices.
  switch (st.radix) {
    case 2:
      Radix2<kTwiddle>(xr, xi, in, yr, yi, out, run, twr, twi);
      break;
    case 3:
      Radix3<kTwiddle>(xr, xi, in, yr, yi, out, run, twr, twi, sign);
      break;
    case 4:
      Radix4<kTwiddle>(xr, xi, in, yr, yi, out, run, twr, twi, sign);
      break;
    case 5:
      Radix5<kTwiddle>(xr, xi, in, yr, yi, out, run, twr, twi, sign);
      break;
    case 8:
      Radix8<kTwiddle>(xr, xi, in, yr, yi, out, run, twr, twi, sign);
      break;
    default:
      RadixGeneral(xr, xi, in, yr, yi, out, run, st.radix, st.rootRe, st.rootIm,
                   kTwiddle ? twr : nullptr, kTwiddle ? twi : nullptr);
      break;
  }
}

// flatten inlines Butterfly and the kernels into RunStage, so each compiled copy gets its own
// vector code.
BREL_FFT_CLONES
void RunStage(const Stage& st, const float* xr, const float* xi, float* yr, float* yi, int lanes,
              int stride, float sign) {
  const int p = st.radix;
  // m is the number of twiddle groups and s the product of earlier radices. Input t of group j and
  // sub-transform q is read at (j + t * m) * s * stride + q * stride. Output u is written at (p *
  // j + u) * s * stride + q * stride.
  const int m = st.span / p;
  const int s = st.stride;
  const int64_t in = static_cast<int64_t>(m) * s * stride;
  const int64_t out = static_cast<int64_t>(s) * stride;
  const bool packed = stride == lanes;
  for (int j = 0; j < m; ++j) {
    const int64_t inBase = static_cast<int64_t>(j) * s * stride;
    const int64_t outBase = static_cast<int64_t>(p) * j * s * stride;
    const float* twr = st.twRe + static_cast<int64_t>(j) * (p - 1);
    const float* twi = st.twIm + static_cast<int64_t>(j) * (p - 1);
    // With packed lanes the s sub-transforms and the lanes form one run.
    const int runs = packed ? 1 : s;
    const int run = packed ? s * lanes : lanes;
    for (int q = 0; q < runs; ++q) {
      const int64_t at = static_cast<int64_t>(q) * stride;
      // The first group's twiddles are all 1 (exponent 0), so it skips the multiplications.
      if (j == 0) {
        Butterfly<false>(st, xr + inBase + at, xi + inBase + at, in, yr + outBase + at,
                         yi + outBase + at, out, run, twr, twi, sign);
      } else {
        Butterfly<true>(st, xr + inBase + at, xi + inBase + at, in, yr + outBase + at,
                        yi + outBase + at, out, run, twr, twi, sign);
      }
    }
  }
}

}  // namespace

// Per stage: 2 * m * (p - 1) twiddle floats plus 2 * p root floats. Example n = 12 (radices 4, 3):
// 18 + 8 = 26, then 4 + 6 = 10, total 36.
int64_t PlanTableFloats(int n) {
  if (n < 1) return 0;
  int radices[kMaxStages];
  const int count = Factor(n, radices);
  int64_t floats = 0;
  int span = n;
  for (int i = 0; i < count; ++i) {
    const int p = radices[i];
    floats += 2 * static_cast<int64_t>(span / p) * (p - 1) + 2 * p;
    span /= p;
  }
  return floats;
}

bool BuildPlan(Plan* plan, int n, int sign, float* table) {
  if (n < 1) return false;
  int radices[kMaxStages];
  const int count = Factor(n, radices);
  plan->n = n;
  plan->sign = sign;
  plan->stageCount = count;
  plan->table = table;
  float* at = table;
  int span = n;
  int stride = 1;
  for (int i = 0; i < count; ++i) {
    const int p = radices[i];
    const int m = span / p;
    Stage& st = plan->stages[i];
    st.radix = p;
    st.span = span;
    st.stride = stride;
    float* twr = at;
    // Each stage's block holds all real twiddles first, then all imaginary ones, as rows of p - 1
    // for each group j.
    float* twi = at + static_cast<int64_t>(m) * (p - 1);
    for (int j = 0; j < m; ++j) {
      for (int u = 1; u < p; ++u) {
        // Reducing j * u modulo span keeps the angle small, which loses less precision in cos and
        // sin.
        const int64_t e = (static_cast<int64_t>(j) * u) % span;
        const double angle = -sign * kTwoPi * static_cast<double>(e) / span;
        twr[static_cast<int64_t>(j) * (p - 1) + u - 1] = static_cast<float>(std::cos(angle));
        twi[static_cast<int64_t>(j) * (p - 1) + u - 1] = static_cast<float>(std::sin(angle));
      }
    }
    at += 2 * static_cast<int64_t>(m) * (p - 1);
    st.twRe = twr;
    st.twIm = twi;
    float* rr = at;
    float* ri = at + p;
    // Every stage stores its p roots, though only RadixGeneral reads them.
    for (int k = 0; k < p; ++k) {
      const double angle = -sign * kTwoPi * k / p;
      rr[k] = static_cast<float>(std::cos(angle));
      ri[k] = static_cast<float>(std::sin(angle));
    }
    at += 2 * p;
    st.rootRe = rr;
    st.rootIm = ri;
    // The next stage splits sub-transforms of length m, and its stride grows by p.
    span = m;
    stride *= p;
  }
  return true;
}

// Each stage reads from x and writes to y. The swap makes the next stage read what was just
// written, so the data planes are overwritten along the way.
bool Execute(const Plan& plan, float* re, float* im, float* scratchRe, float* scratchIm, int lanes,
             int stride) {
  float* xr = re;
  float* xi = im;
  float* yr = scratchRe;
  float* yi = scratchIm;
  const float sign = static_cast<float>(plan.sign);
  for (int i = 0; i < plan.stageCount; ++i) {
    RunStage(plan.stages[i], xr, xi, yr, yi, lanes, stride, sign);
    std::swap(xr, yr);
    std::swap(xi, yi);
  }
  // An odd stage count leaves the result in scratch. Example: n = 12 has 2 stages and ends in
  // re/im; n = 1 has none and leaves the data untouched.
  return plan.stageCount % 2 == 1;
}

}  // namespace brel::fft
