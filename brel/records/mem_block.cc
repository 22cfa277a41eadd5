/*
 * Keeps bytes in a vector whose size is capped at the largest int32, so length() never truncates.
 * Every size change goes through Resize, which turns too large a size or a failed allocation into
 * kNoMemory.
 */
#include "brel/records/mem_block.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "brel/records/failure.h"

namespace brel {
namespace {

constexpr int64_t kMaxLength = std::numeric_limits<int32_t>::max();

void Resize(std::vector<uint8_t>& v, int64_t size) {
  // Checked before resizing, so a request above the cap fails with kNoMemory without trying to
  // allocate.
  if (size > kMaxLength) Fail(code::kNoMemory);
  try {
    v.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    Fail(code::kNoMemory);
  } catch (const std::length_error&) {
    Fail(code::kNoMemory);
  }
}

}  // namespace

MemBlock::MemBlock(int64_t size) {
  if (size < 0) Fail(code::kNegativeSize);
  Resize(bytes_, size);
}

MemBlock::MemBlock(const void* bytes, int64_t length) {
  if (length < 0) Fail(code::kNegativeSize);
  Resize(bytes_, length);
  if (length > 0) std::memcpy(bytes_.data(), bytes, static_cast<size_t>(length));
}

MemBlock MemBlock::FromText(std::string_view text) {
  // One byte more for the NUL: an empty text gives one byte, "ab" gives three.
  MemBlock b(static_cast<int64_t>(text.size()) + 1);
  if (!text.empty()) std::memcpy(b.bytes_.data(), text.data(), text.size());
  b.bytes_.back() = 0;
  return b;
}

void MemBlock::Append(const MemBlock& other) {
  const size_t own = bytes_.size();
  const std::vector<uint8_t> copy = other.bytes_;  // other may be *this
  // Appending "ab" plus its NUL to itself gives six bytes, ab NUL ab NUL, while Text() still
  // yields ab.
  Resize(bytes_, static_cast<int64_t>(own) + static_cast<int64_t>(copy.size()));
  if (!copy.empty()) std::memcpy(bytes_.data() + own, copy.data(), copy.size());
}

std::string_view MemBlock::Text() const {
  if (bytes_.empty()) return {};
  const char* p = reinterpret_cast<const char*>(bytes_.data());
  const void* nul = std::memchr(p, 0, bytes_.size());
  return std::string_view(p, nul ? static_cast<const char*>(nul) - p : bytes_.size());
}

}  // namespace brel
