/*
 * Exercises the capture checks on small pictures whose grey values make the counts easy to trace
 * by hand. It covers histogram statistics with the quality threshold, repair of out-of-range
 * pixels, and both window copies, with failure cases pinning down which inputs return an error
 * code.
 */
#include "brel/extraction/capture_quality.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace brel {
namespace {

TEST(CaptureQualityTest, HistogramQualityFromTheSpreadLevels) {
  // Half of the 256 pixels are 50 and half are 150, so the mean is 100 and every pixel lies 50
  // from it. With grey_low raised to 60, the 128 pixels of 50 count as invalid.
  GrayImage img(16, 16, 8, 50);
  std::fill(img.pixels() + 128, img.pixels() + 256, 150);
  HistogramSettings set;
  set.grey_low = 60;
  set.percent_a = 10;
  set.percent_b = 90;
  set.split_level = 200;  // L99 = 150 is below: first pair
  set.a1 = 0;
  set.b1 = 1000;
  set.a2 = 5000;
  set.b2 = 5000;
  struct Case {
    int32_t min_quality;
    int want;
  };
  // The quality is 10 in both cases, so a minimum of 10 passes and a minimum of 11 yields
  // kPoorHistogram. The statistics are filled either way.
  for (const Case& k : {Case{10, 0}, Case{11, kPoorHistogram}}) {
    set.min_quality = k.min_quality;
    HistogramStatistics s;
    EXPECT_EQ(ComputeHistogramQuality(img, set, s), k.want);
    EXPECT_EQ(s.la, 49);
    EXPECT_EQ(s.lb, 150);
    EXPECT_EQ(s.l1, 49);
    EXPECT_EQ(s.l99, 150);
    EXPECT_EQ(s.quality, 10);  // 101 x 0.1 rounded
    EXPECT_EQ(s.pixel_count, 256);
    EXPECT_EQ(s.invalid_count, 128);
    EXPECT_DOUBLE_EQ(s.mean_grey, 100.0);
    EXPECT_DOUBLE_EQ(s.mean_deviation, 50.0);
    EXPECT_EQ(s.largest_grey, 150);
    EXPECT_EQ(s.smallest_grey, 50);
    EXPECT_EQ(s.l99e, 150);
    EXPECT_EQ(s.spectrum_flag, 1);
  }
  set.split_level = 100;  // now the second pair: 101 x (150 x 0.5 + 0.5) is clamped
  HistogramStatistics s;
  EXPECT_EQ(ComputeHistogramQuality(img, set, s), 0);
  EXPECT_EQ(s.quality, 100);
}

TEST(CaptureQualityTest, AllZeroPictureNeitherDividesNorRepairs) {
  // Only non-zero pixels are counted, so an all-zero picture gives nothing to average: both means
  // stay 0 and a minimum quality of 1 fails.
  GrayImage img(8, 8, 8, 0);
  HistogramSettings set;
  set.min_quality = 1;
  HistogramStatistics s;
  EXPECT_EQ(ComputeHistogramQuality(img, set, s), kPoorHistogram);
  EXPECT_EQ(s.pixel_count, 0);
  EXPECT_EQ(s.mean_grey, 0.0);
  EXPECT_EQ(s.mean_deviation, 0.0);
  EXPECT_EQ(s.invalid_count, 0);
  // Preset to -1 so the expectations show that both counts are written and not just left as they
  // were.
  int32_t repaired = -1, invalid = -1;
  EXPECT_EQ(RepairInvalidPixels(img, 30, 230, repaired, invalid), 0);
  EXPECT_EQ(repaired, 0);
  EXPECT_EQ(invalid, 0);
}

TEST(CaptureQualityTest, RepairUsesValidNeighboursOfTheUnrepairedPicture) {
  GrayImage img(5, 5, 8, 100);
  img.at(2, 2) = 250;  // interior: left/right pair
  img.at(1, 1) = 240;  // its left/right pair holds an invalid pixel -> up/down
  img.at(1, 0) = 10;   // top row: the pixel below is invalid itself -> stays
  img.at(3, 4) = 5;    // bottom row: the pixel above
  img.at(4, 2) = 2;    // right column: the pixel to the left ... which is valid
  img.at(2, 1) = 0;    // zero pixels are never invalid
  int32_t repaired = 0, invalid = 0;
  ASSERT_EQ(RepairInvalidPixels(img, 30, 230, repaired, invalid), 0);
  // Five pixels lie outside [30, 230], and the zero at (2, 1) is not among them. Only (1, 0) finds
  // no valid replacement, so four are repaired.
  EXPECT_EQ(invalid, 5);
  EXPECT_EQ(repaired, 4);
  EXPECT_EQ(img.at(2, 2), 100);
  EXPECT_EQ(img.at(1, 1), 100);
  EXPECT_EQ(img.at(1, 0), 10);
  EXPECT_EQ(img.at(3, 4), 100);
  EXPECT_EQ(img.at(4, 2), 100);
  EXPECT_EQ(img.at(2, 1), 0);

  struct Bad {
    int w, h, low, high;
  };
  // Each case returns 3: a negative low, a low above high, a high above 255, and a width or height
  // of 2.
  for (const Bad& k : {Bad{5, 5, -1, 200}, Bad{5, 5, 201, 200}, Bad{5, 5, 0, 256}, Bad{2, 5, 0, 255},
                       Bad{5, 2, 0, 255}}) {
    GrayImage b(k.w, k.h, 8, 7);
    EXPECT_EQ(RepairInvalidPixels(b, k.low, k.high, repaired, invalid), 3) << k.w << 'x' << k.h;
  }
}

TEST(CaptureQualityTest, WindowCopies) {
  GrayImage src(10, 8, 8, 0);
  // Each pixel holds 10 y + x, so a copied value names its source position; for example, 56 comes
  // from (6, 5).
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 10; ++x) src.at(x, y) = static_cast<uint8_t>(10 * y + x);
  }
  GrayImage cut(4, 3, 8, 0);
  ASSERT_EQ(CopySubImage(src, cut, 6, 5), 0);
  EXPECT_EQ(cut.at(0, 0), 56);
  EXPECT_EQ(cut.at(3, 2), 79);
  struct Where {
    int x, y;
  };
  // A 4 x 3 cut from (7, 5) would reach column 10, and one from (6, 6) would reach row 8. Both lie
  // past the 10 x 8 source.
  for (const Where& k : {Where{7, 5}, Where{6, 6}, Where{-1, 0}, Where{0, -1}}) {
    EXPECT_EQ(CopySubImage(src, cut, k.x, k.y), kCutError) << k.x << ',' << k.y;
  }
  GrayImage none;
  EXPECT_EQ(CopySubImage(src, none, 0, 0), kCutError);

  GrayImage win(6, 4, 8, 0);
  ASSERT_EQ(CopyMirroredWindow(src, win, 1, 0), 0);  // window x -2..3, y -2..1
  EXPECT_EQ(win.at(0, 0), 22);                      // (-2, -2) mirrors to (2, 2)
  EXPECT_EQ(win.at(3, 2), 1);                       // (1, 0) itself
  // The window position (5, 3) is source (3, 1), which holds 13.
  EXPECT_EQ(win.at(5, 3), 13);
  ASSERT_EQ(CopyMirroredWindow(src, win, 9, 7), 0);  // window x 6..11, y 5..8
  EXPECT_EQ(win.at(5, 3), 67);                       // (11, 8) mirrors to (7, 6)
  // Centres with x 10, y 8 or x -1 lie outside the source.
  for (const Where& k : {Where{10, 0}, Where{0, 8}, Where{-1, 3}}) {
    EXPECT_EQ(CopyMirroredWindow(src, win, k.x, k.y), kCutError) << k.x << ',' << k.y;
  }
  GrayImage big(11, 4, 8, 0);
  // An 11-pixel-wide window is wider than the 10-pixel source, even though its centre lies inside.
  EXPECT_EQ(CopyMirroredWindow(src, big, 5, 4), kCutError);
}

}  // namespace
}  // namespace brel
