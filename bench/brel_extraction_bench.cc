// Whole extraction of one 224 x 288 development image (mask, contrast,
// field, binarisation, thinning, tracing, minutiae, filter), one core.
// Run from build/bin in a Release build; the images come from the
// development sets (KZV_FINGERPRINT_DIR or shared/ beside the tree).
#include <benchmark/benchmark.h>

#include <vector>

#include "brel/extraction/extract_features.h"
#include "brel/extraction/extraction_test_support.h"

namespace {

std::vector<brel::GrayImage> LoadImages() {
  std::vector<brel::GrayImage> images;
  for (const char* set : {"fvc2000_db1b", "fvc2000_db3b"}) {
    for (int finger = 101; finger <= 110; ++finger) {
      for (int impression = 1; impression <= 8; ++impression) {
        if (auto image = brel::testing::ReadPgm(brel::testing::DevImagePath(set, finger, impression))) {
          images.push_back(std::move(*image));
        }
      }
    }
  }
  return images;
}

void BM_ExtractFeatures(benchmark::State& state) {
  static const std::vector<brel::GrayImage> images = LoadImages();
  if (images.empty()) {
    state.SkipWithError("development images not found");
    return;
  }
  size_t next = 0;
  int64_t minutiae = 0;
  for (auto _ : state) {
    brel::ExtractionContext context;
    context.keep_images = static_cast<uint8_t>(state.range(0));
    brel::MinutiaList list;
    int32_t quality[6] = {};
    brel::ExtractFeatures(images[next], context, list, quality, nullptr);
    minutiae += quality[5];
    benchmark::DoNotOptimize(list);
    next = (next + 1) % images.size();
  }
  state.counters["minutiae"] = benchmark::Counter(static_cast<double>(minutiae), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ExtractFeatures)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
