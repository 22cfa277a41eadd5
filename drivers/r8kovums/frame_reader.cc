/*
 * Reply frames are taken in two steps. FrameAccumulator::Push gathers raw bytes up to the first
 * end byte. DecodeReply then checks both ends, unstuffs in place and verifies length and CRC. The
 * ReplyFrame it fills points into that buffer, so the buffer must stay untouched while the reply
 * is read.
 */
#include "drivers/r8kovums/frame_reader.h"

#include "drivers/r8kovums/crc16.h"

namespace kzv::r8kovums {

size_t FrameAccumulator::Push(const uint8_t* data, size_t length) {
  size_t used = 0;
  while (used < length && state_ == State::kCollecting) {
    // The full check comes before a byte is taken, so overflow is reported only when another byte
    // arrives while the buffer is already full.
    if (size_ == kFrameBufferSize) {
      state_ = State::kOverflow;
      break;
    }
    const uint8_t b = data[used++];
    buffer_[size_++] = b;
    if (b == kEndByte) state_ = State::kComplete;
  }
  return used;
}

bool UnstuffInPlace(uint8_t* frame, size_t length, size_t* out_length) {
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t b = frame[i];
    if (b == kEscapeByte) {
      // The byte after an escape must exist and must not be the end byte
      // that closes the frame, or the frame would lose its end.
      if (i + 1 >= length || (i + 1 == length - 1 && frame[i + 1] == kEndByte)) return false;
      // The XOR restores the escaped byte; for example, 0x10 0x83 becomes 0x03. The write index
      // never passes the read index, so writing in place never overwrites an unread byte.
      b = static_cast<uint8_t>(frame[++i] ^ kEscapeXor);
    }
    frame[out++] = b;
  }
  *out_length = out;
  return true;
}

FrameError DecodeReply(uint8_t* frame, size_t length, ReplyFrame* reply) {
  if (length == 0) return FrameError::kEmpty;
  if (frame[0] != kStartByte) return FrameError::kNoStart;
  if (frame[length - 1] != kEndByte) return FrameError::kNoEnd;
  size_t n = 0;
  if (!UnstuffInPlace(frame, length, &n)) return FrameError::kLoneEscape;
  if (n < kFrameOverhead) return FrameError::kTooShort;
  // After unstuffing, the CRC sits in the two bytes before the end byte, high byte first. It
  // covers everything between the start byte and itself.
  const uint16_t expected = static_cast<uint16_t>((frame[n - 3] << 8) | frame[n - 2]);
  if (Crc16(frame + 1, n - 4) != expected) return FrameError::kBadCrc;
  reply->status = frame[kOffsetMarker];
  reply->code = frame[kOffsetCode];
  reply->chunk = frame[kOffsetParameter];
  reply->data = frame + kOffsetData;
  reply->data_length = n - kFrameOverhead;
  return FrameError::kNone;
}

const char* FrameErrorName(FrameError e) {
  switch (e) {
    case FrameError::kNone: return "none";
    case FrameError::kEmpty: return "empty";
    case FrameError::kNoStart: return "no start byte";
    case FrameError::kNoEnd: return "no end byte";
    case FrameError::kLoneEscape: return "lone escape";
    case FrameError::kTooShort: return "too short";
    case FrameError::kBadCrc: return "bad CRC";
  }
  return "?";
}

}  // namespace kzv::r8kovums
