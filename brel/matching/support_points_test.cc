#include "brel/matching/support_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "brel/matching/alignment_test_support.h"

namespace brel {
namespace {

using testing::Distortion;
using testing::Finger;
using testing::Render;
using testing::SyntheticPrint;

constexpr int kW = 240, kH = 300;

SyntheticPrint Plain(const Finger& f) {
  return Render(
      f, kW, kH,
      [](double x, double y) {
        return PointD{x, y};
      },
      120, 150, 110, 140);
}

SyntheticPrint Seen(const Finger& f, const Distortion& d) {
  return Render(
      f, kW, kH, [&](double x, double y) { return d.Backward(x, y); }, 120, 150, 110, 140);
}

Distortion Turn(double degrees, double sx, double sy, double bend = 0) {
  Distortion d;
  d.degrees = degrees;
  d.sx = sx;
  d.sy = sy;
  d.bend = bend;
  d.cx = kW / 2.0;
  d.cy = kH / 2.0;
  return d;
}

TEST(BrelSupportPointsTest, DiscPatchIsADiscOfRadiusNineAndAHalf) {
  int cells = 0;
  for (int i = -9; i <= 9; ++i) cells += 2 * DiscHalfWidth(i) + 1;
  EXPECT_EQ(DiscHalfWidth(0), 9);
  EXPECT_EQ(DiscHalfWidth(9), 3);
  EXPECT_EQ(DiscHalfWidth(-6), 7);
  EXPECT_EQ(cells, 293);
}

// Same types search 3 rotations (10 degrees apart) within 3 px, different
// types 5 rotations within 8 px: a partner that lies further, or is turned
// further, than its search reaches is not found.
TEST(BrelSupportPointsTest, SearchReachDependsOnTheTypes) {
  struct Case {
    double degrees;    // how far the query is turned beyond its minutia angles
    int off_x, off_y;  // where the true partner lies from the reference minutia
    bool same_type;
    bool found;
  };
  const Case cases[] = {
      {0, 0, 0, true, true},     {10, 2, -3, true, true},  {-10, -3, 3, true, true},
      {20, 0, 0, true, false},   {0, 6, 0, true, false},   {20, 7, -8, false, true},
      {-20, -8, 6, false, true}, {0, 0, 11, false, false}, {30, 0, 0, false, false},
  };
  const Finger finger(11);
  const SyntheticPrint reference = Plain(finger);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.degrees << " " << c.off_x << "," << c.off_y << " " << c.same_type);
    const Distortion d = Turn(c.degrees, 4, -6);
    const SyntheticPrint query = Seen(finger, d);
    const PointD truth{110, 140};
    const PointD at = d.Forward(truth.x, truth.y);
    MinutiaRecord q, r;
    // The minutia angles say "not turned": the search must supply the turn.
    q.Set(static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)), 40, 3, 80, 1);
    r.Set(static_cast<int>(truth.x) - c.off_x, static_cast<int>(truth.y) - c.off_y, 40, 3, 80, c.same_type ? 1 : 2);
    CorrelationPeak peak;
    ASSERT_EQ(BestCorrelation(q, r, query.side().grey, reference.side().grey, &peak), 0);
    // The partner of the rounded query minutia.
    const PointD partner = d.Backward(q.XPos, q.YPos);
    const double miss = std::hypot(peak.refined.x - partner.x, peak.refined.y - partner.y);
    if (c.found) {
      EXPECT_NEAR(peak.rotation, c.degrees, 0.01);
      EXPECT_LT(miss, 1.5);
      EXPECT_GT(peak.correlation, 0.85);
    } else {
      EXPECT_TRUE(miss > 1.5 || peak.correlation < 0.85) << miss << " " << peak.correlation << " " << peak.rotation;
    }
    EXPECT_LE(std::abs(peak.x - r.XPos), c.same_type ? 3 : 8);
    EXPECT_LE(std::abs(peak.y - r.YPos), c.same_type ? 3 : 8);
  }
}

TEST(BrelSupportPointsTest, FlatWindowsCorrelateZero) {
  std::vector<uint8_t> flat(64 * 64, 90);
  const Finger finger(3);
  const SyntheticPrint textured = Plain(finger);
  MinutiaRecord q, r;
  q.Set(30, 30, 0, 3, 80, 1);
  r.Set(30, 30, 0, 3, 80, 1);
  CorrelationPeak peak;
  ASSERT_EQ(BestCorrelation(q, r, {flat.data(), 64, 64}, textured.side().grey, &peak), 0);
  EXPECT_EQ(peak.correlation, 0.0);
  ASSERT_EQ(BestCorrelation(q, r, textured.side().grey, {flat.data(), 64, 64}, &peak), 0);
  EXPECT_EQ(peak.correlation, 0.0);
  // Nothing stands out: the first place of the window, row by row.
  EXPECT_EQ(peak.refined.x, 27.0);
  EXPECT_EQ(peak.refined.y, 27.0);
}

TEST(BrelSupportPointsTest, FilterDropsWeakPointsAgainstTheAverage) {
  struct Case {
    std::vector<double> correlations;
    std::vector<double> kept;
  };
  const Case cases[] = {
      // Average 0.7: below 0.49 goes, 0.5 and up stay.
      {{0.9, 0.3, 0.8, 0.9, 0.48, 0.9, 0.9, 0.5}, {0.9, 0.8, 0.9, 0.9, 0.9, 0.5}},
      // With fewer than 6 points left, a point of 0.2 or more stays even
      // below 0.7 times the average.
      {{0.9, 0.9, 0.9, 0.25, 0.9}, {0.9, 0.9, 0.9, 0.25, 0.9}},
      {{0.9, 0.9, 0.9, 0.1, 0.9}, {0.9, 0.9, 0.9, 0.9}},
      // Six or more left: the 0.2 floor does not hold a weak point.
      {{0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.25}, {0.9, 0.9, 0.9, 0.9, 0.9, 0.9}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    CorrelatedPoints list;
    double sum = 0;
    for (size_t i = 0; i < c.correlations.size(); ++i) {
      list.points.Append({double(i), 0}, {double(i), 1});
      list.correlation.push_back(c.correlations[i]);
      sum += c.correlations[i];
    }
    list.average = sum / std::max<size_t>(c.correlations.size(), 1);
    ASSERT_EQ(FilterSupportList(&list), 0);
    EXPECT_EQ(list.correlation, c.kept);
    EXPECT_EQ(list.points.Count(), static_cast<int>(c.kept.size()));
    double kept_sum = 0;
    for (double k : c.kept) kept_sum += k;
    EXPECT_NEAR(list.average, kept_sum / std::max<size_t>(c.kept.size(), 1), 1e-12);
  }
}

TEST(BrelSupportPointsTest, PreferenceBetweenTheTwoLists) {
  struct Case {
    int count_a;
    double average_a;
    int count_b;
    double average_b;
    bool second;
  };
  // p = 1.7: 10 against 6 points gives f = 1 + (4 / 10.2)^1.7 = 1.204.
  const Case cases[] = {
      {2, 0.9, 3, 0.1, true},   {5, 0.1, 2, 0.9, false},  {10, 0.5, 6, 0.6, false},
      {10, 0.5, 6, 0.61, true}, {6, 0.6, 10, 0.5, true}, {6, 0.61, 10, 0.5, false},
      {6, 0.62, 10, 0.5, false}, {8, 0.7, 8, 0.71, true},  {8, 0.7, 8, 0.7, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PreferSecondList(c.count_a, c.average_a, c.count_b, c.average_b, 1.7), c.second)
        << c.count_a << " " << c.average_a << " / " << c.count_b << " " << c.average_b;
}

TEST(BrelSupportPointsTest, FindsSubPixelPartnersAndIgnoresAShortList) {
  const Finger finger(21);
  const SyntheticPrint reference = Plain(finger);
  const Distortion d = Turn(7, 5.3, -3.6);
  const SyntheticPrint query = Seen(finger, d);
  const std::vector<PointD> at = testing::Anchors(5, 50, 50, 190, 250, 8);
  MinutiaPairList support, matcher;
  testing::AddPairs(d, at, 1, 1, &support);
  testing::AddPairs(d, {{60, 70}, {170, 220}}, 1, 1, &matcher);
  SupportPoints points;
  SupportSearchInfo info;
  ASSERT_EQ(FindSupportPoints(support, matcher, query.side().grey, reference.side().grey, 1.7, &points, &info), 0);
  EXPECT_EQ(info.count_matcher, 0);
  EXPECT_FALSE(info.matcher_preferred);
  ASSERT_EQ(points.Count(), 5);
  EXPECT_GT(info.average_support, 0.85);
  for (int i = 0; i < points.Count(); ++i) {
    // The query side is the minutia itself; its partner is where the
    // distortion says that pixel came from, to a fraction of a pixel.
    const PointD q = points.query[static_cast<size_t>(i)];
    const PointD truth = d.Backward(q.x, q.y);
    EXPECT_NEAR(points.reference[static_cast<size_t>(i)].x, truth.x, 0.75) << i;
    EXPECT_NEAR(points.reference[static_cast<size_t>(i)].y, truth.y, 0.75) << i;
  }
  // Both lists short: nothing to align with.
  MinutiaPairList two;
  testing::AddPairs(d, {{60, 70}, {170, 220}}, 1, 1, &two);
  EXPECT_EQ(FindSupportPoints(two, matcher, query.side().grey, reference.side().grey, 1.7, &points), 7805);
}

TEST(BrelSupportPointsTest, CornersOnlyWhereQuadrantsAreEmptyAndTheyHelp) {
  // Points in all four quadrants: no corner whatever the stretching.
  SupportPoints full;
  for (const PointD& p : std::vector<PointD>{{20, 20}, {200, 30}, {30, 260}, {210, 250}, {120, 150}})
    full.Append(p, {p.x + (p.x > 100 ? 30 : 0), p.y});
  ASSERT_EQ(AddSynthesizedCorners(&full, kW, kH), 0);
  EXPECT_EQ(full.Count(), 5);
  // Points only in the upper left, bent: the corners tame the warp.
  SupportPoints corner;
  for (const PointD& p : std::vector<PointD>{{20, 20}, {100, 30}, {30, 120}, {90, 110}, {60, 60}})
    corner.Append(p, {p.x + 0.002 * p.y * p.y, p.y - 0.002 * p.x * p.x});
  Warp warp;
  ASSERT_EQ(FitWarp(corner.query, corner.reference, &warp), 0);
  const double before = MeasureStretching(warp, kW, kH);
  ASSERT_GT(before, kStretchingAccept);
  ASSERT_EQ(AddSynthesizedCorners(&corner, kW, kH), 0);
  ASSERT_EQ(corner.Count(), 8);
  EXPECT_EQ(corner.query[5].x, 0);
  EXPECT_EQ(corner.query[5].y, kH - 1);
  EXPECT_EQ(corner.query[6].x, kW - 1);
  EXPECT_EQ(corner.query[6].y, 0);
  EXPECT_EQ(corner.query[7].x, kW - 1);
  EXPECT_EQ(corner.query[7].y, kH - 1);
  ASSERT_EQ(FitWarp(corner.query, corner.reference, &warp), 0);
  EXPECT_LT(MeasureStretching(warp, kW, kH), before);
  SupportPoints two;
  two.Append({1, 1}, {1, 1});
  two.Append({5, 1}, {5, 1});
  EXPECT_EQ(AddSynthesizedCorners(&two, kW, kH), 7805);
}

TEST(BrelSupportPointsTest, StretchingLimitStates) {
  struct Case {
    double scale2;  // squared scale of a uniform stretch
    int flag;
    int code;
    int state;
    int left;  // points left of 6
  };
  const Case cases[] = {
      // Exactly at the limit (up to the last bit): accepted untouched.
      {kStretchingAccept * (1 - 1e-12), 0, 0, kStretchingAccepted, 6},
      {1.0, 1, 0, kStretchingAccepted, 6},
      // Every subset stretches alike: the first set under 1.4 is the fallback.
      {1.3, 0, 0, kStretchingFallback, 6},
      // Nothing acceptable: flag 0 fails, flag 1 restores the points.
      {1.6, 0, 7805, kStretchingNoSet, 3},
      {1.6, 1, 0, kStretchingNoSet, 6},
  };
  for (const Case& c : cases) {
    SupportPoints points;
    const double s = std::sqrt(c.scale2);
    for (const PointD& p : std::vector<PointD>{{20, 20}, {200, 30}, {30, 260}, {210, 250}, {120, 150}, {80, 200}})
      points.Append(p, {p.x * s, p.y * s});
    int state = -1;
    EXPECT_EQ(LimitStretching(&points, kW, kH, c.flag, &state), c.code) << c.scale2;
    EXPECT_EQ(state, c.state) << c.scale2;
    EXPECT_EQ(points.Count(), c.left) << c.scale2;
  }
}

TEST(BrelSupportPointsTest, StretchingLimitRemovesTheOutlier) {
  SupportPoints points;
  const std::vector<PointD> at = {{20, 20}, {200, 30}, {30, 260}, {210, 250}, {120, 150}, {80, 200}, {160, 90}};
  for (const PointD& p : at) points.Append(p, {p.x + 5, p.y - 3});
  points.reference[4].x += 25;  // one partner is wrong
  int state = 0;
  ASSERT_EQ(LimitStretching(&points, kW, kH, 0, &state), 0);
  EXPECT_EQ(state, kStretchingAccepted);
  ASSERT_EQ(points.Count(), 6);
  for (const PointD& p : points.query) EXPECT_FALSE(p.x == 120 && p.y == 150);
}

TEST(BrelSupportPointsTest, RefinementDropsAPartnerThatHurtsTheCorrelation) {
  const Finger finger(33);
  const SyntheticPrint reference = Plain(finger);
  const Distortion d = Turn(4, 3, 2, 1.5);
  const SyntheticPrint query = Seen(finger, d);
  SupportPoints points;
  for (const PointD& r : testing::Anchors(8, 40, 40, 200, 260, 4)) points.Append(d.Forward(r.x, r.y), r);
  const PointD wrong = points.reference[3];
  points.reference[3].x += 4;
  points.reference[3].y -= 3;
  ASSERT_EQ(RefineSupportPoints(&points, query.side(), reference.side()), 0);
  EXPECT_EQ(points.Count(), 7);
  for (const PointD& r : points.reference) EXPECT_FALSE(r.x == wrong.x + 4 && r.y == wrong.y - 3);
  SupportPoints three;
  for (int i = 0; i < 3; ++i)
    three.Append(points.query[static_cast<size_t>(i)], points.reference[static_cast<size_t>(i)]);
  three.reference[0].x += 6;
  ASSERT_EQ(RefineSupportPoints(&three, query.side(), reference.side()), 0);
  EXPECT_EQ(three.Count(), 3);
  three.Remove(0);
  EXPECT_EQ(RefineSupportPoints(&three, query.side(), reference.side()), 7805);
}

}  // namespace
}  // namespace brel
