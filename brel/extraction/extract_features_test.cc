#include "brel/extraction/extract_features.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "brel/extraction/extraction_test_support.h"
#include "brel/extraction/minutiae.h"
#include "brel/records/failure.h"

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

TEST(ExtractFeaturesTest, DevelopmentSetsGiveAUsableMinutiaCount) {
  int images = 0, in_range = 0;
  for (const char* set : {"fvc2000_db1b", "fvc2000_db3b"}) {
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
        std::printf("%s %d_%d: %d minutiae, area %d, texture %d\n", set, finger, impression, n, run.quality[3],
                    run.quality[4]);
      }
    }
  }
  EXPECT_EQ(images, 160);
  EXPECT_GE(in_range * 100, images * 95) << in_range << " of " << images;
}

}  // namespace
}  // namespace brel
