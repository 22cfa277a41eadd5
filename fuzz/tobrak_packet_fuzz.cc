// The fingerprint module's answer receiver on arbitrary line bytes: one
// transfer is read and acknowledged, then the next, until the input runs
// dry. Time is injected, so silence costs nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/tick.h"
#include "tobrak/fpmi/src/fpmi_codes.h"
#include "tobrak/fpmi/src/packet_handler.h"

namespace {

// Serves the fuzz input as the serial line: sends are swallowed, and each receive hands out the
// next unread bytes.
class LineFromBytes : public tobrak::SerialComm {
 public:
  LineFromBytes(const tobrak::Pace& pace, kzv::FakeClock& clock, const uint8_t* data, size_t size)
      : SerialComm(pace), clock_(clock), data_(data), size_(size) {}
  uint32_t send(const uint8_t*, uint32_t count, uint32_t* written) override {
    *written = count;
    return 0;
  }
  uint32_t receive(uint8_t* buffer, uint32_t count, uint32_t* read, uint32_t timeout_ms) override {
    const size_t n = std::min<size_t>(count, size_ - at_);
    if (n > 0) std::memcpy(buffer, data_ + at_, n);
    at_ += n;
    *read = static_cast<uint32_t>(n);
    // A full read costs no time; a short one, including zero bytes at the end of input, reports
    // kSerialReadShort.
    if (n == count) return 0;
    // Advancing the fake clock lets the handler's waits reach their timeout; the floor of 10 keeps
    // time moving even when timeout_ms is 0.
    clock_.Advance(std::max<uint32_t>(timeout_ms, 10));
    return tobrak::kSerialReadShort;
  }
  uint32_t flushReceiveBuffer() override { return 0; }
  uint32_t flushSendBuffer() override { return 0; }
  uint32_t drainSendBuffer() override { return 0; }
  bool isOpen() const override { return true; }
  size_t consumed() const { return at_; }

 private:
  kzv::FakeClock& clock_;
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kzv::FakeClock clock(0xFFFFF000u);
  kzv::FakeSleeper sleeper(clock);
  tobrak::ObjectFactory factory;
  factory.set_pace(tobrak::Pace{&clock, &sleeper, 1});
  LineFromBytes line(factory.pace(), clock, data, size);
  while (line.consumed() < size) {
    const size_t before = line.consumed();
    // A fresh handler per transfer, so nothing collected earlier carries into the next check.
    tobrak::PacketHandler handler(factory);
    const uint32_t rc = handler.receive(line, 3, 1000);
    if (rc == 0) {
      // Everything collected came off the line.
      if (handler.collected().size() > line.consumed() - before) std::abort();
      uint16_t opcode = 0;
      if (handler.getOpcode(&opcode) != 0) std::abort();
    } else if (rc != tobrak::kFpmiTimeout && rc != tobrak::kFpmiReadFailed && rc != tobrak::kFpmiNoMemory) {
      std::abort();
    }
    // A call that took no bytes would repeat forever on the same position, so the loop stops.
    if (line.consumed() == before) break;
  }
  return 0;
}
