// Minimising a smooth function of two variables: Polak-Ribiere conjugate
// gradients over a line search that brackets the minimum and closes in on
// it with derivatives. Used to place a correlation peak between pixels.
#ifndef BREL_MATCHING_CONJUGATE_GRADIENT_H_
#define BREL_MATCHING_CONJUGATE_GRADIENT_H_

#include <functional>

namespace brel {

struct Objective2 {
  std::function<double(const double p[2])> value;
  std::function<void(const double p[2], double g[2])> gradient;
};

// The line search keeps its point and direction here rather than in
// module-wide variables, so two minimisations may run side by side.
class LineSearch {
 public:
  explicit LineSearch(const Objective2& objective) : objective_(objective) {}

  // Moves p to the minimum along xi; xi becomes the step taken. 0 or 7804.
  int Minimize(double p[2], double xi[2], double* minimum);

  // f and its derivative along the stored line, at distance x.
  double ValueAt(double x) const;
  double SlopeAt(double x) const;

 private:
  const Objective2& objective_;
  double point_[2] = {0, 0};
  double direction_[2] = {0, 0};
};

// From p (in/out); 7804 when 200 iterations do not settle, or the line
// search fails. A surface without a minimum fails rather than running off.
int MinimizeConjugateGradient(double p[2], double ftol, int* iterations, double* minimum,
                              const Objective2& objective);

// Widens [ax, bx] downhill until ax, bx, cx bracket a minimum (fb below fa
// and fc). 7804 when no bracket turns up within a bounded number of steps
// or a value is not finite.
int BracketMinimum(double* ax, double* bx, double* cx, double* fa, double* fb, double* fc,
                   const std::function<double(double)>& f);

// Brent's method with derivatives inside the bracket (ax, bx, cx). 0 with
// *xmin and *fmin set, or 7804 after 100 iterations (then *fmin is 0).
int BrentWithDerivative(double ax, double bx, double cx, const std::function<double(double)>& f,
                        const std::function<double(double)>& df, double tol, double* xmin,
                        double* fmin);

}  // namespace brel

#endif  // BREL_MATCHING_CONJUGATE_GRADIENT_H_
