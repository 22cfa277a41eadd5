// Piecewise-linear curves that turn a matcher's raw score into the 0..100
// score a verification reports.
#ifndef BREL_MATCHING_SCORE_CURVE_H_
#define BREL_MATCHING_SCORE_CURVE_H_

#include <vector>

namespace brel {

// Codes shared by every matcher.
enum MatchCode : int {
  kMatchNotProvided = 3,
  kMatchNoResult = 7012,
  kMatchCursorAtEnd = 7013,
  kMatchNotMinutiaParams = 7014,
  kMatchNotFusionParams = 7015,
  kMatchNoAlignment = 7018,
  kCurveSegmentTooNarrow = 8201,
  kCurveRawOutside = 8202,
};

// The two score fields of a verify outcome.
struct ScoreFields {
  int score = -1;
  int raw_score = -1;
};

class ScoreCurve {
 public:
  struct CurvePoint {
    float x;
    float y;
  };

  void Clear() { points_.clear(); }
  void Append(float x, float y) { points_.push_back({x, y}); }
  const std::vector<CurvePoint>& points() const { return points_; }

  void FillMinutiaCurve();
  void FillFusionCurve();

  // Maps raw into fields (raw -1 means no score); returns 0 or a curve code.
  int Map(int raw, ScoreFields* fields) const;

  static int MapMinutiaScore(int raw, ScoreFields* fields);
  static int MapFusionScore(int raw, ScoreFields* fields);

 private:
  std::vector<CurvePoint> points_;
};

}  // namespace brel

#endif  // BREL_MATCHING_SCORE_CURVE_H_
