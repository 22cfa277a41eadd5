// The fingerprint module's packet protocol: packets built, a long answer
// received and acknowledged from memory, a person serialized, and whole
// commands against the simulated module over a pseudo-terminal.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/fingerprint_module.h"
#include "tobrak/brel/src/handles.h"
#include "tobrak/fpmi/src/module_commands.h"
#include "tobrak/fpmi/src/packet_handler.h"

namespace {

// Builds one packet per iteration with a payload of range(0) bytes; Arg(0) measures the framing
// alone. A non-zero result marks the run as errored, and the wire bytes are kept so the build is
// not optimized away.
void BM_BuildPacket(benchmark::State& state) {
  std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)), 0x5A);
  const tobrak::DataBlock data(bytes.data(), bytes.size());
  tobrak::PacketHandler handler;
  for (auto _ : state) {
    if (handler.build(0x1411, 3, data, 1, 1) != 0) state.SkipWithError("build failed");
    benchmark::DoNotOptimize(handler.packet().wire());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BuildPacket)->Arg(0)->Arg(256)->Arg(4096);

// The line as bytes in memory; what the handler writes is dropped.
class MemoryLine : public tobrak::SerialComm {
 public:
  explicit MemoryLine(const std::vector<uint8_t>& wire) : SerialComm(tobrak::Pace{}), wire_(wire) {}
  // Reports every byte as written, so the acknowledgements the handler sends cost nothing.
  uint32_t send(const uint8_t*, uint32_t count, uint32_t* written) override {
    *written = count;
    return 0;
  }
  // Hands out the next count bytes of the recorded wire and ignores the timeout. When fewer
  // remain, it copies what is left and returns kSerialReadShort: asked for 10 with 4 left, it
  // gives 4 and that code.
  uint32_t receive(uint8_t* buffer, uint32_t count, uint32_t* read, uint32_t) override {
    const size_t n = std::min<size_t>(count, wire_.size() - at_);
    std::memcpy(buffer, wire_.data() + at_, n);
    at_ += n;
    *read = static_cast<uint32_t>(n);
    return n == count ? 0 : tobrak::kSerialReadShort;
  }
  bool isOpen() const override { return true; }
  // Restarts reading at the first byte, so the same recorded answer can be received on every
  // iteration.
  void Rewind() { at_ = 0; }

 private:
  // A reference: the wire vector must outlive the line, as it does here within one benchmark's
  // scope.
  const std::vector<uint8_t>& wire_;
  size_t at_ = 0;
};

// A 16 KB answer in 64 packets of 256 bytes.
void BM_ReceiveLongAnswer(benchmark::State& state) {
  // Concatenates the wire bytes of 64 packets, the i-th numbered i of 64 and carrying 256 bytes of
  // value i, into one stream as the module would send it.
  std::vector<uint8_t> wire;
  constexpr int kPackets = 64;
  for (int i = 1; i <= kPackets; ++i) {
    std::vector<uint8_t> bytes(256, static_cast<uint8_t>(i));
    tobrak::PacketHandler h;
    h.build(0x2412, 3, tobrak::DataBlock(bytes.data(), bytes.size()), static_cast<uint8_t>(i), kPackets);
    wire.insert(wire.end(), h.packet().wire(), h.packet().wire() + h.packet().wire_size());
  }
  MemoryLine line(wire);
  tobrak::PacketHandler handler;
  for (auto _ : state) {
    line.Rewind();
    if (handler.receive(line, 3, 1000) != 0) state.SkipWithError("receive failed");
    benchmark::DoNotOptimize(handler.collected().data());
  }
  // Counts payload only: 64 * 256 = 16384 bytes per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPackets * 256);
}
BENCHMARK(BM_ReceiveLongAnswer);

void BM_SerializePerson(benchmark::State& state) {
  std::vector<uint8_t> buffer = {0, 1};  // 256 bytes of person data
  buffer.insert(buffer.end(), 256, 0x33);
  // The biometric block starts with 10, 0 and holds ten records, each a 2-byte length 65 followed
  // by 65 bytes of its index: 2 + 10 * 67 = 672 bytes.
  std::vector<uint8_t> bio = {10, 0};
  for (int r = 0; r < 10; ++r) {
    bio.push_back(65);
    bio.push_back(0);
    bio.insert(bio.end(), 65, static_cast<uint8_t>(r));
  }
  // The block length goes low byte first: 672 is written as 0xA0, 0x02.
  buffer.push_back(static_cast<uint8_t>(bio.size()));
  buffer.push_back(static_cast<uint8_t>(bio.size() >> 8));
  buffer.insert(buffer.end(), bio.begin(), bio.end());
  for (auto _ : state) {
    // Each iteration deserializes into a fresh zeroed block, serializes it back, and frees both,
    // so allocations do not pile up across iterations.
    BRELPersonMemBlock person{};
    if (BRELDeserialize(buffer.data(), static_cast<uint32_t>(buffer.size()), &person, BREL_KIND_PERSON) != 0) {
      state.SkipWithError("deserialize failed");
    }
    uint8_t* out = nullptr;
    uint16_t length = 0;
    BRELSerialize(&person, &out, &length);
    BRELFreeSerialized(&out);
    BRELFree(&person);
  }
}
BENCHMARK(BM_SerializePerson);

// One command and its answer over a real pseudo-terminal at 57600 baud
// (the pty itself does not pace the bytes).
void BM_CommandOverPty(benchmark::State& state) {
  kzv::sim::FingerprintModule module("bench-module");
  if (!module.Start()) {
    state.SkipWithError("no pty");
    return;
  }
  kzv::sim::FingerprintModule::Person p;
  p.data.assign(256, 0x44);
  p.data[0] = 7;
  p.data[1] = 0;
  for (uint16_t r = 0; r < 10; ++r) p.references[r] = kzv::sim::FingerprintModule::ReferenceFor(r, r);
  module.StorePerson(7, p);
  tobrak::SerialComm comm{tobrak::Pace{}};
  if (comm.open(module.device_path().c_str(), 57600, 8, 0, 0) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    uint32_t rc = 0;
    // Arg 0 times a status query and Arg 1 a read of the person stored above; a new command object
    // is made per iteration, and a failure marks the run as errored without stopping the loop.
    if (state.range(0) == 0) {
      tobrak::GetModuleStatusCommand status(0x1102, 2000, 3);
      rc = status.run(comm);
    } else {
      tobrak::GetPersonCommand get(0x1412, 2000, 3, 7, 10, 0);
      rc = get.run(comm);
    }
    if (rc != 0) state.SkipWithError("command failed");
  }
  comm.close();
  module.Stop();
}
BENCHMARK(BM_CommandOverPty)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
