// Dense double matrices addressed from 1, the singular value decomposition
// and the least-squares solve the alignment fits its transforms with.
#ifndef BREL_MATCHING_ALIGNMENT_NUMERICS_H_
#define BREL_MATCHING_ALIGNMENT_NUMERICS_H_

#include <cstddef>
#include <vector>

namespace brel {

enum NumericsCode : int {
  kSvdNoConvergence = 7803,
  kMinimizerIterations = 7804,
  kNumericsOutOfMemory = 7808,
};

class Matrix {
 public:
  Matrix() = default;
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  double& operator()(int r, int c) { return data_[Index(r, c)]; }
  double operator()(int r, int c) const { return data_[Index(r, c)]; }

 private:
  friend int MakeMatrix(int rows, int cols, Matrix* out);
  std::size_t Index(int r, int c) const {
    return static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(cols_) +
           static_cast<std::size_t>(c - 1);
  }
  int rows_ = 0;
  int cols_ = 0;
  std::vector<double> data_;
};

class Vector {
 public:
  int size() const { return static_cast<int>(data_.size()); }
  double& operator()(int i) { return data_[static_cast<std::size_t>(i - 1)]; }
  double operator()(int i) const { return data_[static_cast<std::size_t>(i - 1)]; }

 private:
  friend int MakeVector(int n, Vector* out);
  std::vector<double> data_;
};

// Both zero-fill; 7808 when the memory is not there (or a size is negative).
int MakeMatrix(int rows, int cols, Matrix* out);
int MakeVector(int n, Vector* out);
void FreeMatrix(Matrix* m);

// a (m x n) becomes U; w gets the n singular values (all >= 0), v the n x n
// right-hand factor, so that a = U diag(w) v^T.
int SvdDecompose(Matrix* a, Vector* w, Matrix* v);

// Least squares through the decomposition: singular values that are zero,
// or lost in rounding next to the largest one, contribute nothing, which
// gives the minimum-norm answer for rank-deficient systems.
int SvdSolve(const Matrix& u, const Vector& w, const Matrix& v, const Vector& b, Vector* x);

}  // namespace brel

#endif  // BREL_MATCHING_ALIGNMENT_NUMERICS_H_
