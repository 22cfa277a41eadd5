/*
 * Fits a smooth map from point pairs and resamples the query pictures onto a grid shared with the
 * reference. The map has a radial-basis part and an affine part, found by SVD of one bordered
 * (n+3) x (n+3) system. Map evaluates it and MeasureStretching scores its distortion on a lattice.
 * WarpQueryPictures fits a forward warp, used only to bound the grid, and an inverse warp, used to
 * sample the query; it leaves a grid size and offsets. ShiftReferencePictures copies the reference
 * into a grid of given size at given offsets, such as those.
 */
#include "brel/matching/warp.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "brel/matching/alignment_numerics.h"

namespace brel {

namespace {

// Singular values this far below the largest carry only rounding.
constexpr double kSingularFloor = 1e-12;

// The mapped query picture may reach this many picture sizes beyond the
// reference before the warp counts as wild.
constexpr int kGridReach = 2;

// The inverse warp is evaluated exactly on a lattice of this step and
// interpolated between: the kernel is some 80 px wide, so the error stays
// far below a hundredth of a pixel while the cost drops sixteenfold.
constexpr int kLatticeStep = 4;

// Zero at the centre and rising toward 1 far away; at r² = 7000 (about 84 px) it is 0.5.
double Kernel(double r2) { return r2 / (r2 + kWarpKernelScale); }

// Catmull-Rom through p0..p3 at t, times two.
double Cubic(double p0, double p1, double p2, double p3, double t) {
  // The usual Catmull-Rom formula without its factor one half; at t = 0 it gives 2 * p1, so a
  // caller must halve the result.
  return 2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t + (3 * p1 - p0 - 3 * p2 + p3) * t * t * t;
}

}  // namespace

int Plane::Allocate(int w, int h, uint8_t fill) {
  // Negative sizes are reported with the same code as a failed allocation.
  if (w < 0 || h < 0) return kAlignmentNoMemory;
  try {
    pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), fill);
  } catch (const std::bad_alloc&) {
    // The size fields are set only after success, so a failed plane is left empty with width and
    // height zero.
    Release();
    return kAlignmentNoMemory;
  }
  width = w;
  height = h;
  return 0;
}

void Plane::Release() {
  // Swapping with an empty vector frees the capacity, which Clear keeps.
  std::vector<uint8_t>().swap(pixels);
  width = height = 0;
}

void Plane::Clear() {
  pixels.clear();
  width = height = 0;
}

void GridPictures::Clear() {
  grey.Clear();
  masked.Clear();
  mask.Clear();
  offset_x = offset_y = 0;
}

void GridPictures::Release() {
  grey.Release();
  masked.Release();
  mask.Release();
  offset_x = offset_y = 0;
}

PointD Warp::Map(PointD p) const {
  const size_t n = centres_.size();
  // With no centres the map is the identity; otherwise the affine terms sit at indices n, n+1 and
  // n+2, after the n kernel weights.
  if (n == 0) return p;
  double x = cx_[n] + cx_[n + 1] * p.x + cx_[n + 2] * p.y;
  double y = cy_[n] + cy_[n + 1] * p.x + cy_[n + 2] * p.y;
  for (size_t i = 0; i < n; ++i) {
    const double dx = p.x - centres_[i].x, dy = p.y - centres_[i].y;
    const double k = Kernel(dx * dx + dy * dy);
    x += cx_[i] * k;
    y += cy_[i] * k;
  }
  return {x, y};
}

int FitWarp(const std::vector<PointD>& from, const std::vector<PointD>& to, Warp* out) {
  return FitWarpWithResiduals(from, to, out, nullptr);
}

int FitWarpWithResiduals(const std::vector<PointD>& from, const std::vector<PointD>& to, Warp* out,
                         std::vector<PointD>* leave_one_out) {
  const int n = static_cast<int>(from.size());
  // Matrices and vectors here are indexed from 1: rows 1..n hold the kernel between support
  // points, and rows n+1..n+3 tie the kernel weights to zero sum and zero first moments in x and
  // y.
  if (n < 3 || to.size() != from.size()) return kTooFewSupportPoints;
  const int size = n + 3;
  Matrix a, v;
  Vector w, bx, by;
  if (int rc = MakeMatrix(size, size, &a)) return rc;
  for (int i = 1; i <= n; ++i) {
    const PointD& p = from[i - 1];
    for (int j = i + 1; j <= n; ++j) {
      const double dx = p.x - from[j - 1].x, dy = p.y - from[j - 1].y;
      const double r2 = dx * dx + dy * dy;
      // The diagonal is left alone because Kernel(0) is 0; the factor 7000 on each entry is undone
      // on the solved weights below.
      a(i, j) = a(j, i) = kWarpKernelScale * Kernel(r2);
    }
    a(i, n + 1) = a(n + 1, i) = 1;
    a(i, n + 2) = a(n + 2, i) = p.x;
    a(i, n + 3) = a(n + 3, i) = p.y;
  }
  if (int rc = SvdDecompose(&a, &w, &v)) return rc;
  double wmax = 0;
  for (int j = 1; j <= size; ++j) wmax = std::max(wmax, w(j));
  // Dropping near-zero singular values gives the minimum-norm solution when the system is
  // singular, for example when all points lie on one line.
  for (int j = 1; j <= size; ++j)
    if (w(j) <= kSingularFloor * wmax) w(j) = 0;
  if (int rc = MakeVector(size, &bx)) return rc;
  if (int rc = MakeVector(size, &by)) return rc;
  // Only rows 1..n take targets; the last three rows belong to the side conditions on the weights.
  for (int i = 1; i <= n; ++i) {
    bx(i) = to[i - 1].x;
    by(i) = to[i - 1].y;
  }
  Vector sx, sy;
  if (int rc = SvdSolve(a, w, v, bx, &sx)) return rc;
  if (int rc = SvdSolve(a, w, v, by, &sy)) return rc;
  try {
    // The output is first touched here, so any earlier failure leaves out as it was.
    out->centres_ = from;
    out->cx_.assign(static_cast<size_t>(size), 0);
    out->cy_.assign(static_cast<size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    return kAlignmentNoMemory;
  }
  if (leave_one_out) {
    // For an interpolating fit, leaving point i out moves its value by
    // c_i / (A^-1)_ii (Rippa); the pseudo-inverse's diagonal comes from
    // the decomposition at hand.
    try {
      leave_one_out->assign(static_cast<size_t>(n), PointD{});
    } catch (const std::bad_alloc&) {
      return kAlignmentNoMemory;
    }
    for (int i = 1; i <= n; ++i) {
      double diagonal = 0;
      for (int k = 1; k <= size; ++k)
        if (w(k) != 0) diagonal += v(i, k) * a(i, k) / w(k);
      PointD& e = (*leave_one_out)[static_cast<size_t>(i - 1)];
      if (std::abs(diagonal) > 1e-300) {
        e = {sx(i) / diagonal, sy(i) / diagonal};
      } else {
        // A vanishing diagonal makes the point's error infinite, so it ranks as badly fitted as
        // possible.
        e = {HUGE_VAL, HUGE_VAL};
      }
    }
  }
  for (int j = 1; j <= size; ++j) {
    // Kernel weights are multiplied by 7000 because the matrix held 7000 times the kernel; the
    // three affine coefficients stay as solved.
    const double scale = j <= n ? kWarpKernelScale : 1.0;
    out->cx_[static_cast<size_t>(j - 1)] = sx(j) * scale;
    out->cy_[static_cast<size_t>(j - 1)] = sy(j) * scale;
  }
  return 0;
}

double MeasureStretching(const Warp& warp, int width, int height) {
  // A 9 x 9 lattice over the picture; each point is paired with its right,
  // lower and two diagonal neighbours.
  constexpr int kSamples = 9;
  PointD before[kSamples][kSamples], after[kSamples][kSamples];
  // The max keeps the step positive for a picture one pixel wide; a 240-wide picture gives a step
  // of 239 / 8 = 29.875.
  const double sx = std::max(width - 1, 1) / double(kSamples - 1);
  const double sy = std::max(height - 1, 1) / double(kSamples - 1);
  for (int j = 0; j < kSamples; ++j)
    for (int i = 0; i < kSamples; ++i) {
      before[j][i] = {i * sx, j * sy};
      after[j][i] = warp.Map(before[j][i]);
    }
  // Starting at 1.0 means a pure translation or rotation scores exactly 1.
  double worst = 1.0;
  const auto pair = [&](int i0, int j0, int i1, int j1) {
    const double bx = before[j1][i1].x - before[j0][i0].x, by = before[j1][i1].y - before[j0][i0].y;
    const double ax = after[j1][i1].x - after[j0][i0].x, ay = after[j1][i1].y - after[j0][i0].y;
    const double b2 = bx * bx + by * by, a2 = ax * ax + ay * ay;
    if (!(b2 > 0)) return;
    double ratio = a2 / b2;
    if (!std::isfinite(ratio)) ratio = HUGE_VAL;
    // Shrinking counts like stretching: a ratio of 0.25 becomes 4, and a pair collapsed to one
    // point counts as infinite.
    if (ratio < 1) ratio = ratio > 0 ? 1 / ratio : HUGE_VAL;
    worst = std::max(worst, ratio);
  };
  for (int j = 0; j < kSamples; ++j)
    for (int i = 0; i < kSamples; ++i) {
      if (i + 1 < kSamples) pair(i, j, i + 1, j);
      if (j + 1 < kSamples) pair(i, j, i, j + 1);
      if (i + 1 < kSamples && j + 1 < kSamples) {
        // Both diagonals are checked so that shear, which can keep rows and columns their length,
        // still shows.
        pair(i, j, i + 1, j + 1);
        pair(i + 1, j, i, j + 1);
      }
    }
  return worst;
}

double SampleCubic(PictureView picture, double x, double y) {
  const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
  const double tx = x - ix, ty = y - iy;
  double across[4];
  // The fast path needs columns ix-1..ix+2 and rows iy-1..iy+2 inside the picture.
  if (ix >= 1 && iy >= 1 && ix + 2 < picture.width && iy + 2 < picture.height) {
    // Inside: no clipping to do.
    const uint8_t* row = picture.row(iy - 1) + ix - 1;
    for (int k = 0; k < 4; ++k, row += picture.width) across[k] = Cubic(row[0], row[1], row[2], row[3], tx);
  } else {
    int cols[4], rows[4];
    for (int k = 0; k < 4; ++k) {
      // Near the border the edge pixels are repeated instead of reading outside.
      cols[k] = std::clamp(ix - 1 + k, 0, picture.width - 1);
      rows[k] = std::clamp(iy - 1 + k, 0, picture.height - 1);
    }
    for (int k = 0; k < 4; ++k) {
      const uint8_t* row = picture.row(rows[k]);
      across[k] = Cubic(row[cols[0]], row[cols[1]], row[cols[2]], row[cols[3]], tx);
    }
  }
  // 0.25 undoes the factor two of each of the two Cubic passes; the clamp is needed because
  // Catmull-Rom overshoots near sharp edges.
  const double v = 0.25 * Cubic(across[0], across[1], across[2], across[3], ty);
  return std::clamp(v, 0.0, 255.0);
}

namespace {

// Where the mapped query picture lands: its border and a coarse lattice
// inside (a smooth warp takes its extremes there).
bool MappedExtent(const Warp& warp, int width, int height, double* x0, double* y0, double* x1, double* y1) {
  *x0 = *y0 = HUGE_VAL;
  *x1 = *y1 = -HUGE_VAL;
  bool finite = true;
  const auto take = [&](double x, double y) {
    const PointD p = warp.Map({x, y});
    // Non-finite points still go through min and max, but the flag makes the caller reject the
    // warp.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) finite = false;
    *x0 = std::min(*x0, p.x);
    *x1 = std::max(*x1, p.x);
    *y0 = std::min(*y0, p.y);
    *y1 = std::max(*y1, p.y);
  };
  for (int x = 0; x < width; ++x) {
    take(x, 0);
    take(x, height - 1);
  }
  for (int y = 0; y < height; ++y) {
    take(0, y);
    take(width - 1, y);
  }
  // Interior points every 8 px catch extremes that fall inside the picture instead of on its
  // border.
  for (int y = 8; y < height - 1; y += 8)
    for (int x = 8; x < width - 1; x += 8) take(x, y);
  return finite;
}

// Masked grey value and mask from the 2 x 2 neighbourhood: the masked value
// bilinear, the mask from the nearest of the four (a mask value is a
// label, not a level).
void SampleSquare(const AlignSide& side, double x, double y, uint8_t* masked, uint8_t* mask) {
  // Truncation acts as floor only for non-negative coordinates, and pixels ix+1 and iy+1 are read,
  // so callers must keep x and y within width-2 and height-2.
  const int ix = static_cast<int>(x), iy = static_cast<int>(y);
  const double tx = x - ix, ty = y - iy;
  // The masked picture's own width is the row stride, since it may be wider than the grey picture.
  const size_t w = static_cast<size_t>(side.masked.width);
  const uint8_t* m0 = side.masked.pixels + static_cast<size_t>(iy) * w + ix;
  const uint8_t* m1 = m0 + w;
  const double top = m0[0] + (m0[1] - m0[0]) * tx, bottom = m1[0] + (m1[1] - m1[0]) * tx;
  *masked = static_cast<uint8_t>(std::clamp(top + (bottom - top) * ty, 0.0, 255.0) + 0.5);
  *mask = side.mask.at(ix + (tx >= 0.5), iy + (ty >= 0.5));
}

}  // namespace

int WarpQueryPictures(const std::vector<PointD>& query_points, const std::vector<PointD>& reference_points,
                      const AlignSide& query, int reference_width, int reference_height, GridPictures* out) {
  // Clear keeps the planes' memory for the next call of about the same size.
  out->Clear();
  if (query.grey.empty() || query.masked.empty() || query.mask.empty()) return kAlignmentNoMemory;
  const int qw = query.grey.width, qh = query.grey.height;
  // The masked picture and the mask must cover the grey picture.
  if (query.masked.width < qw || query.masked.height < qh || query.mask.width < qw || query.mask.height < qh)
    return kAlignmentNoMemory;
  Warp forward, inverse;
  if (int rc = FitWarp(query_points, reference_points, &forward)) return rc;
  if (int rc = FitWarp(reference_points, query_points, &inverse)) return rc;

  double x0, y0, x1, y1;
  if (!MappedExtent(forward, qw, qh, &x0, &y0, &x1, &y1)) return kWarpOutOfRange;
  // For pictures at most 300 px on a side the mapped query may reach 600 px beyond the reference
  // before it is rejected.
  const double reach = kGridReach * double(std::max({qw, qh, reference_width, reference_height}));
  if (x0 < -reach || y0 < -reach || x1 > reference_width + reach || y1 > reference_height + reach)
    return kWarpOutOfRange;
  // The grid always contains the whole reference rectangle, widened to hold the mapped query.
  const int gx0 = std::min(0, static_cast<int>(std::floor(x0)));
  const int gy0 = std::min(0, static_cast<int>(std::floor(y0)));
  const int gx1 = std::max(reference_width - 1, static_cast<int>(std::ceil(x1)));
  const int gy1 = std::max(reference_height - 1, static_cast<int>(std::ceil(y1)));
  const int gw = gx1 - gx0 + 1, gh = gy1 - gy0 + 1;
  if (out->grey.Allocate(gw, gh) || out->masked.Allocate(gw, gh) || out->mask.Allocate(gw, gh)) {
    out->Release();
    return kAlignmentNoMemory;
  }
  // Grid position minus offset gives the reference coordinate, so an offset of 12 puts reference
  // column 0 at grid column 12.
  out->offset_x = -gx0;
  out->offset_y = -gy0;

  // The inverse warp on the lattice, two rows of lattice nodes at a time.
  const int lw = (gw - 1) / kLatticeStep + 2;
  std::vector<PointD> upper(static_cast<size_t>(lw)), lower(static_cast<size_t>(lw));
  const auto fill_row = [&](int ly, std::vector<PointD>& row) {
    for (int lx = 0; lx < lw; ++lx)
      row[static_cast<size_t>(lx)] = inverse.Map({double(gx0 + lx * kLatticeStep), double(gy0 + ly * kLatticeStep)});
  };
  const double xmax = qw - 2, ymax = qh - 2;
  fill_row(0, upper);
  for (int ly = 0; ly * kLatticeStep < gh; ++ly) {
    // Each lattice row is mapped once; after the swap the old lower row serves as the next upper
    // row.
    fill_row(ly + 1, lower);
    for (int sy = 0; sy < kLatticeStep; ++sy) {
      const int gy = ly * kLatticeStep + sy;
      if (gy >= gh) break;
      const double ty = double(sy) / kLatticeStep;
      for (int gx = 0; gx < gw; ++gx) {
        const int lx = gx / kLatticeStep;
        const double tx = double(gx - lx * kLatticeStep) / kLatticeStep;
        const PointD& a = upper[static_cast<size_t>(lx)];
        const PointD& b = upper[static_cast<size_t>(lx + 1)];
        const PointD& c = lower[static_cast<size_t>(lx)];
        const PointD& d = lower[static_cast<size_t>(lx + 1)];
        const double top_x = a.x + (b.x - a.x) * tx, bottom_x = c.x + (d.x - c.x) * tx;
        const double top_y = a.y + (b.y - a.y) * tx, bottom_y = c.y + (d.y - c.y) * tx;
        const double x = top_x + (bottom_x - top_x) * ty, y = top_y + (bottom_y - top_y) * ty;
        // Points that map outside the query, or to NaN, keep the zero that Allocate wrote.
        if (!(x >= 0 && x <= xmax && y >= 0 && y <= ymax)) continue;
        out->grey.at(gx, gy) = static_cast<uint8_t>(SampleCubic(query.grey, x, y) + 0.5);
        SampleSquare(query, x, y, &out->masked.at(gx, gy), &out->mask.at(gx, gy));
      }
    }
    std::swap(upper, lower);
  }
  return 0;
}

int ShiftReferencePictures(const AlignSide& reference, int grid_width, int grid_height, int offset_x, int offset_y,
                           GridPictures* out) {
  out->Clear();
  const PictureView* sources[3] = {&reference.grey, &reference.masked, &reference.mask};
  Plane* targets[3] = {&out->grey, &out->masked, &out->mask};
  for (int k = 0; k < 3; ++k) {
    const PictureView& src = *sources[k];
    // Negative offsets are reported as a missing picture.
    if (src.empty() || offset_x < 0 || offset_y < 0 || targets[k]->Allocate(grid_width, grid_height)) {
      out->Release();
      return kAlignmentNoMemory;
    }
    // The copy is clipped to the grid; when the offset leaves no room, w drops to zero or below
    // and the guard below skips every row.
    const int w = std::min(src.width, grid_width - offset_x), h = std::min(src.height, grid_height - offset_y);
    for (int y = 0; w > 0 && y < h; ++y) std::copy(src.row(y), src.row(y) + w, &targets[k]->at(offset_x, offset_y + y));
  }
  out->offset_x = offset_x;
  out->offset_y = offset_y;
  return 0;
}

}  // namespace brel
