// Round trip host -> simulated device -> host through SerialPort and a Peer
// on a pseudo-terminal: the floor under every protocol exchange in the
// end-to-end tests.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/serial_port.h"
#include "sim/peer.h"

namespace {

class EchoPeer : public kzv::sim::Peer {
 public:
  EchoPeer() : Peer("echo") {}
  ~EchoPeer() override { Stop(); }

 protected:
  void OnBytes(const uint8_t* data, size_t length) override {
    Send(std::vector<uint8_t>(data, data + length));
  }
};

void BM_SerialRoundTrip(benchmark::State& state) {
  EchoPeer peer;
  kzv::SerialPort port;
  if (!peer.Start() || !port.Open(peer.device_path()) || !port.SetTimeouts({0, 0, 2000, 0, 2000})) {
    state.SkipWithError("no pty");
    return;
  }
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> out(size, 0x5A), in(size);
  for (auto _ : state) {
    size_t n = 0;
    port.Write(out.data(), out.size(), &n);
    port.Read(in.data(), in.size(), &n);
    if (n != size) {
      state.SkipWithError("short read");
      break;
    }
    peer.ClearLog();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_SerialRoundTrip)->Arg(1)->Arg(16)->Arg(256)->Arg(2048)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
