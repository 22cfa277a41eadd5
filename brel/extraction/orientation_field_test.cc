/*
 * Tests OrientationField through its public calls: Init's refusal codes, the grid-size check in
 * ComputeAndFilter, the field on flat, noisy and striped pictures, Binarize's size check and white
 * rim, coarse grid steps, and Draw's count of strokes. Pictures come from Noise (seeded random
 * bytes) and Stripes (cosine ridges of period 9), so every run sees the same input. Refusals
 * arrive as thrown Failure values and are compared by their code.
 */
#include "brel/extraction/orientation_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "brel/extraction/extraction_test_support.h"
#include "brel/records/failure.h"

namespace brel {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Each pixel is the low byte of one mt19937 draw, so the same seed always gives the same picture.
GrayImage Noise(int w, int h, unsigned seed) {
  GrayImage image(w, h, 8, 0);
  std::mt19937 rng(seed);
  for (int i = 0; i < w * h; ++i) image.pixels()[i] = static_cast<uint8_t>(rng() & 0xFF);
  return image;
}

// Straight ridges (dark) running along `degrees`, period 9.
GrayImage Stripes(int w, int h, double degrees) {
  GrayImage image(w, h, 8, 0);
  const double t = degrees * kPi / 180.0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Distance of the pixel across the ridge direction (cos t, sin t); all pixels with the same
      // value lie on one straight ridge line.
      const double across = -x * std::sin(t) + y * std::cos(t);
      // Grey runs from 38 at across = 0, 9, 18, ... (dark ridge centre) to 218 halfway between
      // (valley).
      image.at(x, y) = static_cast<uint8_t>(128.0 - 90.0 * std::cos(2.0 * kPi * across / 9.0));
    }
  }
  return image;
}

// Init's Failure code, or 0 when Init returns normally.
int InitCode(int d, int r, int threshold, int level, int s, int k) {
  OrientationField field;
  try {
    field.Init(d, r, threshold, level, s, k);
  } catch (const Failure& f) {
    return f.code;
  }
  return 0;
}

TEST(OrientationFieldTest, InitRefusesBadValuesWithThree) {
  struct Case {
    const char* what;
    int d, r, threshold, level, s, k, code;
  } cases[] = {
      {"defaults", 1, 8, 5, 1, 1, 5, 0},       {"widest", 3, 1, 1, 0, 5, 6, 0},
      {"distance 0", 0, 8, 5, 1, 1, 5, 3},     {"radius 0", 1, 0, 5, 1, 1, 5, 3},
      {"threshold 0", 1, 8, 0, 1, 1, 5, 3},    {"level -1", 1, 8, 5, -1, 1, 5, 3},
      {"one bit", 1, 8, 5, 1, 1, 1, 3},        {"seven bits", 1, 8, 5, 1, 1, 7, 3},
      {"step 0 (no grid)", 1, 8, 5, 1, 0, 5, 3},
  };
  // The case name is printed with any mismatch.
  for (const Case& c : cases) EXPECT_EQ(InitCode(c.d, c.r, c.threshold, c.level, c.s, c.k), c.code) << c.what;
}

TEST(OrientationFieldTest, GridOfFewerThanFourCellsIsRefused) {
  // Grids of 3 columns, 3 rows, 15 / 5 = 3 columns at step 5, and an empty picture: each has fewer
  // than 4 cells one way.
  for (auto [w, h, s] : {std::tuple{3, 40, 1}, {40, 3, 1}, {15, 40, 5}, {0, 0, 1}}) {
    OrientationField field;
    field.Init(1, 8, 5, 1, s, 5);
    const GrayImage image = Noise(w, h, 7);
    int status = -1;
    try {
      field.ComputeAndFilter(image, &status);
      // Reached only when ComputeAndFilter returned instead of throwing.
      ADD_FAILURE() << w << 'x' << h << " step " << s;
    } catch (const Failure& f) {
      EXPECT_EQ(f.code, 3);
    }
  }
}

// A flat picture has no gradient: strength 0 and angle 127 everywhere, the smoothed copy keeps its
// grey 77, and no cell is counted.
TEST(OrientationFieldTest, UniformPictureHasNoDirection) {
  OrientationField field;
  field.Init(1, 8, 1, 1, 1, 5);
  const GrayImage flat(40, 30, 8, 77);
  int status = -1;
  const auto smoothed = field.ComputeAndFilter(flat, &status);
  EXPECT_EQ(status, 0);
  for (int i = 0; i < 40 * 30; ++i) {
    ASSERT_EQ(field.strength_image()->pixels()[i], 0);
    ASSERT_EQ(field.angle_image()->pixels()[i], 127);
    ASSERT_EQ(smoothed->pixels()[i], 77);
  }
  EXPECT_EQ(field.cell_count(), 0);
  EXPECT_EQ(field.mean_strength(), 0);
}

TEST(OrientationFieldTest, FieldIsSmoothedOnlyWhenTheGridIsWiderAndTallerThanTheWindow) {
  // Unsmoothed, every cell with a gradient has full coherence.
  auto strengths = [](int w, int h, int r) {
    OrientationField field;
    field.Init(1, r, 1, 1, 1, 5);
    int status = 0;
    field.ComputeAndFilter(Noise(w, h, 3), &status);
    int partial = 0;
    for (int i = 0; i < w * h; ++i) {
      const int v = field.strength_image()->pixels()[i];
      // Counts pixels of partial strength, which only the smoothing of the field can produce.
      partial += v != 0 && v != 255;
    }
    return partial;
  };
  EXPECT_EQ(strengths(17, 40, 8), 0);  // 2R + 1 = 17 is not smaller than 17 columns
  EXPECT_EQ(strengths(40, 17, 8), 0);
  // 18 exceeds 2R + 1 = 17 both ways, so the field is smoothed.
  EXPECT_GT(strengths(18, 18, 8), 0);
  // With R = 2 the window is 5 wide, far below 40.
  EXPECT_GT(strengths(40, 40, 2), 0);
}

TEST(OrientationFieldTest, DirectionAndBinarisationFollowTheRidges) {
  for (double degrees : {0.0, 30.0, 60.0, 90.0, 120.0, 160.0}) {
    const GrayImage image = Stripes(96, 96, degrees);
    OrientationField field;
    field.Init(1, 8, 5, 1, 1, 5);
    int status = 0;
    const auto smoothed = field.ComputeAndFilter(image, &status);
    // The direction index of an inner cell is the ridge direction.
    const int n = field.directions();
    // The angle byte times n, shifted by 8, maps 0..255 onto indices 0..n - 1; index * 180 / n is
    // then degrees.
    const int index = field.angle_image()->at(48, 48) * n >> 8;
    double diff = std::fabs(index * 180.0 / n - degrees);
    // Directions repeat every 180 degrees, so 170 and 10 degrees apart count as 10.
    diff = std::min(diff, 180.0 - diff);
    // Allowed error is one direction step plus one degree.
    EXPECT_LE(diff, 180.0 / n + 1.0) << degrees;
    EXPECT_GT(field.strength_image()->at(48, 48), 200) << degrees;
    EXPECT_GT(field.cell_count(), 90) << degrees;

    GrayImage ridge(96, 96, 8, 255), valley(96, 96, 8, 255);
    ASSERT_EQ(field.Binarize(*smoothed, ridge, valley, 6), 0);
    int agree = 0, inner = 0;
    for (int y = 10; y < 86; ++y) {
      for (int x = 10; x < 86; ++x) {
        const int v = image.at(x, y);
        if (v > 80 && v < 176) continue;  // near the ridge flank
        ++inner;
        // At or below 80 the pixel is on a ridge; at 176 or above, in a valley.
        const bool dark = v <= 80;
        agree += dark ? (ridge.at(x, y) == 0 && valley.at(x, y) == 255) : (ridge.at(x, y) == 255 && valley.at(x, y) == 0);
      }
    }
    // At least 98 in 100 of the judged pixels must agree.
    EXPECT_GE(agree * 100, inner * 98) << degrees;
  }
}

TEST(OrientationFieldTest, BinarizeRefusesOtherSizesAndKeepsTheRimWhite) {
  const GrayImage image = Stripes(64, 48, 20.0);
  OrientationField field;
  field.Init(1, 8, 5, 1, 1, 5);
  int status = 0;
  const auto smoothed = field.ComputeAndFilter(image, &status);

  // One output a column wider, one a row taller, filled with 9 so any write shows.
  GrayImage wide(65, 48, 8, 9), tall(64, 49, 8, 9), fine(64, 48, 8, 9);
  EXPECT_EQ(field.Binarize(*smoothed, wide, fine, 6), 3);
  EXPECT_EQ(field.Binarize(*smoothed, fine, tall, 6), 3);
  // A refused call writes neither output, not even the one of the right size.
  for (const GrayImage* untouched : {&wide, &tall, &fine}) {
    for (int i = 0; i < untouched->width() * untouched->height(); ++i) ASSERT_EQ(untouched->pixels()[i], 9);
  }

  // Radius b also sets the rim width left white in both outputs.
  for (int b : {0, 1, 2, 6}) {
    GrayImage ridge(64, 48, 8, 0), valley(64, 48, 8, 0);
    ASSERT_EQ(field.Binarize(*smoothed, ridge, valley, b), 0);
    int black_inside = 0;
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        const bool rim = x < b || y < b || x >= 64 - b || y >= 48 - b;
        if (rim) {
          ASSERT_EQ(ridge.at(x, y), 255) << b;
          ASSERT_EQ(valley.at(x, y), 255) << b;
        } else {
          black_inside += ridge.at(x, y) == 0;
        }
      }
    }
    // Taps are truncated: at b = 0, and at b = 1 off the axes, the cross
    // line is the pixel itself and nothing votes.
    if (b == 0) {
      EXPECT_EQ(black_inside, 0);
    } else if (b > 1) {
      EXPECT_GT(black_inside, 500) << b;
    }
  }
}

TEST(OrientationFieldTest, CoarseStepsStayOnTheGrid) {
  // Picture from the shared test support, 224 wide and 288 tall.
  const GrayImage image = testing::RidgeEllipse(224, 288, 112, 144, 90, 120);
  for (int s = 1; s <= 5; ++s) {
    OrientationField field;
    field.Init(1, 8, 5, 1, s, 5);
    int status = 0;
    const auto smoothed = field.ComputeAndFilter(image, &status);
    // The grid is the picture's size divided by the step, rounded up: at s = 3, (224 + 2) / 3 = 75
    // cells wide.
    EXPECT_EQ(field.angle_image()->width(), (224 + s - 1) / s);
    EXPECT_EQ(field.angle_image()->height(), (288 + s - 1) / s);
    GrayImage ridge(224, 288, 8, 255), valley(224, 288, 8, 255);
    EXPECT_EQ(field.Binarize(*smoothed, ridge, valley, 6), 0);
    EXPECT_GT(field.cell_count(), 20) << s;
  }
}

// Counts the calls Draw makes instead of drawing.
struct Recorder : Canvas {
  int moves = 0, lines = 0;
  void MoveTo(int, int) override { ++moves; }
  void LineTo(int, int) override { ++lines; }
};

TEST(OrientationFieldTest, DrawNeedsAComputedField) {
  OrientationField field;
  Recorder canvas;
  // Without a computed field Draw answers 1 and makes no call, so the counts below come from the
  // second Draw alone.
  EXPECT_EQ(field.Draw(canvas, 1, 20, 10), 1);
  field.Init(1, 8, 5, 1, 1, 5);
  int status = 0;
  field.ComputeAndFilter(Stripes(60, 40, 0.0), &status);
  EXPECT_EQ(field.Draw(canvas, 1, 20, 10), 0);
  // Boxes at x = 10, 30, 50 and y = 10, 30: a square (1 + 4) and a stroke (1 + 1) each.
  EXPECT_EQ(canvas.moves, 6 * 2);
  EXPECT_EQ(canvas.lines, 6 * 5);
}

}  // namespace
}  // namespace brel
