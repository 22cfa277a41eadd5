#include "brel/matching/alignment_numerics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>

namespace brel {

namespace {
constexpr int kMaxSweeps = 60;
}  // namespace

int MakeMatrix(int rows, int cols, Matrix* out) {
  if (rows < 0 || cols < 0) return kNumericsOutOfMemory;
  try {
    std::vector<double> data(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), 0.0);
    out->data_.swap(data);
  } catch (const std::bad_alloc&) {
    return kNumericsOutOfMemory;
  }
  out->rows_ = rows;
  out->cols_ = cols;
  return 0;
}

int MakeVector(int n, Vector* out) {
  if (n < 0) return kNumericsOutOfMemory;
  try {
    std::vector<double> data(static_cast<std::size_t>(n), 0.0);
    out->data_.swap(data);
  } catch (const std::bad_alloc&) {
    return kNumericsOutOfMemory;
  }
  return 0;
}

void FreeMatrix(Matrix* m) { *m = Matrix(); }

// One-sided rotations on column pairs until every pair is orthogonal to
// working precision: simpler than the bidiagonal route and more accurate on
// the small, often ill-conditioned systems the support-point fit builds.
int SvdDecompose(Matrix* a, Vector* w, Matrix* v) {
  const int m = a->rows();
  const int n = a->cols();
  if (int rc = MakeVector(n, w)) return rc;
  if (int rc = MakeMatrix(n, n, v)) return rc;
  Matrix& A = *a;
  Matrix& V = *v;
  for (int i = 1; i <= n; ++i) V(i, i) = 1.0;
  const double eps = std::numeric_limits<double>::epsilon();
  double total = 0;
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= n; ++j) total += A(i, j) * A(i, j);
  // Columns that are rounding residue (rank deficiency, more columns than
  // rows) never turn orthogonal to each other; they count as zero.
  const double negligible = total * eps * eps;
  // The sweeps aim at a cosine of one epsilon between every two columns. On
  // a wide-ranging system (the warp's, whose kernel entries reach thousands
  // beside its ones) a pair can hover above that for ever; within the
  // rounding of an m-term dot product it is orthogonal all the same.
  const double rounding = eps * std::max(m, 1);
  bool converged = false, within_rounding = false;
  for (int sweep = 0; sweep < kMaxSweeps && !converged; ++sweep) {
    converged = true;
    within_rounding = true;
    for (int p = 1; p < n; ++p) {
      for (int q = p + 1; q <= n; ++q) {
        double alpha = 0, beta = 0, gamma = 0;
        for (int i = 1; i <= m; ++i) {
          alpha += A(i, p) * A(i, p);
          beta += A(i, q) * A(i, q);
          gamma += A(i, p) * A(i, q);
        }
        if (gamma == 0.0 || alpha <= negligible || beta <= negligible || std::fabs(gamma) <= eps * std::sqrt(alpha * beta))
          continue;
        converged = false;
        if (std::fabs(gamma) > rounding * std::sqrt(alpha * beta)) within_rounding = false;
        const double zeta = (beta - alpha) / (2.0 * gamma);
        const double t = std::copysign(1.0, zeta) / (std::fabs(zeta) + std::hypot(1.0, zeta));
        const double c = 1.0 / std::hypot(1.0, t);
        const double s = c * t;
        for (int i = 1; i <= m; ++i) {
          const double ap = A(i, p);
          const double aq = A(i, q);
          A(i, p) = c * ap - s * aq;
          A(i, q) = s * ap + c * aq;
        }
        for (int i = 1; i <= n; ++i) {
          const double vp = V(i, p);
          const double vq = V(i, q);
          V(i, p) = c * vp - s * vq;
          V(i, q) = s * vp + c * vq;
        }
      }
    }
  }
  if (!converged && !within_rounding) return kSvdNoConvergence;
  for (int j = 1; j <= n; ++j) {
    double norm = 0;
    for (int i = 1; i <= m; ++i) norm = std::hypot(norm, A(i, j));
    (*w)(j) = norm;
    for (int i = 1; i <= m; ++i) A(i, j) = norm > 0 ? A(i, j) / norm : 0.0;
  }
  return 0;
}

int SvdSolve(const Matrix& u, const Vector& w, const Matrix& v, const Vector& b, Vector* x) {
  const int m = u.rows();
  const int n = u.cols();
  Vector tmp;
  if (int rc = MakeVector(n, &tmp)) return rc;
  if (int rc = MakeVector(n, x)) return rc;
  double wmax = 0;
  for (int j = 1; j <= n; ++j) wmax = std::max(wmax, w(j));
  const double floor = wmax * std::max(m, n) * std::numeric_limits<double>::epsilon() * 4;
  for (int j = 1; j <= n; ++j) {
    if (w(j) == 0.0 || w(j) <= floor) continue;
    double s = 0;
    for (int i = 1; i <= m; ++i) s += u(i, j) * b(i);
    tmp(j) = s / w(j);
  }
  for (int j = 1; j <= n; ++j) {
    double s = 0;
    for (int k = 1; k <= n; ++k) s += v(j, k) * tmp(k);
    (*x)(j) = s;
  }
  return 0;
}

}  // namespace brel
