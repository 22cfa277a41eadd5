// The fusion verification (the highest security level) end to end on
// development prints in the sensor's grey range, processed with a site's
// default settings: genuine pairs whose support points are few, bunched or
// noisy still fuse well above pairs of different fingers.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "brel/ops/ops_test_support.h"
#include "brel/ops/verification_operations.h"
#include "sim/sensor_grey.h"

namespace brel {
namespace {

using testing::CodeOf;
using testing::DevImage;
using testing::kDb1;
using testing::kDb3;
using testing::User;

FingerprintObjectSet& Processed(const std::string& set, int finger, int impression) {
  static std::map<std::string, std::unique_ptr<FingerprintObjectSet>> cache;
  auto& slot = cache[set + "/" + std::to_string(finger) + "_" + std::to_string(impression)];
  if (!slot) {
    GrayImage image = DevImage(set, finger, impression);
    kzv::sim::ToSensorGreyRange(image.pixels(), static_cast<size_t>(image.width()) * image.height());
    ProcessFlags flags;
    flags.add_picture = true;
    flags.derived_records = true;
    QualityFigures figures;
    const int rc = CodeOf(
        [&] { ProcessImage(SettingsRecord{}, image, User("10"), CaptureMode::kOrdinary, flags, slot, figures); });
    EXPECT_EQ(rc, 0) << set << " " << finger << "_" << impression;
    if (!slot) slot = std::make_unique<FingerprintObjectSet>(User("10"));
  }
  return *slot;
}

int FusionScore(FingerprintObjectSet& query, FingerprintObjectSet& reference, int* support = nullptr) {
  std::unique_ptr<FusionVerifyResult> result;
  std::unique_ptr<GrayImage> combined;
  const int rc = CodeOf([&] { FusionVerify(SettingsRecord{}, query, reference, true, result, combined); });
  EXPECT_EQ(rc, 0);
  if (rc != 0 || !result) return -1;
  if (support) *support = result->support_count;
  // A fused result comes with its combined picture.
  if (result->score > 0) {
    EXPECT_NE(combined, nullptr);
  }
  return result->score;
}

TEST(FusionVerifyE2e, GenuinePairsWithAWeakWarpStillFuseAboveOtherFingers) {
  const struct {
    const char* set;
    int finger, a, b;
    const char* what;
  } genuine[] = {
      {kDb3, 109, 4, 5, "wet print: a wide-ranging warp system the decomposition once gave up on"},
      {kDb1, 101, 1, 4, "the warp through the support points bends the print astray"},
      {kDb1, 109, 3, 6, "no set of support points gives a warp of acceptable stretching"},
  };
  const struct {
    const char* set;
    int finger_a, a, finger_b, b;
  } impostor[] = {
      {kDb3, 101, 3, 109, 4}, {kDb3, 109, 5, 102, 7}, {kDb1, 101, 1, 104, 1},
      {kDb1, 101, 4, 103, 4}, {kDb1, 102, 2, 109, 3}, {kDb1, 103, 6, 109, 6},
  };
  int lowest_genuine = 100;
  for (const auto& g : genuine) {
    int support = 0;
    const int score = FusionScore(Processed(g.set, g.finger, g.a), Processed(g.set, g.finger, g.b), &support);
    // At least half way up the fusion curve (a correlation of 0.23).
    EXPECT_GE(score, 50) << g.set << " " << g.finger << " " << g.a << "/" << g.b << ": " << g.what;
    EXPECT_GE(support, 3) << g.what;
    lowest_genuine = std::min(lowest_genuine, score);
  }
  for (const auto& i : impostor) {
    const int score = FusionScore(Processed(i.set, i.finger_a, i.a), Processed(i.set, i.finger_b, i.b));
    EXPECT_LT(score, lowest_genuine - 20) << i.set << " " << i.finger_a << "_" << i.a << " / " << i.finger_b << "_"
                                          << i.b;
  }
}

}  // namespace
}  // namespace brel
