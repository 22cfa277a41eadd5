/*
 * Lays a query print over a reference print and scores how well they agree. Align finds support
 * points from two minutia-pair lists and passes them through the corner, stretching and refinement
 * stages. Lay warps the query pictures and shifts the reference ones onto one shared grid, then
 * scores grey-value correlation along rows, along columns and in blocks, scaled by the overlap. A
 * similarity of the same points is laid too, and the better laying is kept. GetOverlap and
 * BuildCombinedImage read the held grids, so Align runs first; BuildCombinedImage blends once,
 * moving the state from kAligned to kComposed.
 */
#include "brel/matching/correlation_aligner.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "brel/matching/alignment_numerics.h"

namespace brel {

namespace {
constexpr int kBadSettings = 7007;
}  // namespace

// Piecewise linear in the overlap fraction m: from (0, 0) to the breakpoint (bx, by), then on to
// (1, 1). With bx = 0.5 and by = 0.2, m = 0.25 gives 0.1 and m = 0.75 gives (-0.25)(0.8)/0.5 + 1 =
// 0.6.
double AreaWeight(double m, double bx, double by) {
  if (!(m > 0)) return 0;  // also NaN
  m = std::min(m, 1.0);
  if (m <= bx) return bx > 0 ? m * by / bx : 0;
  if (bx >= 1) return 1;
  return (m - 1) * (1 - by) / (1 - bx) + 1;
}

int CorrelationAligner::SetParameters(float area_breakpoint_x, float area_breakpoint_y, float list_preference) {
  // NaN fails every comparison and is refused; after a refusal the earlier settings stay.
  const auto unit = [](float v) { return v >= 0 && v <= 1; };
  if (!unit(area_breakpoint_x) || !unit(area_breakpoint_y) || !(list_preference > 0) || !std::isfinite(list_preference))
    return kBadSettings;
  area_x_ = area_breakpoint_x;
  area_y_ = area_breakpoint_y;
  list_preference_ = list_preference;
  return 0;
}

int CorrelationAligner::SetParameters(const FusionMatchParams& params) {
  return SetParameters(params.AreaWeightX, params.AreaWeightY, params.ListPreference);
}

void CorrelationAligner::ReleaseAll() {
  // The grid pictures keep their memory: the next run needs about as much.
  query_grid_.Clear();
  reference_grid_.Clear();
  spare_query_grid_.Clear();
  spare_reference_grid_.Clear();
  support_.Clear();
  overlap_state_ = kNotAligned;
  overlap_area_ = query_overlap_ = reference_overlap_ = 0;
  qualities_ = Qualities();
}

double CorrelationAligner::Align(const MinutiaPairList& support_pairs, const MinutiaPairList& matcher_pairs,
                                 const PixelImage* query_grey, const PixelImage* query_masked,
                                 const PixelImage* query_mask, const PixelImage* reference_grey,
                                 const PixelImage* reference_masked, const PixelImage* reference_mask, int* code) {
  // A missing image becomes an empty view, which Usable rejects, so the call fails with
  // kAlignmentNoMemory.
  const auto view = [](const PixelImage* image) {
    return image ? PictureView{image->pixels(), image->width(), image->height()} : PictureView{};
  };
  return Align(support_pairs, matcher_pairs, {view(query_grey), view(query_masked), view(query_mask)},
               {view(reference_grey), view(reference_masked), view(reference_mask)}, code);
}

namespace {

constexpr int kPrintLevel = 40;  // masked-picture values above it are print

// Failures of the warp stages that belong to the prints, not the program.
bool PrintCannotBeWarped(int code) {
  // These codes send Align to the similarity laying instead of failing at once.
  return code == kTooFewSupportPoints || code == kSvdNoConvergence || code == kMinimizerIterations ||
         code == kWarpOutOfRange;
}

bool SameSize(PictureView a, PictureView b) { return a.width == b.width && a.height == b.height; }

bool Usable(const AlignSide& side) {
  // The three pictures of one side must match in size; the two sides may differ.
  return !side.grey.empty() && !side.masked.empty() && !side.mask.empty() && SameSize(side.grey, side.masked) &&
         SameSize(side.grey, side.mask);
}

int RoundPercent(int64_t part, int64_t whole) {
  // Rounds to the nearest whole percent, halves away from zero: 150 of 400 gives 38; an empty
  // whole gives 0.
  return whole > 0 ? static_cast<int>(std::lround(100.0 * double(part) / double(whole))) : 0;
}

double Pearson(double n, double sa, double sb, double saa, double sbb, double sab) {
  if (n < 2) return 0;
  // va and vb are n times the variances; a flat sample yields 0 rather than a division by nearly
  // zero.
  const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  if (!(va > 1e-9) || !(vb > 1e-9)) return 0;
  const double r = (sab - sa * sb / n) / std::sqrt(va * vb);
  return std::isfinite(r) ? r : 0;
}

}  // namespace

double CorrelationAligner::Align(const MinutiaPairList& support_pairs, const MinutiaPairList& matcher_pairs,
                                 const AlignSide& query, const AlignSide& reference, int* code) {
  // Clearing first means a failed run leaves no earlier alignment behind for GetOverlap or
  // BuildCombinedImage.
  ReleaseAll();
  stretching_state_ = kStretchingNotLimited;
  const auto fail = [&](int rc) {
    ReleaseAll();
    *code = rc;
    return -1.0;
  };
  // Fails only when both lists hold fewer than three pairs.
  if (support_pairs.Count() < 3 && matcher_pairs.Count() < 3) return fail(kTooFewSupportPoints);
  if (!Usable(query) || !Usable(reference)) return fail(kAlignmentNoMemory);
  double quality = -1.0;
  try {
    if (int rc =
            FindSupportPoints(support_pairs, matcher_pairs, query.grey, reference.grey, list_preference_, &support_))
      return fail(rc);
    // The chosen points before the warp stages thin them out.
    const SupportPoints found = support_;
    // The corner, stretching and similarity stages all work in the size of the query's grey
    // picture.
    const int w = query.grey.width, h = query.grey.height;
    // Corners and stretching are applied both before and after refinement, with LimitStretching's
    // flag 1 the first time and 0 the second.
    int rc = AddSynthesizedCorners(&support_, w, h);
    if (!rc) rc = LimitStretching(&support_, w, h, 1, &stretching_state_);
    if (!rc) rc = RefineSupportPoints(&support_, query, reference);
    if (!rc) rc = AddSynthesizedCorners(&support_, w, h);
    if (!rc) rc = LimitStretching(&support_, w, h, 0, &stretching_state_);
    if (!rc) rc = Lay(support_, query, reference, &quality);
    // The smooth warp can fail or go astray where the points are few,
    // bunched or nearly on one line (a small or noisy print); the best
    // similarity of the same points then still lays the prints over each
    // other. Of the two layings the one the pictures agree with more wins.
    if (rc == 0 || PrintCannotBeWarped(rc)) {
      // The warp's laying is kept aside while the similarity's is made (the
      // spare grids keep their memory from run to run).
      std::swap(query_grid_, spare_query_grid_);
      std::swap(reference_grid_, spare_reference_grid_);
      // The warp's scores and overlap are copied so that they can be restored if its laying wins.
      const Qualities warped = qualities_;
      const int area = overlap_area_, query_percent = query_overlap_, reference_percent = reference_overlap_;
      SupportPoints similar;
      double second = -1.0;
      // The similarity wins when the warp failed with a print-caused code or when it scores
      // strictly higher; a tie keeps the warp.
      if (SimilaritySupport(found, w, h, &similar) == 0 && Lay(similar, query, reference, &second) == 0 &&
          (rc != 0 || second > quality)) {
        support_ = std::move(similar);
        quality = second;
        rc = 0;
      } else if (rc == 0) {
        // The warp won: swapping back puts its grids in place and moves the similarity's grids
        // into the spares.
        std::swap(query_grid_, spare_query_grid_);
        std::swap(reference_grid_, spare_reference_grid_);
        qualities_ = warped;
        overlap_area_ = area;
        query_overlap_ = query_percent;
        reference_overlap_ = reference_percent;
      }
    }
    // A warp failure with any other code, or a warp and a fallback that both failed, ends the run.
    if (rc) return fail(rc);
  } catch (const std::bad_alloc&) {
    // Running out of memory in any stage clears everything and reports kAlignmentNoMemory.
    return fail(kAlignmentNoMemory);
  }
  overlap_state_ = kAligned;
  *code = 0;
  return quality;
}

int CorrelationAligner::Lay(const SupportPoints& points, const AlignSide& query, const AlignSide& reference,
                            double* quality) {
  // The query grid is sized from the reference picture; the reference is then shifted into that
  // grid's size and offset, so index i names the same place in both grids.
  if (int rc = WarpQueryPictures(points.query, points.reference, query, reference.grey.width, reference.grey.height,
                                 &query_grid_))
    return rc;
  if (int rc = ShiftReferencePictures(reference, query_grid_.grey.width, query_grid_.grey.height, query_grid_.offset_x,
                                      query_grid_.offset_y, &reference_grid_))
    return rc;
  ComputeOverlap(query);
  qualities_.row = LineQuality(false);
  qualities_.column = LineQuality(true);
  qualities_.mask = MaskQuality();
  // The lower of the two overlap percentages drives the weight. With mask 0.6, row 0.5, column 0.7
  // and an area weight of 0.6, the quality is 0.6 * 0.6 = 0.36.
  const double m = std::min(query_overlap_, reference_overlap_) * 0.01;
  qualities_.area_weight = AreaWeight(m, area_x_, area_y_);
  *quality = qualities_.area_weight * (qualities_.mask + qualities_.row + qualities_.column) / 3;
  return 0;
}

int CorrelationAligner::GetOverlap(int* area, int* query_percent, int* reference_percent) const {
  // Also answers after BuildCombinedImage, since the overlap numbers outlive the composition.
  if (overlap_state_ == kNotAligned) {
    *area = *query_percent = *reference_percent = 0;
    return kNoAlignmentHeld;
  }
  *area = overlap_area_;
  *query_percent = query_overlap_;
  *reference_percent = reference_overlap_;
  return 0;
}

namespace {

// The 7 x 7 box mean of a picture, the window sum over 49 also where the
// window is clipped (so the print's edge fades).
std::vector<uint8_t> BoxMean(const Plane& p) {
  // Running sums, first along rows into across, then down columns; each step adds the entry
  // entering the window [x - 3, x + 3] and removes the one leaving. At a corner only 16 of the 49
  // pixels lie inside, so an all-255 picture gives 4080 / 49 = 83 there.
  const int w = p.width, h = p.height;
  std::vector<int> across(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    int sum = 0;
    for (int x = -3; x < w + 3; ++x) {
      if (x + 3 < w) sum += p.at(x + 3, y);
      if (x - 4 >= 0) sum -= p.at(x - 4, y);
      if (x >= 0 && x < w) across[static_cast<size_t>(y) * w + x] = sum;
    }
  }
  std::vector<uint8_t> out(static_cast<size_t>(w) * h, 0);
  for (int x = 0; x < w; ++x) {
    int sum = 0;
    for (int y = -3; y < h + 3; ++y) {
      if (y + 3 < h) sum += across[static_cast<size_t>(y + 3) * w + x];
      if (y - 4 >= 0) sum -= across[static_cast<size_t>(y - 4) * w + x];
      if (y >= 0 && y < h) out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(sum / 49);
    }
  }
  return out;
}

// A soft edge weight: how much of the 9 x 9 neighbourhood lies inside the
// print, through a logistic ramp built from e^(-(i - 40.5) / 9).
std::vector<uint16_t> EdgeWeight(const Plane& mask) {
  // Built once; the index is the count (0 to 81) of mask pixels in the 9 x 9 window, and the
  // values are truncated to integers.
  static const std::array<uint8_t, 82> falloff = [] {
    std::array<uint8_t, 82> t{};
    for (int i = 0; i < 82; ++i) t[static_cast<size_t>(i)] = static_cast<uint8_t>(std::exp(-(i - 40.5) / 9));
    return t;
  }();
  const int w = mask.width, h = mask.height;
  std::vector<int> across(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    int sum = 0;
    for (int x = -4; x < w + 4; ++x) {
      if (x + 4 < w) sum += mask.at(x + 4, y) != 0;
      if (x - 5 >= 0) sum -= mask.at(x - 5, y) != 0;
      if (x >= 0 && x < w) across[static_cast<size_t>(y) * w + x] = sum;
    }
  }
  std::vector<uint16_t> out(static_cast<size_t>(w) * h, 0);
  for (int x = 0; x < w; ++x) {
    int sum = 0;
    for (int y = -4; y < h + 4; ++y) {
      if (y + 4 < h) sum += across[static_cast<size_t>(y + 4) * w + x];
      if (y - 5 >= 0) sum -= across[static_cast<size_t>(y - 5) * w + x];
      // A window fully inside gives falloff 0 and weight 256, 40 pixels give 1 and 128, and none
      // gives 90 and 2.
      if (y >= 0 && y < h)
        out[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(256 / (1 + falloff[static_cast<size_t>(sum)]));
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<GrayImage> CorrelationAligner::BuildCombinedImage(int* code) {
  if (overlap_state_ == kNotAligned) {
    *code = kNoAlignmentHeld;
    return nullptr;
  }
  try {
    // Blending happens only on the first call; it overwrites the reference grey grid in place and
    // releases the pictures no longer needed, so later calls only copy the result.
    if (overlap_state_ == kAligned) {
      Plane& out = reference_grid_.grey;
      const Plane& qg = query_grid_.grey;
      const std::vector<uint8_t> q_box = BoxMean(query_grid_.masked), r_box = BoxMean(reference_grid_.masked);
      const std::vector<uint16_t> q_edge = EdgeWeight(query_grid_.mask), r_edge = EdgeWeight(reference_grid_.mask);
      for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
          const size_t i = static_cast<size_t>(y) * out.width + x;
          const int a = qg.pixels[i], b = out.pixels[i];
          // A pixel outside the query laying keeps the reference value; one outside the reference
          // takes the query value.
          if (a == 0) continue;
          if (b == 0) {
            out.pixels[i] = static_cast<uint8_t>(a);
            continue;
          }
          // Weak (pale or empty) print counts little.
          const double wa = (query_grid_.masked.pixels[i] <= kPrintLevel ? 1.0 : 1.0 + q_box[i]) * (1 + q_edge[i]);
          const double wb = (reference_grid_.masked.pixels[i] <= kPrintLevel ? 1.0 : 1.0 + r_box[i]) * (1 + r_edge[i]);
          // Each side counts 1 on pale print or 1 plus its local mean, times 1 plus its edge
          // weight. Deep in the query print wa = 101 * 257, against wb = 1 * 3 at the reference's
          // edge, so the blend keeps nearly the query value.
          out.pixels[i] = static_cast<uint8_t>(std::lround((wa * a + wb * b) / (wa + wb)));
        }
      query_grid_.grey.Release();
      query_grid_.masked.Release();
      query_grid_.mask.Release();
      reference_grid_.masked.Release();
      overlap_state_ = kComposed;
    }
    const Plane& picture = reference_grid_.grey;
    auto image = std::make_unique<GrayImage>(picture.width, picture.height, 8, 0);
    if (!picture.pixels.empty()) std::copy(picture.pixels.begin(), picture.pixels.end(), image->pixels());
    *code = 0;
    return image;
  } catch (...) {
    *code = kAlignmentNoMemory;
    // Any exception, not only bad_alloc, is reported as kAlignmentNoMemory.
    return nullptr;
  }
}

void CorrelationAligner::ComputeOverlap(const AlignSide& query) {
  // Query print is counted in the unwarped query pictures, so print carried outside the grid
  // lowers the query percentage; the reference count and the shared area come from the grids.
  int64_t query_count = 0;
  for (int y = 0; y < query.grey.height; ++y) {
    const uint8_t* m = query.mask.row(y);
    const uint8_t* g = query.masked.row(y);
    for (int x = 0; x < query.grey.width; ++x) query_count += m[x] != 0 && g[x] > kPrintLevel;
  }
  int64_t reference_count = 0, area = 0;
  const size_t n = reference_grid_.grey.pixels.size();
  for (size_t i = 0; i < n; ++i) {
    if (reference_grid_.mask.pixels[i] == 0 || reference_grid_.masked.pixels[i] <= kPrintLevel) continue;
    ++reference_count;
    area += query_grid_.mask.pixels[i] != 0 && query_grid_.masked.pixels[i] > kPrintLevel;
  }
  overlap_area_ = static_cast<int>(area);
  query_overlap_ = RoundPercent(area, query_count);
  reference_overlap_ = RoundPercent(area, reference_count);
}

bool CorrelationAligner::Valid(size_t i) const {
  return query_grid_.mask.pixels[i] != 0 && reference_grid_.mask.pixels[i] != 0 &&
         query_grid_.masked.pixels[i] > kPrintLevel && reference_grid_.masked.pixels[i] > kPrintLevel;
}

// Correlates the two grey grids line by line (rows, or columns when by_columns) over the pixels
// Valid in both, and averages the coefficients weighted by each line's pixel count.
double CorrelationAligner::LineQuality(bool by_columns) const {
  const int w = query_grid_.grey.width, h = query_grid_.grey.height;
  const int lines = by_columns ? w : h, length = by_columns ? h : w;
  double weighted = 0;
  int64_t total = 0;
  for (int l = 0; l < lines; ++l) {
    int64_t n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int k = 0; k < length; ++k) {
      const size_t i = by_columns ? static_cast<size_t>(k) * w + l : static_cast<size_t>(l) * w + k;
      if (!Valid(i)) continue;
      const int a = query_grid_.grey.pixels[i], b = reference_grid_.grey.pixels[i];
      ++n;
      sa += a;
      sb += b;
      // a * a is at most 65025 and fits an int; the running sums are 64-bit.
      saa += a * a;
      sbb += b * b;
      sab += a * b;
    }
    if (n == 0) continue;
    const double dn = double(n);
    const double s_ab = sab - sa * double(sb) / dn, s_aa = saa - sa * double(sa) / dn,
                 s_bb = sbb - sb * double(sb) / dn;
    // The product of the spreads is held at least 1, so a flat line gives a coefficient near 0
    // instead of a division by zero, yet still weighs its pixels in.
    const double c = s_ab / std::sqrt(std::max(s_aa * s_bb, 1.0));
    weighted += (std::isfinite(c) ? c : 0) * dn;
    total += n;
  }
  return total > 0 ? weighted / double(total) : 0;
}

double CorrelationAligner::MaskQuality() const {
  const int w = query_grid_.grey.width, h = query_grid_.grey.height;
  // Bounding box of the pixels where both masked grids are nonzero; an empty box gives quality 0.
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      if (query_grid_.masked.pixels[i] == 0 || reference_grid_.masked.pixels[i] == 0) continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  if (x1 < 0) return 0;
  double weighted = 0, total = 0;
  // Blocks start every 8 pixels, and each window runs from 4 before to 11 after its start.
  // Neighbouring 16-pixel windows therefore overlap by half, clipped to the picture.
  for (int by = y0; by <= y1; by += 8)
    for (int bx = x0; bx <= x1; bx += 8) {
      double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, valid = 0;
      for (int y = std::max(by - 4, 0); y < std::min(by + 12, h); ++y)
        for (int x = std::max(bx - 4, 0); x < std::min(bx + 12, w); ++x) {
          const size_t i = static_cast<size_t>(y) * w + x;
          valid += Valid(i);
          const int a = query_grid_.grey.pixels[i], b = reference_grid_.grey.pixels[i];
          // The correlation uses every pixel where both greys are nonzero, while the block's
          // weight counts only the Valid ones; a block with no Valid pixel is skipped.
          if (a == 0 || b == 0) continue;
          n += 1;
          sa += a;
          sb += b;
          saa += a * a;
          sbb += b * b;
          sab += a * b;
        }
      if (valid == 0) continue;
      // Each block's Pearson coefficient enters the mean weighted by its Valid pixel count.
      weighted += Pearson(n, sa, sb, saa, sbb, sab) * valid;
      total += valid;
    }
  return total > 0 ? weighted / total : 0;
}

}  // namespace brel
