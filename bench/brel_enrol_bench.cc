// One enrolment selection over the eight impressions of a development
// finger (pairwise matching of the eight, every subset of allowed size
// scored, the set cut to the chosen pictures), one core. The argument is
// the largest subset size (the built-in value is 3). Run from build/bin in
// a Release build; the images come from the development sets.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "brel/enrol/enrol_test_support.h"
#include "brel/enrol/enroll_policy.h"

namespace {

std::vector<brel::FingerprintObjectSet> LoadFingers() {
  std::vector<brel::FingerprintObjectSet> fingers;
  for (const char* set : {"fvc2000_db1b", "fvc2000_db3b"}) {
    for (int finger = 101; finger <= 110; ++finger) {
      if (!brel::testing::ReadPgm(brel::testing::DevImagePath(set, finger, 1))) continue;
      fingers.push_back(brel::testing::DevFingerSet(set, finger, {1, 2, 3, 4, 5, 6, 7, 8}));
    }
  }
  return fingers;
}

void BM_SelectEightImpressions(benchmark::State& state) {
  static const std::vector<brel::FingerprintObjectSet> fingers = LoadFingers();
  if (fingers.empty()) {
    state.SkipWithError("development images not found");
    return;
  }
  brel::SettingsRecord settings;
  settings.enroll.max_subset = static_cast<int32_t>(state.range(0));
  brel::testing::RecordPictureOperations ops;
  size_t next = 0;
  int64_t chosen_total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    brel::FingerprintObjectSet set = fingers[next];
    state.ResumeTiming();
    brel::EnrollPolicy policy(settings, ops);
    int missing = 0;
    bool success = false;
    std::unique_ptr<brel::PictureNumberList> chosen;
    policy.Select(set, &missing, &success, &chosen);
    if (chosen) chosen_total += chosen->count();
    next = (next + 1) % fingers.size();
  }
  state.counters["chosen"] =
      benchmark::Counter(static_cast<double>(chosen_total), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SelectEightImpressions)->Arg(3)->Arg(5)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
