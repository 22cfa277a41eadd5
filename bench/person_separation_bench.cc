// Person separation over pseudo-terminals: the scale's poll-to-weight
// round trip (the supervision step polls every 200 ms) and a full sensor
// measurement without the 500 ms settle; plus the scale's line assembly.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "kzv/devices/sensor_port.h"
#include "kzv/devices/scale_port.h"
#include "platform/tick.h"
#include "platform/testing/fake_clock.h"
#include "sim/scale.h"
#include "sim/separation_sensor.h"

namespace {

void BM_ScalePollRoundTrip(benchmark::State& state) {
  kzv::sim::ScaleSim sim;
  if (!sim.Start()) {
    state.SkipWithError("no pty");
    return;
  }
  // KZV_COM_MAP points the COM number the port code opens at the simulator's pty. It is set before
  // Open so that COM5 resolves there, and it is unset at the end so no later benchmark sees the
  // mapping.
  setenv("KZV_COM_MAP", ("COM5=" + sim.device_path()).c_str(), 1);
  CScalePortEx scale;
  scale.SetComPort(5);
  if (!scale.Open()) {
    state.SkipWithError("open failed");
    return;
  }
  int weight = 1;
  for (auto _ : state) {
    // Cycles the weight through 1..200, so each iteration differs from the one before (200 wraps
    // to 1) and a reading left over from the last poll never ends the wait.
    weight = weight % 200 + 1;
    sim.SetWeight(weight);
    scale.Poll();
    // The deadline keeps a lost reply from hanging the benchmark; an iteration that misses it
    // counts as about 5 s.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (scale.GetWeight() != weight && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  }
  scale.ClosePort();
  unsetenv("KZV_COM_MAP");
}
BENCHMARK(BM_ScalePollRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SensorMeasureRoundTrip(benchmark::State& state) {
  kzv::sim::SeparationSensorSim sim;
  if (!sim.Start()) {
    state.SkipWithError("no pty");
    return;
  }
  setenv("KZV_COM_MAP", ("COM4=" + sim.device_path()).c_str(), 1);
  kzv::FakeClock clock;
  // The fake sleeper advances the fake clock instead of sleeping, which keeps the settle time out
  // of the measurement.
  kzv::FakeSleeper sleeper(clock);
  CSensorPort sensor({}, &sleeper);
  sensor.SetComPort(4);
  if (!sensor.Open()) {
    state.SkipWithError("open failed");
    return;
  }
  sim.SetValues(100, 50);
  for (auto _ : state) {
    if (!sensor.CheckPerson(100, 50)) state.SkipWithError("check failed");
  }
  sensor.ClosePort();
  unsetenv("KZV_COM_MAP");
}
BENCHMARK(BM_SensorMeasureRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ScaleLineAssembly(benchmark::State& state) {
  CScalePort scale;
  const std::string line = "UST,GS,0,0,NE   +75 kg\r\n";
  for (auto _ : state) {
    // Feeds the line one byte at a time, as the receive callback would get it; no port is opened.
    for (char c : line) scale.OnReceiveChar(&scale, static_cast<unsigned char>(c));
  }
  benchmark::DoNotOptimize(scale.GetWeight());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_ScaleLineAssembly);

}  // namespace

BENCHMARK_MAIN();
