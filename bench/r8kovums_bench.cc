// Frame encode/decode throughput of the optical board driver: a verification
// request (template, extra data, flag) and a 768-byte image chunk reply.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "drivers/r8kovums/crc16.h"
#include "drivers/r8kovums/frame_reader.h"
#include "drivers/r8kovums/frame_writer.h"
#include "drivers/r8kovums/r8kovums_format.h"
#include "drivers/r8kovums/testing/fake_board_lines.h"

namespace {

using namespace kzv::r8kovums;

// The seeded generator gives each benchmark the same bytes on every run; only the low byte of each
// draw is kept.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}


void BM_Crc16(benchmark::State& state) {
  const auto data = RandomBytes(static_cast<size_t>(state.range(0)), 1);
  for (auto _ : state) benchmark::DoNotOptimize(Crc16(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(1205)->Arg(18432);

void BM_EncodeVerifyRequest(benchmark::State& state) {
  const auto data = RandomBytes(1205, 2);
  uint8_t out[kFrameBufferSize];
  for (auto _ : state) {
    // Encodes a verification-start request with the 1205 random bytes as payload; the result is
    // kept so the call is not optimized away.
    benchmark::DoNotOptimize(EncodeRequest(kCmdVerifyStart, 0, data.data(), data.size(), out, sizeof out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1205);
}
BENCHMARK(BM_EncodeVerifyRequest);

void BM_DecodeChunkReply(benchmark::State& state) {
  // The wire bytes of one gray-image reply carrying a 768-byte chunk are built once, outside the
  // timed loop.
  const auto wire = testing::MakeReply(0x00, kReplyGrayImage, 1, RandomBytes(768, 3));
  std::vector<uint8_t> work(wire.size());
  FrameAccumulator acc;
  for (auto _ : state) {
    // Reset empties the accumulator, so each iteration assembles the frame from the start.
    acc.Reset();
    acc.Push(wire.data(), wire.size());
    // DecodeReply works on a writable copy of the assembled frame, and the copy is part of the
    // timed cost.
    std::memcpy(work.data(), acc.data(), acc.size());
    ReplyFrame reply;
    benchmark::DoNotOptimize(DecodeReply(work.data(), acc.size(), &reply));
  }
  // Only the 768 payload bytes count toward throughput, not the whole wire size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 768);
}
BENCHMARK(BM_DecodeChunkReply);

}  // namespace

BENCHMARK_MAIN();
