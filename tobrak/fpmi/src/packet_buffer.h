// One packet in memory: 16-bit words, zero-filled, header words 0-7, the
// data from word 8 and the check word last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tobrak/tobrak_format.h"

namespace tobrak {

bool IsKnownOpcode(uint16_t opcode);

class PacketBuffer {
 public:
  void Clear();
  // Zero-filled buffer for a packet of `data_length` bytes.
  uint32_t Allocate(uint16_t data_length);
  bool allocated() const { return allocated_; }
  // Size in words: (length + 1) / 2 + 9.
  uint16_t size_words() const { return static_cast<uint16_t>(bytes_.size() / 2); }

  uint8_t* header() { return bytes_.data(); }
  const uint8_t* header() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data() + kHeaderSize; }
  const uint8_t* data() const { return bytes_.data() + kHeaderSize; }

  uint16_t opcode() const { return Word(kOffOpcode); }
  uint16_t data_length() const { return Word(kOffLength); }
  uint8_t number() const { return bytes_[kOffNumber]; }
  uint8_t count() const { return bytes_[kOffCount]; }
  // Padded data length (whole words).
  size_t padded_length() const { return (size_t{data_length()} + 1) & ~size_t{1}; }
  uint16_t data_check() const { return Word(kHeaderSize + padded_length()); }
  void set_data_check(uint16_t v) { SetWord(kHeaderSize + padded_length(), v); }

  static uint16_t HeaderCheck(const uint8_t* header);
  uint16_t ComputeDataCheck() const;
  // The bytes that go on the wire: the header alone for length 0.
  size_t wire_size() const { return data_length() == 0 ? kHeaderSize : kHeaderSize + padded_length() + kCheckSize; }
  const uint8_t* wire() const { return bytes_.data(); }
  uint8_t* raw() { return bytes_.data(); }
  size_t raw_size() const { return bytes_.size(); }

 private:
  uint16_t Word(size_t offset) const {
    return offset + 2 > bytes_.size() ? 0 : static_cast<uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
  }
  void SetWord(size_t offset, uint16_t v) {
    bytes_[offset] = static_cast<uint8_t>(v);
    bytes_[offset + 1] = static_cast<uint8_t>(v >> 8);
  }
  std::vector<uint8_t> bytes_;
  bool allocated_ = false;
};

}  // namespace tobrak
