// Test lines for the transport: one that puts the board firmware simulator
// directly behind the driver (no pty, time from a FakeClock), one that
// answers each request with canned bytes, and a fast clock for tests over a
// real pseudo-terminal.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "drivers/r8kovums/board_line.h"
#include "drivers/r8kovums/crc16.h"
#include "drivers/r8kovums/r8kovums_format.h"
#include "platform/tick.h"
#include "platform/testing/fake_clock.h"
#include "sim/optical_board_firmware.h"

namespace kzv::r8kovums::testing {

inline constexpr uint32_t kReadTimeoutMs = 20;

// A reply frame as the board sends it: status, code, chunk, data, eight
// zero bytes, CRC, end byte; stuffed unless `stuff` is false.
inline std::vector<uint8_t> MakeReply(uint8_t status, uint8_t code, uint8_t chunk,
                                      const std::vector<uint8_t>& data, bool stuff = true) {
  std::vector<uint8_t> f = {kStartByte, status, code, chunk};
  f.insert(f.end(), data.begin(), data.end());
  f.insert(f.end(), kPadSize, 0);
  const uint16_t crc = Crc16(f.data() + 1, f.size() - 1);
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc & 0xFF));
  std::vector<uint8_t> out;
  for (uint8_t b : f) {
    if (stuff && (b == kEndByte || b == kEscapeByte)) {
      out.push_back(kEscapeByte);
      out.push_back(static_cast<uint8_t>(b ^ kEscapeXor));
    } else {
      out.push_back(b);
    }
  }
  out.push_back(kEndByte);
  return out;
}

// The part every in-memory line shares: the open state, what was opened,
// what was written, and received bytes waiting to be read.
class MemoryLine : public BoardLine {
 public:
  explicit MemoryLine(FakeClock& clock) : clock_(clock) {}

  bool Open(const std::string& com_name, uint32_t baud) override {
    opened_name = com_name;
    opened_baud = baud;
    ++open_calls;
    if (fail_open) return false;
    open_ = true;
    return true;
  }
  bool Close() override {
    const bool was = open_;
    open_ = false;
    return was;
  }
  bool IsOpen() const override { return open_; }
  bool WaitSent() override { return true; }
  bool PurgeInput() override {
    rx_.clear();
    return true;
  }
  bool Write(const uint8_t* data, size_t length) override {
    writes.emplace_back(data, data + length);
    OnWrite(writes.back());
    return true;
  }
  bool Read(uint8_t* buffer, size_t capacity, size_t* got) override {
    *got = 0;
    if (rx_.empty()) Idle();
    if (rx_.empty()) {
      clock_.Advance(kReadTimeoutMs);  // the read time-out passes with nothing
      return true;
    }
    while (*got < capacity && !rx_.empty()) {
      buffer[(*got)++] = rx_.front();
      rx_.pop_front();
    }
    return true;
  }

  void Deliver(const std::vector<uint8_t>& bytes) { rx_.insert(rx_.end(), bytes.begin(), bytes.end()); }
  size_t pending() const { return rx_.size(); }

  std::string opened_name;
  uint32_t opened_baud = 0;
  int open_calls = 0;
  bool fail_open = false;
  std::vector<std::vector<uint8_t>> writes;

 protected:
  virtual void OnWrite(const std::vector<uint8_t>& frame) = 0;
  virtual void Idle() {}
  FakeClock& clock_;

 private:
  bool open_ = false;
  std::deque<uint8_t> rx_;
};

// Each write takes the next canned reply (an empty one: no answer).
class ScriptedLine : public MemoryLine {
 public:
  using MemoryLine::MemoryLine;
  std::deque<std::vector<uint8_t>> replies;

 protected:
  void OnWrite(const std::vector<uint8_t>&) override {
    if (replies.empty()) return;
    Deliver(replies.front());
    replies.pop_front();
  }
};

// The board firmware simulator behind the line, on the same fake time.
class FirmwareLine : public MemoryLine {
 public:
  using MemoryLine::MemoryLine;
  sim::OpticalBoardFirmware board;

 protected:
  void OnWrite(const std::vector<uint8_t>& frame) override {
    board.Receive(frame.data(), frame.size(), Millis());
    Collect();
  }
  void Idle() override {
    board.Tick(Millis());
    Collect();
  }

 private:
  // A 64-bit board time that goes on across a wrap of the 32-bit tick.
  uint64_t Millis() {
    const Tick now = clock_.Now();
    if (!started_) {
      started_ = true;
      last_ = now;
    }
    millis_ += TicksBetween(last_, now);
    last_ = now;
    return millis_;
  }
  void Collect() {
    for (auto& out : board.TakeOutput()) Deliver(out.bytes);
  }
  bool started_ = false;
  Tick last_ = 0;
  uint64_t millis_ = 1000000;
};

// Real time, `factor` times faster: long deadlines pass quickly over a real
// pty while replies still arrive on their own.
class FastClock : public Clock {
 public:
  explicit FastClock(uint32_t factor) : factor_(factor) {}
  Tick Now() const override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    return static_cast<Tick>(static_cast<uint64_t>(ms) * factor_);
  }
  std::time_t WallNow() const override { return 0; }

 private:
  uint32_t factor_;
};

class NoSleeper : public Sleeper {
 public:
  void SleepMs(uint32_t ms) override { slept += ms; }
  uint64_t slept = 0;
};

}  // namespace kzv::r8kovums::testing
