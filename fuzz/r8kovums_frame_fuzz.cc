// The optical board driver's reply receiver on arbitrary line bytes: the
// bounded accumulator, the in-place unstuffing and CRC check, and the
// transport's ReceiveReply with its reply-buffer bound.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "drivers/r8kovums/frame_reader.h"
#include "drivers/r8kovums/testing/fake_board_lines.h"
#include "drivers/r8kovums/transport.h"
#include "platform/testing/fake_clock.h"

namespace {

using namespace kzv::r8kovums;

struct Harness {
  Harness()
      : dir(std::filesystem::temp_directory_path() / ("r8kovums_fuzz_" + std::to_string(::getpid()))),
        made(std::filesystem::create_directories(dir)),
        line(clock),
        transport(line, clock, sleeper, dir.string()) {
    transport.OpenPort();
    transport.AllocateReplyBuffer();
  }
  ~Harness() { std::filesystem::remove_all(dir); }

  std::filesystem::path dir;
  bool made;
  kzv::FakeClock clock;
  kzv::FakeSleeper sleeper{clock};
  testing::ScriptedLine line;
  Transport transport;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FrameAccumulator acc;
  acc.Push(data, size);
  if (acc.state() == FrameAccumulator::State::kComplete) {
    ReplyFrame reply;
    if (DecodeReply(acc.data(), acc.size(), &reply) == FrameError::kNone) {
      // Every decoded byte lies inside the frame.
      volatile uint8_t sum = 0;
      for (size_t i = 0; i < reply.data_length; ++i) sum = static_cast<uint8_t>(sum + reply.data[i]);
      (void)sum;
    }
  }

  static Harness h;
  h.line.replies.clear();
  h.line.replies.emplace_back(data, data + size);
  h.transport.SendFrame(kCmdBinaryImage, 0, nullptr, 0);
  const uint8_t expected = size > 2 ? data[2] : kReplyStatus;
  uint16_t chunk = size > 3 ? data[3] : 0;
  // Half the inputs land near the end of the reply buffer.
  int32_t position = (size & 1) ? static_cast<int32_t>(kReplyBufferSize) - 64 : 0;
  h.transport.ReceiveReply(expected, &chunk, &position);
  if (position < 0 || static_cast<size_t>(position) > kReplyBufferSize) __builtin_trap();
  return 0;
}
