#include "brel/imaging/fft_engine.h"

#include <cmath>
#include <utility>

// The passes are compiled twice where the compiler can pick at load time:
// once for the baseline and once for AVX2 with FMA.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define BREL_FFT_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define BREL_FFT_CLONES
#endif

namespace brel::fft {
namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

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

template <bool kTwiddle>
inline void Twiddle(float* __restrict yr, float* __restrict yi, int run, float wr, float wi) {
  if constexpr (kTwiddle) {
    for (int i = 0; i < run; ++i) {
      const float r = yr[i];
      const float m = yi[i];
      yr[i] = r * wr - m * wi;
      yi[i] = r * wi + m * wr;
    }
  }
}

template <bool kTwiddle>
inline void Radix2(const float* __restrict xr, const float* __restrict xi, int64_t in,
                   float* __restrict yr, float* __restrict yi, int64_t out, int run,
                   const float* twr, const float* twi) {
  for (int i = 0; i < run; ++i) {
    const float ar = xr[i], ai = xi[i], br = xr[i + in], bi = xi[i + in];
    yr[i] = ar + br;
    yi[i] = ai + bi;
    float dr = ar - br, di = ai - bi;
    if constexpr (kTwiddle) {
      const float t = dr * twr[0] - di * twi[0];
      di = dr * twi[0] + di * twr[0];
      dr = t;
    }
    yr[i + out] = dr;
    yi[i + out] = di;
  }
}

template <bool kTwiddle>
inline void Radix3(const float* __restrict xr, const float* __restrict xi, int64_t in,
                   float* __restrict yr, float* __restrict yi, int64_t out, int run,
                   const float* twr, const float* twi, float sign) {
  const float h = 0.86602540378443864676f * sign;
  for (int i = 0; i < run; ++i) {
    const float ar = xr[i], ai = xi[i];
    const float br = xr[i + in], bi = xi[i + in];
    const float cr = xr[i + 2 * in], ci = xi[i + 2 * in];
    const float sr = br + cr, si = bi + ci;
    const float tr = ar - 0.5f * sr, ti = ai - 0.5f * si;
    const float dr = h * (br - cr), di = h * (bi - ci);
    yr[i] = ar + sr;
    yi[i] = ai + si;
    // y1 = t - i d, y2 = t + i d (d already carries the sign)
    float y1r = tr + di, y1i = ti - dr;
    float y2r = tr - di, y2i = ti + dr;
    if constexpr (kTwiddle) {
      float t = y1r * twr[0] - y1i * twi[0];
      y1i = y1r * twi[0] + y1i * twr[0];
      y1r = t;
      t = y2r * twr[1] - y2i * twi[1];
      y2i = y2r * twi[1] + y2i * twr[1];
      y2r = t;
    }
    yr[i + out] = y1r;
    yi[i + out] = y1i;
    yr[i + 2 * out] = y2r;
    yi[i + 2 * out] = y2i;
  }
}

template <bool kTwiddle>
inline void Radix4(const float* __restrict xr, const float* __restrict xi, int64_t in,
                   float* __restrict yr, float* __restrict yi, int64_t out, int run,
                   const float* twr, const float* twi, float sign) {
  for (int i = 0; i < run; ++i) {
    const float ar = xr[i], ai = xi[i];
    const float br = xr[i + in], bi = xi[i + in];
    const float cr = xr[i + 2 * in], ci = xi[i + 2 * in];
    const float dr = xr[i + 3 * in], di = xi[i + 3 * in];
    const float s0r = ar + cr, s0i = ai + ci, d0r = ar - cr, d0i = ai - ci;
    const float s1r = br + dr, s1i = bi + di;
    // e = sign * (b - d); -i e = (e.im, -e.re)
    const float er = sign * (br - dr), ei = sign * (bi - di);
    float y1r = d0r + ei, y1i = d0i - er;
    float y2r = s0r - s1r, y2i = s0i - s1i;
    float y3r = d0r - ei, y3i = d0i + er;
    yr[i] = s0r + s1r;
    yi[i] = s0i + s1i;
    if constexpr (kTwiddle) {
      float t = y1r * twr[0] - y1i * twi[0];
      y1i = y1r * twi[0] + y1i * twr[0];
      y1r = t;
      t = y2r * twr[1] - y2i * twi[1];
      y2i = y2r * twi[1] + y2i * twr[1];
      y2r = t;
      t = y3r * twr[2] - y3i * twi[2];
      y3i = y3r * twi[2] + y3i * twr[2];
      y3r = t;
    }
    yr[i + out] = y1r;
    yi[i + out] = y1i;
    yr[i + 2 * out] = y2r;
    yi[i + 2 * out] = y2i;
    yr[i + 3 * out] = y3r;
    yi[i + 3 * out] = y3i;
  }
}

template <bool kTwiddle>
inline void Radix5(const float* __restrict xr, const float* __restrict xi, int64_t in,
                   float* __restrict yr, float* __restrict yi, int64_t out, int run,
                   const float* twr, const float* twi, float sign) {
  const float c1 = 0.30901699437494742410f, c2 = -0.80901699437494742410f;
  const float s1 = 0.95105651629515357212f * sign, s2 = 0.58778525229247312917f * sign;
  for (int i = 0; i < run; ++i) {
    const float ar = xr[i], ai = xi[i];
    const float br = xr[i + in], bi = xi[i + in];
    const float cr = xr[i + 2 * in], ci = xi[i + 2 * in];
    const float dr = xr[i + 3 * in], di = xi[i + 3 * in];
    const float er = xr[i + 4 * in], ei = xi[i + 4 * in];
    const float p1r = br + er, p1i = bi + ei, m1r = br - er, m1i = bi - ei;
    const float p2r = cr + dr, p2i = ci + di, m2r = cr - dr, m2i = ci - di;
    const float u1r = ar + c1 * p1r + c2 * p2r, u1i = ai + c1 * p1i + c2 * p2i;
    const float u2r = ar + c2 * p1r + c1 * p2r, u2i = ai + c2 * p1i + c1 * p2i;
    // v1 = s1 m1 + s2 m2, v2 = s2 m1 - s1 m2; y1 = u1 - i v1, y4 = u1 + i v1
    const float v1r = s1 * m1r + s2 * m2r, v1i = s1 * m1i + s2 * m2i;
    const float v2r = s2 * m1r - s1 * m2r, v2i = s2 * m1i - s1 * m2i;
    float y[4][2] = {{u1r + v1i, u1i - v1r},
                     {u2r + v2i, u2i - v2r},
                     {u2r - v2i, u2i + v2r},
                     {u1r - v1i, u1i + v1r}};
    yr[i] = ar + p1r + p2r;
    yi[i] = ai + p1i + p2i;
    for (int u = 0; u < 4; ++u) {
      float r = y[u][0], m = y[u][1];
      if constexpr (kTwiddle) {
        const float t = r * twr[u] - m * twi[u];
        m = r * twi[u] + m * twr[u];
        r = t;
      }
      yr[i + (u + 1) * out] = r;
      yi[i + (u + 1) * out] = m;
    }
  }
}

template <bool kTwiddle>
inline void Radix8(const float* __restrict xr, const float* __restrict xi, int64_t in,
                   float* __restrict yr, float* __restrict yi, int64_t out, int run,
                   const float* twr, const float* twi, float sign) {
  const float h = 0.70710678118654752440f;
  for (int i = 0; i < run; ++i) {
    float ar[8], ai[8];
    for (int t = 0; t < 8; ++t) {
      ar[t] = xr[i + t * in];
      ai[t] = xi[i + t * in];
    }
    // Split into even and odd output halves.
    float br[4], bi[4], cr[4], ci[4];
    for (int t = 0; t < 4; ++t) {
      br[t] = ar[t] + ar[t + 4];
      bi[t] = ai[t] + ai[t + 4];
      cr[t] = ar[t] - ar[t + 4];
      ci[t] = ai[t] - ai[t + 4];
    }
    // c_t * w8^t, w8 = e^(-sign i pi/4)
    {
      const float r1 = h * (cr[1] + sign * ci[1]), i1 = h * (ci[1] - sign * cr[1]);
      cr[1] = r1;
      ci[1] = i1;
      const float r2 = sign * ci[2], i2 = -sign * cr[2];
      cr[2] = r2;
      ci[2] = i2;
      const float r3 = h * (-cr[3] + sign * ci[3]), i3 = h * (-ci[3] - sign * cr[3]);
      cr[3] = r3;
      ci[3] = i3;
    }
    float o[8][2];
    for (int half = 0; half < 2; ++half) {
      const float* pr = half == 0 ? br : cr;
      const float* pi = half == 0 ? bi : ci;
      const float s0r = pr[0] + pr[2], s0i = pi[0] + pi[2];
      const float d0r = pr[0] - pr[2], d0i = pi[0] - pi[2];
      const float s1r = pr[1] + pr[3], s1i = pi[1] + pi[3];
      const float er = sign * (pr[1] - pr[3]), ei = sign * (pi[1] - pi[3]);
      o[half + 0][0] = s0r + s1r;
      o[half + 0][1] = s0i + s1i;
      o[half + 2][0] = d0r + ei;
      o[half + 2][1] = d0i - er;
      o[half + 4][0] = s0r - s1r;
      o[half + 4][1] = s0i - s1i;
      o[half + 6][0] = d0r - ei;
      o[half + 6][1] = d0i + er;
    }
    yr[i] = o[0][0];
    yi[i] = o[0][1];
    for (int u = 1; u < 8; ++u) {
      float r = o[u][0], m = o[u][1];
      if constexpr (kTwiddle) {
        const float t = r * twr[u - 1] - m * twi[u - 1];
        m = r * twi[u - 1] + m * twr[u - 1];
        r = t;
      }
      yr[i + u * out] = r;
      yi[i + u * out] = m;
    }
  }
}

// Any odd radix p by its definition, p outputs of p terms.
inline void RadixGeneral(const float* __restrict xr, const float* __restrict xi, int64_t in,
                         float* __restrict yr, float* __restrict yi, int64_t out, int run, int p,
                         const float* rootRe, const float* rootIm, const float* twr,
                         const float* twi) {
  for (int u = 0; u < p; ++u) {
    float* __restrict orr = yr + u * out;
    float* __restrict oi = yi + u * out;
    for (int i = 0; i < run; ++i) {
      orr[i] = xr[i];
      oi[i] = xi[i];
    }
    for (int t = 1; t < p; ++t) {
      const int k = static_cast<int>((static_cast<int64_t>(t) * u) % p);
      const float wr = rootRe[k], wi = rootIm[k];
      const float* __restrict ar = xr + t * in;
      const float* __restrict ai = xi + t * in;
      for (int i = 0; i < run; ++i) {
        orr[i] += ar[i] * wr - ai[i] * wi;
        oi[i] += ar[i] * wi + ai[i] * wr;
      }
    }
    if (twr != nullptr && u > 0) Twiddle<true>(orr, oi, run, twr[u - 1], twi[u - 1]);
  }
}

template <bool kTwiddle>
inline void Butterfly(const Stage& st, const float* xr, const float* xi, int64_t in, float* yr,
                      float* yi, int64_t out, int run, const float* twr, const float* twi,
                      float sign) {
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

BREL_FFT_CLONES
void RunStage(const Stage& st, const float* xr, const float* xi, float* yr, float* yi, int lanes,
              int stride, float sign) {
  const int p = st.radix;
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
    float* twi = at + static_cast<int64_t>(m) * (p - 1);
    for (int j = 0; j < m; ++j) {
      for (int u = 1; u < p; ++u) {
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
    for (int k = 0; k < p; ++k) {
      const double angle = -sign * kTwoPi * k / p;
      rr[k] = static_cast<float>(std::cos(angle));
      ri[k] = static_cast<float>(std::sin(angle));
    }
    at += 2 * p;
    st.rootRe = rr;
    st.rootIm = ri;
    span = m;
    stride *= p;
  }
  return true;
}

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
  return plan.stageCount % 2 == 1;
}

}  // namespace brel::fft
