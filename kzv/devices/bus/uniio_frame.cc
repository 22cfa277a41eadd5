/*
 * Builds and reads UniIO frames on both sides of the line. EncodeFrame lets CheckData gate every
 * outgoing frame and returns nothing when it refuses. It then appends the check byte from
 * CheckByte, which FrameReader recomputes for each incoming frame. FrameReader is a byte-wise
 * state machine: idle, address, data, check. STX restarts it from any state, and only a frame with
 * a matching check byte reaches the callback. ParseReply then turns a reply's data into group
 * digits, working on a copy so that a bad reply leaves the caller's fields as they were.
 */
#include "kzv/devices/bus/uniio_frame.h"

namespace kzv::uniio {

namespace {

// "0"-"9" and "A"-"F"; -1 for anything else.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  // 0x37 maps "A" (0x41) to 10 through "F" (0x46) to 15; lower-case letters fall through to -1.
  if (c >= 'A' && c <= 'F') return c - 0x37;
  return -1;
}

// The caller must make sure eight bytes exist at `from`. `out` is written only after all eight
// digits parse, so a bad digit halfway leaves the group unchanged.
bool ReadGroup(const uint8_t* from, std::array<uint8_t, kGroupDigits>* out) {
  std::array<uint8_t, kGroupDigits> values{};
  for (size_t i = 0; i < kGroupDigits; ++i) {
    const int v = HexValue(from[i]);
    if (v < 0) return false;
    values[i] = static_cast<uint8_t>(v);
  }
  *out = values;
  return true;
}

}  // namespace

bool ParseReply(const uint8_t* data, size_t length, ReplyFields* fields) {
  // With fewer than two bytes there is no reply type, so the reply counts as fine and nothing
  // changes.
  if (length < 2) return true;
  // Every group is read into this copy, and `fields` is written only at the end, so one bad group
  // keeps the earlier groups of the same reply out too.
  ReplyFields f = *fields;
  const uint8_t* digits = data + 2;
  const size_t available = length - 2;
  switch (data[1]) {
    case kReplyAll:
      // "A" needs 3 * 8 + 1 = 25 bytes after the first two: 24 digits and then the status byte,
      // which is taken as it stands and is not checked as a hex digit.
      if (available < 3 * kGroupDigits + 1 || !ReadGroup(digits, &f.inputs1) ||
          !ReadGroup(digits + kGroupDigits, &f.inputs2) || !ReadGroup(digits + 2 * kGroupDigits, &f.outputs)) {
        return false;
      }
      f.status = digits[3 * kGroupDigits];
      break;
    case kReplyInputs:
      if (available < 2 * kGroupDigits || !ReadGroup(digits, &f.inputs1) ||
          !ReadGroup(digits + kGroupDigits, &f.inputs2)) {
        return false;
      }
      break;
    case kReplyOutputs:
      if (available < kGroupDigits || !ReadGroup(digits, &f.outputs)) return false;
      break;
    case kReplyVersion:
      if (available < 1) return false;
      f.status = digits[0];
      break;
    // Any other type, such as an "R" answer, returns true and writes back the unchanged copy.
    default:
      break;
  }
  *fields = f;
  return true;
}

FrameRefusal CheckData(unsigned address, std::span<const uint8_t> data) {
  // The address is checked first, so an address above kMaxAddress with empty data reports
  // kBadAddress, not kEmpty.
  if (address > kMaxAddress) return FrameRefusal::kBadAddress;
  if (data.empty()) return FrameRefusal::kEmpty;
  if (data.size() > kMaxData) return FrameRefusal::kTooLong;
  for (uint8_t b : data) {
    // Any of these would end the frame early at the slave.
    if (b == 0 || b == kStx || b == kEtx) return FrameRefusal::kControlByte;
  }
  return FrameRefusal::kOk;
}

uint8_t CheckByte(uint8_t address_char, std::span<const uint8_t> data) {
  // Example: "0" ^ "S" ^ "I" = 0x30 ^ 0x53 ^ 0x49 = 0x2A, and with bit 7 set this gives 0xAA.
  uint8_t check = address_char;
  for (uint8_t b : data) check ^= b;
  return static_cast<uint8_t>(check | kCheckBit);
}

std::vector<uint8_t> EncodeFrame(unsigned address, std::span<const uint8_t> data) {
  if (CheckData(address, data) != FrameRefusal::kOk) return {};
  std::vector<uint8_t> frame;
  // Four bytes besides the data: STX, address character, ETX and the check byte.
  frame.reserve(data.size() + 4);
  frame.push_back(kStx);
  frame.push_back(AddressChar(address));
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(kEtx);
  frame.push_back(CheckByte(AddressChar(address), data));
  return frame;
}

void FrameReader::Feed(uint8_t byte) {
  // STX starts a frame from any state: it is never data, and never a check
  // byte, which always has bit 7 set.
  if (byte == kStx) {
    // A new STX in the middle of a frame abandons the partial one and counts it as dropped.
    if (state_ != kIdle) ++dropped_;
    count_ = 0;
    state_ = kAddress;
    return;
  }
  switch (state_) {
    case kIdle:
      return;
    case kAddress:
      address_char_ = byte;
      // The running check starts from the address character, just as CheckByte does, so the two
      // agree.
      check_ = byte;
      state_ = kData;
      return;
    case kData:
      if (byte == kEtx) {
        state_ = kCheck;
        return;
      }
      // count_ is already 99 when a 100th data byte arrives, and data_ has only 99 slots.
      if (count_ >= kMaxData) {
        // The 100th data byte: no frame is that long.
        ++dropped_;
        count_ = 0;
        state_ = kIdle;
        return;
      }
      data_[count_++] = byte;
      check_ ^= byte;
      return;
    case kCheck: {
      const size_t length = count_;
      count_ = 0;
      state_ = kIdle;
      // An address character below "0" is dropped because the subtraction would wrap the unsigned
      // address.
      if (byte == static_cast<uint8_t>(check_ | kCheckBit) && address_char_ >= kAddressBase) {
        ++accepted_;
        // data_ is reused by the next frame, so the callback has to copy whatever it keeps.
        if (on_frame_) on_frame_(address_char_ - kAddressBase, data_, length);
      } else {
        ++dropped_;
      }
      return;
    }
    default:
      // Any state value outside the four known ones falls back to idle.
      state_ = kIdle;
  }
}

}  // namespace kzv::uniio
