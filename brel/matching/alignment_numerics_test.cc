/*
 * Checks the decomposition and the least-squares solve against cases whose answers are known.
 * Random matrices of tall, square and wide shape must be rebuilt from U, w and v, with v
 * orthogonal. A consistent overdetermined system must give back its coefficients, and a
 * rank-deficient one its minimum-norm answer. The 1 x 1, all-zero and negative-size cases must
 * give their exact results.
 */
#include "brel/matching/alignment_numerics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace brel {
namespace {

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
// returning void; the entries are uniform in [-10, 10).
Matrix Fill(int rows, int cols, std::mt19937* rng) {
  Matrix m;
  EXPECT_EQ(MakeMatrix(rows, cols, &m), 0);
  std::uniform_real_distribution<double> d(-10.0, 10.0);
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) m(r, c) = d(*rng);
  return m;
}

TEST(BrelAlignmentNumericsTest, SvdRebuildsRandomMatrices) {
  std::mt19937 rng(27);
  // The 12 x 9 shape appears twice, each time with fresh numbers since the generator runs on; 4 x
  // 6 has more columns than rows.
  for (const auto& [rows, cols] : {std::pair{12, 9}, {12, 9}, {9, 9}, {3, 2}, {4, 6}}) {
    const Matrix a = Fill(rows, cols, &rng);
    Matrix u = a;
    Vector w;
    Matrix v;
    ASSERT_EQ(SvdDecompose(&u, &w, &v), 0);
    for (int j = 1; j <= cols; ++j) EXPECT_GE(w(j), 0.0);
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) {
        double s = 0;
        // Entry (r, c) of U diag(w) v^T; v is read as (c, k) because it enters transposed.
        for (int k = 1; k <= cols; ++k) s += u(r, k) * w(k) * v(c, k);
        EXPECT_NEAR(s, a(r, c), 1e-10) << rows << "x" << cols;
      }
    // v is orthogonal.
    for (int i = 1; i <= cols; ++i)
      for (int j = 1; j <= cols; ++j) {
        double s = 0;
        for (int k = 1; k <= cols; ++k) s += v(k, i) * v(k, j);
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
      }
  }
}

TEST(BrelAlignmentNumericsTest, SolveFitsOverdeterminedSystem) {
  std::mt19937 rng(5);
  const Matrix a = Fill(12, 4, &rng);
  const double truth[] = {1.5, -2.0, 0.25, 3.0};
  Vector b;
  ASSERT_EQ(MakeVector(12, &b), 0);
  for (int r = 1; r <= 12; ++r)
    for (int c = 1; c <= 4; ++c) b(r) += a(r, c) * truth[c - 1];
  Matrix u = a;
  Vector w, x;
  Matrix v;
  ASSERT_EQ(SvdDecompose(&u, &w, &v), 0);
  ASSERT_EQ(SvdSolve(u, w, v, b, &x), 0);
  for (int c = 1; c <= 4; ++c) EXPECT_NEAR(x(c), truth[c - 1], 1e-10);
}

TEST(BrelAlignmentNumericsTest, RankDeficientSolveGivesMinimumNorm) {
  std::mt19937 rng(9);
  Matrix a = Fill(5, 4, &rng);
  // Column 3 = column 1 + column 2, column 4 is zero: the null space is
  // spanned by (1, 1, -1, 0) and (0, 0, 0, 1).
  for (int r = 1; r <= 5; ++r) {
    a(r, 3) = a(r, 1) + a(r, 2);
    a(r, 4) = 0.0;
  }
  Vector b;
  ASSERT_EQ(MakeVector(5, &b), 0);
  // Any x = (1 + t, 2 + t, -t, s) solves this; the squared norm (1 + t)^2 + (2 + t)^2 + t^2 + s^2
  // is smallest at t = -1, s = 0, which gives (0, 1, 1, 0).
  for (int r = 1; r <= 5; ++r) b(r) = a(r, 1) + 2.0 * a(r, 2);  // x = (1, 2, 0, 0)
  Matrix u = a;
  Vector w, x;
  Matrix v;
  ASSERT_EQ(SvdDecompose(&u, &w, &v), 0);
  int zeros = 0;
  // Two dependent columns leave rank 2, so two of the four singular values must fall below 1e-9.
  for (int j = 1; j <= 4; ++j) zeros += w(j) < 1e-9 ? 1 : 0;
  EXPECT_EQ(zeros, 2);
  ASSERT_EQ(SvdSolve(u, w, v, b, &x), 0);
  const double min_norm[] = {0.0, 1.0, 1.0, 0.0};
  for (int c = 1; c <= 4; ++c) EXPECT_NEAR(x(c), min_norm[c - 1], 1e-9) << c;
}

TEST(BrelAlignmentNumericsTest, SmallAndEmptyShapes) {
  Matrix one;
  ASSERT_EQ(MakeMatrix(1, 1, &one), 0);
  one(1, 1) = -4.0;
  Matrix u = one;
  Vector w, x, b;
  Matrix v;
  ASSERT_EQ(SvdDecompose(&u, &w, &v), 0);
  // Singular values carry no sign: 4, with the minus moved into u or v.
  EXPECT_DOUBLE_EQ(w(1), 4.0);
  EXPECT_DOUBLE_EQ(u(1, 1) * w(1) * v(1, 1), -4.0);
  ASSERT_EQ(MakeVector(1, &b), 0);
  b(1) = 2.0;
  ASSERT_EQ(SvdSolve(u, w, v, b, &x), 0);
  // x = 2 / -4.
  EXPECT_DOUBLE_EQ(x(1), -0.5);

  Matrix zero;
  ASSERT_EQ(MakeMatrix(2, 2, &zero), 0);
  // An all-zero matrix has only zero singular values; the solve drops every one and returns the
  // zero vector.
  ASSERT_EQ(SvdDecompose(&zero, &w, &v), 0);
  ASSERT_EQ(MakeVector(2, &b), 0);
  b(1) = 1.0;
  ASSERT_EQ(SvdSolve(zero, w, v, b, &x), 0);
  EXPECT_EQ(x(1), 0.0);
  EXPECT_EQ(x(2), 0.0);

  Matrix bad;
  // A negative size is reported with the out-of-memory code.
  EXPECT_EQ(MakeMatrix(-1, 3, &bad), kNumericsOutOfMemory);
  FreeMatrix(&one);
  EXPECT_EQ(one.rows(), 0);
}

}  // namespace
}  // namespace brel
