/*
 * Checks real_fft_3d against a direct double-precision sum for several shapes, including the speq
 * layout of the Nyquist plane. It also checks that a forward then inverse pass with the factor 2 /
 * (s1 s2 s3) returns the input. The remaining tests cover refusal of bad sizes, signs, null data
 * and non-contiguous rows. They also check that the index-range allocators address one block and
 * report which allocation failed.
 */
#include "brel/numerics/real_fft_3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace brel {
namespace {

struct Shape {
  unsigned long s1, s2, s3;
};

// Owns a 1-based data tensor and speq matrix in the layout real_fft_3d requires, and frees both on
// destruction.
struct Arrays {
  Shape s;
  float*** data;
  float** speq;
  explicit Arrays(Shape shape)
      : s(shape),
        data(float_tensor3(1, shape.s1, 1, shape.s2, 1, shape.s3)),
        speq(float_matrix(1, shape.s1, 1, 2 * shape.s2)) {}
  ~Arrays() {
    free_float_tensor3(data, 1, s.s1, 1, s.s2, 1, s.s3);
    free_float_matrix(speq, 1, s.s1, 1, 2 * s.s2);
  }
};

// Returns the samples in block order, so x[at] matches n1, n2, n3 in the order Direct walks them.
std::vector<double> Fill(Arrays& a, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-100, 100);
  std::vector<double> x;
  for (unsigned long i = 1; i <= a.s.s1; ++i) {
    for (unsigned long j = 1; j <= a.s.s2; ++j) {
      for (unsigned long k = 1; k <= a.s.s3; ++k) {
        a.data[i][j][k] = static_cast<float>(dist(gen));
        x.push_back(a.data[i][j][k]);
      }
    }
  }
  return x;
}

// X(k1, k2, k3) by the direct sum with e^(+2 pi i ...).
void Direct(const std::vector<double>& x, Shape s, int k1, int k2, int k3, double* re, double* im) {
  const double tau = 6.283185307179586476925286766559;
  double sr = 0, si = 0;
  size_t at = 0;
  for (unsigned long n1 = 0; n1 < s.s1; ++n1) {
    for (unsigned long n2 = 0; n2 < s.s2; ++n2) {
      for (unsigned long n3 = 0; n3 < s.s3; ++n3, ++at) {
        // Reducing k n modulo s before dividing keeps the phase below 3, so cos and sin stay
        // accurate for large products.
        const double phase = static_cast<double>((k1 * n1) % s.s1) / s.s1 +
                             static_cast<double>((k2 * n2) % s.s2) / s.s2 +
                             static_cast<double>((k3 * n3) % s.s3) / s.s3;
        sr += x[at] * std::cos(tau * phase);
        si += x[at] * std::sin(tau * phase);
      }
    }
  }
  *re = sr;
  *im = si;
}

TEST(RealFft3d, ForwardLayoutMatchesTheDirectTransform) {
  for (Shape s : {Shape{1, 1, 2}, Shape{1, 4, 8}, Shape{2, 4, 4}, Shape{4, 2, 16}, Shape{8, 8, 8},
                  Shape{1, 16, 32}}) {
    Arrays a(s);
    const std::vector<double> x = Fill(a, static_cast<unsigned>(s.s1 * 100 + s.s2 * 10 + s.s3));
    ASSERT_EQ(real_fft_3d(a.data, a.speq, s.s1, s.s2, s.s3, 1), kNumericsOk);
    double err = 0, norm = 0;
    for (unsigned long k1 = 0; k1 < s.s1; ++k1) {
      for (unsigned long k2 = 0; k2 < s.s2; ++k2) {
        // k3 runs up to s3 / 2 inclusive; the last plane is read from speq.
        for (unsigned long k3 = 0; k3 <= s.s3 / 2; ++k3) {
          double re, im;
          Direct(x, s, static_cast<int>(k1), static_cast<int>(k2), static_cast<int>(k3), &re, &im);
          double gr, gi;
          if (k3 < s.s3 / 2) {
            gr = a.data[k1 + 1][k2 + 1][2 * k3 + 1];
            gi = a.data[k1 + 1][k2 + 1][2 * k3 + 2];
          } else {
            gr = a.speq[k1 + 1][2 * k2 + 1];
            gi = a.speq[k1 + 1][2 * k2 + 2];
          }
          err += (gr - re) * (gr - re) + (gi - im) * (gi - im);
          norm += re * re + im * im;
        }
      }
    }
    // Relative RMS error over the whole spectrum.
    EXPECT_LE(std::sqrt(err / norm), 1e-6) << s.s1 << "x" << s.s2 << "x" << s.s3;
  }
}

TEST(RealFft3d, ForwardThenInverseReturnsTheInput) {
  for (Shape s : {Shape{1, 1, 2}, Shape{2, 2, 2}, Shape{1, 8, 4}, Shape{4, 8, 16},
                  Shape{1, 256, 512}}) {
    Arrays a(s);
    const std::vector<double> x = Fill(a, 7);
    ASSERT_EQ(real_fft_3d(a.data, a.speq, s.s1, s.s2, s.s3, 1), kNumericsOk);
    ASSERT_EQ(real_fft_3d(a.data, a.speq, s.s1, s.s2, s.s3, -1), kNumericsOk);
    // For example, 2 x 2 x 2 gives 2 / 8 = 0.25.
    const double scale = 2.0 / static_cast<double>(s.s1 * s.s2 * s.s3);
    double err = 0, norm = 0;
    size_t at = 0;
    for (unsigned long i = 1; i <= s.s1; ++i) {
      for (unsigned long j = 1; j <= s.s2; ++j) {
        for (unsigned long k = 1; k <= s.s3; ++k, ++at) {
          const double d = a.data[i][j][k] * scale - x[at];
          err += d * d;
          norm += x[at] * x[at];
        }
      }
    }
    EXPECT_LE(std::sqrt(err / norm), 1e-5) << s.s1 << "x" << s.s2 << "x" << s.s3;
  }
}

TEST(RealFft3d, RefusesWhatItCannotTransform) {
  Arrays a(Shape{2, 4, 8});
  Fill(a, 3);
  const float before = a.data[1][1][1];
  struct Case {
    unsigned long s1, s2, s3;
    int sign;
  } cases[] = {{2, 3, 8, 1}, {2, 4, 1, 1}, {0, 4, 8, 1}, {2, 4, 6, -1}, {2, 4, 8, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(real_fft_3d(a.data, a.speq, c.s1, c.s2, c.s3, c.sign), kNumericsBadDimensions);
    EXPECT_STREQ(numerics_error_text(),
                 "real_fft_3d: problem with dimensions or contiguity of data array");
  }
  // Rows that do not follow one another in one block.
  std::vector<float> rows(2 * 4 * 8 + 64);
  float*** loose = float_tensor3(1, 2, 1, 4, 1, 8);
  float* saved = loose[2][3];
  // Points one row into a separate vector, so that its element [1] is rows[40] and lies outside
  // the tensor's block.
  loose[2][3] = rows.data() + 40 - 1;
  EXPECT_EQ(real_fft_3d(loose, a.speq, 2, 4, 8, 1), kNumericsBadDimensions);
  loose[2][3] = saved;
  free_float_tensor3(loose, 1, 2, 1, 4, 1, 8);
  // The refused calls did not touch the data.
  EXPECT_EQ(a.data[1][1][1], before);
  EXPECT_EQ(real_fft_3d(nullptr, a.speq, 2, 4, 8, 1), kNumericsBadDimensions);
}

TEST(FloatArrays, IndexRangesAddressOneBlock) {
  float** m = float_matrix(-2, 3, 5, 9);
  ASSERT_NE(m, nullptr);
  for (long r = -2; r <= 3; ++r) {
    for (long c = 5; c <= 9; ++c) m[r][c] = static_cast<float>(r * 10 + c);
  }
  // 6 rows by 5 columns, so the last element lies 29 after the first.
  EXPECT_EQ(&m[3][9] - &m[-2][5], 6 * 5 - 1);
  EXPECT_EQ(m[0][7], 7.0f);
  free_float_matrix(m, -2, 3, 5, 9);

  float*** t = float_tensor3(0, 2, 1, 3, -1, 1);
  ASSERT_NE(t, nullptr);
  for (long i = 0; i <= 2; ++i) {
    for (long j = 1; j <= 3; ++j) {
      for (long k = -1; k <= 1; ++k) t[i][j][k] = static_cast<float>(i * 100 + j * 10 + k);
    }
  }
  // 3 x 3 x 3 elements, so 26 apart.
  EXPECT_EQ(&t[2][3][1] - &t[0][1][-1], 3 * 3 * 3 - 1);
  // 1 * 100 + 2 * 10 + 0.
  EXPECT_EQ(t[1][2][0], 120.0f);
  free_float_tensor3(t, 0, 2, 1, 3, -1, 1);
}

TEST(FloatArrays, AllocationFailureReturnsNullWithItsText) {
  // 2^40 rows exceed the 2^31 element limit, so the first allocation, the row pointers, is already
  // refused.
  EXPECT_EQ(float_matrix(1, 1L << 40, 1, 4), nullptr);
  EXPECT_STREQ(numerics_error_text(), "allocation failure 1 in float_matrix()");
  EXPECT_EQ(float_matrix(1, 4, 1, 1L << 40), nullptr);
  EXPECT_STREQ(numerics_error_text(), "allocation failure 2 in float_matrix()");
  EXPECT_EQ(float_tensor3(1, 1L << 40, 1, 2, 1, 2), nullptr);
  EXPECT_STREQ(numerics_error_text(), "allocation failure 1 in float_tensor3()");
  EXPECT_EQ(float_tensor3(1, 2, 1, 1L << 40, 1, 2), nullptr);
  EXPECT_STREQ(numerics_error_text(), "allocation failure 2 in float_tensor3()");
  EXPECT_EQ(float_tensor3(1, 2, 1, 2, 1, 1L << 40), nullptr);
  EXPECT_STREQ(numerics_error_text(), "allocation failure 3 in float_tensor3()");
  // A range of -1 rows counts 0 elements and fails at the first allocation.
  EXPECT_EQ(float_matrix(3, 1, 1, 4), nullptr);  // an empty range
}

}  // namespace
}  // namespace brel
