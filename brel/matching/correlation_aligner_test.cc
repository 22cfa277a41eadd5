/*
 * Exercises the correlation aligner on four fronts: the area weight curve, parameter refusal, the
 * refusals for too few pairs or missing and mismatched pictures, and a full run on synthetic
 * prints. Synthetic prints come from a seeded finger drawn through a distortion, and pairs built
 * from that same distortion feed the support and matcher lists. The checks follow the order Align,
 * then GetOverlap, then BuildCombinedImage, which moves the overlap state from aligned to
 * composed.
 */
#include "brel/matching/correlation_aligner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "brel/matching/alignment_test_support.h"
#include "brel/matching/matching_test_support.h"

namespace brel {
namespace {

using testing::Minutia;

TEST(BrelCorrelationAlignerTest, AreaWeightFollowsTheBreakpointLine) {
  struct Case {
    double m, bx, by, weight;
  };
  // Worked numbers for breakpoint (0.2, 0.9): at m 0.1 the line through the origin has slope 0.9 /
  // 0.2 = 4.5, giving 0.45. At m 0.6 the line to (1, 1) gives 0.9 + 0.4 * 0.1 / 0.8 = 0.95. With
  // breakpoint x 1 only the origin line remains, so m 0.5 and y 0.8 give 0.4.
  const Case cases[] = {
      // Full overlap weighs 1 whatever the breakpoint below 1.
      {1.0, 0.2, 0.9, 1.0},
      {1.0, 0.5, 0.1, 1.0},
      {1.0, 0.0, 0.5, 1.0},
      {1.0, 0.99, 0.3, 1.0},
      // At the breakpoint x the weight is its y.
      {0.2, 0.2, 0.9, 0.9},
      {0.5, 0.5, 0.1, 0.1},
      // Below it a line through the origin, above it one to (1, 1).
      {0.1, 0.2, 0.9, 0.45},
      {0.6, 0.2, 0.9, 0.95},
      {0.0, 0.2, 0.9, 0.0},
      // A breakpoint at x 0 divides by nothing; more than full overlap
      // (a stretched query) counts as full.
      {0.0, 0.0, 0.5, 0.0},
      {1.3, 0.2, 0.9, 1.0},
      {0.5, 1.0, 0.8, 0.4},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(AreaWeight(c.m, c.bx, c.by), c.weight, 1e-12) << c.m << " " << c.bx << " " << c.by;
}

TEST(BrelCorrelationAlignerTest, RefusesParametersTheWeightsCannotUse) {
  CorrelationAligner aligner;
  EXPECT_EQ(aligner.SetParameters(0.3f, 0.8f, 2.0f), 0);
  const float nan = std::nanf("");
  // Each triple breaks exactly one rule: x below or above 0 .. 1, y below 0, an exponent of 0, or
  // a NaN in one of the three places.
  for (const auto& [x, y, p] : std::vector<std::tuple<float, float, float>>{{-0.1f, 0.8f, 2.0f},
                                                                            {1.1f, 0.8f, 2.0f},
                                                                            {0.3f, -1.0f, 2.0f},
                                                                            {0.3f, 0.8f, 0.0f},
                                                                            {nan, 0.8f, 2.0f},
                                                                            {0.3f, nan, 2.0f},
                                                                            {0.3f, 0.8f, nan}}) {
    EXPECT_EQ(aligner.SetParameters(x, y, p), 7007) << x << " " << y << " " << p;
  }
  // The values accepted first must survive every refused call.
  EXPECT_FLOAT_EQ(aligner.area_breakpoint_x(), 0.3f);
  EXPECT_FLOAT_EQ(aligner.area_breakpoint_y(), 0.8f);
  EXPECT_FLOAT_EQ(aligner.list_preference(), 2.0f);
}

TEST(BrelCorrelationAlignerTest, TooFewPairsInBothListsFailsWithoutOverlap) {
  GrayImage grey(64, 64, 8, 128), masked(64, 64, 8, 100), mask(64, 64, 8, 128);
  MinutiaPairList support, matcher;
  // Two support pairs and one matcher pair give three in all, which the aligner refuses with 7805.
  support.Append(Minutia(20, 20, 10), Minutia(21, 20, 10));
  support.Append(Minutia(40, 20, 10), Minutia(41, 20, 10));
  matcher.Append(Minutia(30, 40, 10), Minutia(31, 40, 10));
  CorrelationAligner aligner;
  int code = 0;
  EXPECT_EQ(aligner.Align(support, matcher, &grey, &masked, &mask, &grey, &masked, &mask, &code), -1.0);
  EXPECT_EQ(code, 7805);
  EXPECT_EQ(aligner.overlap_state(), CorrelationAligner::kNotAligned);
  // Each output starts at -1, so a sum of 0 shows that GetOverlap wrote zeros over all three.
  int area = -1, qp = -1, rp = -1;
  EXPECT_EQ(aligner.GetOverlap(&area, &qp, &rp), 7807);
  EXPECT_EQ(area + qp + rp, 0);
  EXPECT_EQ(aligner.BuildCombinedImage(&code), nullptr);
  EXPECT_EQ(code, 7807);
}

using testing::Distortion;
using testing::Finger;
using testing::Render;
using testing::SyntheticPrint;

// Turn centres each distortion on this frame, at (120, 150).
constexpr int kW = 240, kH = 300;

// The print is drawn by pulling every pixel back through d.Backward, so the picture shows the
// finger as the distortion moves it.
SyntheticPrint Seen(const Finger& f, const Distortion& d, double cx = 120, double cy = 150) {
  return Render(
      f, kW, kH, [&](double x, double y) { return d.Backward(x, y); }, cx, cy, 100, 130);
}

Distortion Turn(double degrees, double sx, double sy, double bend) {
  Distortion d;
  d.degrees = degrees;
  d.sx = sx;
  d.sy = sy;
  d.bend = bend;
  d.cx = kW / 2.0;
  d.cy = kH / 2.0;
  return d;
}

// The same finger seen twice, turned, shifted and bent: the aligner finds
// the support points, undoes the distortion and sees the two pictures
// agree; another finger under the same pairs does not.
TEST(BrelCorrelationAlignerTest, GenuinePairAlignsAndAnImpostorDoesNot) {
  // Different seeds give different fingers; the stranger is drawn under the same distortion and
  // centre as the query, so only its ridges differ.
  const Finger finger(41), other(42);
  const SyntheticPrint reference = Seen(finger, Distortion());
  const Distortion d = Turn(9, 12, -8, 2.5);
  const SyntheticPrint query = Seen(finger, d, 125, 140);
  const SyntheticPrint stranger = Seen(other, d, 125, 140);
  MinutiaPairList support, matcher;
  // Both lists come from the same distortion, so every one of their pairs is consistent with the
  // true geometry.
  testing::AddPairs(d, testing::Anchors(9, 40, 50, 200, 250, 6), 1, 1, &support);
  testing::AddPairs(d, testing::Anchors(7, 40, 50, 200, 250, 7), 1, 2, &matcher);
  // One pair of the support list is plainly wrong.
  MinutiaRecord q, r;
  // This query point and its reference partner lie far from where d maps each other, so the high
  // qualities expected below hold only if this pair does not bend the warp.
  q.Set(60, 200, 30, 3, 80, 1);
  r.Set(170, 90, 30, 3, 80, 1);
  support.Append(q, r);

  CorrelationAligner aligner;
  int code = -1;
  const double genuine = aligner.Align(support, matcher, query.side(), reference.side(), &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(aligner.overlap_state(), CorrelationAligner::kAligned);
  EXPECT_EQ(aligner.stretching_state(), kStretchingAccepted);
  EXPECT_GT(genuine, 0.75);
  EXPECT_GT(aligner.qualities().row, 0.75);
  EXPECT_GT(aligner.qualities().column, 0.75);
  EXPECT_GT(aligner.qualities().mask, 0.75);
  EXPECT_GE(aligner.support_point_count(), 5);
  // Every support point kept lies where the distortion puts it.
  const SupportPoints& points = aligner.support_points();
  for (int i = 0; i < points.Count(); ++i) {
    const PointD p = points.query[static_cast<size_t>(i)];
    // Corner points on the frame edge have no position in the distortion to check against, so they
    // are skipped; interior points must land within 1.5 pixels of d.Backward.
    if (p.x <= 0 || p.y <= 0 || p.x >= kW - 1 || p.y >= kH - 1) continue;  // a synthesized corner
    const PointD truth = d.Backward(p.x, p.y);
    EXPECT_NEAR(points.reference[static_cast<size_t>(i)].x, truth.x, 1.5);
    EXPECT_NEAR(points.reference[static_cast<size_t>(i)].y, truth.y, 1.5);
  }
  int area = 0, qp = 0, rp = 0;
  ASSERT_EQ(aligner.GetOverlap(&area, &qp, &rp), 0);
  // The frame holds 240 * 300 = 72000 pixels, so this bound asks for a little over 40 % of it; the
  // 101 limits leave room for rounding.
  EXPECT_GT(area, 30000);
  EXPECT_GT(qp, 80);
  EXPECT_LE(qp, 101);
  EXPECT_GT(rp, 80);
  EXPECT_LE(rp, 101);

  std::unique_ptr<GrayImage> combined = aligner.BuildCombinedImage(&code);
  ASSERT_NE(combined, nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(aligner.overlap_state(), CorrelationAligner::kComposed);
  EXPECT_GE(combined->width(), kW);
  EXPECT_GE(combined->height(), kH);
  // A second call answers a copy of the same picture; the overlap stays.
  std::unique_ptr<GrayImage> again = aligner.BuildCombinedImage(&code);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->pixel_block(), combined->pixel_block());
  EXPECT_EQ(aligner.GetOverlap(&area, &qp, &rp), 0);

  const double impostor = aligner.Align(support, matcher, stranger.side(), reference.side(), &code);
  // The stranger's warp may be refused, which returns -1; the margin below genuine must hold
  // either way.
  if (code == 0) {
    EXPECT_LT(impostor, 0.3);
  }
  EXPECT_LT(impostor, genuine - 0.4);
}

TEST(BrelCorrelationAlignerTest, MissingOrMismatchedPicturesFail) {
  const Finger finger(43);
  const SyntheticPrint print = Seen(finger, Distortion());
  MinutiaPairList pairs;
  testing::AddPairs(Distortion(), testing::Anchors(5, 40, 50, 200, 250, 9), 1, 1, &pairs);
  CorrelationAligner aligner;
  int code = 0;
  AlignSide missing = print.side();
  // An empty mask view, a reference one row shorter, and all-null pictures each fail with 7808 and
  // leave no completed run, so GetOverlap answers 7807.
  missing.mask = {};
  EXPECT_EQ(aligner.Align(pairs, pairs, missing, print.side(), &code), -1.0);
  EXPECT_EQ(code, 7808);
  AlignSide smaller = print.side();
  smaller.masked.height -= 1;
  EXPECT_EQ(aligner.Align(pairs, pairs, print.side(), smaller, &code), -1.0);
  EXPECT_EQ(code, 7808);
  EXPECT_EQ(aligner.Align(pairs, pairs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &code), -1.0);
  EXPECT_EQ(code, 7808);
  int area = 0, qp = 0, rp = 0;
  EXPECT_EQ(aligner.GetOverlap(&area, &qp, &rp), 7807);
  // The same print on both sides: a perfect match, full overlap.
  EXPECT_NEAR(aligner.Align(pairs, pairs, print.side(), print.side(), &code), 1.0, 0.02);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(aligner.GetOverlap(&area, &qp, &rp), 0);
  EXPECT_EQ(qp, 100);
  EXPECT_EQ(rp, 100);
}

}  // namespace
}  // namespace brel
