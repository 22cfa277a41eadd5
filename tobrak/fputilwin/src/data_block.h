// The owned byte buffer in which every request and answer travels. Nothing
// here throws: an allocation that fails leaves the block as it was and
// reports kNoMemory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tobrak {

class DataBlock {
 public:
  static constexpr uint32_t kNoMemory = 0xC010010A;

  DataBlock() = default;
  DataBlock(const uint8_t* data, size_t length) { Assign(data, length); }
  DataBlock(const DataBlock& other) { Assign(other.data(), other.size()); }
  DataBlock& operator=(const DataBlock& other) {
    if (this != &other) Assign(other.data(), other.size());
    return *this;
  }
  DataBlock(DataBlock&&) noexcept = default;
  DataBlock& operator=(DataBlock&&) noexcept = default;

  // Uninitialised bytes of `length` (zero here, which costs nothing).
  uint32_t Resize(size_t length);
  uint32_t Assign(const uint8_t* data, size_t length);
  uint32_t Append(const DataBlock& other) { return Append(other.data(), other.size()); }
  uint32_t Append(const uint8_t* data, size_t length);
  uint32_t AppendByte(uint8_t b) { return Append(&b, 1); }
  uint32_t AppendU16(uint16_t v);
  uint32_t AppendU32(uint32_t v);
  void Clear() { bytes_.clear(); bytes_.shrink_to_fit(); }

  // A part that does not fit the block gives an empty block.
  DataBlock Part(uint16_t offset, uint16_t length) const;
  // 0 and result 1 when the block is shorter than 2 bytes.
  int FirstWord(uint16_t* out) const;
  bool operator==(const DataBlock& other) const { return bytes_ == other.bytes_; }

  const uint8_t* data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  uint8_t* data() { return bytes_.empty() ? nullptr : bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  uint8_t operator[](size_t i) const { return bytes_[i]; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  // Little-endian readers; 0 past the end.
  uint16_t U16At(size_t offset) const;
  uint32_t U32At(size_t offset) const;

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace tobrak
