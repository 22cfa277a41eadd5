/*
 * Checks the contrast stages against hand-traced numbers and a brute-force reference:
 * equalisation's mapping and percentile levels, the box mean with replicated edges, local contrast
 * on flat and striped pictures, and the coverage and texture figures at their no-mask and
 * full-frame extremes.
 */
#include "brel/extraction/contrast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace brel {
namespace {

TEST(ContrastTest, EqualizeHistogramExamples) {
  struct Case {
    const char* name;
    std::vector<uint8_t> pixels;  // 16 x 16 unless empty
    int32_t percent;
    int want_rc;
    std::vector<std::pair<uint8_t, uint8_t>> mapping;  // grey before -> after
    int32_t low, high;
  };
  std::vector<uint8_t> single(256, 77);
  // 255 pixels of 10 and one of 200: the rare level keeps a share of 1.
  std::vector<uint8_t> rare(256, 10);
  rare[5] = 200;
  // Half 50, half 150.
  std::vector<uint8_t> halves(256, 50);
  std::fill(halves.begin() + 128, halves.end(), 150);
  // For "halves" the limit is 256 x 25 / 100 = 64. The low scan passes it at 50, giving 49, and
  // the high scan at 150, giving 149. Each level gets a share of 128, so 50 maps to 128 x 255 /
  // 256 = 127 and 150 maps to 255. In "rare level" the shares are 255 and 1, so 10 maps to 255 x
  // 255 / 256 = 254.
  const Case cases[] = {
      {"single grey", single, 25, 0, {{77, 255}}, 76, 76},
      {"rare level", rare, 0, 0, {{10, 254}, {200, 255}}, 9, 199},
      {"halves", halves, 25, 0, {{50, 127}, {150, 255}}, 49, 149},
      {"percent 101", halves, 101, kBadArgument, {{50, 50}}, 0, 0},
      {"percent -1", halves, -1, kBadArgument, {{50, 50}}, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    GrayImage img(16, 16, 8, 0);
    std::copy(k.pixels.begin(), k.pixels.end(), img.pixels());
    int32_t low = 0, high = 0;
    ASSERT_EQ(EqualizeHistogram(img, k.percent, low, high), k.want_rc);
    for (auto [before, after] : k.mapping) {
      // The first input pixel of level `before` stands for all of them, since every pixel of one
      // level maps alike.
      const auto at = std::find(k.pixels.begin(), k.pixels.end(), before) - k.pixels.begin();
      EXPECT_EQ(img.pixels()[at], after) << int{before};
    }
    // On a bad percent the pixels stay untouched (50 stays 50), and low and high are not checked.
    if (k.want_rc == 0) {
      EXPECT_EQ(low, k.low);
      EXPECT_EQ(high, k.high);
    }
  }
  // A zero width gives a pixel count of zero, which is rejected before any histogram is built.
  GrayImage empty(0, 5, 8, 0);
  int32_t low, high;
  EXPECT_EQ(EqualizeHistogram(empty, 10, low, high), kBadArgument);
}

TEST(ContrastTest, BoxMeanMatchesAWindowWithReplicatedEdges) {
  std::mt19937 rng(7);
  GrayImage src(23, 17, 8, 0);
  for (int i = 0; i < 23 * 17; ++i) src.pixels()[i] = static_cast<uint8_t>(rng());
  // Radius 8 spans 17 rows, exactly the height. The reference clamps coordinates and truncates the
  // same way as the integer quotient.
  for (int r : {0, 1, 3, 8}) {
    SCOPED_TRACE(r);
    GrayImage dst(1, 1, 8, 0);
    ASSERT_EQ(BoxMean(src, dst, r), 0);
    ASSERT_EQ(dst.width(), 23);
    ASSERT_EQ(dst.height(), 17);
    for (int y = 0; y < 17; ++y) {
      for (int x = 0; x < 23; ++x) {
        int sum = 0;
        for (int dy = -r; dy <= r; ++dy) {
          for (int dx = -r; dx <= r; ++dx) sum += src.at(std::clamp(x + dx, 0, 22), std::clamp(y + dy, 0, 16));
        }
        ASSERT_EQ(dst.at(x, y), sum / ((2 * r + 1) * (2 * r + 1))) << x << ',' << y;
      }
    }
  }
  GrayImage keep(3, 3, 8, 9);
  // The size check runs before the destination is recreated, so the rejected call leaves it at 3 x
  // 3 with its pixels at 9.
  EXPECT_EQ(BoxMean(src, keep, 9), kBadArgument);  // 18 > 17 rows
  EXPECT_EQ(keep.width(), 3);
  EXPECT_EQ(keep.at(1, 1), 9);
}

TEST(ContrastTest, LocalContrastStretchesAndSurvivesAFlatPicture) {
  GrayImage flat(20, 20, 8, 90), out;
  // A flat picture equals its box mean, so every difference is 0 and the stretch is skipped.
  // Equalisation then lifts the single level to 255.
  EXPECT_EQ(NormalizeLocalContrast(flat, out, 3), 0);
  ASSERT_EQ(out.width(), 20);
  for (int i = 0; i < 400; ++i) ASSERT_EQ(out.pixels()[i], 255);  // one level left, equalised to the top

  GrayImage stripes(30, 30, 8, 0);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 30; ++x) stripes.at(x, y) = static_cast<uint8_t>(x % 6 < 3 ? 100 : 120);
  }
  ASSERT_EQ(NormalizeLocalContrast(stripes, out, 2), 0);
  // Dark stripes stay below bright ones, and the top level reaches 255.
  int hi = 0;
  for (int i = 0; i < 900; ++i) hi = std::max<int>(hi, out.pixels()[i]);
  EXPECT_EQ(hi, 255);
  for (int y = 3; y < 27; ++y) EXPECT_LT(out.at(7, y), out.at(10, y)) << y;
}

TEST(ContrastTest, CoverageAndTexture) {
  GrayImage image(40, 30, 8, 100), strength(40, 30, 8, 200), mask(40, 30, 8, 0);
  int32_t area = -1;
  double texture = -1;
  // With an all-zero mask no cell is counted, so texture stays 0 instead of dividing by zero, and
  // the area is 0.
  ASSERT_EQ(ComputeCoverageAndTexture(image, strength, mask, 1, 254, 5, 8, area, texture), 0);
  EXPECT_EQ(area, 0);
  EXPECT_EQ(texture, 0.0);

  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 20; ++x) mask.at(x, y) = 255;
  }
  image.at(0, 0) = 255;  // above the range: clears cells [0, 2) x [0, 2)
  // With margin 2 and step 1, the pixel at (0, 0) clears cell indices 0 up to (0 + 2) / 1 = 2,
  // exclusive, in both directions. All four cleared cells lie in the 600-cell mask, leaving 596
  // cells of 200.
  ASSERT_EQ(ComputeCoverageAndTexture(image, strength, mask, 1, 254, 5, 2, area, texture), 0);
  EXPECT_EQ(strength.at(1, 1), 0);
  EXPECT_EQ(strength.at(2, 0), 200);
  // 600 cells are about 0.93 % of a 64512-pixel frame, which truncates to 0.
  EXPECT_EQ(area, 600 * 100 / 64512);
  EXPECT_DOUBLE_EQ(texture, 200.0 * 596 / 600);

  GrayImage frame(224, 288, 8, 100), fs(224, 288, 8, 255), fm(224, 288, 8, 255);
  // A full 224 x 288 mask covers the whole frame, so the area reaches exactly 100.
  ASSERT_EQ(ComputeCoverageAndTexture(frame, fs, fm, 1, 254, 5, 8, area, texture), 0);
  EXPECT_EQ(area, 100);
  // A step of 0 is rejected before any cell is touched.
  EXPECT_EQ(ComputeCoverageAndTexture(frame, fs, fm, 0, 254, 5, 8, area, texture), kBadArgument);
}

}  // namespace
}  // namespace brel
