/*
 * Tests the point-set warp and the pictures built from it. FitWarp must meet its own points, keep
 * an affine target affine, and refuse too few or unequal point lists. It must also fit points on
 * one line and a noisy set of real support points. MeasureStretching must report the worst ratio
 * of squared distances, and SampleCubic must interpolate pixels and keep results in 0 .. 255.
 * WarpQueryPictures and ShiftReferencePictures must lay the query and the reference on one common
 * grid where they agree.
 */
#include "brel/matching/warp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "brel/matching/alignment_test_support.h"

namespace brel {
namespace {

// Returns n points from a fixed-seed mt19937, with x in 10 .. 250 and y in 10 .. 300, so every run
// sees the same set and different seeds give different sets.
std::vector<PointD> Spread(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(10, 250), uy(10, 300);
  std::vector<PointD> out;
  for (int i = 0; i < n; ++i) out.push_back({ux(rng), uy(rng)});
  return out;
}

TEST(BrelWarpTest, FitInterpolatesItsPointsAndKeepsAnAffineMapAffine) {
  const std::vector<PointD> from = Spread(12, 1);
  std::vector<PointD> bent, affine;
  for (const PointD& p : from) {
    // A smooth bend that moves no point more than 4 pixels in x or 3 in y, and that no affine map
    // reproduces.
    bent.push_back({p.x + 4 * std::sin(p.y / 40), p.y + 3 * std::cos(p.x / 50)});
    affine.push_back({1.05 * p.x - 0.1 * p.y + 7, 0.08 * p.x + 0.97 * p.y - 3});
  }
  Warp warp;
  ASSERT_EQ(FitWarp(from, bent, &warp), 0);
  ASSERT_EQ(warp.Count(), 12);
  // With 12 points each axis carries 15 coefficients, three more than the point count.
  ASSERT_EQ(warp.x_coefficients().size(), 15u);
  for (size_t i = 0; i < from.size(); ++i) {
    const PointD m = warp.Map(from[i]);
    EXPECT_NEAR(m.x, bent[i].x, 1e-6);
    EXPECT_NEAR(m.y, bent[i].y, 1e-6);
  }
  ASSERT_EQ(FitWarp(from, affine, &warp), 0);
  // The check uses fresh points from seed 2 rather than the fitted ones, because an affine target
  // must come out exactly everywhere, not only at the points the fit met.
  for (const PointD& p : Spread(20, 2)) {
    const PointD m = warp.Map(p);
    EXPECT_NEAR(m.x, 1.05 * p.x - 0.1 * p.y + 7, 1e-6);
    EXPECT_NEAR(m.y, 0.08 * p.x + 0.97 * p.y - 3, 1e-6);
  }
}

TEST(BrelWarpTest, DegenerateAndShortPointSets) {
  Warp warp;
  // Two point pairs are too few and are refused with 7805; the next call gets the same code for
  // three source points against two targets.
  EXPECT_EQ(FitWarp({{1, 1}, {5, 5}}, {{1, 1}, {5, 5}}, &warp), 7805);
  EXPECT_EQ(FitWarp({{1, 1}, {5, 5}, {9, 2}}, {{1, 1}, {5, 5}}, &warp), 7805);
  // Points on one line leave the affine part undetermined across it: the
  // fit still answers finite values and meets its points.
  const std::vector<PointD> line = {{0, 0}, {10, 10}, {20, 20}, {30, 30}};
  ASSERT_EQ(FitWarp(line, line, &warp), 0);
  for (const PointD& p : line) {
    const PointD m = warp.Map(p);
    EXPECT_NEAR(m.x, p.x, 1e-6);
    EXPECT_NEAR(m.y, p.y, 1e-6);
  }
  // A point far off the line, where the fit is least constrained, must still map to finite
  // coordinates.
  const PointD off = warp.Map({100, -40});
  EXPECT_TRUE(std::isfinite(off.x) && std::isfinite(off.y));
}

// Support points of a genuine pair of noisy prints, as the refinement met
// them: well spread, yet the decomposition of their system once gave up.
TEST(BrelWarpTest, FitsTheSupportPointsOfANoisyGenuinePair) {
  const std::vector<std::pair<PointD, PointD>> pairs = {
      {{81.091438628449566, 239.05073046478182}, {65, 234}},
      {{110.38926257756462, 40.617994289130316}, {111, 37}},
      {{152.67343229582491, 116}, {154, 121}},
      {{162.34435433394452, 144.52028077410878}, {159, 151}},
      {{141.15443304901356, 180.91396079580537}, {131, 186}},
      {{132.46305428339801, 199.10500662519786}, {122, 203}},
      {{169.37579534313426, 186.72063753802101}, {158, 196}},
      {{157.36214398706628, 239.87444502228485}, {137, 251}},
      {{84.007797150905589, 181.067678100987}, {76, 175}},
      {{189.2264738920326, 106.54126964771558}, {191, 110}},
      {{113.18756333395031, 194.69749417728795}, {103, 195}},
      {{141.86892687750731, 124.67723628791488}, {142, 128}},
      {{137.1283663093609, 157.6685966826777}, {132, 160}},
      {{109.14284979871466, 209.82521136994689}, {98, 210}},
      {{154.985920183952, 218.00417002438678}, {140, 227}},
  };
  std::vector<PointD> from, to;
  for (const auto& [f, t] : pairs) {
    from.push_back(f);
    to.push_back(t);
  }
  Warp warp;
  ASSERT_EQ(FitWarp(from, to, &warp), 0);
  for (size_t i = 0; i < from.size(); ++i) {
    const PointD m = warp.Map(from[i]);
    EXPECT_NEAR(m.x, to[i].x, 1e-6);
    EXPECT_NEAR(m.y, to[i].y, 1e-6);
  }
}

TEST(BrelWarpTest, StretchingIsTheWorstRatioOfSquaredDistances) {
  struct Case {
    double sx, sy, stretching;
  };
  // Scaled by s along an axis, squared distances grow by s^2; shrinking
  // counts as the inverse.
  const Case cases[] = {{1.0, 1.0, 1.0}, {1.1, 1.0, 1.21}, {1.0, 0.8, 1 / 0.64}, {1.2, 1.2, 1.44}};
  // The corners and the centre of a 200 x 300 rectangle.
  const std::vector<PointD> from = {{0, 0}, {200, 0}, {0, 300}, {200, 300}, {100, 150}};
  for (const Case& c : cases) {
    std::vector<PointD> to;
    for (const PointD& p : from) to.push_back({p.x * c.sx, p.y * c.sy});
    Warp warp;
    ASSERT_EQ(FitWarp(from, to, &warp), 0);
    // For example, with sy = 0.8 squared distances along y shrink to 0.64, which counts as 1 /
    // 0.64 = 1.5625.
    EXPECT_NEAR(MeasureStretching(warp, 201, 301), c.stretching, 1e-9) << c.sx << " " << c.sy;
  }
}

TEST(BrelWarpTest, CubicSamplingMeetsPixelsAndFollowsRamps) {
  std::vector<uint8_t> ramp(16 * 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) ramp[static_cast<size_t>(y * 16 + x)] = static_cast<uint8_t>(10 * x + 3 * y);
  // A 16 x 8 picture stored row by row, where pixel (x, y) holds 10 x + 3 y.
  const PictureView view{ramp.data(), 16, 8};
  // At whole coordinates the sample is the pixel itself: 10 * 5 + 3 * 3 = 59.
  EXPECT_DOUBLE_EQ(SampleCubic(view, 5, 3), 59);
  // Between pixels a linear ramp is followed exactly: 10 * 5.25 + 3 * 3.5 = 63.
  EXPECT_NEAR(SampleCubic(view, 5.25, 3.5), 52.5 + 10.5, 1e-9);
  // At the corner, some of the cubic's neighbours lie outside the picture, and the sample must
  // still be the pixel value 0.
  EXPECT_NEAR(SampleCubic(view, 0, 0), 0, 1e-9);
  // Values beyond 0 .. 255 (the cubic overshoots at a step) are limited.
  std::vector<uint8_t> step = {0, 0, 255, 255, 0, 0, 255, 255};
  // Near the rise from 0 to 255 the cubic would overshoot, and the result must stay at or below
  // 255.
  EXPECT_LE(SampleCubic({step.data(), 4, 2}, 1.8, 0), 255.0);
  EXPECT_GE(SampleCubic({step.data(), 4, 2}, 1.2, 0), 0.0);
}

TEST(BrelWarpTest, ResamplesTheQueryOntoTheCommonGrid) {
  using testing::Distortion;
  const testing::Finger finger(5);
  Distortion d;
  // The query is the same finger turned by 6 degrees; the remaining fields of d are set as shown.
  d.degrees = 6;
  d.sx = -14;
  d.sy = 9;
  d.cx = 120;
  d.cy = 150;
  const testing::SyntheticPrint reference = testing::Render(
      finger, 240, 300,
      [](double x, double y) {
        return PointD{x, y};
      },
      120, 150, 110, 140);
  const testing::SyntheticPrint query = testing::Render(
      finger, 240, 300, [&](double x, double y) { return d.Backward(x, y); }, 120, 150, 110, 140);
  std::vector<PointD> q, r;
  for (const PointD& p : testing::Anchors(10, 30, 30, 210, 270, 3)) {
    r.push_back(p);
    // Each reference anchor is paired with the point where the distortion carries it in the query,
    // so the fit runs from query points to reference points.
    q.push_back(d.Forward(p.x, p.y));
  }
  GridPictures grid, shifted;
  ASSERT_EQ(WarpQueryPictures(q, r, query.side(), 240, 300, &grid), 0);
  // The turned query reaches left of and above the reference.
  EXPECT_GT(grid.offset_x, 0);
  EXPECT_GT(grid.offset_y, 0);
  // The grid must hold the whole 240 x 300 reference frame after the offset.
  EXPECT_GE(grid.grey.width, 240 + grid.offset_x);
  EXPECT_GE(grid.grey.height, 300 + grid.offset_y);
  ASSERT_EQ(ShiftReferencePictures(reference.side(), grid.grey.width, grid.grey.height, grid.offset_x, grid.offset_y,
                                   &shifted),
            0);
  // The reference pixel (17, 33), row-major index 33 * 240 + 17, reappears moved by the grid
  // offset.
  EXPECT_EQ(shifted.grey.at(grid.offset_x + 17, grid.offset_y + 33), reference.grey[33 * 240 + 17]);
  // Inside both prints the resampled query agrees with the reference.
  double error = 0;
  int n = 0;
  for (int y = 0; y < grid.grey.height; ++y)
    for (int x = 0; x < grid.grey.width; ++x)
      if (grid.mask.at(x, y) && shifted.mask.at(x, y)) {
        error += std::abs(grid.grey.at(x, y) - shifted.grey.at(x, y));
        ++n;
      }
  // More than 20000 pixels must lie inside both masks, and their mean absolute grey difference
  // must stay below 6.
  ASSERT_GT(n, 20000);
  EXPECT_LT(error / n, 6.0);
  // A warp that throws the picture thousands of pixels away lays no grid.
  std::vector<PointD> wild;
  // Scaling the targets by 40 and -30 throws the picture far away, and the call answers 7806
  // instead of laying a grid.
  for (const PointD& p : q) wild.push_back({p.x * 40, p.y * -30});
  EXPECT_EQ(WarpQueryPictures(q, wild, query.side(), 240, 300, &grid), 7806);
  // An empty query picture gives 7808.
  EXPECT_EQ(WarpQueryPictures(q, r, {}, 240, 300, &grid), 7808);
}

}  // namespace
}  // namespace brel
