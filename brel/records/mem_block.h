// A block of bytes with a signed 32-bit length: the data of every record
// and a plain buffer for the archives.
#ifndef BREL_RECORDS_MEM_BLOCK_H_
#define BREL_RECORDS_MEM_BLOCK_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brel {

class MemBlock {
 public:
  MemBlock() = default;
  // Zero-filled block; a negative size raises 3009, no memory 3008.
  explicit MemBlock(int64_t size);
  MemBlock(const void* bytes, int64_t length);
  // The text and its terminating NUL.
  static MemBlock FromText(std::string_view text);

  void Append(const MemBlock& other);

  int32_t length() const { return static_cast<int32_t>(bytes_.size()); }
  bool empty() const { return bytes_.empty(); }
  uint8_t* bytes() { return bytes_.empty() ? nullptr : bytes_.data(); }
  const uint8_t* bytes() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  // The bytes up to the first NUL (or all of them).
  std::string_view Text() const;

  bool operator==(const MemBlock& other) const { return bytes_ == other.bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace brel

#endif  // BREL_RECORDS_MEM_BLOCK_H_
