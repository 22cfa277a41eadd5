/*
 * Minimises a two-variable objective by Polak-Ribiere conjugate gradients. Each iteration passes
 * the current point and direction to LineSearch::Minimize, which stores them so that the objective
 * and its slope along the line become functions of one distance. BracketMinimum then finds three
 * distances enclosing a minimum, starting from 0 and 1, and BrentWithDerivative narrows it. The
 * point moves by the step found, and the gradient there sets the next direction. The loop ends
 * when the function value stops changing relative to its size; a 7804 from the line stages passes
 * straight out.
 */
#include "brel/matching/conjugate_gradient.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "brel/matching/alignment_numerics.h"

namespace brel {

namespace {
// Ratio by which each bracket step enlarges the previous interval.
constexpr double kGolden = 1.618034;
// A parabolic guess may reach at most this many times the last interval beyond cx.
constexpr double kMaxParabolicStep = 100.0;
// Keeps the parabola's denominator away from zero when the three points nearly lie on a line.
constexpr double kTinyDivisor = 1e-20;
constexpr int kMaxBracketSteps = 200;
constexpr int kMaxBrentIterations = 100;
// Absolute part of the Brent tolerance, so it does not vanish when the minimum lies at distance 0.
constexpr double kZeroEps = 1e-10;
constexpr double kLineTolerance = 2.0e-4;
constexpr int kMaxCgIterations = 200;
constexpr double kCgEps = 1e-10;

// Magnitude of the first argument with the sign of the second; a zero sign counts as positive.
double WithSign(double magnitude, double sign_of) {
  return sign_of >= 0.0 ? std::fabs(magnitude) : -std::fabs(magnitude);
}
}  // namespace

int BracketMinimum(double* ax, double* bx, double* cx, double* fa, double* fb, double* fc,
                   const std::function<double(double)>& f) {
  *fa = f(*ax);
  *fb = f(*bx);
  // Orders the two points so that going from ax to bx is downhill.
  if (*fb > *fa) {
    std::swap(*ax, *bx);
    std::swap(*fa, *fb);
  }
  *cx = *bx + kGolden * (*bx - *ax);
  *fc = f(*cx);
  for (int step = 0; *fb > *fc; ++step) {
    // A function that keeps falling (or is not a number) has no bracket.
    if (step >= kMaxBracketSteps || !std::isfinite(*fc)) return kMinimizerIterations;
    // r and q give the vertex u of the parabola through (a, fa), (b, fb), (c, fc); for a quadratic
    // f it is the exact minimum.
    const double r = (*bx - *ax) * (*fb - *fc);
    const double q = (*bx - *cx) * (*fb - *fa);
    double u = *bx - ((*bx - *cx) * q - (*bx - *ax) * r) /
                         (2.0 * WithSign(std::max(std::fabs(q - r), kTinyDivisor), q - r));
    const double ulim = *bx + kMaxParabolicStep * (*cx - *bx);
    double fu;
    // u lies between b and c: an fu below fc brackets with (b, u, c), one above fb brackets with
    // (a, b, u), otherwise a golden step past c is taken.
    if ((*bx - u) * (u - *cx) > 0.0) {
      fu = f(u);
      if (fu < *fc) {
        *ax = *bx;
        *bx = u;
        *fa = *fb;
        *fb = fu;
        return 0;
      }
      if (fu > *fb) {
        *cx = u;
        *fc = fu;
        return 0;
      }
      u = *cx + kGolden * (*cx - *bx);
      fu = f(u);
    } else if ((*cx - u) * (u - ulim) > 0.0) {
      // u lies beyond c but inside the limit; if it is lower still, c moves up to u and one more
      // golden step is taken past it.
      fu = f(u);
      if (fu < *fc) {
        *bx = *cx;
        *cx = u;
        u = *cx + kGolden * (*cx - *bx);
        *fb = *fc;
        *fc = fu;
        fu = f(u);
      }
    } else if ((u - ulim) * (ulim - *cx) >= 0.0) {
      // A parabola reaching past the limit is cut back to it.
      u = ulim;
      fu = f(u);
    } else {
      u = *cx + kGolden * (*cx - *bx);
      fu = f(u);
    }
    *ax = *bx;
    *bx = *cx;
    *cx = u;
    *fa = *fb;
    *fb = *fc;
    *fc = fu;
  }
  // The loop left with fb not above fc, so (ax, bx, cx) brackets; a non-finite fb still fails.
  return std::isfinite(*fb) ? 0 : kMinimizerIterations;
}

int BrentWithDerivative(double ax, double bx, double cx, const std::function<double(double)>& f,
                        const std::function<double(double)>& df, double tol, double* xmin,
                        double* fmin) {
  // a and b hold the bracket in increasing order; x is the best point so far, w the second best
  // and v the one w held before, each with value and derivative; d is the last step and e the one
  // before.
  double a = std::min(ax, cx);
  double b = std::max(ax, cx);
  double x = bx, w = bx, v = bx;
  double fx = f(x);
  double fw = fx, fv = fx;
  double dx = df(x);
  double dw = dx, dv = dx;
  double d = 0.0, e = 0.0;
  for (int iter = 0; iter < kMaxBrentIterations; ++iter) {
    const double xm = 0.5 * (a + b);
    const double tol1 = tol * std::fabs(x) + kZeroEps;
    const double tol2 = 2.0 * tol1;
    // Equivalent to both ends of the interval lying within tol2 of x.
    if (std::fabs(x - xm) <= tol2 - 0.5 * (b - a)) {
      *xmin = x;
      *fmin = fx;
      return 0;
    }
    bool bisect = true;
    if (std::fabs(e) > tol1) {
      // Secant steps from the derivatives at w and v; take the smaller one
      // that stays inside and heads downhill.
      double d1 = 2.0 * (b - a);
      double d2 = d1;
      // Secant on the derivative: the zero of the line through (w, dw) and (x, dx); d1 starts at
      // twice the width so that it fails the inside test when the derivatives are equal.
      if (dw != dx) d1 = (w - x) * dx / (dx - dw);
      if (dv != dx) d2 = (v - x) * dx / (dx - dv);
      const double u1 = x + d1;
      const double u2 = x + d2;
      const bool ok1 = (a - u1) * (u1 - b) > 0.0 && dx * d1 <= 0.0;
      const bool ok2 = (a - u2) * (u2 - b) > 0.0 && dx * d2 <= 0.0;
      const double olde = e;
      e = d;
      if (ok1 || ok2) {
        if (ok1 && ok2)
          d = std::fabs(d1) < std::fabs(d2) ? d1 : d2;
        else
          d = ok1 ? d1 : d2;
        // A secant step is taken only if it is under half the step before last, so steps keep
        // shrinking; otherwise bisection follows.
        if (std::fabs(d) <= std::fabs(0.5 * olde)) {
          const double u = x + d;
          // Too near an end, step tol1 towards the centre instead.
          if (u - a < tol2 || b - u < tol2) d = WithSign(tol1, xm - x);
          bisect = false;
        }
      }
    }
    if (bisect) {
      // Bisects into the half the derivative points to: a rising slope at x (dx >= 0) puts the
      // minimum left, towards a.
      e = dx >= 0.0 ? a - x : b - x;
      d = 0.5 * e;
    }
    double u;
    double fu;
    // Steps shorter than tol1 are lengthened to tol1; if such a minimal step already goes uphill,
    // x is taken as the minimum.
    if (std::fabs(d) >= tol1) {
      u = x + d;
      fu = f(u);
    } else {
      u = x + WithSign(tol1, d);
      fu = f(u);
      if (fu > fx) {
        *xmin = x;
        *fmin = fx;
        return 0;
      }
    }
    const double du = df(u);
    // A better u becomes x, and x becomes the end of the interval on its side; a worse u becomes
    // an end itself and may replace w or v.
    if (fu <= fx) {
      if (u >= x)
        a = x;
      else
        b = x;
      v = w, fv = fw, dv = dw;
      w = x, fw = fx, dw = dx;
      x = u, fx = fu, dx = du;
    } else {
      if (u < x)
        a = u;
      else
        b = u;
      if (fu <= fw || w == x) {
        v = w, fv = fw, dv = dw;
        w = u, fw = fu, dw = du;
      } else if (fu < fv || v == x || v == w) {
        v = u, fv = fu, dv = du;
      }
    }
  }
  *xmin = x;
  *fmin = 0.0;
  return kMinimizerIterations;
}

double LineSearch::ValueAt(double x) const {
  const double p[2] = {point_[0] + x * direction_[0], point_[1] + x * direction_[1]};
  return objective_.value(p);
}

// The gradient dotted with the direction, which is the derivative of ValueAt in x.
double LineSearch::SlopeAt(double x) const {
  const double p[2] = {point_[0] + x * direction_[0], point_[1] + x * direction_[1]};
  double g[2];
  objective_.gradient(p, g);
  return g[0] * direction_[0] + g[1] * direction_[1];
}

int LineSearch::Minimize(double p[2], double xi[2], double* minimum) {
  point_[0] = p[0], point_[1] = p[1];
  direction_[0] = xi[0], direction_[1] = xi[1];
  const auto f = [this](double x) { return ValueAt(x); };
  const auto df = [this](double x) { return SlopeAt(x); };
  // The bracket starts at 0 and 1, one whole xi step; the middle point comes back in xx and the
  // third in the variable named bx.
  double ax = 0.0, xx = 1.0, bx = 0.0, fa = 0.0, fx = 0.0, fb = 0.0;
  if (const int rc = BracketMinimum(&ax, &xx, &bx, &fa, &fx, &fb, f); rc != 0) return rc;
  double xmin = 0.0;
  if (const int rc = BrentWithDerivative(ax, xx, bx, f, df, kLineTolerance, &xmin, minimum); rc != 0)
    return rc;
  // xi becomes the step actually taken and p moves by it; on failure both are left unchanged.
  for (int j = 0; j < 2; ++j) {
    xi[j] *= xmin;
    p[j] += xi[j];
  }
  return 0;
}

int MinimizeConjugateGradient(double p[2], double ftol, int* iterations, double* minimum,
                              const Objective2& objective) {
  LineSearch line(objective);
  double fp = objective.value(p);
  double g[2], h[2], xi[2];
  objective.gradient(p, xi);
  // Starts with steepest descent: g and h hold the negative gradient, and so does xi.
  for (int j = 0; j < 2; ++j) g[j] = h[j] = xi[j] = -xi[j];
  *minimum = fp;
  for (int its = 1; its <= kMaxCgIterations; ++its) {
    *iterations = its;
    if (const int rc = line.Minimize(p, xi, minimum); rc != 0) return rc;
    // Stops when the line step changed f by at most ftol times the mean magnitude of the two
    // values; kCgEps handles a minimum value of 0.
    if (2.0 * std::fabs(*minimum - fp) <= ftol * (std::fabs(*minimum) + std::fabs(fp) + kCgEps)) return 0;
    fp = *minimum;
    objective.gradient(p, xi);
    double gg = 0.0, dgg = 0.0;
    for (int j = 0; j < 2; ++j) {
      gg += g[j] * g[j];
      // With g the old negative gradient and xi the new gradient, dgg is the Polak-Ribiere
      // numerator (new - old) . new and gg the old gradient's squared length.
      dgg += (xi[j] + g[j]) * xi[j];
    }
    // A zero previous gradient means p already sat at a stationary point.
    if (gg == 0.0) return 0;
    const double gamma = dgg / gg;
    for (int j = 0; j < 2; ++j) {
      g[j] = -xi[j];
      // The new direction is the negative gradient plus gamma times the old direction.
      xi[j] = h[j] = g[j] + gamma * h[j];
    }
  }
  return kMinimizerIterations;
}

}  // namespace brel
