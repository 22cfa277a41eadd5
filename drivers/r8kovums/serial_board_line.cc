/*
 * Adapts a SerialPort to the BoardLine interface the transport talks through. Open sets 8 data
 * bits, no parity, one stop bit and the read time-outs, and closes the port again when either step
 * fails. Write loops until every byte is out, and Read hands back what arrived. Instances can only
 * be had from MakeSerialBoardLine.
 */
#include <memory>

#include "drivers/r8kovums/board_line.h"
#include "platform/serial_port.h"

namespace kzv::r8kovums {
namespace {

constexpr uint32_t kMaxDword = 0xFFFFFFFFu;
constexpr uint32_t kReadConstantMs = 20;

class SerialBoardLine : public BoardLine {
 public:
  bool Open(const std::string& com_name, uint32_t baud) override {
    // An already open port keeps its settings, and the name and baud given here are ignored.
    if (port_.IsOpen()) return true;
    if (!port_.Open(com_name)) return false;
    SerialSettings settings;
    settings.baud = baud;
    settings.data_bits = 8;
    settings.parity = Parity::kNone;
    settings.stop_bits = StopBits::kOne;
    if (!port_.Configure(settings)) return Fail();
    SerialTimeouts timeouts;
    timeouts.read_interval = kMaxDword;
    timeouts.read_total_multiplier = kMaxDword;
    timeouts.read_total_constant = kReadConstantMs;
    if (!port_.SetTimeouts(timeouts)) return Fail();
    return true;
  }
  bool Close() override {
    if (!port_.IsOpen()) return false;
    port_.Close();
    return true;
  }
  bool IsOpen() const override { return port_.IsOpen(); }
  bool WaitSent() override { return port_.Drain(); }
  bool PurgeInput() override { return port_.Purge(true, false); }
  bool Write(const uint8_t* data, size_t length) override {
    size_t done = 0;
    while (done < length) {
      size_t n = 0;
      if (!port_.Write(data + done, length - done, &n)) return false;
      // A write that moves no bytes would loop for ever, so it counts as a failure.
      if (n == 0) return false;
      done += n;
    }
    return true;
  }
  bool Read(uint8_t* buffer, size_t capacity, size_t* got) override {
    *got = 0;
    return port_.Read(buffer, capacity, got);
  }

 private:
  bool Fail() {
    port_.Close();
    return false;
  }
  SerialPort port_;
};

}  // namespace

std::unique_ptr<BoardLine> MakeSerialBoardLine() { return std::make_unique<SerialBoardLine>(); }

}  // namespace kzv::r8kovums
