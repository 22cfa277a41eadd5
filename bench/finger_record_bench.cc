// The finger-record file is read whole at start-up and written whole after
// every enrolment or deletion: both should stay well below a second for a
// branch's few hundred fingers.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "kzv/readers/finger_record.h"

namespace {

// Builds count records that differ in name, hand and finger: hand alternates 1 and 2 and finger
// cycles 1 to 5, so i = 7 gives hand 2, finger 3. Each record carries a 1200-byte template filled
// with the low byte of i, so the file grows linearly with count.
std::vector<finger_record> Records(int count) {
  std::vector<finger_record> records;
  for (int i = 0; i < count; ++i) {
    finger_record r;
    r.person = "Kassierer " + std::to_string(i);
    r.hand = 1 + i % 2;
    r.finger = 1 + i % 5;
    r.template_data.assign(1200, static_cast<uint8_t>(i));
    r.scanner_type_key = "vesk";
    records.push_back(r);
  }
  return records;
}

std::string TempFile() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kzv-fr-bench-XXXXXX").string();
  // Each call makes a directory of its own, and the benchmarks remove that whole directory, not
  // just the file.
  return std::string(mkdtemp(tmpl.data())) + "/BelvarionDaten.txt";
}

void BM_SaveFingerRecords(benchmark::State& state) {
  auto records = Records(static_cast<int>(state.range(0)));
  std::string path = TempFile();
  // Every iteration rewrites the whole file from the full record set, as a save after one
  // enrolment does.
  for (auto _ : state) finger_record_file::Save(path, records);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_SaveFingerRecords)->Arg(10)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_LoadFingerRecords(benchmark::State& state) {
  std::string path = TempFile();
  // The file is written once before timing, so only Load is measured; items are counted as
  // records, not as loads.
  finger_record_file::Save(path, Records(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(finger_record_file::Load(path));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_LoadFingerRecords)->Arg(10)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
