/*
 * Runs the minimiser on a turned, elongated bowl and on Rosenbrock's valley, both of which must
 * reach their known minima. A saddle must end in 7804 instead of drifting. The one-dimensional
 * pieces are also tested alone, bracketing and then closing in on the minimum of a parabola.
 */
#include "brel/matching/conjugate_gradient.h"

#include <gtest/gtest.h>

#include <cmath>

#include "brel/matching/alignment_numerics.h"

namespace brel {
namespace {

TEST(BrelConjugateGradientTest, FindsMinimaOfSmoothSurfaces) {
  struct Case {
    const char* name;
    Objective2 obj;
    double start[2];
    double want[2];
  };
  // An elongated, turned bowl, the kind of surface a fitted correlation
  // peak gives, and Rosenbrock's valley.
  Case cases[] = {
      {"bowl",
       {[](const double p[2]) {
          const double x = p[0] - 0.3, y = p[1] + 0.4;
          // Positive definite, since 3^2 < 4 * 5 * 1, so the only minimum is where x = y = 0, at
          // (0.3, -0.4).
          return 5 * x * x + 3 * x * y + y * y;
        },
        [](const double p[2], double g[2]) {
          const double x = p[0] - 0.3, y = p[1] + 0.4;
          g[0] = 10 * x + 3 * y;
          g[1] = 3 * x + 2 * y;
        }},
       {0, 0},
       {0.3, -0.4}},
      {"rosenbrock",
       {[](const double p[2]) {
          return 100 * std::pow(p[1] - p[0] * p[0], 2) + std::pow(1 - p[0], 2);
        },
        [](const double p[2], double g[2]) {
          g[0] = -400 * p[0] * (p[1] - p[0] * p[0]) - 2 * (1 - p[0]);
          g[1] = 200 * (p[1] - p[0] * p[0]);
        }},
       {-1.2, 1.0},
       {1.0, 1.0}},
  };
  for (auto& c : cases) {
    double p[2] = {c.start[0], c.start[1]};
    int iterations = 0;
    double fmin = 0;
    // The tight ftol of 1e-12 lets the position land within 1e-3 even in the flat floor of
    // Rosenbrock's valley.
    ASSERT_EQ(MinimizeConjugateGradient(p, 1e-12, &iterations, &fmin, c.obj), 0) << c.name;
    EXPECT_NEAR(p[0], c.want[0], 1e-3) << c.name;
    EXPECT_NEAR(p[1], c.want[1], 1e-3) << c.name;
    EXPECT_GT(iterations, 0) << c.name;
  }
}

TEST(BrelConjugateGradientTest, SurfaceWithoutMinimumFailsInsteadOfRunningOff) {
  // A saddle, as a badly fitted correlation surface can be.
  const Objective2 saddle{[](const double p[2]) { return p[0] * p[0] - p[1] * p[1]; },
                          [](const double p[2], double g[2]) {
                            g[0] = 2 * p[0];
                            g[1] = -2 * p[1];
                          }};
  double p[2] = {0.2, 0.1};
  int iterations = 0;
  double fmin = 0;
  EXPECT_EQ(MinimizeConjugateGradient(p, 1e-9, &iterations, &fmin, saddle), kMinimizerIterations);
  double ax = 0, bx = 1, cx, fa, fb, fc;
  // -x falls forever, so the bracket search gives up at its step limit.
  EXPECT_EQ(BracketMinimum(&ax, &bx, &cx, &fa, &fb, &fc, [](double x) { return -x; }), kMinimizerIterations);
}

TEST(BrelConjugateGradientTest, LineSearchPiecesAgree) {
  const auto f = [](double x) { return (x - 2.5) * (x - 2.5) + 1.0; };
  const auto df = [](double x) { return 2 * (x - 2.5); };
  double ax = 0, bx = 1, cx, fa, fb, fc;
  // f(0) = 7.25 and f(1) = 3.25 need no swap; cx = 2.618 with f = 1.0139 is lower still, and the
  // parabola through the three points has its vertex at exactly 2.5, where f = 1 < fc, so the
  // bracket comes back as (1, 2.5, 2.618).
  ASSERT_EQ(BracketMinimum(&ax, &bx, &cx, &fa, &fb, &fc, f), 0);
  EXPECT_LT(fb, fa);
  EXPECT_LE(fb, fc);
  EXPECT_LT(std::min(ax, cx), 2.5);
  EXPECT_GT(std::max(ax, cx), 2.5);
  double xmin = 0, fmin = 0;
  ASSERT_EQ(BrentWithDerivative(ax, bx, cx, f, df, 1e-8, &xmin, &fmin), 0);
  EXPECT_NEAR(xmin, 2.5, 1e-6);
  EXPECT_NEAR(fmin, 1.0, 1e-10);
}

}  // namespace
}  // namespace brel
