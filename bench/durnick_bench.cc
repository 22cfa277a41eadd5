// The hand-reader bus: how fast answers are taken apart byte by byte, and
// one poll round trip to a simulated reader over a pseudo-terminal through
// Lintrax (what one 100 ms tick costs the polling thread).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "lintrax/lintrax.h"
#include "plugins/durnick/frame.h"
#include "sim/hand_readers.h"

namespace {

void BM_ReceiveResultsAnswers(benchmark::State& state) {
  std::vector<uint8_t> line;
  for (int i = 0; i < 64; ++i) {
    auto f = durnick::BuildFrame(static_cast<uint8_t>(1 + i % 6), '7', {0x20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    line.insert(line.end(), f.begin(), f.end());
  }
  durnick::FrameReceiver rx;
  rx.SetReaderCount(6);
  size_t answers = 0;
  rx.SetHooks({[] { return -1; }, nullptr, [&answers](const durnick::FrameReceiver::Answer&) { ++answers; },
               nullptr});
  for (auto _ : state) {
    for (uint8_t b : line) rx.Feed(b);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
  benchmark::DoNotOptimize(answers);
}
BENCHMARK(BM_ReceiveResultsAnswers);

void BM_PollRoundTripOverLintrax(benchmark::State& state) {
  kzv::sim::HandReadersSim sim(1);
  if (!sim.Start()) {
    state.SkipWithError("no pty");
    return;
  }
  void* io = CreateSerialIO();
  if (!SerInitPort(io, sim.device_path().c_str())) {
    state.SkipWithError("no port");
    DestroySerialIO(io);
    return;
  }
  const auto poll = durnick::BuildFrame(1, 0x3B, {});
  for (auto _ : state) {
    SerWrite(io, reinterpret_cast<const char*>(poll.data()), static_cast<int>(poll.size()));
    int got = 0;
    char buf[32];
    while (got < 10) {
      int n = SerReadSync(io, buf, sizeof buf);
      if (n > 0) got += n;
    }
  }
  DestroySerialIO(io);
}
BENCHMARK(BM_PollRoundTripOverLintrax)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
