// Support points of the correlation aligner: minutia pairs turned into
// sub-pixel point pairs by local grey-value correlation, the choice between
// the two candidate lists, and the stages that make a set of points safe
// for a smooth warp (synthesized corners, a limit on stretching, a
// leave-one-out refinement).
#ifndef BREL_MATCHING_SUPPORT_POINTS_H_
#define BREL_MATCHING_SUPPORT_POINTS_H_

#include <vector>

#include "brel/matching/minutia_pairing.h"
#include "brel/matching/warp.h"
#include "brel/records/minutia_list.h"

namespace brel {

// Query positions and their reference partners, kept in step.
struct SupportPoints {
  std::vector<PointD> query;
  std::vector<PointD> reference;

  int Count() const { return static_cast<int>(query.size()); }
  void Clear();
  void Append(PointD q, PointD r);
  void Remove(int index);
};

// The best local correlation of one minutia pair.
struct CorrelationPeak {
  int x = 0;  // best reference position
  int y = 0;
  double rotation = 0;       // degrees the query patch was turned by
  double correlation = 0;    // at (x, y)
  double around[3][3] = {};  // [dy + 1][dx + 1], the neighbourhood of (x, y)
  PointD refined;            // sub-pixel position on the reference picture
};

// Searches the reference picture around r for the place that correlates
// best with a disc patch of the query picture around q, over the trial
// rotations, then places the peak between pixels. Flat or clipped-away
// windows correlate 0. 0, or a code of the numerics.
int BestCorrelation(const MinutiaRecord& q, const MinutiaRecord& r, PictureView query, PictureView reference,
                    CorrelationPeak* out);

// The radius of the disc patch's row i (i = -9 .. 9).
int DiscHalfWidth(int row);

// What the support-point search saw, for the trace and the tests.
struct SupportSearchInfo {
  int count_support = 0;  // points of the support-pair list after filtering
  int count_matcher = 0;  // points of the point-matcher list after filtering
  double average_support = 0;
  double average_matcher = 0;
  bool matcher_preferred = false;
};

// One candidate list: its points and their correlations, in step.
struct CorrelatedPoints {
  SupportPoints points;
  std::vector<double> correlation;
  double average = 0;
};

// Drops the weak points of a list (see the aligner's rules) and recomputes
// the average over what remains. 0, or 7808.
int FilterSupportList(CorrelatedPoints* list);

// true when the point-matcher list (b) wins over the support-pair list (a).
bool PreferSecondList(int count_a, double average_a, int count_b, double average_b, double exponent);

// Turns both pair lists into correlated point lists, filters them and
// returns the preferred one. 0; 7805 when neither list has 3 pairs (or
// none keeps 3 points); 7808; a code of the numerics.
int FindSupportPoints(const MinutiaPairList& support_pairs, const MinutiaPairList& matcher_pairs,
                      PictureView query_grey, PictureView reference_grey, double list_preference, SupportPoints* out,
                      SupportSearchInfo* info = nullptr);

// The least-squares similarity x' = a x + b y + c, y' = a y - b x + d of
// the points onto their partners, as {a, b, c, d}. 0, 7805 with fewer than
// 2 points, or a code of the numerics.
int FitSimilarity(const SupportPoints& points, double s[4]);

// Three picture corners and their images under the similarity of the
// points: support points whose warp is that similarity alone.
int SimilaritySupport(const SupportPoints& points, int width, int height, SupportPoints* out);

// Stretching states of LimitStretching.
enum StretchingState : int {
  kStretchingNotLimited = 0,
  kStretchingNoSet = 1,     // no acceptable set was found
  kStretchingFallback = 2,  // a set stretching at most 1.4 was taken
  kStretchingAccepted = 3,  // the warp stretches at most 1.12
};

constexpr double kStretchingAccept = 1.12;
constexpr double kStretchingFallbackLimit = 1.4;

// Adds the picture corners of empty quadrants (mapped by the best
// similarity transform) when the warp stretches more than 1.12 and the
// corners make it stretch less. 0; 7805 with fewer than 3 points; codes of
// the numerics.
int AddSynthesizedCorners(SupportPoints* points, int width, int height);

// Removes the points whose neighbourhood the warp stretches most until the
// warp stretches at most 1.12 (see StretchingState). flag 1: a failure
// restores the points it was given and answers 0; flag 0: 7805.
int LimitStretching(SupportPoints* points, int width, int height, int flag, int* state);

// Leaves each point out in turn and drops it when the pictures correlate
// better without it; stops at 3 points. 0; 7805 with fewer than 3 points.
int RefineSupportPoints(SupportPoints* points, const AlignSide& query, const AlignSide& reference);

}  // namespace brel

#endif  // BREL_MATCHING_SUPPORT_POINTS_H_
