/*
 * Checks ComputeForegroundMask, ComputeCenterPoint and mask_detail::CleanRuns on flat, tiny and
 * synthetic pictures, and on development pictures when they are on disk. Flat and tiny inputs must
 * give an empty mask of the input's size and the (0, 0) centre. A ridge ellipse must give a solid
 * inner area with only the values 0 and 255. The run cleaning is driven directly on a hand-built
 * buffer.
 */
#include "brel/extraction/foreground_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "brel/extraction/extraction_test_support.h"

namespace brel {
namespace {

// Counts non-zero pixels in the half-open rectangle [x0, x1) × [y0, y1); a negative x1 or y1 means
// the full width or height, so CountSet(m) counts the whole mask.
int CountSet(const GrayImage& m, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) {
  if (x1 < 0) x1 = m.width();
  if (y1 < 0) y1 = m.height();
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) n += m.at(x, y) != 0;
  }
  return n;
}

TEST(ForegroundMaskTest, FlatPicturesHaveNoForegroundAndNoCentre) {
  for (int fill : {0, 1, 128, 255}) {
    SCOPED_TRACE(fill);
    const GrayImage flat(60, 50, 8, fill);
    std::unique_ptr<GrayImage> mask;
    ASSERT_EQ(ComputeForegroundMask(flat, mask), 0);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->width(), 60);
    EXPECT_EQ(mask->height(), 50);
    EXPECT_EQ(CountSet(*mask), 0);
    // Preset to -5 so the test shows that the centre is written as (0, 0), not left untouched.
    int32_t x = -5, y = -5;
    ASSERT_EQ(ComputeCenterPoint(flat, x, y), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
  }
}

TEST(ForegroundMaskTest, TinyPicturesDoNotReadOutside) {
  for (auto [w, h] : {std::pair{0, 0}, {1, 1}, {2, 7}, {3, 3}, {15, 1}}) {
    GrayImage img(w, h, 8, 0);
    // i * 37 wraps in the 8-bit cast, so neighbouring pixels differ strongly and every size has
    // gradients right up to its edges.
    for (int i = 0; i < w * h; ++i) img.pixels()[i] = static_cast<uint8_t>(i * 37);
    std::unique_ptr<GrayImage> mask;
    ASSERT_EQ(ComputeForegroundMask(img, mask), 0);
    EXPECT_EQ(CountSet(*mask), 0);
    int32_t x, y;
    EXPECT_EQ(ComputeCenterPoint(img, x, y), 0);
  }
}

TEST(ForegroundMaskTest, RidgeAreaIsForegroundAndFlatSurroundIsNot) {
  const GrayImage img = testing::RidgeEllipse(224, 288, 100, 160, 60, 80);
  std::unique_ptr<GrayImage> mask;
  ASSERT_EQ(ComputeForegroundMask(img, mask), 0);
  // The inner part of the ridge area is whole, the far background empty.
  EXPECT_EQ(CountSet(*mask, 70, 120, 130, 200), 60 * 80);
  // The top 60 rows and every column from 175 rightwards lie far from the ridge area and must stay
  // empty.
  EXPECT_EQ(CountSet(*mask, 0, 0, 224, 60), 0);
  EXPECT_EQ(CountSet(*mask, 175, 0, 224, 288), 0);
  for (int i = 0; i < 224 * 288; ++i) ASSERT_TRUE(mask->pixels()[i] == 0 || mask->pixels()[i] == 255);
  int32_t x, y;
  ASSERT_EQ(ComputeCenterPoint(img, x, y), 0);
  EXPECT_NEAR(x, 100, 6);
  EXPECT_NEAR(y, 160, 6);
}

TEST(ForegroundMaskTest, RunCleaningDropsShortLinesAndBridgesShortGaps) {
  constexpr int w = 40, h = 40;
  std::vector<uint8_t> m(w * h, 0);
  auto set = [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) m[y * w + x] = 255;
    }
  };
  set(2, 2, 3, 11);    // a 9-pixel bar: too short in every line
  set(10, 5, 30, 15);  // a block with a 1-pixel cut gap ...
  // Clearing column 20 in rows 5 to 14 splits the block into two 10-pixel runs per row with a
  // one-pixel gap between them.
  for (int y = 5; y < 15; ++y) m[y * w + 20] = 0;
  set(10, 30, 30, 40);  // ... and a block touching the bottom edge
  mask_detail::CleanRuns(m, w, h);
  for (int y = 2; y < 11; ++y) EXPECT_EQ(m[y * w + 2], 0) << y;
  for (int y = 5; y < 15; ++y) EXPECT_EQ(m[y * w + 20], 255) << y;  // bridged
  int block = 0;
  for (int y = 30; y < 40; ++y) {
    for (int x = 10; x < 30; ++x) block += m[y * w + x] != 0;
  }
  // All 10 × 20 = 200 pixels of the block at the bottom edge survive, and the corner pixel, never
  // set, stays 0.
  EXPECT_EQ(block, 200);
  EXPECT_EQ(m[0], 0);
}

TEST(ForegroundMaskTest, DevelopmentImagesGiveAPlausibleMask) {
  int seen = 0;
  for (const char* set : {"fvc2000_db1b", "fvc2000_db3b"}) {
    for (int f = 101; f <= 110; ++f) {
      const auto img = testing::ReadPgm(testing::DevImagePath(set, f, 1));
      // Missing images are skipped; the test is skipped only when none of the twenty was read.
      if (!img) continue;
      ++seen;
      std::unique_ptr<GrayImage> mask;
      ASSERT_EQ(ComputeForegroundMask(*img, mask), 0);
      const double cover = 100.0 * CountSet(*mask) / (img->width() * img->height());
      int32_t x, y;
      ASSERT_EQ(ComputeCenterPoint(*img, x, y), 0);
      EXPECT_GT(cover, 60.0) << set << ' ' << f;
      EXPECT_LT(cover, 100.0) << set << ' ' << f;
      EXPECT_GE(x, 0);
      EXPECT_LT(x, img->width());
      EXPECT_GE(y, 0);
      EXPECT_LT(y, img->height());
    }
  }
  if (seen == 0) GTEST_SKIP() << "no development images";
}

}  // namespace
}  // namespace brel
