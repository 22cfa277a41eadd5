// Three-dimensional real FFT: the real samples of the last axis are taken
// in pairs as one complex point, a complex transform of s1 x s2 x s3/2
// points runs over all three axes, and the last axis is split into the
// spectrum of the real data (and joined again for the inverse).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "brel/imaging/fft_engine.h"
#include "brel/numerics/numerics_error.h"
#include "brel/numerics/real_fft_3d.h"

namespace brel {
namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
// The last axis is transformed in blocks of this many rows, which are handed to the engine as
// interleaved lanes.
constexpr int kRowBlock = 16;

bool PowerOfTwo(unsigned long n) { return n >= 1 && (n & (n - 1)) == 0; }

// Bundles a plan with its table, sized PlanTableFloats(n) + 1, so that the table lives exactly as
// long as the plan that uses it.
struct Transform {
  fft::Plan plan;
  std::vector<float> table;

  Transform(int n, int sign) : table(static_cast<size_t>(fft::PlanTableFloats(n)) + 1) {
    fft::BuildPlan(&plan, n, sign, table.data());
  }
};

// Runs the batched transform and leaves the result in re/im.
void RunInPlace(const fft::Plan& plan, float* re, float* im, float* sr, float* si, int lanes,
                int64_t points) {
  // A true return means the engine wrote into sr/si, which are copied back; otherwise re/im are
  // taken to hold the result already.
  if (fft::Execute(plan, re, im, sr, si, lanes, lanes)) {
    std::memcpy(re, sr, sizeof(float) * points * lanes);
    std::memcpy(im, si, sizeof(float) * points * lanes);
  }
}

// Complex transform over all three axes of z[k1][k2][k3] (s1 x s2 x m).
void Complex3d(float* zr, float* zi, int s1, int s2, int m, int engineSign) {
  // Element (k1, k2, k3) lies at (k1 s2 + k2) m + k3. The axes are transformed last to first.
  const int64_t plane = int64_t{s2} * m;
  const int64_t total = plane * s1;
  std::vector<float> sr(total), si(total);
  if (m > 1) {
    const Transform t(m, engineSign);
    const int64_t rows = int64_t{s1} * s2;
    std::vector<float> br(int64_t{kRowBlock} * m), bi(br.size()), tr(br.size()), ti(br.size());
    for (int64_t r0 = 0; r0 < rows; r0 += kRowBlock) {
      // The final block may be short; for example, 20 rows give one block of 16 lanes and one of
      // 4.
      const int lanes = static_cast<int>(std::min<int64_t>(kRowBlock, rows - r0));
      for (int l = 0; l < lanes; ++l) {
        for (int k = 0; k < m; ++k) {
          // Transposes into the layout that Execute reads: point k of lane l at k * lanes + l.
          br[int64_t{k} * lanes + l] = zr[(r0 + l) * m + k];
          bi[int64_t{k} * lanes + l] = zi[(r0 + l) * m + k];
        }
      }
      RunInPlace(t.plan, br.data(), bi.data(), tr.data(), ti.data(), lanes, m);
      for (int l = 0; l < lanes; ++l) {
        for (int k = 0; k < m; ++k) {
          zr[(r0 + l) * m + k] = br[int64_t{k} * lanes + l];
          zi[(r0 + l) * m + k] = bi[int64_t{k} * lanes + l];
        }
      }
    }
  }
  if (s2 > 1) {
    const Transform t(s2, engineSign);
    for (int k1 = 0; k1 < s1; ++k1) {
      const int64_t at = k1 * plane;
      // Within one k1 plane, the s2 points of a column are m apart, so the plane is m lanes with a
      // stride of m.
      RunInPlace(t.plan, zr + at, zi + at, sr.data() + at, si.data() + at, m, s2);
    }
  }
  if (s1 > 1) {
    const Transform t(s1, engineSign);
    // Along the first axis the points are a whole plane apart, so the entire array is plane lanes
    // of s1 points.
    RunInPlace(t.plan, zr, zi, sr.data(), si.data(), static_cast<int>(plane), s1);
  }
}

// Checks that every row starts where one contiguous block of s1 x s2 x s3 floats would put it.
bool Contiguous(float*** data, unsigned long s1, unsigned long s2, unsigned long s3) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(&data[1][1][1]);
  for (unsigned long i = 1; i <= s1; ++i) {
    for (unsigned long j = 1; j <= s2; ++j) {
      const uintptr_t want = base + (((i - 1) * s2 + (j - 1)) * s3) * sizeof(float);
      if (reinterpret_cast<uintptr_t>(&data[i][j][1]) != want) return false;
    }
  }
  return true;
}

}  // namespace

int real_fft_3d(float*** data, float** speq, unsigned long s1, unsigned long s2, unsigned long s3,
                int sign) {
  // Limits each size, and the products, to 2^28 points so that the later int casts and int64
  // indices stay in range.
  constexpr unsigned long kMaxPoints = 1ul << 28;
  if (data == nullptr || speq == nullptr || !PowerOfTwo(s1) || !PowerOfTwo(s2) ||
      !PowerOfTwo(s3) || s3 < 2 || (sign != 1 && sign != -1) || s1 > kMaxPoints ||
      s2 > kMaxPoints || s3 > kMaxPoints || s1 * s2 > kMaxPoints || s1 * s2 * s3 > kMaxPoints ||
      !Contiguous(data, s1, s2, s3)) {
    SetNumericsError("real_fft_3d: problem with dimensions or contiguity of data array");
    return kNumericsBadDimensions;
  }
  const int n1 = static_cast<int>(s1);
  const int n2 = static_cast<int>(s2);
  // s3 real samples become m = s3 / 2 complex points; for example, s3 = 8 gives m = 4.
  const int m = static_cast<int>(s3 / 2);
  const int64_t rowPoints = m;
  try {
    std::vector<float> zr(s1 * s2 * m), zi(zr.size());
    std::vector<float> wr(m), wi(m);
    for (int k = 0; k < m; ++k) {
      // The twiddles w^k = e^(+2 pi i k / s3) follow the positive exponent of the forward
      // convention.
      wr[k] = static_cast<float>(std::cos(kTwoPi * k / static_cast<double>(s3)));
      wi[k] = static_cast<float>(std::sin(kTwoPi * k / static_cast<double>(s3)));
    }
    auto at = [&](int k1, int k2, int k3) { return (int64_t{k1} * n2 + k2) * rowPoints + k3; };
    if (sign == 1) {
      for (int k1 = 0; k1 < n1; ++k1) {
        for (int k2 = 0; k2 < n2; ++k2) {
          const float* row = &data[k1 + 1][k2 + 1][1];
          for (int k = 0; k < m; ++k) {
            zr[at(k1, k2, k)] = row[2 * k];
            zi[at(k1, k2, k)] = row[2 * k + 1];
          }
        }
      }
      // The engine's sign argument is the opposite of real_fft_3d's: the forward pass sends -1
      // here and the inverse sends 1.
      Complex3d(zr.data(), zi.data(), n1, n2, m, -1);
      for (int k1 = 0; k1 < n1; ++k1) {
        // m1 and m2 are the mirrored indices (s - k) mod s, so k = 0 mirrors to 0.
        const int m1 = (n1 - k1) % n1;
        for (int k2 = 0; k2 < n2; ++k2) {
          const int m2 = (n2 - k2) % n2;
          float* row = &data[k1 + 1][k2 + 1][1];
          for (int k3 = 0; k3 < m; ++k3) {
            const int64_t a = at(k1, k2, k3);
            // b is Z at the negated frequency. E = (Z(a) + conj Z(b)) / 2 and O = (Z(a) - conj
            // Z(b)) / (2i) separate the spectra of the even and the odd samples.
            const int64_t b = at(m1, m2, (m - k3) % m);
            // Even samples' spectrum e, odd samples' o; X = e + w^k3 o.
            const float er = 0.5f * (zr[a] + zr[b]);
            const float ei = 0.5f * (zi[a] - zi[b]);
            const float orr = 0.5f * (zi[a] + zi[b]);
            const float oi = -0.5f * (zr[a] - zr[b]);
            const float pr = wr[k3] * orr - wi[k3] * oi;
            const float pi = wr[k3] * oi + wi[k3] * orr;
            row[2 * k3] = er + pr;
            row[2 * k3 + 1] = ei + pi;
            // Because w^m = -1 and E and O repeat with period m in k3, X(k3 + m) = E - w^k3 O; at
            // k3 = 0 that is E - O, the Nyquist plane stored in speq.
            if (k3 == 0) {
              speq[k1 + 1][2 * k2 + 1] = er - orr;
              speq[k1 + 1][2 * k2 + 2] = ei - oi;
            }
          }
        }
      }
    } else {
      for (int k1 = 0; k1 < n1; ++k1) {
        const int m1 = (n1 - k1) % n1;
        for (int k2 = 0; k2 < n2; ++k2) {
          const int m2 = (n2 - k2) % n2;
          const float* row = &data[k1 + 1][k2 + 1][1];
          const float* mirror = &data[m1 + 1][m2 + 1][1];
          for (int k3 = 0; k3 < m; ++k3) {
            const float lr = row[2 * k3];
            const float li = row[2 * k3 + 1];
            float hr, hi;  // X(k1, k2, k3 + s3/2)
            if (k3 == 0) {
              hr = speq[k1 + 1][2 * k2 + 1];
              hi = speq[k1 + 1][2 * k2 + 2];
            } else {
              // For real data X(k3 + m) is the conjugate of X(-k1, -k2, m - k3), so it is read
              // from the mirrored row; at k3 = 0 that index is m, which lives only in speq.
              hr = mirror[2 * (m - k3)];
              hi = -mirror[2 * (m - k3) + 1];
            }
            // E = (X(k3) + X(k3 + m)) / 2 and w^k3 O = (X(k3) - X(k3 + m)) / 2.
            const float er = 0.5f * (lr + hr);
            const float ei = 0.5f * (li + hi);
            const float dr = 0.5f * (lr - hr);
            const float di = 0.5f * (li - hi);
            // o = d / w^k3
            const float orr = dr * wr[k3] + di * wi[k3];
            const float oi = di * wr[k3] - dr * wi[k3];
            // Repacks Z = E + iO, the transform of the complex pairs.
            zr[at(k1, k2, k3)] = er - oi;
            zi[at(k1, k2, k3)] = ei + orr;
          }
        }
      }
      Complex3d(zr.data(), zi.data(), n1, n2, m, 1);
      for (int k1 = 0; k1 < n1; ++k1) {
        for (int k2 = 0; k2 < n2; ++k2) {
          float* row = &data[k1 + 1][k2 + 1][1];
          // The data still carries the factor s1 s2 s3 / 2 described in the header.
          for (int k = 0; k < m; ++k) {
            row[2 * k] = zr[at(k1, k2, k)];
            row[2 * k + 1] = zi[at(k1, k2, k)];
          }
        }
      }
    }
  } catch (const std::bad_alloc&) {
    SetNumericsError("real_fft_3d: out of memory");
    return kNumericsNoMemory;
  }
  SetNumericsError("");
  return kNumericsOk;
}

}  // namespace brel
