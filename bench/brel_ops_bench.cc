// The operations behind the exports, one core: processing a capture (checks,
// repair, extraction, records), a 1:1 verification and the quick score of
// the low-variability gate. Run from build/bin in a Release build; the
// images come from the development sets (KZV_FINGERPRINT_DIR or shared/
// beside the tree).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "brel/extraction/extraction_test_support.h"
#include "brel/ops/process_operation.h"
#include "brel/ops/verification_operations.h"
#include "brel/records/failure.h"

namespace {

// Processing and both verifications build their settings here, so all of them see the same grey
// range.
brel::SettingsRecord Settings() {
  brel::SettingsRecord s;
  // The development sensors' grey range.
  s.grey_high = 254;
  s.grey_low = 5;
  s.extraction.grey_margin = 8;
  return s;
}

std::vector<brel::GrayImage> LoadImages() {
  std::vector<brel::GrayImage> images;
  // There are 2 sets of 10 fingers with 8 impressions each, up to 160 images. While every file
  // exists, each finger occupies eight consecutive entries, which the verification pairing indexes
  // as finger * 8. Files that fail to read are skipped.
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

const std::vector<brel::GrayImage>& Images() {
  // The static is initialised once, on first use, and is shared by every benchmark in the run, so
  // loading stays outside all timed loops.
  static const std::vector<brel::GrayImage> images = LoadImages();
  return images;
}

std::unique_ptr<brel::FingerprintObjectSet> Process(const brel::GrayImage& image) {
  std::unique_ptr<brel::FingerprintObjectSet> set;
  brel::QualityFigures figures;
  try {
    brel::ProcessImage(Settings(), image, brel::UserDataObject("10", "a", "b", "RP", ""),
                       brel::CaptureMode::kOrdinary, {}, set, figures);
  } catch (const brel::Failure&) {
    // A rejected print becomes a null entry rather than being removed, so indices still match
    // Images().
    set.reset();
  }
  return set;
}

// Every development print processed once; rejected ones are left out.
const std::vector<std::unique_ptr<brel::FingerprintObjectSet>>& Sets() {
  // There is one entry per image, with null where processing failed, so position k is image k.
  static const auto sets = [] {
    std::vector<std::unique_ptr<brel::FingerprintObjectSet>> out;
    for (const auto& image : Images()) out.push_back(Process(image));
    return out;
  }();
  return sets;
}

// Cycles through the images in turn; a Failure counts as a rejection and the timing continues.
void BM_ProcessImage(benchmark::State& state) {
  if (Images().empty()) {
    state.SkipWithError("development images not found");
    return;
  }
  const brel::SettingsRecord settings = Settings();
  const brel::UserDataObject user("10", "a", "b", "RP", "");
  size_t next = 0;
  int64_t rejected = 0;
  for (auto _ : state) {
    std::unique_ptr<brel::FingerprintObjectSet> set;
    brel::QualityFigures figures;
    try {
      brel::ProcessImage(settings, Images()[next], user, brel::CaptureMode::kOrdinary, {}, set, figures);
    } catch (const brel::Failure&) {
      ++rejected;
    }
    benchmark::DoNotOptimize(set);
    next = (next + 1) % Images().size();
  }
  // kAvgIterations divides by the iteration count. For example, 12 rejections in 160 iterations
  // shows 0.075.
  state.counters["rejected"] = benchmark::Counter(static_cast<double>(rejected), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ProcessImage)->Unit(benchmark::kMillisecond);

// range(0): 0 impostor pairs (finger f against finger f+1), 1 genuine
// pairs (impression 1 against 2 of the same finger).
void BM_MinutiaVerify(benchmark::State& state) {
  const auto& sets = Sets();
  // Sixteen is two fingers of eight impressions, the fewest for which impostor pairs exist.
  if (sets.size() < 16) {
    state.SkipWithError("development images not found");
    return;
  }
  const brel::SettingsRecord settings = Settings();
  size_t finger = 0;
  for (auto _ : state) {
    // Example with finger 2: a genuine pair is q = 17 against r = 16, impressions 2 and 1. An
    // impostor pair is q = 16 against r = 24, the first impression of finger 3. With 160 sets,
    // finger 19 wraps to finger 0.
    const size_t q = finger * 8 + (state.range(0) ? 1 : 0);
    const size_t r = state.range(0) ? finger * 8 : ((finger + 1) % (sets.size() / 8)) * 8;
    finger = (finger + 1) % (sets.size() / 8);
    // A pair with a rejected side does no work but still counts as an iteration.
    if (!sets[q] || !sets[r]) continue;
    std::unique_ptr<brel::MinutiaVerifyResult> result;
    try {
      // A Failure is swallowed, so the result may stay empty and the loop goes on.
      brel::MinutiaVerify(settings, *sets[q], *sets[r], result);
    } catch (const brel::Failure&) {
    }
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_MinutiaVerify)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_QuickMinutiaScore(benchmark::State& state) {
  const auto& sets = Sets();
  if (sets.size() < 16) {
    state.SkipWithError("development images not found");
    return;
  }
  const brel::SettingsRecord settings = Settings();
  size_t i = 0;
  for (auto _ : state) {
    // Neighbouring sets are compared, and the last set is compared with the first.
    const size_t q = i % sets.size();
    const size_t r = (i + 1) % sets.size();
    ++i;
    if (!sets[q] || !sets[r]) continue;
    int score = -1;
    benchmark::DoNotOptimize(brel::QuickMinutiaScore(settings, *sets[q], *sets[r], &score));
  }
}
BENCHMARK(BM_QuickMinutiaScore)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
