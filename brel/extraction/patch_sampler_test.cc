/*
 * Checks PatchRotator's layout for a 32 patch at 10 degree steps, RunScore on flat and striped
 * patches, the direction found on cosine stripes at several angles, and the codes of the handle
 * functions, including degenerate rotators.
 */
#include "brel/extraction/patch_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace brel {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(PatchSamplerTest, GeometryOfTheRotator) {
  PatchRotator r(32, 10);
  EXPECT_EQ(r.margin(), 6);
  EXPECT_EQ(r.first(), 6);
  EXPECT_EQ(r.last(), 25);
  EXPECT_EQ(r.inner_width(), 20);
  EXPECT_EQ(r.rows(), (std::vector<int>{16, 20, 24, 12, 8}));
  EXPECT_EQ(r.orientations(), 18);  // 90, 80, ..., -80
}

TEST(PatchSamplerTest, RunScoreOfUniformAndAlternatingRows) {
  PatchRotator r(32, 10);
  const int w = r.inner_width();
  const int64_t rows = static_cast<int64_t>(r.rows().size());
  std::vector<int32_t> flat(32 * 32, 100);
  // A flat patch never crosses the threshold: each of the 5 rows scores 20 * 19 / 2 = 190, 950 in
  // all.
  for (int t = 0; t < r.orientations(); ++t) EXPECT_EQ(r.RunScore(t, 50.0F, flat.data()), rows * w * (w - 1) / 2);
  // Orientation 0 (90 degrees) samples along the picture's columns, so
  // rows of alternating grey alternate at every sample.
  std::vector<int32_t> striped(32 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) striped[y * 32 + x] = (y % 2) * 100;
  EXPECT_EQ(r.RunScore(0, 50.0F, striped.data()), 0);
}

// Ridges along a known direction (measured in the patch's pixel frame) are
// found within one angle step.
TEST(PatchSamplerTest, OrientationOfStripedPatches) {
  const int n = 31;
  std::unique_ptr<PatchRotator> rot;
  ASSERT_EQ(CreatePatchRotator(n, 5, rot), 0);
  for (double deg : {90.0, 60.0, 30.0, 0.0, -20.0, -45.0, -75.0}) {
    const double a = deg * kPi / 180.0;
    std::vector<int32_t> patch(n * n);
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        // distance across the ridge direction (cos a, sin a)
        const double across = -(x - 15) * std::sin(a) + (y - 15) * std::cos(a);
        // Cosine ridges of period 9 centred on pixel 15.
        patch[y * n + x] = static_cast<int32_t>(128 + 100 * std::cos(2 * kPi * across / 9.0));
      }
    }
    double got = 0;
    ASSERT_EQ(ComputePatchOrientation(rot.get(), patch.data(), got), 0);
    // Directions repeat every 180 degrees, so the error is folded to at most 90.
    double diff = std::fmod(std::fabs(got * 180.0 / kPi - deg), 180.0);
    diff = std::min(diff, 180.0 - diff);
    // The answer must fall within one 5 degree step.
    EXPECT_LE(diff, 5.0 + 1e-9) << deg << " got " << got * 180.0 / kPi;
  }
}

TEST(PatchSamplerTest, HandleCodes) {
  struct Case {
    int n, s, want;
  };
  for (const Case& c : {Case{256, 5, kRotatorNotCreated}, Case{0, 5, kRotatorNotCreated},
                        Case{32, 0, kRotatorNotCreated}, Case{32, -5, kRotatorNotCreated}, Case{255, 5, 0},
                        Case{1, 5, 0}, Case{3, 200, 0}}) {
    std::unique_ptr<PatchRotator> h;
    EXPECT_EQ(CreatePatchRotator(c.n, c.s, h), c.want) << c.n << " " << c.s;
    EXPECT_EQ(h != nullptr, c.want == 0);
    if (h) {  // even degenerate rotators answer
      std::vector<int32_t> patch(c.n * c.n, 7);
      double a = 0;
      EXPECT_EQ(ComputePatchOrientation(h.get(), patch.data(), a), 0);
    }
    // Once destroyed, or never created, the handle is empty and answers 6801.
    EXPECT_EQ(DestroyPatchRotator(h), c.want == 0 ? 0 : kRotatorNullHandle);
  }
  double a = 0;
  EXPECT_EQ(ComputePatchOrientation(nullptr, nullptr, a), kRotatorNullHandle);
}

}  // namespace
}  // namespace brel
