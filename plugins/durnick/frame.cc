/*
 * Encodes outgoing bus frames and decodes incoming ones a byte at a time, both with one checksum
 * rule: address, command, length byte(s), data and check byte sum to zero modulo 256.
 * FrameReceiver keeps its progress in state_ between Feed calls, so a frame may arrive split over
 * any number of calls. A refused address, length or checksum sends it back to waiting for a start
 * byte. Until SetReaderCount gives a positive count, every address is refused.
 */
#include "plugins/durnick/frame.h"

#include <cstdio>

#include "plugins/durnick/durnick_format.h"

namespace durnick {

std::vector<uint8_t> BuildFrame(uint8_t address, uint8_t command, const std::vector<uint8_t>& data) {
  if (data.size() > static_cast<size_t>(kMaxSendData)) return {};
  std::vector<uint8_t> f = {kFrameStart, kFrameSecond};
  uint8_t sum = 0;
  auto put = [&](uint8_t b) {
    f.push_back(b);
    sum = static_cast<uint8_t>(sum + b);
  };
  put(address);
  put(command);
  put(static_cast<uint8_t>(data.size() & 0xFF));
  if (command & kLongLengthBit) put(static_cast<uint8_t>(data.size() >> 8));
  for (uint8_t b : data) put(b);
  // The check byte is the negated sum, so the receiver's running sum plus this byte wraps to zero;
  // a status poll to address 1 with command 0x3B sums to 0x3C and gets 0xC4.
  f.push_back(static_cast<uint8_t>(-sum));
  f.push_back(kFrameEnd);
  return f;
}

void FrameReceiver::Debug(const std::string& text, int level) {
  if (hooks_.on_debug) hooks_.on_debug(text, level);
}

void FrameReceiver::Feed(uint8_t byte) {
  char text[64];
  switch (state_) {
    case 0:
      if (byte == kFrameStart) state_ = 1;
      return;
    case 1:
      if (byte == kFrameSecond) state_ = 2;
      else if (byte != kFrameStart) state_ = 0;
      return;
    case 2: {
      // The checksum covers the byte on the wire, even when a reader
      // answered with the any-address byte.
      sum_ = byte;
      address_ = byte;
      int awaited = hooks_.awaited ? hooks_.awaited() : -1;
      int address = byte;
      // The any-address byte becomes the awaited reader index plus one, a 1-based address; with no
      // awaited reader it stays 0xFF and must pass the range check as is.
      if (byte == kAnyAddress && awaited >= 0) address = awaited + 1;
      if (address < 1 || address > count_) {
        std::snprintf(text, sizeof text, "Message von/an Adresse %2.2X", byte);
        Debug(text, 1);
        state_ = 0;
        return;
      }
      reader_ = address - 1;
      address_ = static_cast<uint8_t>(address);
      state_ = 3;
      return;
    }
    case 3:
      command_ = byte;
      sum_ = static_cast<uint8_t>(sum_ + byte);
      if (hooks_.on_command) hooks_.on_command(reader_, byte);
      state_ = 4;
      return;
    case 4:
      length_ = byte;
      sum_ = static_cast<uint8_t>(sum_ + byte);
      data_.clear();
      if (command_ & kLongLengthBit) {
        state_ = 5;
        return;
      }
      break;
    case 5:
      length_ |= byte << 8;
      sum_ = static_cast<uint8_t>(sum_ + byte);
      break;
    case 6:
      if (static_cast<int>(data_.size()) < length_) {
        data_.push_back(byte);
        sum_ = static_cast<uint8_t>(sum_ + byte);
        return;
      }
      // The byte after the data is the check byte; the end byte is then read in state 0, where it
      // opens the next frame if it equals the start byte.
      state_ = 0;
      if (static_cast<uint8_t>(sum_ + byte) != 0) {
        // Example: address 1, command '0', length 3 and data 0 4 0 sum to 0x38, so 0xC8 was
        // expected.
        std::snprintf(text, sizeof text, "Checksumme %2.2X statt %2.2X", byte, static_cast<uint8_t>(-sum_));
        Debug(text, 1);
        return;
      }
      if (hooks_.on_answer) hooks_.on_answer(Answer{reader_, address_, command_, data_});
      return;
    default:
      state_ = 0;
      return;
  }
  // After the length: refuse what cannot be held, else take the data.
  if (length_ > kMaxReceiveData) {
    std::snprintf(text, sizeof text, "Error Received: result = %d", length_);
    Debug(text, 1);
    state_ = 0;
    return;
  }
  state_ = 6;
}

}  // namespace durnick
