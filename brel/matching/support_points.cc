/*
 * Turns minutia pairs into sub-pixel point pairs and prunes them into a support set for a smooth
 * warp. BestCorrelation turns a disc patch of the query picture around the query minutia through a
 * few trial angles and finds the reference position, in a small window around the partner, with
 * the highest Pearson correlation, then fits a biquadratic through the 3 x 3 neighbourhood to
 * place the peak between pixels. FindSupportPoints runs this over two pair lists, reusing results
 * the second list shares with the first, filters each and keeps the preferred one.
 * AddSynthesizedCorners, LimitStretching and RefineSupportPoints then add corner points, drop
 * points that stretch the warp, or drop points whose removal improves the local correlation.
 */
#include "brel/matching/support_points.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <numeric>

#include "brel/matching/alignment_numerics.h"
#include "brel/matching/conjugate_gradient.h"

namespace brel {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
// Rows run from -9 to 9; with DiscHalfWidth's radius of 9.5, row 0 spans 19 cells and rows -9 and
// 9 span 7 (floor(sqrt(9.25)) = 3 on each side).
constexpr int kDiscRadius = 9;
// Relative to the largest singular value, so the cut-off scales with the size of the coordinates.
constexpr double kSingularFloor = 1e-12;

// Pixels of the masked picture above this count as print.
constexpr int kPrintLevel = 40;

// The disc cells as (column, row) offsets, row by row.
struct DiscCell {
  int dx, dy;
};

// Built once on first use. The cells run row by row and left to right within a row; the fast paths
// of CorrelateAt and WindowProducts walk patch values in this same order.
const std::vector<DiscCell>& Disc() {
  static const std::vector<DiscCell> cells = [] {
    std::vector<DiscCell> c;
    for (int i = -kDiscRadius; i <= kDiscRadius; ++i)
      for (int j = -DiscHalfWidth(i); j <= DiscHalfWidth(i); ++j) c.push_back({j, i});
    return c;
  }();
  return cells;
}

// Pearson correlation from sums; a flat side (or too few cells) gives 0.
double Pearson(double n, double sa, double sb, double saa, double sbb, double sab) {
  if (n < 2) return 0;
  // Variances from sums: for a = 1, 2, 3, n = 3, sa = 6 and saa = 14 give va = 14 - 36 / 3 = 2.
  const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  // Written as !(v > 1e-9) so that a NaN variance also gives 0.
  if (!(va > 1e-9) || !(vb > 1e-9)) return 0;
  const double r = (sab - sa * sb / n) / std::sqrt(va * vb);
  return std::isfinite(r) ? r : 0;
}

// The query patch turned by one trial angle; -1 marks a cell whose sample
// falls off the picture (it takes no part in the correlation).
struct Patch {
  // int16_t rather than uint8_t, so the -1 marker fits beside the sample range 0 .. 255.
  std::vector<int16_t> value;  // row by row, as the disc's cells
  int64_t sum = 0, squares = 0;
  int count = 0;
  bool complete = true;
};

void FillPatch(PictureView query, int qx, int qy, double degrees, Patch* patch) {
  const double c = std::cos(degrees * kDegToRad), s = std::sin(degrees * kDegToRad);
  const std::vector<DiscCell>& disc = Disc();
  patch->value.resize(disc.size());
  // The patch is reused across trial angles, so its sums and flag must start over on every fill.
  patch->sum = patch->squares = patch->count = 0;
  patch->complete = true;
  const double xmax = query.width - 2, ymax = query.height - 2;
  for (size_t k = 0; k < disc.size(); ++k) {
    // Rotates the disc offset by the angle: at 90 degrees (c = 0, s = 1) the offset (1, 0) lands
    // on (qx, qy + 1).
    const double x = qx + disc[k].dx * c - disc[k].dy * s;
    const double y = qy + disc[k].dx * s + disc[k].dy * c;
    if (!(x >= 0 && x <= xmax && y >= 0 && y <= ymax)) {
      patch->value[k] = -1;
      patch->complete = false;
      continue;
    }
    // Adding 0.5 before truncation rounds to the nearest value, e.g. 127.6 becomes 128.
    const int v = static_cast<int>(SampleCubic(query, x, y) + 0.5);  // 0 .. 255
    patch->value[k] = static_cast<int16_t>(v);
    patch->sum += v;
    patch->squares += v * v;
    ++patch->count;
  }
}

// The reference disc's sums at one position; the patch's are fixed per
// trial rotation, so a window position costs one multiply-add per cell.
struct DiscSums {
  bool inside = false;  // the whole disc lies on the picture
  int32_t sum = 0, squares = 0;
};

DiscSums ReferenceSums(PictureView reference, int x, int y) {
  DiscSums s;
  s.inside = x - kDiscRadius >= 0 && y - kDiscRadius >= 0 && x + kDiscRadius < reference.width &&
             y + kDiscRadius < reference.height;
  // Off the picture the sums stay 0 and inside stays false, which sends CorrelateAt to its
  // per-cell path.
  if (!s.inside) return s;
  for (int i = -kDiscRadius; i <= kDiscRadius; ++i) {
    const int h = DiscHalfWidth(i);
    const uint8_t* row = reference.row(y + i) + x;
    for (int j = -h; j <= h; ++j) {
      const int32_t b = row[j];
      s.sum += b;
      s.squares += b * b;
    }
  }
  return s;
}

// Correlation of the patch with the reference disc centred at (x, y), over
// the cells both sides have. A whole disc of bytes keeps every sum within
// 32 bits (293 cells x 255 x 255).
double CorrelateAt(const Patch& patch, PictureView reference, int x, int y, const DiscSums& sums) {
  // The fast path needs every reference cell and every patch cell present; the patch's row-by-row
  // order then matches this row walk, so a advances by the row's width each time.
  if (sums.inside && patch.complete) {
    int32_t sab = 0;
    const int16_t* a = patch.value.data();
    for (int i = -kDiscRadius; i <= kDiscRadius; ++i) {
      const int h = DiscHalfWidth(i);
      const uint8_t* row = reference.row(y + i) + x - h;
      const int n = 2 * h + 1;
      for (int j = 0; j < n; ++j) sab += int32_t{a[j]} * int32_t{row[j]};
      a += n;
    }
    return Pearson(patch.count, double(patch.sum), double(sums.sum), double(patch.squares), double(sums.squares),
                   double(sab));
  }
  // The per-cell path counts only cells that both sides have, so n varies by position; fewer than
  // 2 shared cells correlate 0.
  const std::vector<DiscCell>& disc = Disc();
  int64_t n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (size_t k = 0; k < disc.size(); ++k) {
    const int a = patch.value[k];
    const int px = x + disc[k].dx, py = y + disc[k].dy;
    if (a < 0 || px < 0 || py < 0 || px >= reference.width || py >= reference.height) continue;
    const int b = reference.at(px, py);
    ++n;
    sa += a;
    sb += b;
    saa += a * a;
    sbb += b * b;
    sab += a * b;
  }
  return Pearson(double(n), double(sa), double(sb), double(saa), double(sbb), double(sab));
}

// The window's positions (x0 .. x0 + nx - 1, y0 .. y0 + ny - 1) at once,
// when every disc lies on the picture: cell by cell, the inner loop runs
// along a row of positions, which the compiler turns into vector code.
constexpr int kMaxWindow = 17;
using WindowTable = std::array<int32_t, kMaxWindow * kMaxWindow>;

// Requires every disc centred in the window to lie on the picture (the caller's window_inside
// check) and nx, ny of at most kMaxWindow; rows of the tables are kMaxWindow apart, whatever nx
// is.
void WindowReferenceSums(PictureView reference, int x0, int y0, int nx, int ny, WindowTable* sum,
                         WindowTable* squares) {
  sum->fill(0);
  squares->fill(0);
  for (const DiscCell& cell : Disc())
    for (int wy = 0; wy < ny; ++wy) {
      const uint8_t* src = reference.row(y0 + wy + cell.dy) + x0 + cell.dx;
      int32_t* s = sum->data() + wy * kMaxWindow;
      int32_t* q = squares->data() + wy * kMaxWindow;
      for (int wx = 0; wx < nx; ++wx) {
        const int32_t b = src[wx];
        s[wx] += b;
        q[wx] += b * b;
      }
    }
}

// Multiplies every cell of the patch, so it needs a complete patch with no -1 values; the same
// window precondition as WindowReferenceSums holds.
void WindowProducts(const Patch& patch, PictureView reference, int x0, int y0, int nx, int ny, WindowTable* ab) {
  ab->fill(0);
  const std::vector<DiscCell>& disc = Disc();
  for (size_t k = 0; k < disc.size(); ++k) {
    const int32_t a = patch.value[k];
    for (int wy = 0; wy < ny; ++wy) {
      const uint8_t* src = reference.row(y0 + wy + disc[k].dy) + x0 + disc[k].dx;
      int32_t* d = ab->data() + wy * kMaxWindow;
      for (int wx = 0; wx < nx; ++wx) d[wx] += a * int32_t{src[wx]};
    }
  }
}

// Computes the reference sums for this one position before correlating.
double CorrelateAt(const Patch& patch, PictureView reference, int x, int y) {
  return CorrelateAt(patch, reference, x, y, ReferenceSums(reference, x, y));
}

// The biquadratic through the 3 x 3 correlations: the design matrix of the
// nine basis functions 1, x, y, xy, x^2, y^2, x^2 y, x y^2, x^2 y^2 at
// x, y in -1, 0, 1, decomposed once.
struct PeakModel {
  // The SVD factors of the 9 x 9 design matrix; code keeps the result of building it, and every
  // RefinePeak call answers with that code when it is not 0.
  Matrix u, v;
  Vector w;
  int code = 0;
};

// Built once on first use and shared by every refinement.
const PeakModel& Model() {
  static const PeakModel model = [] {
    PeakModel m;
    if ((m.code = MakeMatrix(9, 9, &m.u))) return m;
    // Matrices and vectors of the numerics are indexed from 1, as the c + 1 column index shows.
    int row = 1;
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x, ++row) {
        const double basis[9] = {1,
                                 double(x),
                                 double(y),
                                 double(x * y),
                                 double(x * x),
                                 double(y * y),
                                 double(x * x * y),
                                 double(x * y * y),
                                 double(x * x * y * y)};
        for (int c = 0; c < 9; ++c) m.u(row, c + 1) = basis[c];
      }
    m.code = SvdDecompose(&m.u, &m.w, &m.v);
    return m;
  }();
  return model;
}

// Moves the peak between pixels; the integer peak stays when the surface
// has no maximum nearby.
int RefinePeak(CorrelationPeak* peak) {
  const PeakModel& model = Model();
  if (model.code) return model.code;
  Vector b, c;
  if (int rc = MakeVector(9, &b)) return rc;
  int row = 1;
  // Fills b in the same y-outer, x-inner order as Model's rows, so each correlation meets its own
  // basis row.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) b(row++) = peak->around[y][x];
  if (int rc = SvdSolve(model.u, model.w, model.v, b, &c)) return rc;
  // (a x^2 + b x + c) y^2 + (d x^2 + e x + f) y + (g x^2 + h x + i)
  const double ca = c(9), cb = c(8), cc = c(6), cd = c(7), ce = c(4), cf = c(3), cg = c(5), ch = c(2), ci = c(1);
  // Minimizing the negated surface finds the correlation surface's maximum, starting from the
  // integer peak at (0, 0).
  Objective2 negated;
  negated.value = [&](const double p[2]) {
    const double x = p[0], y = p[1];
    return -((ca * x * x + cb * x + cc) * y * y + (cd * x * x + ce * x + cf) * y + (cg * x * x + ch * x + ci));
  };
  negated.gradient = [&](const double p[2], double g[2]) {
    const double x = p[0], y = p[1];
    g[0] = -(2 * ca * x * y * y + cb * y * y + 2 * cd * x * y + ce * y + 2 * cg * x + ch);
    g[1] = -(2 * y * (ca * x * x + cb * x + cc) + cd * x * x + ce * x + cf);
  };
  double p[2] = {0, 0}, minimum = 0;
  int iterations = 0;
  // Set first, so the integer peak stays when the minimizer fails or returns a non-finite point.
  peak->refined = {double(peak->x), double(peak->y)};
  if (MinimizeConjugateGradient(p, 1e-9, &iterations, &minimum, negated) == 0 && std::isfinite(p[0]) &&
      std::isfinite(p[1])) {
    // The offset is clamped to the fitted 3 x 3 cell; a minimum found at (2.3, -0.4) moves the
    // peak by (1, -0.4).
    peak->refined.x += std::clamp(p[0], -1.0, 1.0);
    peak->refined.y += std::clamp(p[1], -1.0, 1.0);
  }
  // A failed minimization still answers 0; only failures of the model or the solve return a code.
  return 0;
}

}  // namespace

void SupportPoints::Clear() {
  query.clear();
  reference.clear();
}

void SupportPoints::Append(PointD q, PointD r) {
  query.push_back(q);
  reference.push_back(r);
}

// index must lie in 0 .. Count() - 1; both vectors shift, so the points after it move down by one.
void SupportPoints::Remove(int index) {
  query.erase(query.begin() + index);
  reference.erase(reference.begin() + index);
}

// 90.25 is 9.5 squared; row 5 gives floor(sqrt(65.25)) = 8.
int DiscHalfWidth(int row) { return static_cast<int>(std::floor(std::sqrt(90.25 - row * row))); }

int BestCorrelation(const MinutiaRecord& q, const MinutiaRecord& r, PictureView query, PictureView reference,
                    CorrelationPeak* out) {
  *out = CorrelationPeak();
  // Preset to r's position, so the early returns below leave an unrefined peak at the partner.
  out->x = r.XPos;
  out->y = r.YPos;
  out->refined = {double(r.XPos), double(r.YPos)};
  if (query.empty() || reference.empty()) return kAlignmentNoMemory;
  const bool same = q.Typ == r.Typ;
  // Same type: 3 trial angles (-10, 0, 10 degrees) and a window of plus or minus 3 pixels;
  // different types: 5 angles (-20 .. 20) and plus or minus 8. A reach of 8 gives 17 positions per
  // side, exactly kMaxWindow.
  const int turns = same ? 1 : 2;
  const int reach = same ? 3 : 8;
  const int x0 = std::max(r.XPos - reach, 0), x1 = std::min(r.XPos + reach, reference.width - 1);
  const int y0 = std::max(r.YPos - reach, 0), y1 = std::min(r.YPos + reach, reference.height - 1);
  if (x0 > x1 || y0 > y1) return 0;  // the window lies off the reference picture
  const int nx = x1 - x0 + 1, ny = y1 - y0 + 1;
  // Only when every disc around every window position lies on the picture can the tables replace
  // per-position sums.
  const bool window_inside = x0 - kDiscRadius >= 0 && y0 - kDiscRadius >= 0 && x1 + kDiscRadius < reference.width &&
                             y1 + kDiscRadius < reference.height;
  WindowTable sum_b{}, sum_bb{}, sum_ab{};
  if (window_inside) WindowReferenceSums(reference, x0, y0, nx, ny, &sum_b, &sum_bb);
  Patch patch;
  bool found = false;
  double best = 0;
  for (int k = -turns; k <= turns; ++k) {
    // The patch is turned by the difference of the minutia angles plus the trial step: q.Angle 30,
    // r.Angle 10 and k = -1 give 10 degrees.
    const double angle = k * 10 - r.Angle + q.Angle;
    FillPatch(query, q.XPos, q.YPos, angle, &patch);
    const bool fast = window_inside && patch.complete;
    if (fast) WindowProducts(patch, reference, x0, y0, nx, ny, &sum_ab);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        // The tables' rows are kMaxWindow apart, so the index uses that stride rather than nx.
        const size_t at = static_cast<size_t>((y - y0) * kMaxWindow + x - x0);
        const double c = fast ? Pearson(patch.count, double(patch.sum), double(sum_b[at]), double(patch.squares),
                                        double(sum_bb[at]), double(sum_ab[at]))
                              : CorrelateAt(patch, reference, x, y);
        // The first position is always taken and ties keep the earlier one, so a window
        // correlating 0 throughout yields its top-left position.
        if (!found || c > best) {
          found = true;
          best = c;
          out->x = x;
          out->y = y;
          out->rotation = angle;
        }
      }
  }
  // The patch holds the last trial angle, so it is refilled at the winning rotation before the
  // neighbours are correlated.
  FillPatch(query, q.XPos, q.YPos, out->rotation, &patch);
  out->correlation = best;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      out->around[dy + 1][dx + 1] = dx == 0 && dy == 0 ? best : CorrelateAt(patch, reference, out->x + dx, out->y + dy);
  return RefinePeak(out);
}

int FilterSupportList(CorrelatedPoints* list) {
  const int n = list->points.Count();
  std::vector<int> order;
  try {
    order.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return kAlignmentNoMemory;
  }
  std::iota(order.begin(), order.end(), 0);
  // Scaled by a million and truncated, so correlations differing below 1e-6 can share a key, e.g.
  // 0.3000004 and 0.3000009 both give 300000; stable_sort then keeps them in index order.
  const auto key = [&](int i) { return static_cast<int64_t>(list->correlation[static_cast<size_t>(i)] * 1000000); };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
  std::vector<bool> drop(static_cast<size_t>(n), false);
  int remaining = n;
  const double limit = 0.7 * list->average;
  for (int i : order) {
    const double c = list->correlation[static_cast<size_t>(i)];
    // Drops start from the weakest. With fewer than 6 points left, dropping continues only for
    // correlations below 0.2.
    if (remaining < 6 && c >= 0.2) break;
    // Written as !(c < limit) so that a NaN correlation also stops the dropping. With average 0.5
    // the limit is 0.35: correlations 0.1 and 0.3 go, 0.4 stops.
    if (!(c < limit)) break;  // sorted: every later point is at least as good
    drop[static_cast<size_t>(i)] = true;
    --remaining;
  }
  CorrelatedPoints kept;
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    if (drop[static_cast<size_t>(i)]) continue;
    kept.points.Append(list->points.query[static_cast<size_t>(i)], list->points.reference[static_cast<size_t>(i)]);
    kept.correlation.push_back(list->correlation[static_cast<size_t>(i)]);
    sum += list->correlation[static_cast<size_t>(i)];
  }
  // The max keeps the division defined when every point was dropped; the average is then 0.
  kept.average = sum / std::max(kept.points.Count(), 1);
  *list = std::move(kept);
  return 0;
}

bool PreferSecondList(int count_a, double average_a, int count_b, double average_b, double exponent) {
  // When only one list has 3 points it wins outright.
  if ((count_a >= 3) != (count_b >= 3)) return count_b >= 3;
  // Equal counts: the higher average wins, and a tie keeps list a.
  if (count_a == count_b) return average_b > average_a;
  const int m = std::max(count_a, count_b), k = std::min(count_a, count_b);
  // Counts 4 and 6 with exponent 2 give f = 1 + (2 / 8)^2 = 1.0625: the larger list wins unless
  // the smaller list's average exceeds its own by that factor. When b is larger, b also wins a
  // tie.
  const double f = 1 + std::pow(double(m - k) / (k * exponent), exponent);
  if (count_b > count_a) return !(average_a > f * average_b);
  return average_b > f * average_a;
}

namespace {

// When earlier is given, earlier_points must hold its unfiltered results index for index, since
// entry j of one is looked up through entry j of the other.
int CorrelateList(const MinutiaPairList& pairs, PictureView query, PictureView reference,
                  const MinutiaPairList* earlier, const CorrelatedPoints* earlier_points, CorrelatedPoints* out) {
  const std::vector<MinutiaRecord>& qs = pairs.query().entries();
  const std::vector<MinutiaRecord>& rs = pairs.reference().entries();
  double sum = 0;
  for (size_t i = 0; i < qs.size(); ++i) {
    PointD target;
    double correlation = 0;
    bool reused = false;
    if (earlier) {
      const std::vector<MinutiaRecord>& eq = earlier->query().entries();
      const std::vector<MinutiaRecord>& er = earlier->reference().entries();
      for (size_t j = 0; j < eq.size(); ++j)
        if (eq[j] == qs[i] && er[j] == rs[i]) {
          target = earlier_points->points.reference[j];
          correlation = earlier_points->correlation[j];
          reused = true;
          break;
        }
    }
    if (!reused) {
      CorrelationPeak peak;
      if (int rc = BestCorrelation(qs[i], rs[i], query, reference, &peak)) return rc;
      target = peak.refined;
      correlation = peak.correlation;
    }
    // The query side keeps the integer minutia position; only the reference side is sub-pixel.
    out->points.Append({double(qs[i].XPos), double(qs[i].YPos)}, target);
    out->correlation.push_back(correlation);
    sum += correlation;
  }
  // The average covers every pair, before any filtering.
  out->average = sum / std::max(static_cast<int>(qs.size()), 1);
  return 0;
}

}  // namespace

int FindSupportPoints(const MinutiaPairList& support_pairs, const MinutiaPairList& matcher_pairs,
                      PictureView query_grey, PictureView reference_grey, double list_preference, SupportPoints* out,
                      SupportSearchInfo* info) {
  // Cleared first, so every failure below leaves out empty.
  out->Clear();
  SupportSearchInfo seen;
  const int count_a = support_pairs.Count(), count_b = matcher_pairs.Count();
  if (count_a < 3 && count_b < 3) return kTooFewSupportPoints;
  if (query_grey.empty() || reference_grey.empty()) return kAlignmentNoMemory;
  CorrelatedPoints first, second;
  try {
    CorrelatedPoints raw;  // the first list before filtering, for reuse
    if (count_a >= 3) {
      if (int rc = CorrelateList(support_pairs, query_grey, reference_grey, nullptr, nullptr, &raw)) return rc;
      // Filtering rebuilds the list, so raw keeps the unfiltered copy whose indices still match
      // support_pairs for the second list's reuse.
      first = raw;
      if (int rc = FilterSupportList(&first)) return rc;
    }
    if (count_b >= 3) {
      const bool reuse = count_a >= 3;
      if (int rc = CorrelateList(matcher_pairs, query_grey, reference_grey, reuse ? &support_pairs : nullptr,
                                 reuse ? &raw : nullptr, &second))
        return rc;
      if (int rc = FilterSupportList(&second)) return rc;
    }
  } catch (const std::bad_alloc&) {
    return kAlignmentNoMemory;
  }
  // A list that was not built counts 0 points with average 0.
  seen.count_support = first.points.Count();
  seen.count_matcher = second.points.Count();
  const bool pick_second =
      PreferSecondList(first.points.Count(), first.average, second.points.Count(), second.average, list_preference);
  CorrelatedPoints& chosen = pick_second ? second : first;
  seen.matcher_preferred = pick_second;
  seen.average_support = first.average;
  seen.average_matcher = second.average;
  // info is written before the final check, so a caller sees the counts and averages even when
  // kTooFewSupportPoints follows.
  if (info) *info = seen;
  // Filtering may leave the chosen list below 3 points even though its pair list had 3.
  if (chosen.points.Count() < 3) return kTooFewSupportPoints;
  *out = std::move(chosen.points);
  return 0;
}

namespace {

// How much the warp stretches the neighbourhood of point i: the warp of
// the other points would put its partner off by e (the leave-one-out
// error), so the segment to its nearest neighbour, at distance d, is
// stretched by up to (1 + |e| / d)^2. An outlier stretches every segment
// around it and stands out; its neighbours share only the one segment
// towards it.
double LocalStretching(const std::vector<PointD>& points, const std::vector<PointD>& leave_one_out, int i) {
  // d1 holds squared distances; with no other point it stays 1e10.
  double d1 = 1e10;
  for (int j = 0; j < static_cast<int>(points.size()); ++j) {
    if (j == i) continue;
    const double dx = points[j].x - points[i].x, dy = points[j].y - points[i].y;
    d1 = std::min(d1, dx * dx + dy * dy);
  }
  const PointD& e = leave_one_out[static_cast<size_t>(i)];
  const double miss = std::hypot(e.x, e.y);
  if (!(d1 > 0) || !std::isfinite(miss)) return HUGE_VAL;  // two points at one place
  // A miss of 3 with the nearest neighbour at 6 gives ratio 1.5 and a stretching of 2.25.
  const double ratio = 1 + miss / std::sqrt(d1);
  return ratio * ratio;
}

}  // namespace

int FitSimilarity(const SupportPoints& points, double s[4]) {
  const int n = points.Count();
  if (n < 2) return kTooFewSupportPoints;
  Matrix a, v;
  Vector w, rhs, x;
  if (int rc = MakeMatrix(2 * n, 4, &a)) return rc;
  if (int rc = MakeVector(2 * n, &rhs)) return rc;
  for (int i = 0; i < n; ++i) {
    const PointD& p = points.query[static_cast<size_t>(i)];
    const PointD& q = points.reference[static_cast<size_t>(i)];
    // Row 2i+1 states a px + b py + c = rx and row 2i+2 states a py - b px + d = ry, one pair of
    // rows per point.
    a(2 * i + 1, 1) = p.x;
    a(2 * i + 1, 2) = p.y;
    a(2 * i + 1, 3) = 1;
    rhs(2 * i + 1) = q.x;
    a(2 * i + 2, 1) = p.y;
    a(2 * i + 2, 2) = -p.x;
    a(2 * i + 2, 4) = 1;
    rhs(2 * i + 2) = q.y;
  }
  if (int rc = SvdDecompose(&a, &w, &v)) return rc;
  double wmax = 0;
  for (int j = 1; j <= 4; ++j) wmax = std::max(wmax, w(j));
  // Near-zero singular values, as from points all at one place, are zeroed before the solve.
  for (int j = 1; j <= 4; ++j)
    if (w(j) < kSingularFloor * wmax) w(j) = 0;
  if (int rc = SvdSolve(a, w, v, rhs, &x)) return rc;
  for (int j = 0; j < 4; ++j) s[j] = x(j + 1);
  return 0;
}

int SimilaritySupport(const SupportPoints& points, int width, int height, SupportPoints* out) {
  double s[4];
  if (int rc = FitSimilarity(points, s)) return rc;
  // Cleared only after the fit succeeds, so a failed fit leaves out as it was.
  out->Clear();
  for (const PointD p : {PointD{0, 0}, PointD{width - 1.0, 0}, PointD{0, height - 1.0}})
    out->Append(p, {s[0] * p.x + s[1] * p.y + s[2], s[0] * p.y - s[1] * p.x + s[3]});
  return 0;
}

namespace {

int StretchingOf(const SupportPoints& points, int width, int height, double* stretching) {
  Warp warp;
  if (int rc = FitWarp(points.query, points.reference, &warp)) return rc;
  *stretching = MeasureStretching(warp, width, height);
  return 0;
}

}  // namespace

int AddSynthesizedCorners(SupportPoints* points, int width, int height) {
  const int n = points->Count();
  if (n < 3) return kTooFewSupportPoints;
  // Quadrants split at ceil(size / 2): width 5 gives cx 3, so x 0 .. 2 is left and 3 .. 4 right.
  // occupied is indexed [right][bottom] from truncated query positions.
  const int cx = (width + 1) / 2, cy = (height + 1) / 2;
  bool occupied[2][2] = {};
  for (const PointD& p : points->query) {
    const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
    occupied[x >= cx][y >= cy] = true;
  }
  if (occupied[0][0] && occupied[0][1] && occupied[1][0] && occupied[1][1]) return 0;
  double before = 0;
  if (int rc = StretchingOf(*points, width, height, &before)) return rc;
  // A warp already within the accepted stretching leaves the points unchanged.
  if (before <= kStretchingAccept) return 0;
  double s[4];
  if (int rc = FitSimilarity(*points, s)) return rc;
  // (left, top), (left, bottom), (right, top), (right, bottom)
  for (int right = 0; right < 2; ++right)
    for (int bottom = 0; bottom < 2; ++bottom) {
      if (occupied[right][bottom]) continue;
      const PointD p{right ? width - 1.0 : 0.0, bottom ? height - 1.0 : 0.0};
      points->Append(p, {s[0] * p.x + s[1] * p.y + s[2], s[0] * p.y - s[1] * p.x + s[3]});
    }
  double after = 0;
  const int rc = StretchingOf(*points, width, height, &after);
  // The corners were appended after the n original points, so truncating to n restores the input
  // when the refit fails or does not lower the stretching; a refit failure is still returned.
  if (rc || !(after < before)) {
    points->query.resize(static_cast<size_t>(n));
    points->reference.resize(static_cast<size_t>(n));
  }
  return rc;
}

int LimitStretching(SupportPoints* points, int width, int height, int flag, int* state) {
  // The starting set is copied only when flag 1 may need to restore it.
  const SupportPoints start = flag == 1 ? *points : SupportPoints();
  SupportPoints fallback;
  bool have_fallback = false;
  // Sets of 2 points or fewer skip the loop and fall through to the no-set outcome.
  while (points->Count() > 2) {
    Warp warp;
    std::vector<PointD> leave_one_out;
    // A failure of the numerics returns at once, with the points removed so far already gone.
    if (int rc = FitWarpWithResiduals(points->query, points->reference, &warp, &leave_one_out)) return rc;
    const double stretching = MeasureStretching(warp, width, height);
    if (stretching <= kStretchingAccept) {
      *state = kStretchingAccepted;
      return 0;
    }
    // Only the first set within 1.4 is kept; points are only removed, so it is the largest such
    // set.
    if (stretching <= kStretchingFallbackLimit && !have_fallback) {
      fallback = *points;
      have_fallback = true;
    }
    // At 3 points nothing more is removed; the loop ends without an accepted set.
    if (points->Count() == 3) break;
    int worst = 0;
    double worst_stretching = -1;
    for (int i = 0; i < points->Count(); ++i) {
      const double local = LocalStretching(points->query, leave_one_out, i);
      // Strict comparison: equal stretchings keep the lower index.
      if (local > worst_stretching) {
        worst_stretching = local;
        worst = i;
      }
    }
    points->Remove(worst);
  }
  if (have_fallback) {
    *points = std::move(fallback);
    *state = kStretchingFallback;
    return 0;
  }
  *state = kStretchingNoSet;
  // flag 1 restores the input and answers 0, leaving only the state to tell the failure.
  if (flag == 1) {
    *points = start;
    return 0;
  }
  return kTooFewSupportPoints;
}

namespace {

// Pearson correlation of the reference window around the point with the
// query resampled through the (inverse) warp, over pixels that are print
// on both sides.
double WindowCorrelation(const Warp& inverse, PointD centre, const AlignSide& query, const AlignSide& reference) {
  // A 31 x 31 window around the rounded centre.
  constexpr int kHalf = 15;
  const int cx = static_cast<int>(std::lround(centre.x)), cy = static_cast<int>(std::lround(centre.y));
  const double xmax = query.grey.width - 2, ymax = query.grey.height - 2;
  double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (int y = cy - kHalf; y <= cy + kHalf; ++y) {
    if (y < 0 || y >= reference.grey.height) continue;
    for (int x = cx - kHalf; x <= cx + kHalf; ++x) {
      if (x < 0 || x >= reference.grey.width) continue;
      const int b = reference.grey.at(x, y);
      if (b == 0 || reference.masked.at(x, y) <= kPrintLevel) continue;
      // Each reference pixel is mapped into the query picture, so the warp must map reference
      // positions onto query positions.
      const PointD p = inverse.Map({double(x), double(y)});
      if (!(p.x >= 0 && p.x <= xmax && p.y >= 0 && p.y <= ymax)) continue;
      if (query.masked.at(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))) <= kPrintLevel)
        continue;
      const double a = SampleCubic(query.grey, p.x, p.y);
      // Grey 0 on either side is left out, like pixels that are not print in either masked
      // picture.
      if (a == 0) continue;
      n += 1;
      sa += a;
      sb += b;
      saa += a * a;
      sbb += double(b) * b;
      sab += a * b;
    }
  }
  return Pearson(n, sa, sb, saa, sbb, sab);
}

bool Covers(PictureView outer, PictureView inner) {
  // The masked pictures are read at grey-picture coordinates, so they must be at least as large.
  return !outer.empty() && outer.width >= inner.width && outer.height >= inner.height;
}

}  // namespace

int RefineSupportPoints(SupportPoints* points, const AlignSide& query, const AlignSide& reference) {
  if (points->Count() < 3) return kTooFewSupportPoints;
  // Exactly 3 points are returned unchanged, since no point may be dropped below 3.
  if (points->Count() == 3) return 0;
  if (query.grey.empty() || reference.grey.empty() || !Covers(query.masked, query.grey) ||
      !Covers(reference.masked, reference.grey))
    return kAlignmentNoMemory;
  Warp all;
  // Fitted from reference to query, the direction WindowCorrelation maps in.
  if (int rc = FitWarp(points->reference, points->query, &all)) return rc;
  // Points are tried in order while more than 3 remain.
  for (int i = 0; i < points->Count() && points->Count() > 3;) {
    const PointD q = points->query[static_cast<size_t>(i)], r = points->reference[static_cast<size_t>(i)];
    points->Remove(i);
    Warp without;
    if (int rc = FitWarp(points->reference, points->query, &without)) return rc;
    const double with_point = WindowCorrelation(all, r, query, reference);
    const double without_point = WindowCorrelation(without, r, query, reference);
    // A removal that strictly improves the correlation stays, and later points are judged against
    // the warp without it.
    if (without_point > with_point) {
      all = std::move(without);
      continue;  // the next point has moved into place i
    }
    // Reinserting at i keeps both vectors in their original order and in step.
    points->query.insert(points->query.begin() + i, q);
    points->reference.insert(points->reference.begin() + i, r);
    ++i;
  }
  return 0;
}

}  // namespace brel
