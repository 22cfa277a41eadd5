/*
 * Holds request and answer bytes in an owned vector and turns allocation failures into kNoMemory
 * instead of exceptions. Assign builds a fresh vector and swaps it in, so a failed copy leaves the
 * old bytes in place. The append helpers and the U16At/U32At readers use little-endian order.
 * Part, FirstWord and the readers answer a request past the end with an empty block, result 1 or
 * 0, and never touch memory outside the bytes.
 */
#include "tobrak/fputilwin/src/data_block.h"

#include <new>
#include <stdexcept>

namespace tobrak {

uint32_t DataBlock::Resize(size_t length) {
  try {
    // Every byte becomes zero and the old contents are dropped.
    bytes_.assign(length, 0);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  } catch (const std::length_error&) {
    return kNoMemory;
  }
  return 0;
}

uint32_t DataBlock::Assign(const uint8_t* data, size_t length) {
  // A null pointer or a zero length empties the block, frees its capacity and still counts as
  // success.
  if (data == nullptr || length == 0) {
    Clear();
    return 0;
  }
  try {
    // The copy is made apart from bytes_, so an allocation failure throws before bytes_ changes,
    // and the swap cannot fail.
    std::vector<uint8_t> fresh(data, data + length);
    bytes_.swap(fresh);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  } catch (const std::length_error&) {
    return kNoMemory;
  }
  return 0;
}

uint32_t DataBlock::Append(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return 0;
  try {
    bytes_.insert(bytes_.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  } catch (const std::length_error&) {
    return kNoMemory;
  }
  return 0;
}

uint32_t DataBlock::AppendU16(uint16_t v) {
  // Low byte first: 0x1234 appends 0x34, then 0x12.
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  return Append(b, 2);
}

uint32_t DataBlock::AppendU32(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  return Append(b, 4);
}

DataBlock DataBlock::Part(uint16_t offset, uint16_t length) const {
  DataBlock out;
  // Widened to size_t so that offset plus length cannot wrap at 16 bits; 12 bytes with offset 10
  // and length 4 give 14 > 12 and an empty block.
  if (size_t{offset} + length > bytes_.size()) return out;
  out.Assign(bytes_.data() + offset, length);
  return out;
}

int DataBlock::FirstWord(uint16_t* out) const {
  if (bytes_.size() < 2) {
    *out = 0;
    return 1;
  }
  *out = U16At(0);
  return 0;
}

uint16_t DataBlock::U16At(size_t offset) const {
  if (offset + 2 > bytes_.size()) return 0;
  // The second byte is the high one: 0x34, 0x12 reads as 0x1234.
  return static_cast<uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
}

uint32_t DataBlock::U32At(size_t offset) const {
  if (offset + 4 > bytes_.size()) return 0;
  return static_cast<uint32_t>(bytes_[offset]) | (static_cast<uint32_t>(bytes_[offset + 1]) << 8) |
         (static_cast<uint32_t>(bytes_[offset + 2]) << 16) | (static_cast<uint32_t>(bytes_[offset + 3]) << 24);
}

}  // namespace tobrak
