/*
 * Maps raw match scores onto a 0..100 scale through piecewise-linear curves: each Fill method
 * loads five breakpoints, Map interpolates on the first segment that holds the raw score, and the
 * two static helpers build a fresh curve on every call.
 */
#include "brel/matching/score_curve.h"

#include <cmath>
#include <cstddef>

namespace brel {

void ScoreCurve::FillMinutiaCurve() {
  Clear();
  Append(0, 0);
  Append(18, 10);
  Append(26, 50);
  Append(34, 90);
  Append(100, 100);
}

void ScoreCurve::FillFusionCurve() {
  Clear();
  Append(0, 0);
  Append(14, 10);
  Append(23, 50);
  Append(32, 90);
  Append(100, 100);
}

// A raw of -1 passes through as -1 with success. Example: raw 22 on the minutia curve falls on
// (18,10)-(26,50), slope 5, giving 10 + 4*5 = 30.
int ScoreCurve::Map(int raw, ScoreFields* fields) const {
  fields->raw_score = raw;
  if (raw == -1) {
    fields->score = -1;
    return 0;
  }
  const double r = raw;
  for (std::size_t i = 0; i + 1 < points_.size(); ++i) {
    const double x0 = points_[i].x;
    const double x1 = points_[i + 1].x;
    if (!(x0 <= r && r <= x1)) continue;
    const double dx = x1 - x0;
    if (std::fabs(dx) < 0.01) {
      fields->score = -1;
      return kCurveSegmentTooNarrow;
    }
    const double slope = (points_[i + 1].y - points_[i].y) / dx;
    // Truncation after +0.5 rounds halves up; every value here is >= 0.
    fields->score = static_cast<int>((points_[i].y - slope * x0) + r * slope + 0.5);
    return 0;
  }
  // Raw values below the first or above the last breakpoint end here.
  fields->score = -1;
  return kCurveRawOutside;
}

int ScoreCurve::MapMinutiaScore(int raw, ScoreFields* fields) {
  ScoreCurve curve;
  curve.FillMinutiaCurve();
  return curve.Map(raw, fields);
}

int ScoreCurve::MapFusionScore(int raw, ScoreFields* fields) {
  ScoreCurve curve;
  curve.FillFusionCurve();
  return curve.Map(raw, fields);
}

}  // namespace brel
