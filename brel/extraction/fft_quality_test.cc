/*
 * Checks the FFT quality scores on synthetic pictures with known spatial frequencies. Straight
 * stripes of a chosen period land inside or outside the test band, so the score must rise only for
 * ridge-like periods. Further tests cover the cutsize rounding and fit, degenerate band and cutoff
 * settings, a stale library error status, the elliptic band for non-square pictures, and the exact
 * quality level at which the centre point is dropped.
 */
#include "brel/extraction/fft_quality.h"

#include <gtest/gtest.h>

#include <cmath>

#include "brel/extraction/capture_quality.h"
#include "brel/extraction/extraction_test_support.h"
#include "brel/imaging/imaging.h"

namespace brel {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The stripes run across the unit direction (0.8, 0.6), so `period` is measured along it; the grey
// values stay within 38..218.
GrayImage Stripes(int w, int h, double period, int amplitude = 90) {
  GrayImage img(w, h, 8, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.at(x, y) = static_cast<uint8_t>(128 + amplitude * std::cos(2 * kPi * (0.8 * x + 0.6 * y) / period));
  return img;
}

FftQualitySettings Band() {
  FftQualitySettings s;
  s.cutsize = 128;
  s.lo_freq = 5;   // 6.4 of 128: periods up to 20 px
  s.hi_freq = 20;  // 25.6 of 128: periods down to 5 px
  s.sealevel = 64;  // high enough that the leakage of coarse stripes stays below it
  // With cutoff 20000, each point's mean excess of 200 above the floor adds 1 to the score.
  s.scale_cutoff = 20000;
  return s;
}

TEST(FftQualityTest, RidgeFrequenciesScoreAndOthersDoNot) {
  struct Case {
    const char* what;
    GrayImage img;
    int min_q, max_q;
  };
  // A flat picture has energy only at the zero frequency, which is skipped. Period 3 sits near
  // 42.7 bins of 128, above the 25.6 edge, and period 30 near 4.3, below 6.4; its leakage may add
  // up to 2.
  const Case cases[] = {
      {"uniform", GrayImage(160, 160, 8, 120), 0, 0},
      {"ridges of period 9", Stripes(160, 160, 9.0), 10, 100},
      {"stripes of period 3 (above the band)", Stripes(160, 160, 3.0), 0, 0},
      {"stripes of period 30 (below the band)", Stripes(160, 160, 30.0), 0, 2},
      {"all zero", GrayImage(160, 160, 8, 0), 0, 0},
  };
  for (const Case& c : cases) {
    int32_t q = -1;
    EXPECT_EQ(ComputeFftQuality(c.img, Band(), q), 0) << c.what;
    EXPECT_GE(q, c.min_q) << c.what;
    EXPECT_LE(q, c.max_q) << c.what;
  }
}

TEST(FftQualityTest, CutsizeAndSettingEdges) {
  const GrayImage ridges = Stripes(228, 230, 9.0);
  int32_t q = -1;
  FftQualitySettings s = Band();
  s.cutsize = 225;  // becomes 228: fits 228 x 230, not 227 wide
  EXPECT_EQ(ComputeFftQuality(ridges, s, q), 0);
  EXPECT_EQ(ComputeFftQuality(Stripes(227, 230, 9.0), s, q), kCutError);
  s.cutsize = 0;
  EXPECT_EQ(ComputeFftQuality(ridges, s, q), kCutError);
  struct Case {
    const char* what;
    double lo, hi, cutoff;
    int want;
  };
  // With cutoff 0, a positive mean gives 100. With lo and hi both 0, no point lies in the band, so
  // the score is 0. A band starting at 0 only has to give a score that is not negative.
  for (const Case& c : {Case{"cutoff 0", 5, 20, 0, 100}, Case{"no band", 0, 0, 20000, 0},
                        Case{"band from 0", 0, 20, 20000, -1}}) {
    s = Band();
    s.lo_freq = c.lo;
    s.hi_freq = c.hi;
    s.scale_cutoff = c.cutoff;
    q = -1;
    EXPECT_EQ(ComputeFftQuality(ridges, s, q), 0) << c.what;
    if (c.want >= 0) {
      EXPECT_EQ(q, c.want) << c.what;
    }
    EXPECT_GE(q, 0) << c.what;
  }
  // A status an earlier failure left behind is not this call's.
  imgSetErrorStatus(-5);
  // A stale negative status must not turn a good transform into an error.
  EXPECT_EQ(ComputeFftQuality(ridges, Band(), q), 0);
}

TEST(FftQualityTest, NonSquarePicturesUseAnEllipticBand) {
  int32_t q = -1;
  // 160 x 128 takes the elliptic branch, with a floor factor of q = 1.125.
  EXPECT_EQ(ComputeSquareFftQuality(Stripes(160, 128, 9.0), Band(), q), 0);
  EXPECT_GT(q, 0);
  FftQualitySettings s = Band();
  s.lo_freq = 0;  // inner ellipse empty, no division
  EXPECT_EQ(ComputeSquareFftQuality(Stripes(160, 128, 9.0), s, q), 0);
  EXPECT_GT(q, 0);
  // A flat non-square picture has no in-band energy above the floor.
  EXPECT_EQ(ComputeSquareFftQuality(GrayImage(160, 128, 8, 77), Band(), q), 0);
  EXPECT_EQ(q, 0);
}

// The centre is given up below quality 6, not at 6; the call still succeeds.
TEST(FftQualityTest, CenterWindowBelowSixDropsTheCentre) {
  // The ridge ellipse is centred at (112, 144), so the centre found should lie within a few pixels
  // of that point.
  const GrayImage print = testing::RidgeEllipse(224, 288, 112, 144, 80, 110);
  FftQualitySettings s = Band();
  s.scale_cutoff = 2000;
  int32_t cx = 0, cy = 0, q = 0;
  ASSERT_EQ(ComputeCenterFftQuality(print, s, cx, q, cy), 0);
  ASSERT_GT(q, 6);
  EXPECT_NEAR(cx, 112, 6);
  EXPECT_NEAR(cy, 144, 6);
  // Raise the cutoff until the quality falls to 6, then to 5.
  double cutoff = s.scale_cutoff;
  int32_t last = q;
  // Each step lowers the score by about a factor of 1.1, too little to jump from 7 or more
  // straight past 6, so both level 6 (centre kept) and level 5 (centre dropped) are met. The loop
  // ends once the score is 5 or lower.
  for (int i = 0; i < 200 && last > 5; ++i) {
    cutoff *= 1.1;
    s.scale_cutoff = cutoff;
    ASSERT_EQ(ComputeCenterFftQuality(print, s, cx, last, cy), 0);
    if (last >= 6) {
      EXPECT_NEAR(cx, 112, 6) << last;
    } else {
      EXPECT_EQ(last, 5);
      EXPECT_EQ(cx, -1);
      EXPECT_EQ(cy, -1);
    }
  }
  EXPECT_EQ(last, 5);
  // A 100 x 100 picture must give kCutError.
  EXPECT_EQ(ComputeCenterFftQuality(GrayImage(100, 100, 8, 9), s, cx, q, cy), kCutError);
}

}  // namespace
}  // namespace brel
