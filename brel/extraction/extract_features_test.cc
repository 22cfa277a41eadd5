#include "brel/extraction/extract_features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "brel/extraction/extraction_test_support.h"
#include "brel/extraction/minutiae.h"
#include "brel/extraction/tracing.h"
#include "brel/records/failure.h"
#include "brel/records/ridges_set.h"
#include "sim/sensor_grey.h"

namespace brel {
namespace {

struct Outcome {
  int code = -1;
  int32_t quality[6] = {};
  MinutiaList minutiae;
};

Outcome Extract(const GrayImage& image, ExtractionContext& context) {
  Outcome run;
  try {
    run.code = ExtractFeatures(image, context, run.minutiae, run.quality, nullptr);
  } catch (const Failure& f) {
    run.code = f.code;
  }
  return run;
}

// The site's context.
void SiteContext(ExtractionContext& context) {
  context.contrast_mode = 2;
  ASSERT_EQ(context.SetLineRadius(12), 0);
  ASSERT_EQ(context.SetDirectionBits(6), 0);
  ASSERT_EQ(context.SetBinarizeMargin(5), 0);
  ASSERT_EQ(context.SetCoherenceThreshold(10), 0);
  context.clean_band_end = context.thin_band_end = 16;
  context.clean_band_step = context.thin_band_step = 12;
}

// The stage pictures the speed work must leave as they are: contrast,
// field, smoothing, both binary images cleaned and thinned. Hashed over
// three development prints, with the context's defaults and with the
// values the site runs (contrast mode 2, radius 12, 64 directions, bands,
// the prints mapped into the sensor's grey range 30..230). A change of
// these hashes is a change of results: measure the error rates first.
TEST(ExtractFeaturesTest, StagePicturesOfDevelopmentPrintsStayTheSame) {
  struct Case {
    const char* set;
    int finger, impression;
    bool site;
    uint64_t hash;
  } cases[] = {
      {"fvc2000_db1b", 101, 1, false, 0x3f7e60400bb88871ull},
      {"fvc2000_db3b", 105, 3, false, 0xa388ec9296d6d160ull},
      {"fvc2000_db1b", 101, 1, true, 0xa7b4606f1be3ebceull},
      {"fvc2000_db3b", 105, 3, true, 0x2f3e28b751f3d4e3ull},
      {"fvc2000_db3b", 110, 8, true, 0x9c3ae0445f992c79ull},
  };
  for (const Case& c : cases) {
    auto image = testing::ReadPgm(testing::DevImagePath(c.set, c.finger, c.impression));
    if (!image) GTEST_SKIP() << "development set missing";
    ExtractionContext context;
    if (c.site) {
      kzv::sim::ToSensorGreyRange(image->pixels(), static_cast<size_t>(image->width()) * image->height());
      SiteContext(context);
    }
    ASSERT_EQ(Extract(*image, context).code, 0);
    uint64_t hash = 1469598103934665603ull;
    for (int slot : {2, 4, 5, 6, 7, 8, 9}) {
      const GrayImage* stage = context.GetStageImage(slot);
      ASSERT_NE(stage, nullptr) << slot;
      for (int i = 0; i < stage->width() * stage->height(); ++i) hash = (hash ^ stage->pixels()[i]) * 1099511628211ull;
    }
    EXPECT_EQ(hash, c.hash) << c.set << ' ' << c.finger << '_' << c.impression << (c.site ? " site" : "") << " 0x"
                            << std::hex << hash;
  }
}

// Straight ridges of period 9 with a swing of `swing` grey levels under
// pixel noise of about 46, seeded.
GrayImage GrainyRidges(double swing, uint32_t state) {
  GrayImage image = testing::RidgeEllipse(224, 288, 112, 144, 100, 130, 9.0, 150);
  for (int i = 0; i < 224 * 288; ++i) {
    // Sum of four uniforms: near-normal, deviation about 0.58.
    double sum = 0;
    for (int k = 0; k < 4; ++k) {
      state = state * 1664525u + 1013904223u;
      sum += (state >> 8) / 16777216.0 - 0.5;
    }
    const double v = 128 + (image.pixels()[i] - 128) * swing / 180.0 + sum * 80.0;
    image.pixels()[i] = static_cast<uint8_t>(std::clamp(v, 30.0, 230.0));
  }
  return image;
}

// A clear finger on a grainy sensor: straight ridges of period 9 with a
// swing of 100 grey levels under pixel noise of about 46. Differences of
// neighbouring pixels are mostly noise there; the ridge flow must still
// come out well above the capture checks' texture limit (25), since the
// curved ridges of a real print lose coherence beside straight ones.
TEST(ExtractFeaturesTest, ANoisyClearPrintKeepsACoherentField) {
  GrayImage image = GrainyRidges(100, 12345);
  ExtractionContext context;
  SiteContext(context);
  const Outcome run = Extract(image, context);
  ASSERT_EQ(run.code, 0);
  EXPECT_GE(run.quality[4], 40);
}

// A paler finger on the same grainy sensor: a swing of 40 grey levels
// under noise of about 46. One light smoothing leaves the field too weak
// for the texture limit; the print is whole and must still pass it.
TEST(ExtractFeaturesTest, APaleFingerOnAGrainySensorStaysAboveTheTextureLimit) {
  GrayImage image = GrainyRidges(40, 54321);
  ExtractionContext context;
  SiteContext(context);
  const Outcome run = Extract(image, context);
  ASSERT_EQ(run.code, 0);
  EXPECT_GE(run.quality[4], 25);
}

// A development print under sensor noise: seeded near-normal noise of
// deviation `deviation` grey levels on the raw print, then the sensor's
// grey range, as the site's reader would deliver a grainy capture.
GrayImage NoisyDevelopmentPrint(const GrayImage& print, double deviation, uint32_t state) {
  GrayImage image(print);
  for (int i = 0; i < image.width() * image.height(); ++i) {
    // Sum of twelve uniforms: deviation 1.
    double sum = -6.0;
    for (int k = 0; k < 12; ++k) {
      state = state * 1664525u + 1013904223u;
      sum += (state >> 8) / 16777216.0;
    }
    image.pixels()[i] = static_cast<uint8_t>(std::clamp(std::lround(image.pixels()[i] + sum * deviation), 0L, 255L));
  }
  kzv::sim::ToSensorGreyRange(image.pixels(), static_cast<size_t>(image.width()) * image.height());
  return image;
}

// Mean difference in degrees of ridge direction between two field angle
// images, 20 pixels and more from the frame.
double MeanTurnBetween(const GrayImage& a, const GrayImage& b) {
  double sum = 0;
  int n = 0;
  for (int y = 20; y < a.height() - 20; ++y) {
    for (int x = 20; x < a.width() - 20; ++x) {
      const int d = std::abs(a.at(x, y) - b.at(x, y));
      // Angle bytes stand for the doubled angle: 127 steps are 90 degrees.
      sum += std::min(d, 255 - d) * 90.0 / 127.0;
      ++n;
    }
  }
  return n ? sum / n : 0.0;
}

// Two grainy captures of one finger (pixel noise of 20 grey levels, other
// seeds) must show the same ridge flow, or their minutiae do not pair. The
// box mean of the contrast stage (radius 12) left the noise between one
// and two ridge periods in the picture and the field followed it: the two
// fields of six development prints turned apart by 5.0 degrees on average.
// A grainy print's contrast now takes a mean over about one ridge period:
// 4.7 degrees (and the site's error rate on the noisy variants of the first
// set fell from 12.3 / 15.2 % to 10.9 / 12.3 %).
TEST(ExtractFeaturesTest, TwoGrainyCapturesOfAFingerShowOneRidgeFlow) {
  const int prints[][2] = {{101, 2}, {103, 4}, {105, 1}, {106, 5}, {108, 3}, {110, 6}};
  double turn = 0;
  for (const auto& p : prints) {
    auto print = testing::ReadPgm(testing::DevImagePath("fvc2000_db1b", p[0], p[1]));
    if (!print) GTEST_SKIP() << "development set missing";
    ExtractionContext first, second;
    SiteContext(first);
    SiteContext(second);
    ASSERT_EQ(Extract(NoisyDevelopmentPrint(*print, 20.0, 104729u * p[0] + p[1]), first).code, 0);
    ASSERT_EQ(Extract(NoisyDevelopmentPrint(*print, 20.0, 7919u * p[0] + p[1]), second).code, 0);
    const double t = MeanTurnBetween(*first.GetStageImage(4), *second.GetStageImage(4));
    std::printf("%d_%d: the fields of two grainy captures turn apart by %.2f degrees\n", p[0], p[1], t);
    turn += t;
  }
  EXPECT_LT(turn / 6, 4.85);
}

// A development print out of focus: a Gaussian blur of deviation `sigma`
// pixels (borders repeated), then the sensor's grey range.
GrayImage BlurredDevelopmentPrint(const GrayImage& print, double sigma) {
  const int w = print.width(), h = print.height(), r = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> kernel;
  double total = 0;
  for (int k = -r; k <= r; ++k) total += kernel.emplace_back(std::exp(-k * k / (2 * sigma * sigma)));
  std::vector<double> rows(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      for (int k = -r; k <= r; ++k)
        sum += kernel[static_cast<size_t>(k + r)] * print.at(std::clamp(x + k, 0, w - 1), y);
      rows[static_cast<size_t>(y) * w + x] = sum / total;
    }
  }
  GrayImage image(w, h, 8, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      for (int k = -r; k <= r; ++k)
        sum += kernel[static_cast<size_t>(k + r)] * rows[static_cast<size_t>(std::clamp(y + k, 0, h - 1)) * w + x];
      image.at(x, y) = static_cast<uint8_t>(std::clamp(std::lround(sum / total), 0L, 255L));
    }
  }
  kzv::sim::ToSensorGreyRange(image.pixels(), static_cast<size_t>(w) * h);
  return image;
}

// A first-set print as captured and out of focus (deviation 1.6 pixels),
// each extracted with the site's context; null when the set is missing.
struct ClearAndBlurred {
  ExtractionContext clear_context, blurred_context;
  Outcome clear, blurred;
};

std::unique_ptr<ClearAndBlurred> ExtractClearAndBlurred(int finger, int impression) {
  auto print = testing::ReadPgm(testing::DevImagePath("fvc2000_db1b", finger, impression));
  if (!print) return nullptr;
  auto run = std::make_unique<ClearAndBlurred>();
  GrayImage captured(*print);
  kzv::sim::ToSensorGreyRange(captured.pixels(), static_cast<size_t>(captured.width()) * captured.height());
  SiteContext(run->clear_context);
  SiteContext(run->blurred_context);
  run->clear = Extract(captured, run->clear_context);
  run->blurred = Extract(BlurredDevelopmentPrint(*print, 1.6), run->blurred_context);
  return run;
}

// Prints with pores and spots, out of focus (deviation 1.6 pixels): blur
// runs the spots together into blotches a few ridges wide, which outweigh
// the ridges' weakened swing in places, and the field followed them: it
// turned from the clear print's field by 6.4 degrees on average. A
// blotchy print's field comes from a contrast mean over about one ridge
// period: 5.3 degrees; and a blurred print is read from a sharpened copy:
// 2.7 degrees (the site's error rate on the first set's strongest blur
// variant fell from 17.7 to 14.4 and then to 12.0 %).
TEST(ExtractFeaturesTest, ABlurredPrintsFieldFollowsItsRidges) {
  const int prints[][2] = {{109, 5}, {109, 7}, {109, 8}, {110, 2}};
  double turn = 0;
  for (const auto& p : prints) {
    const auto run = ExtractClearAndBlurred(p[0], p[1]);
    if (!run) GTEST_SKIP() << "development set missing";
    ASSERT_TRUE(run->clear.code == 0 && run->blurred.code == 0) << run->clear.code << ' ' << run->blurred.code;
    const double t = MeanTurnBetween(*run->clear_context.GetStageImage(4), *run->blurred_context.GetStageImage(4));
    std::printf("%d_%d: the blurred print's field turns from the clear one's by %.2f degrees\n", p[0], p[1], t);
    turn += t;
  }
  EXPECT_LT(turn / 4, 4.0);
}

// Out of focus (deviation 1.6 pixels), most of a clear print's minutiae
// must come back near where they were: a site's reader may be dusty or
// its glass smeared. The minutiae came from the blurred picture itself
// before and half of them were lost to the blotches; a blurred print is
// now read from a sharpened copy.
TEST(ExtractFeaturesTest, ABlurredPrintKeepsTheMinutiaeOfTheClearOne) {
  const int prints[][2] = {{102, 3}, {103, 6}, {105, 4}, {107, 2}, {108, 1}, {109, 5}, {110, 2}};
  int kept = 0, counted = 0;
  for (const auto& p : prints) {
    const auto run = ExtractClearAndBlurred(p[0], p[1]);
    if (!run) GTEST_SKIP() << "development set missing";
    ASSERT_TRUE(run->clear.code == 0 && run->blurred.code == 0) << run->clear.code << ' ' << run->blurred.code;
    int here = 0, of = 0;
    for (const MinutiaRecord& m : run->clear.minutiae.entries()) {
      if (m.Typ != kTypRidge && m.Typ != kTypValley) continue;
      ++of;
      for (const MinutiaRecord& n : run->blurred.minutiae.entries()) {
        if (n.Typ > kTypRidgeFailed) continue;
        if (std::hypot(n.XPos - m.XPos, n.YPos - m.YPos) <= 6.0) {
          ++here;
          break;
        }
      }
    }
    std::printf("%d_%d: %d of %d minutiae found again out of focus\n", p[0], p[1], here, of);
    kept += here;
    counted += of;
  }
  // 110 of 213 (52 %) from the blurred picture, 135 (63 %) from the
  // sharpened copy.
  std::printf("all: %d of %d\n", kept, counted);
  EXPECT_GE(kept * 100, counted * 58);
}

// One run per development set, so the two run side by side.
class DevelopmentSetTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DevelopmentSetTest, EveryImageExtractsWithAUsableMinutiaCount) {
  const char* set = GetParam();
  int images = 0, in_range = 0, total = 0;
  for (int finger = 101; finger <= 110; ++finger) {
    for (int impression = 1; impression <= 8; ++impression) {
      const auto image = testing::ReadPgm(testing::DevImagePath(set, finger, impression));
      if (!image) GTEST_SKIP() << "development set missing";
      ExtractionContext context;
      context.keep_images = 0;
      const Outcome run = Extract(*image, context);
      ASSERT_EQ(run.code, 0) << set << ' ' << finger << '_' << impression;
      ++images;
      const int n = run.quality[5];
      if (n >= 10 && n <= 80) ++in_range;
      total += n;
    }
  }
  std::printf("%s: %d images, %d with 10-80 minutiae, %.1f minutiae on average\n", set, images, in_range,
              static_cast<double>(total) / images);
  EXPECT_EQ(images, 80);
  EXPECT_GE(in_range * 100, images * 95) << in_range << " of " << images;
}

INSTANTIATE_TEST_SUITE_P(Fvc2000, DevelopmentSetTest, ::testing::Values("fvc2000_db1b", "fvc2000_db3b"));

TEST(ExtractFeaturesTest, FindsTheEndingAndTheForkOfASyntheticPrint) {
  struct Case {
    double degrees, x, y, distance;
  } cases[] = {{0, 72, 144, 80}, {30, 60, 100, 90}, {-60, 80, 220, 90}, {100, 120, 60, 110}, {200, 160, 150, 80}};
  for (const Case& c : cases) {
    const auto print = testing::RidgeEndingAndFork(224, 288, c.x, c.y, c.degrees, c.distance);
    ExtractionContext context;
    const Outcome run = Extract(print.image, context);
    ASSERT_EQ(run.code, 0);
    auto find = [&](double x, double y, int typ, double degrees) {
      for (const MinutiaRecord& m : run.minutiae.entries()) {
        if (m.Typ != typ || std::hypot(m.XPos - x, m.YPos - y) > 6.0) continue;
        const double turn = std::remainder(m.Angle - degrees, 360.0);
        if (std::fabs(turn) <= 25.0) return true;
      }
      return false;
    };
    EXPECT_TRUE(find(print.fork_x, print.fork_y, kTypRidge, c.degrees)) << c.degrees;
    EXPECT_TRUE(find(print.end_x, print.end_y, kTypValley, c.degrees + 180)) << c.degrees;
    EXPECT_LE(run.quality[5], 4) << c.degrees;
    EXPECT_GE(run.quality[3], 90);
  }
}

TEST(ExtractFeaturesTest, AreaIsCappedAtAFullFrame) {
  const auto print = testing::RidgeEndingAndFork(320, 320, 100, 160, 0, 100);
  ExtractionContext context;
  context.keep_images = 0;
  const Outcome run = Extract(print.image, context);
  ASSERT_EQ(run.code, 0);
  EXPECT_EQ(run.quality[3], 100);
}

TEST(ExtractFeaturesTest, StagePicturesFollowTheContext) {
  const GrayImage image = testing::RidgeEllipse(224, 288, 112, 144, 90, 120);
  {
    ExtractionContext context;
    ASSERT_EQ(Extract(image, context).code, 0);
    for (int slot : {1, 2, 3, 4, 5, 6, 7, 8, 9}) EXPECT_NE(context.GetStageImage(slot), nullptr) << slot;
    for (int slot : {0, 10, 11}) EXPECT_EQ(context.GetStageImage(slot), nullptr) << slot;
    EXPECT_EQ(context.GetStageImage(4)->width(), 224);
    // Inside the print the quality field carries the mask bit.
    EXPECT_GE(context.GetStageImage(3)->at(112, 144), 128);
    EXPECT_LT(context.GetStageImage(3)->at(2, 2), 128);
  }
  {
    ExtractionContext context;
    context.keep_images = 0;
    ASSERT_EQ(Extract(image, context).code, 0);
    for (int slot = 0; slot < kStageSlots; ++slot) EXPECT_EQ(context.GetStageImage(slot), nullptr) << slot;
  }
  for (int mode : {0, 3}) {
    ExtractionContext context;
    context.contrast_mode = mode;
    ASSERT_EQ(Extract(image, context).code, 0);
    const GrayImage* repaired = context.GetStageImage(1);
    const GrayImage* equalised = context.GetStageImage(2);
    EXPECT_TRUE(std::equal(repaired->pixels(), repaired->pixels() + 224 * 288, equalised->pixels())) << mode;
  }
  {
    ExtractionContext context;
    context.contrast_mode = 2;
    const Outcome run = Extract(image, context);
    EXPECT_EQ(run.code, 0);
    EXPECT_FALSE(std::equal(image.pixels(), image.pixels() + 224 * 288, context.GetStageImage(2)->pixels()));
  }
}

TEST(ExtractFeaturesTest, BadFieldSettingsStopTheRun) {
  const GrayImage image = testing::RidgeEllipse(224, 288, 112, 144, 90, 120);
  ExtractionContext context;
  EXPECT_EQ(context.SetCoherenceThreshold(0), 0);
  EXPECT_EQ(Extract(image, context).code, 3);
  ExtractionContext tiny;
  EXPECT_EQ(Extract(GrayImage(3, 3, 8, 100), tiny).code, 3);
}

TEST(ExtractFeaturesTest, EmptyPictureHasNoAreaNoTextureAndNoMinutiae) {
  for (int grey : {0, 128}) {
    ExtractionContext context;
    const Outcome run = Extract(GrayImage(224, 288, 8, grey), context);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.quality[3], 0);
    EXPECT_EQ(run.quality[4], 0);
    EXPECT_EQ(run.quality[5], 0);
  }
}

TEST(ExtractFeaturesTest, EveryMinutiaIsClosedAndFilteredMinutiaeStandAlone) {
  const auto image = testing::ReadPgm(testing::DevImagePath("fvc2000_db1b", 103, 2));
  if (!image) GTEST_SKIP() << "development set missing";
  ExtractionContext context;
  const Outcome run = Extract(*image, context);
  ASSERT_EQ(run.code, 0);
  ASSERT_GT(run.minutiae.Count(), 0);
  for (const MinutiaRecord& m : run.minutiae.entries()) {
    EXPECT_TRUE(m.Typ == kTypValley || m.Typ == kTypRidge);
    EXPECT_GE(m.Angle, -180);
    EXPECT_LT(m.Angle, 180);
    EXPECT_GT(m.XPos, context.border_distance);
    EXPECT_GT(m.YPos, context.border_distance);
    EXPECT_EQ(m.Quality, 80);
  }
}

// The traced lines of a real print, stored as text and read back, or
// cloned, give exactly the minutiae the traced record gives.
TEST(ExtractFeaturesTest, StoredRidgesSetGivesTheSameMinutiae) {
  const auto image = testing::ReadPgm(testing::DevImagePath("fvc2000_db3b", 104, 3));
  if (!image) GTEST_SKIP() << "development set missing";
  ExtractionContext context;
  ASSERT_EQ(Extract(*image, context).code, 0);
  RidgesSetRecord traced;
  GrayImage ridge(*context.GetStageImage(8)), valley(*context.GetStageImage(9));
  TraceSkeletonLines(ridge, traced.ridges(), context.trace_step, context.min_branch_length, context.border_distance);
  TraceSkeletonLines(valley, traced.valleys(), context.trace_step, context.min_branch_length,
                     context.border_distance);
  ASSERT_GT(traced.ridges().ItemCount(), 20);

  FingerprintObject plain;
  ASSERT_EQ(traced.ToRecord(plain), 0);
  RidgesSetRecord read;
  ASSERT_EQ(read.ParseData(plain, nullptr), 0);
  const std::unique_ptr<FingerprintObject> clone = traced.Clone();
  ASSERT_TRUE(clone->CastToRidgesSetRecord());

  MinutiaList want;
  ExtractMinutiae(traced, want, context);
  ASSERT_GT(want.Count(), 10);
  for (RidgesSetRecord* r : {&read, clone->CastToRidgesSetRecord()}) {
    EXPECT_EQ(r->ridges().ItemCount(), traced.ridges().ItemCount());
    EXPECT_EQ(r->valleys().ItemCount(), traced.valleys().ItemCount());
    MinutiaList got;
    ExtractMinutiae(*r, got, context);
    ASSERT_EQ(got.Count(), want.Count());
    for (int i = 0; i < want.Count(); ++i) {
      const MinutiaRecord &a = got.entries()[i], &b = want.entries()[i];
      EXPECT_TRUE(a == b && a.MinNum == b.MinNum && a.Branch == b.Branch && a.PosOnBranch == b.PosOnBranch) << i;
    }
  }
}

TEST(ExtractFeaturesTest, TypeCheckDemotesEverythingOnACoarseField) {
  const auto print = testing::RidgeEndingAndFork(224, 288, 80, 120, 30, 70);
  ExtractionContext context;
  context.minutia_check = 1;
  context.field_step = 2;
  const Outcome run = Extract(print.image, context);
  ASSERT_EQ(run.code, 0);
  ASSERT_GT(run.minutiae.Count(), 0);
  for (const MinutiaRecord& m : run.minutiae.entries()) {
    EXPECT_TRUE(m.Typ == kTypValleyFailed || m.Typ == kTypRidgeFailed) << m.Typ;
  }
}

TEST(ExtractFeaturesTest, TypeCheckConfirmsTheSyntheticMinutiae) {
  const auto print = testing::RidgeEndingAndFork(224, 288, 70, 110, 20, 90);
  ExtractionContext context;
  context.minutia_check = 1;
  const Outcome run = Extract(print.image, context);
  ASSERT_EQ(run.code, 0);
  ASSERT_EQ(run.minutiae.Count(), 2);
  for (const MinutiaRecord& m : run.minutiae.entries()) EXPECT_TRUE(m.Typ == kTypValley || m.Typ == kTypRidge);
}

// A dense print (a small finger) is worked on an enlarged copy; what comes
// back must be in the picture's own coordinates, with the picture's own
// stage pictures and the same one pass for a print of usual ridges.
TEST(ExtractFeaturesTest, TheMinutiaeOfDensePrintsComeBackAtThePicturesPositions) {
  struct Case {
    double period, degrees, x, y, distance;
  } cases[] = {{5.5, 0, 72, 144, 60},  {5.5, 30, 60, 100, 70}, {6.0, -60, 80, 200, 70},
               {6.0, 100, 120, 60, 80}, {6.5, 200, 160, 150, 60}, {9.0, 30, 60, 100, 90}};
  for (const Case& c : cases) {
    const auto print = testing::RidgeEndingAndFork(224, 288, c.x, c.y, c.degrees, c.distance, c.period);
    ExtractionContext context;
    const Outcome run = Extract(print.image, context);
    ASSERT_EQ(run.code, 0);
    auto find = [&](double x, double y, int typ) {
      for (const MinutiaRecord& m : run.minutiae.entries())
        if (m.Typ == typ && std::hypot(m.XPos - x, m.YPos - y) <= 3.0) return true;
      return false;
    };
    EXPECT_TRUE(find(print.fork_x, print.fork_y, kTypRidge)) << c.period << " " << c.degrees;
    EXPECT_TRUE(find(print.end_x, print.end_y, kTypValley)) << c.period << " " << c.degrees;
    EXPECT_EQ(run.quality[5], run.minutiae.Count());
    for (int slot : {3, 4, 8, 9}) {
      ASSERT_NE(context.GetStageImage(slot), nullptr);
      EXPECT_EQ(context.GetStageImage(slot)->width(), 224) << slot;
      EXPECT_EQ(context.GetStageImage(slot)->height(), 288) << slot;
    }
  }
}

// A development print shrunk about the frame's centre (a smaller finger,
// ridges about 7 pixels apart on these prints): most of the minutiae of the full-size
// print are found again where the shrinking put them.
TEST(ExtractFeaturesTest, ASmallerFingerKeepsTheMinutiaeOfTheFullOne) {
  struct Case {
    const char* set;
    int finger, impression;
    double scale;
  } cases[] = {{"fvc2000_db1b", 101, 1, 0.75}, {"fvc2000_db1b", 104, 2, 0.75}, {"fvc2000_db1b", 106, 3, 0.8}};
  for (const Case& c : cases) {
    auto full = testing::ReadPgm(testing::DevImagePath(c.set, c.finger, c.impression));
    if (!full) GTEST_SKIP() << "development set missing";
    const int w = full->width(), h = full->height();
    const GrayImage small = testing::SmallerFinger(*full, c.scale);
    ExtractionContext full_context, small_context;
    SiteContext(full_context);
    SiteContext(small_context);
    const Outcome big = Extract(*full, full_context), shrunk = Extract(small, small_context);
    ASSERT_EQ(big.code, 0);
    ASSERT_EQ(shrunk.code, 0);
    int kept = 0, counted = 0;
    for (const MinutiaRecord& m : big.minutiae.entries()) {
      if (m.Typ != kTypRidge && m.Typ != kTypValley) continue;
      const double x = (m.XPos - w / 2.0) * c.scale + w / 2.0, y = (m.YPos - h / 2.0) * c.scale + h / 2.0;
      ++counted;
      for (const MinutiaRecord& n : shrunk.minutiae.entries()) {
        if (std::hypot(n.XPos - x, n.YPos - y) <= 4.0) {
          ++kept;
          break;
        }
      }
    }
    std::printf("%s %d_%d at %.2f: %d of %d minutiae kept\n", c.set, c.finger, c.impression, c.scale, kept,
                counted);
    EXPECT_GE(kept * 100, counted * 60) << c.set << ' ' << c.finger << '_' << c.impression;
  }
}

}  // namespace
}  // namespace brel
