// The 200 ms supervision step must stay far below its period: one step on
// a quiet mantrap and one with both doors open and the buzzer on.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "kzv/base/main_window_bridge.h"
#include "kzv/devices/io/io_points.h"
#include "kzv/base/kzv_app.h"
#include "kzv/devices/person_separation.h"
#include "kzv/mantrap/supervision.h"
#include "kzv/devices/scale_port.h"
#include "platform/testing/fake_clock.h"

namespace {

// An I/O device with no hardware behind it: inputs read as zero, outputs are only stored, and
// SetIn lets the benchmark set input bits directly.
class QuietIo : public CIODevice {
 public:
  unsigned ReadInputs() override { return 0; }
  bool Init() override { return true; }
  void DeInit() override {}
  int SetOutput(int bit, int value) override {
    // An invalid bit is refused with -1 before anything is stored.
    if (!ValidBit(bit)) return -1;
    StoreOutput(bit, value);
    return 0;
  }
  // Stores the input as the bit's mask: bit 2 on stores 4, and off stores 0.
  void SetIn(int bit, bool on) { StoreInput(bit, on ? (1u << bit) : 0); }
};

// A protocol store that keeps nothing: appends return 0, counts are zero and reads are empty, so
// entries written during a step cost no disk work.
class NullStore : public kzv::ProtokollStore {
 public:
  int32_t AppendNext(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return 0;
  }
  int64_t CountRows() override { return 0; }
  std::vector<kzv::ProtokollRow> ReadAll() override { return {}; }
  void DeleteRows(const std::vector<int64_t>&) override {}
  // It keeps no row, so no export ever takes one.
  void DeleteRowsJournaled(const std::vector<int64_t>&, const kzv::ExportJournal&) override {}
  std::optional<kzv::ExportJournal> PendingExport() override { return std::nullopt; }
  void ClearExport() override {}
};

void RunStep(benchmark::State& state, bool doors_open) {
  // The bridge is a process-wide instance; it is reset so that state left by an earlier run does
  // not carry into this one.
  kzv::db::MainWindowBridge::Instance().ResetForTests();
  // The process id in the name keeps runs in separate processes from sharing files.
  const auto dir = std::filesystem::temp_directory_path() / ("supervision_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  kzv::FakeClock clock(1000, 1'700'000'000);
  kzv::ScriptedPrompter prompter;
  NullStore store;
  CKZVApp app(dir.string(), prompter, clock);
  app.SetProtokollStore(&store);
  app.mutable_config().logout_timeout_s = 300;
  QuietIo io;
  CAussentuer outer(&clock);
  CInnentuer inner(&clock);
  CEinlasstaster button;
  CAlarmsummer buzzer;
  CAnzeigeSchleuseFrei free_lamp;
  CAnzeigeAussenFrei outer_free;
  // Every point uses the same QuietIo, so input bits set on it are what the door points read.
  for (CIoPoint* p : std::initializer_list<CIoPoint*>{&outer, &inner, &button, &buzzer, &free_lamp, &outer_free}) {
    p->SetDevice(&io);
  }
  CScalePort scale;
  CPersonSeparation separation(&scale, nullptr);
  SupervisionParts parts{&app, &io, &outer, &inner, &button, &buzzer, &free_lamp, &outer_free, nullptr, nullptr,
                         &separation};
  CSupervision step(parts, clock);
  step.SetStartupComplete();
  if (doors_open) {
    io.SetIn(0, true);
    io.SetIn(2, true);
  }
  for (auto _ : state) {
    // Each step sees the clock moved by the 200 ms supervision period, so time-based logic
    // advances as it would in the live loop.
    clock.Advance(200);
    step.Supervise();
  }
  // The store is detached before the scope ends, so the app's teardown writes nothing through it.
  app.SetProtokollStore(nullptr);
  std::filesystem::remove_all(dir);
}

void BM_SupervisionStepQuiet(benchmark::State& state) { RunStep(state, false); }
void BM_SupervisionStepBothDoorsOpen(benchmark::State& state) { RunStep(state, true); }

BENCHMARK(BM_SupervisionStepQuiet);
BENCHMARK(BM_SupervisionStepBothDoorsOpen);

}  // namespace

BENCHMARK_MAIN();
