// Frames of the "UniIO-Protokoll": the master's encoder and the byte-wise
// receiver that both the master and the monitor use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "kzv/devices/bus/uniio_format.h"

namespace kzv::uniio {

// Why a frame cannot be sent; kOk when it can.
enum class FrameRefusal { kOk, kBadAddress, kEmpty, kTooLong, kControlByte };

// Checks data a caller wants to send (no zero byte, STX or ETX, 1 to 99 bytes).
FrameRefusal CheckData(unsigned address, std::span<const uint8_t> data);

// STX, address character, data, ETX, check byte. Empty when CheckData refuses.
std::vector<uint8_t> EncodeFrame(unsigned address, std::span<const uint8_t> data);

// The check byte of a frame's address character and data.
uint8_t CheckByte(uint8_t address_char, std::span<const uint8_t> data);

// The fields of a slave's reply. ParseReply starts from the slave's current
// values and changes those the reply's type carries: "A" all three groups
// and the status byte, "I" both input groups, "O" the outputs, "V" the
// status. False, with `fields` untouched, when the reply is too short for
// its type or a digit is no hex digit ("0"-"9", "A"-"F"); a reply of
// another type (or of one byte) is fine and changes nothing.
struct ReplyFields {
  std::array<uint8_t, kGroupDigits> inputs1{};
  std::array<uint8_t, kGroupDigits> inputs2{};
  std::array<uint8_t, kGroupDigits> outputs{};
  uint8_t status = 0;
};
bool ParseReply(const uint8_t* data, size_t length, ReplyFields* fields);

// Receives frames one byte at a time. A frame whose check byte matches is
// handed to the callback with the address (address character - "0") and
// its data; anything else is dropped without a trace.
class FrameReader {
 public:
  enum State : uint32_t { kIdle = 0, kAddress = 1, kData = 2, kCheck = 3 };
  using OnFrame = std::function<void(unsigned address, const uint8_t* data, size_t length)>;

  explicit FrameReader(OnFrame on_frame) : on_frame_(std::move(on_frame)) {}

  void Feed(uint8_t byte);
  void Feed(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) Feed(data[i]);
  }

  uint32_t state() const { return state_; }
  uint64_t frames_accepted() const { return accepted_; }
  uint64_t frames_dropped() const { return dropped_; }

 private:
  OnFrame on_frame_;
  uint32_t state_ = kIdle;
  uint8_t address_char_ = 0;
  uint8_t check_ = 0;
  size_t count_ = 0;
  uint8_t data_[kMaxData] = {};
  uint64_t accepted_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace kzv::uniio
