// Receives and checks reply frames: a bounded accumulator for the raw bytes
// up to the end byte, and the unstuffing and CRC check of one frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/r8kovums/r8kovums_format.h"

namespace kzv::r8kovums {

// Collects raw line bytes up to and including the first end byte, never
// more than the frame buffer holds.
class FrameAccumulator {
 public:
  enum class State { kCollecting, kComplete, kOverflow };

  void Reset() {
    size_ = 0;
    state_ = State::kCollecting;
  }
  // Takes bytes from `data` until the frame is complete or overflows; returns
  // how many were consumed. Bytes after the end byte are left to the caller.
  size_t Push(const uint8_t* data, size_t length);

  State state() const { return state_; }
  uint8_t* data() { return buffer_; }
  size_t size() const { return size_; }

 private:
  uint8_t buffer_[kFrameBufferSize];
  size_t size_ = 0;
  State state_ = State::kCollecting;
};

enum class FrameError {
  kNone,
  kEmpty,        // nothing received
  kNoStart,      // byte 0 is not the start byte
  kNoEnd,        // the last byte is not the end byte
  kLoneEscape,   // an escape byte with nothing (or only the end byte) after it
  kTooShort,     // fewer bytes than header, pad, CRC and end byte
  kBadCrc,
};

struct ReplyFrame {
  uint8_t status = 0;
  uint8_t code = 0;
  uint8_t chunk = 0;
  const uint8_t* data = nullptr;  // points into the unstuffed frame
  size_t data_length = 0;
};

// Unstuffs `length` raw bytes in place and checks start, end, length and CRC.
// On success fills `reply` (its data point into `frame`).
FrameError DecodeReply(uint8_t* frame, size_t length, ReplyFrame* reply);

// Undoes the byte stuffing in place; returns the new length, or false for a
// lone escape byte at the end.
bool UnstuffInPlace(uint8_t* frame, size_t length, size_t* out_length);

const char* FrameErrorName(FrameError e);

}  // namespace kzv::r8kovums
