#include "kzv/core/bus/uniio_frame.h"

namespace kzv::uniio {

FrameRefusal CheckData(unsigned address, std::span<const uint8_t> data) {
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
  uint8_t check = address_char;
  for (uint8_t b : data) check ^= b;
  return static_cast<uint8_t>(check | kCheckBit);
}

std::vector<uint8_t> EncodeFrame(unsigned address, std::span<const uint8_t> data) {
  if (CheckData(address, data) != FrameRefusal::kOk) return {};
  std::vector<uint8_t> frame;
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
      check_ = byte;
      state_ = kData;
      return;
    case kData:
      if (byte == kEtx) {
        state_ = kCheck;
        return;
      }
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
      if (byte == static_cast<uint8_t>(check_ | kCheckBit) && address_char_ >= kAddressBase) {
        ++accepted_;
        if (on_frame_) on_frame_(address_char_ - kAddressBase, data_, length);
      } else {
        ++dropped_;
      }
      return;
    }
    default:
      state_ = kIdle;
  }
}

}  // namespace kzv::uniio
