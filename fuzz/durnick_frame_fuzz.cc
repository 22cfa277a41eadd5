// Random line bytes into the hand-reader bus receiver, and random answers
// through the frame writer and back: no crash, no read out of bounds, only
// answers for readers that exist, and every frame written reads back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "plugins/durnick/durnick_format.h"
#include "plugins/durnick/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int count = 1 + data[0] % durnick::kMaxReaders;
  const int awaited = static_cast<int>(data[1] % (count + 1)) - 1;
  data += 2;
  size -= 2;

  std::vector<durnick::FrameReceiver::Answer> answers;
  durnick::FrameReceiver rx;
  rx.SetReaderCount(count);
  rx.SetHooks({[awaited] { return awaited; }, nullptr,
               [&answers](const durnick::FrameReceiver::Answer& a) { answers.push_back(a); }, nullptr});
  for (size_t i = 0; i < size; ++i) rx.Feed(data[i]);
  for (const auto& a : answers) {
    if (a.reader < 0 || a.reader >= count || a.address != a.reader + 1) std::abort();
    if (a.data.size() > static_cast<size_t>(durnick::kMaxReceiveData)) std::abort();
  }

  // The input as one answer's data: written, then read back.
  if (size > 2) {
    const auto address = static_cast<uint8_t>(1 + data[0] % count);
    const uint8_t command = data[1];
    std::vector<uint8_t> body(data + 2, data + std::min<size_t>(size, 2 + durnick::kMaxSendData));
    std::vector<uint8_t> frame = durnick::BuildFrame(address, command, body);
    answers.clear();
    rx.Reset();
    for (uint8_t b : frame) rx.Feed(b);
    if (answers.size() != 1 || answers[0].address != address || answers[0].command != command ||
        answers[0].data != body) {
      std::abort();
    }
  }
  return 0;
}
