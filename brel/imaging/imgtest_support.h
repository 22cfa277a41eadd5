// Test helpers: images with pixels, and the packed spectrum computed by a
// direct transform in double precision.
#ifndef BREL_IMAGING_IMGTEST_SUPPORT_H_
#define BREL_IMAGING_IMGTEST_SUPPORT_H_

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "brel/imaging/imaging.h"

namespace brel::testing {

// Releases header, pixels and region in one call when the unique_ptr dies.
struct ImageDeleter {
  void operator()(ImgHeader* h) const {
    imgRelease(h, kImgReleaseHeader | kImgReleasePixels | kImgReleaseRegion);
  }
};
using Image = std::unique_ptr<ImgHeader, ImageDeleter>;

// A one-plane image with pixels; float images get their block by hand
// since imgAllocate refuses that depth.
inline Image MakeImage(uint32_t depth, int width, int height, int channels = 1, int order = 0,
                       int alignment = 4) {
  // A failed header creation yields an empty Image, returned as is.
  Image img(imgCreateHeader(channels, 0, depth, "GRAY", "GRAY", order, 0, alignment, width,
                            height, nullptr, nullptr, nullptr, nullptr));
  if (!img) return img;
  if (depth == kImgDepth32f) {
    // pixelBytes+alignment zeroed bytes leave room to round the base up, e.g. base 1006 with
    // alignment 4 gives 1008. allocBase keeps calloc's own pointer.
    void* base = std::calloc(static_cast<size_t>(img->pixelBytes) + alignment, 1);
    img->allocBase = base;
    const uintptr_t a = (reinterpret_cast<uintptr_t>(base) + alignment - 1) / alignment * alignment;
    img->pixelData = reinterpret_cast<unsigned char*>(a);
  } else {
    imgAllocate(img.get(), 1, 0);
  }
  return img;
}

template <typename T>
T& Pixel(ImgHeader* h, int x, int y, int ch = 0) {
  // Indexes as interleaved (dataOrder 0): ch is the sample within the pixel.
  return *reinterpret_cast<T*>(h->pixelData + static_cast<ptrdiff_t>(y) * h->rowStep +
                               (static_cast<ptrdiff_t>(x) * h->channelCount + ch) * sizeof(T));
}

// Integers 0..255 stored as doubles; the same seed repeats the same sequence.
inline std::vector<double> RandomBytes(int count, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(0, 255);
  std::vector<double> v(count);
  for (double& x : v) x = dist(gen);
  return v;
}

// Packed spectrum of x (h rows of w) by direct sums; sign +1 uses
// e^(-2 pi i ...).
inline std::vector<double> PackedReference(const std::vector<double>& x, int w, int h, int sign,
                                           double scale = 1.0) {
  const double tau = 6.283185307179586476925286766559;
  // A real row needs only bins 0..w/2; the others mirror them.
  const int bins = w / 2 + 1;
  // Roots of unity by index, so the sums need no trigonometry.
  auto roots = [&](int n, std::vector<double>& c, std::vector<double>& s) {
    c.resize(n);
    s.resize(n);
    for (int i = 0; i < n; ++i) {
      c[i] = std::cos(-sign * tau * i / n);
      s[i] = std::sin(-sign * tau * i / n);
    }
  };
  std::vector<double> wc, ws, hc, hs;
  roots(w, wc, ws);
  roots(h, hc, hs);
  std::vector<double> rr(static_cast<size_t>(h) * bins), ri(rr.size());
  // Raw pointers: these loops run unoptimised in the sanitizer build.
  const double* cw = wc.data();
  const double* sw = ws.data();
  const double* ch = hc.data();
  const double* sh = hs.data();
  for (int r = 0; r < h; ++r) {
    const double* row = x.data() + static_cast<size_t>(r) * w;
    for (int k = 0; k < bins; ++k) {
      double sr = 0, si = 0;
      // e tracks (c*k) mod w step by step, so for w=8, k=3 it runs 0,3,6,1,4,7,2,5 and indexes the
      // root tables.
      for (int c = 0, e = 0; c < w; ++c, e = (e + k) % w) {
        sr += row[c] * cw[e];
        si += row[c] * sw[e];
      }
      rr[static_cast<size_t>(r) * bins + k] = sr;
      ri[static_cast<size_t>(r) * bins + k] = si;
    }
  }
  std::vector<double> cr(rr.size()), ci(rr.size());
  const double* pr = rr.data();
  const double* pi = ri.data();
  for (int k = 0; k < bins; ++k) {
    for (int f = 0; f < h; ++f) {
      double sr = 0, si = 0;
      // Column pass over each retained bin: a complex multiply by the h-point roots, again indexed
      // by (r*f) mod h.
      for (int r = 0, e = 0; r < h; ++r, e = (e + f) % h) {
        const double vr = pr[static_cast<size_t>(r) * bins + k];
        const double vi = pi[static_cast<size_t>(r) * bins + k];
        sr += vr * ch[e] - vi * sh[e];
        si += vr * sh[e] + vi * ch[e];
      }
      cr[static_cast<size_t>(f) * bins + k] = sr;
      ci[static_cast<size_t>(f) * bins + k] = si;
    }
  }
  // Columns 0 and w/2 come from real data, so they are packed down the rows: row 0 holds re(f=0),
  // odd rows re(f), even rows im(f), and for even h the last row holds re(h/2). For h=4 the rows
  // hold re0, re1, im1, re2.
  auto packed = [&](int k, int r) {
    if (r == 0) return cr[k];
    if (h % 2 == 0 && r == h - 1) return cr[static_cast<size_t>(h / 2) * bins + k];
    const int f = (r + 1) / 2;
    return r % 2 == 1 ? cr[static_cast<size_t>(f) * bins + k] : ci[static_cast<size_t>(f) * bins + k];
  };
  std::vector<double> out(static_cast<size_t>(w) * h);
  // Complex bins between DC and Nyquist: 3 for w=8 and also 3 for w=7.
  const int pairs = w % 2 == 0 ? w / 2 - 1 : (w - 1) / 2;
  for (int r = 0; r < h; ++r) {
    double* row = out.data() + static_cast<size_t>(r) * w;
    if (h == 1) {
      // A single row is the packed row transform itself.
      row[0] = cr[0];
      for (int j = 1; j <= pairs; ++j) {
        row[2 * j - 1] = cr[j];
        row[2 * j] = ci[j];
      }
      if (w % 2 == 0) row[w - 1] = cr[w / 2];
    } else {
      row[0] = packed(0, r);
      for (int j = 1; j <= pairs; ++j) {
        row[2 * j - 1] = cr[static_cast<size_t>(r) * bins + j];
        row[2 * j] = ci[static_cast<size_t>(r) * bins + j];
      }
      if (w % 2 == 0) row[w - 1] = packed(w / 2, r);
    }
    for (int c = 0; c < w; ++c) row[c] *= scale;
  }
  return out;
}

// Relative L2 error; with an all-zero reference it falls back to the absolute norm rather than
// dividing by zero.
inline double RelativeL2(const std::vector<double>& got, const std::vector<double>& want) {
  double num = 0, den = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    num += (got[i] - want[i]) * (got[i] - want[i]);
    den += want[i] * want[i];
  }
  return den == 0 ? std::sqrt(num) : std::sqrt(num / den);
}

}  // namespace brel::testing

#endif  // BREL_IMAGING_IMGTEST_SUPPORT_H_
