#include "brel/imaging/imgfft_inverse.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "brel/imaging/fft_engine.h"

namespace brel {
namespace {

struct Transform {
  fft::Plan plan;
  std::vector<float> table;
  Transform(int n, int sign) : table(static_cast<size_t>(fft::PlanTableFloats(n)) + 1) {
    fft::BuildPlan(&plan, n, sign, table.data());
  }
  // In place on re/im (n points, `lanes` lanes side by side).
  void Run(std::vector<float>& re, std::vector<float>& im, int lanes) const {
    std::vector<float> sr(re.size()), si(im.size());
    if (fft::Execute(plan, re.data(), im.data(), sr.data(), si.data(), lanes, lanes)) {
      re.swap(sr);
      im.swap(si);
    }
  }
};

// Full spectrum of a real sequence of length n from its packed form read
// at p[i * step].
void Unpack(const float* p, int64_t step, int n, float* re, float* im, int64_t outStep) {
  for (int f = 0; f < n; ++f) {
    int g = f;
    float sign = 1.0f;
    if (f > n / 2) {
      g = n - f;
      sign = -1.0f;
    }
    float r, i;
    if (g == 0) {
      r = p[0];
      i = 0.0f;
    } else if (n % 2 == 0 && g == n / 2) {
      r = p[(n - 1) * step];
      i = 0.0f;
    } else {
      r = p[(2 * g - 1) * step];
      i = p[(2 * g) * step];
    }
    re[f * outStep] = r;
    im[f * outStep] = sign * i;
  }
}

}  // namespace

bool ImgPackedToReal2D(const float* packed, int64_t packedStride, int w, int h, float* out,
                       int64_t outStride) {
  if (w < 1 || h < 1) return false;
  try {
    const bool even = w % 2 == 0;
    const int bins = w / 2 + 1;
    const int pairs = even ? w / 2 - 1 : (w - 1) / 2;
    // Column spectra of the row frequencies 0 .. bins - 1, row by row.
    // (A single row unpacks to all w bins; the first `bins` are used.)
    std::vector<float> yr(std::max<size_t>(static_cast<size_t>(h) * bins, w)), yi(yr.size());
    if (h == 1) {
      Unpack(packed, 1, w, yr.data(), yi.data(), 1);  // the row itself is packed
    } else {
      Unpack(packed, packedStride, h, yr.data(), yi.data(), bins);
      if (even) Unpack(packed + w - 1, packedStride, h, yr.data() + w / 2, yi.data() + w / 2, bins);
      for (int r = 0; r < h; ++r) {
        for (int j = 1; j <= pairs; ++j) {
          yr[static_cast<size_t>(r) * bins + j] = packed[r * packedStride + 2 * j - 1];
          yi[static_cast<size_t>(r) * bins + j] = packed[r * packedStride + 2 * j];
        }
      }
      Transform(h, -1).Run(yr, yi, bins);
    }
    // Each row: the Hermitian spectrum back to w real samples.
    const Transform row(w, -1);
    std::vector<float> xr(w), xi(w);
    const float scale = 1.0f / (static_cast<float>(w) * static_cast<float>(h));
    for (int r = 0; r < h; ++r) {
      const float* sr = yr.data() + static_cast<size_t>(r) * bins;
      const float* si = yi.data() + static_cast<size_t>(r) * bins;
      for (int k = 0; k < w; ++k) {
        if (k < bins) {
          xr[k] = sr[k];
          xi[k] = si[k];
        } else {
          xr[k] = sr[w - k];
          xi[k] = -si[w - k];
        }
      }
      if (even) xi[w / 2] = 0.0f;
      xi[0] = 0.0f;
      row.Run(xr, xi, 1);
      for (int c = 0; c < w; ++c) out[r * outStride + c] = xr[c] * scale;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace brel
