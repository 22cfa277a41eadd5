// The image half of the fusion matcher: lays the query print over the
// reference print through support points and a smooth warp, and measures
// how well the two grey pictures agree where the prints overlap.
#ifndef BREL_MATCHING_CORRELATION_ALIGNER_H_
#define BREL_MATCHING_CORRELATION_ALIGNER_H_

#include <cstddef>
#include <memory>

#include "brel/matching/match_params.h"
#include "brel/matching/minutia_pairing.h"
#include "brel/matching/support_points.h"
#include "brel/matching/warp.h"
#include "brel/records/image_records.h"

namespace brel {

// The area weight: a line from (0, 0) through (bx, by) to (1, 1); m is
// limited to 0 .. 1.
double AreaWeight(double m, double bx, double by);

class CorrelationAligner {
 public:
  enum OverlapState : int { kNotAligned = 0, kAligned = 1, kComposed = 2 };

  // The three qualities of the last run and the weight they were given.
  struct Qualities {
    double row = 0;
    double column = 0;
    double mask = 0;
    double area_weight = 0;
  };

  CorrelationAligner() = default;
  CorrelationAligner(const CorrelationAligner&) = delete;
  CorrelationAligner& operator=(const CorrelationAligner&) = delete;

  // The fusion matcher's values 13 (area breakpoint x), 14 (y) and 15
  // (list-preference exponent). 0, or 7007 for values the weights cannot
  // use (NaN, a breakpoint outside 0 .. 1, an exponent not above 0); the
  // held values stay then.
  int SetParameters(float area_breakpoint_x, float area_breakpoint_y, float list_preference);
  int SetParameters(const FusionMatchParams& params);
  float area_breakpoint_x() const { return area_x_; }
  float area_breakpoint_y() const { return area_y_; }
  float list_preference() const { return list_preference_; }

  // Aligns the query pictures with the reference pictures and answers the
  // quality (nominally 0..1), or -1.0 with *code saying why: 7805 too few
  // support points, 7806 a wild warp, 7803/7804 the numerics, 7808 a
  // missing input or no memory. Masked pictures hold grey values, masks
  // are non-zero inside the print.
  double Align(const MinutiaPairList& support_pairs, const MinutiaPairList& matcher_pairs, const PixelImage* query_grey,
               const PixelImage* query_masked, const PixelImage* query_mask, const PixelImage* reference_grey,
               const PixelImage* reference_masked, const PixelImage* reference_mask, int* code);
  // The same on plain picture views.
  double Align(const MinutiaPairList& support_pairs, const MinutiaPairList& matcher_pairs, const AlignSide& query,
               const AlignSide& reference, int* code);

  // 7807 and zeros before a successful run; else the stored values and 0.
  int GetOverlap(int* area, int* query_percent, int* reference_percent) const;

  // A new picture of the aligned pair for display (the caller owns it);
  // null with 7807 without a completed run, null with 7808 when it cannot
  // be made.
  std::unique_ptr<GrayImage> BuildCombinedImage(int* code);

  int overlap_state() const { return overlap_state_; }
  int stretching_state() const { return stretching_state_; }
  int support_point_count() const { return support_.Count(); }
  const SupportPoints& support_points() const { return support_; }
  const Qualities& qualities() const { return qualities_; }
  // The common grid's pictures of the last run (empty before one).
  const GridPictures& query_grid() const { return query_grid_; }
  const GridPictures& reference_grid() const { return reference_grid_; }

 private:
  void ReleaseAll();
  // Warps the query pictures through the points onto the common grid and
  // measures the overlap and the qualities there.
  int Lay(const SupportPoints& points, const AlignSide& query, const AlignSide& reference, double* quality);
  void ComputeOverlap(const AlignSide& query);
  // Both masks set and both masked pictures print at grid pixel i.
  bool Valid(std::size_t i) const;
  double LineQuality(bool by_columns) const;
  double MaskQuality() const;

  GridPictures query_grid_;
  GridPictures reference_grid_;
  // The other laying's grids while two are compared.
  GridPictures spare_query_grid_;
  GridPictures spare_reference_grid_;
  SupportPoints support_;
  int overlap_state_ = kNotAligned;
  int stretching_state_ = kStretchingNotLimited;
  int overlap_area_ = 0;
  int query_overlap_ = 0;
  int reference_overlap_ = 0;
  Qualities qualities_;
  float area_x_ = 0.2f;
  float area_y_ = 0.9f;
  float list_preference_ = 1.7f;
};

}  // namespace brel

#endif  // BREL_MATCHING_CORRELATION_ALIGNER_H_
