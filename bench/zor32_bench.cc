// The identification unit's packet codec: frames built and received at the
// sizes the image and template transfers use. A grey image is 512 pieces,
// so the per-frame cost here times 512 is the codec's share of a read-out.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "drivers/zor32/zor32.h"
#include "drivers/zor32/zor32_packet_reader.h"
#include "drivers/zor32/zor32_packet_writer.h"

namespace {

void BM_BuildChunkFrame(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    auto frame = zor32::BuildFrame(0x62, data.data(), data.size());
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BuildChunkFrame)->Arg(0)->Arg(67)->Arg(254);

// Receives one grey image's worth of piece replies from memory.
void BM_ReceiveGreyImage(benchmark::State& state) {
  std::vector<uint8_t> wire;
  for (uint32_t piece = 0; piece < 512; ++piece) {
    std::vector<uint8_t> data{static_cast<uint8_t>(piece >> 8), static_cast<uint8_t>(piece)};
    data.resize(66, static_cast<uint8_t>(piece));
    const auto frame = zor32::BuildFrame(0x81, data.data(), data.size());
    wire.insert(wire.end(), frame.begin(), frame.end());
  }
  zor32::Packet packet;
  for (auto _ : state) {
    zor32::MemorySource source(wire.data(), wire.size());
    for (int i = 0; i < 512; ++i) {
      if (zor32::ReceivePacket(source, 2000, &packet) != ZOR_OK) state.SkipWithError("bad frame");
    }
    benchmark::DoNotOptimize(packet.data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(wire.size()));
}
BENCHMARK(BM_ReceiveGreyImage);

void BM_Checksum(benchmark::State& state) {
  std::vector<uint8_t> bytes(257, 0xA5);
  for (auto _ : state) benchmark::DoNotOptimize(zor32::FrameChecksum(bytes.data(), bytes.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 257);
}
BENCHMARK(BM_Checksum);

void BM_DrawGreyScaled(benchmark::State& state) {
  std::vector<uint8_t> image(ZOR_GREY_SIZE, 0x80);
  std::vector<uint32_t> pixels(256 * 512);
  ZOR_PIXEL_BUFFER dc{pixels.data(), 256, 512, 256};
  for (auto _ : state) benchmark::DoNotOptimize(ZORDrawGreyDataWin32(&dc, 0, 0, 256, 512, image.data()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 256 * 512);
}
BENCHMARK(BM_DrawGreyScaled);

}  // namespace

BENCHMARK_MAIN();
