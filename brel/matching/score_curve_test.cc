/*
 * Checks the minutia and fusion curves against fixed raw-to-score pairs, the refusal of a
 * too-narrow segment and of an empty curve, and that each Fill call replaces whatever points the
 * curve held.
 */
#include "brel/matching/score_curve.h"

#include <gtest/gtest.h>

namespace brel {
namespace {

// One expectation: which curve maps raw, and the code and score the mapping must produce.
struct CurveCase {
  bool fusion;
  int raw;
  int code;
  int score;
};

TEST(BrelScoreCurveTest, MapsRawScores) {
  const CurveCase cases[] = {
      {false, 0, 0, 0},       {false, 100, 0, 100},   {false, 26, 0, 50},
      {false, 30, 0, 70},     {true, 23, 0, 50},      {false, 18, 0, 10},
      {false, 19, 0, 15},     {true, 100, 0, 100},    {false, 101, kCurveRawOutside, -1},
      {false, -5, kCurveRawOutside, -1},              {false, -1, 0, -1},
      {true, 7, 0, 5},
  };
  for (const CurveCase& c : cases) {
    // Both fields start at 42, so the checks show that every mapping overwrites both, refused ones
    // included.
    ScoreFields f{42, 42};
    const int code = c.fusion ? ScoreCurve::MapFusionScore(c.raw, &f)
                              : ScoreCurve::MapMinutiaScore(c.raw, &f);
    EXPECT_EQ(code, c.code) << c.fusion << " raw " << c.raw;
    EXPECT_EQ(f.score, c.score) << c.fusion << " raw " << c.raw;
    // raw_score is expected to echo the input in every case, even when the code is
    // kCurveRawOutside.
    EXPECT_EQ(f.raw_score, c.raw);
  }
}

TEST(BrelScoreCurveTest, NarrowSegmentIsRefused) {
  ScoreCurve curve;
  curve.Append(0, 0);
  curve.Append(10, 50);
  curve.Append(10.005f, 60);
  curve.Append(100, 100);
  ScoreFields f;
  // 10 lies on the shared point and takes the earlier, wide segment.
  EXPECT_EQ(curve.Map(10, &f), 0);
  EXPECT_EQ(f.score, 50);
  ScoreCurve flat;
  flat.Append(5, 0);
  flat.Append(5.001f, 10);
  // The segment 5 .. 5.001 is expected to be refused outright, with the score set back to -1.
  EXPECT_EQ(flat.Map(5, &f), kCurveSegmentTooNarrow);
  EXPECT_EQ(f.score, -1);
  ScoreCurve empty;
  EXPECT_EQ(empty.Map(0, &f), kCurveRawOutside);
}

TEST(BrelScoreCurveTest, CurvesAreRefilled) {
  ScoreCurve curve;
  curve.Append(1, 1);
  curve.FillMinutiaCurve();
  // The single appended point is gone: the fill leaves exactly the five points of the minutia
  // curve.
  ASSERT_EQ(curve.points().size(), 5u);
  EXPECT_EQ(curve.points()[1].x, 18.0f);
  curve.FillFusionCurve();
  ASSERT_EQ(curve.points().size(), 5u);
  EXPECT_EQ(curve.points()[1].x, 14.0f);
}

}  // namespace
}  // namespace brel
