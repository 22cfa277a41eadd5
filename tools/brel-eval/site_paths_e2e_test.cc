// brel-eval's two ways of measuring must see the same numbers: the direct
// path (the operations in this process) and --api (libbrel.so's exports,
// with BMP files, BioData blocks and a scratch registry in between).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/fingerprint_test_images.h"
#include "sim/sensor_grey.h"
#include "tools/brel-eval/api_eval.h"
#include "tools/brel-eval/eval_protocol.h"
#include "tools/brel-eval/extract_adapter.h"

namespace brel::eval {
namespace {

TEST(BrelEvalSitePaths, DirectPathAndExportsScoreEveryPairAlike) {
  if (!ApiAvailable()) GTEST_SKIP() << "built without libbrel.so";
  ApiEvaluator api;
  std::string how;
  ASSERT_TRUE(api.Setup(&how));
  struct Print {
    int finger;
    int impression;
    int direct_code;  // of the operation
    int api_code;     // of the export
  } const prints[] = {
      {102, 1, 0, 0}, {102, 2, 0, 0}, {102, 3, 0, 0}, {105, 1, 0, 0}, {105, 2, 0, 0},
      // A faint print: the histogram check refuses it, and the export
      // reports every capture rejection as "picture quality".
      {110, 1, 2800, 212802},
  };
  const SettingsRecord settings;
  std::vector<SitePrint> direct;
  for (const Print& p : prints) {
    std::unique_ptr<GrayImage> image =
        ReadPgm(kzv::sim::test_images::DevelopmentPrint("fvc2000_db1b", p.finger, p.impression).string());
    ASSERT_NE(image, nullptr);
    kzv::sim::ToSensorGreyRange(image->pixels(), static_cast<size_t>(image->width()) * image->height());
    direct.emplace_back();
    MinutiaList minutiae;
    int carried = -1;
    EXPECT_EQ(ProcessForSite(*image, &direct.back(), &minutiae), p.direct_code) << p.finger << "_" << p.impression;
    EXPECT_EQ(api.Add(*image, &carried), p.api_code) << p.finger << "_" << p.impression;
    EXPECT_EQ(carried, p.direct_code == 0 ? minutiae.Count() : 0);
  }
  int genuine_accepted = 0;
  for (size_t a = 0; a < direct.size(); ++a) {
    for (size_t b = 0; b < direct.size(); ++b) {
      if (a == b) continue;
      const int site = direct[a].live && direct[b].reference
                           ? SiteScore(settings, *direct[a].live, *direct[b].reference)
                           : 0;
      EXPECT_EQ(site, api.Score(static_cast<int>(a), static_cast<int>(b))) << a << " vs " << b;
      if (prints[a].finger == prints[b].finger && site > 0) ++genuine_accepted;
    }
  }
  EXPECT_GT(genuine_accepted, 0);
}

}  // namespace
}  // namespace brel::eval
