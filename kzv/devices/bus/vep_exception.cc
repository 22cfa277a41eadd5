/*
 * Builds the coded bus exceptions from string-table text, throws them, and copies an exception's
 * message into a caller's C buffer.
 */
#include "kzv/devices/bus/vep_exception.h"

#include <algorithm>
#include <cstring>

#include "kzv/base/string_table.h"

bool CVEPException::GetErrorMessage(char* buffer, size_t size, unsigned* help_context) const {
  if (help_context) *help_context = 0;
  // A null or zero-size buffer receives nothing, and the call still returns true.
  if (buffer == nullptr || size == 0) return true;
  // With size 7 and an 11-character message, n is 6: six characters plus the terminating zero fill
  // the buffer.
  const size_t n = std::min(size - 1, message_.size());
  std::memcpy(buffer, message_.data(), n);
  buffer[n] = '\0';
  return true;
}

namespace kzv::bus {
namespace {

template <typename E>
[[noreturn]] void ThrowWithText(uint32_t code, unsigned string_id, const std::string& arg) {
  // The text is the string-table entry for string_id, with arg as its only argument.
  E e(code, kzv::FormatStringId(string_id, {arg}));
  throw e;
}

}  // namespace

void ThrowStandardProtokoll(uint32_t code, unsigned string_id, const std::string& arg) {
  ThrowWithText<CStandardProtokollException>(code, string_id, arg);
}

void ThrowDrav(uint32_t code, unsigned string_id, const std::string& arg) {
  ThrowWithText<CDRAVException>(code, string_id, arg);
}

void ThrowUniIO(uint32_t code, unsigned string_id, const std::string& arg) {
  ThrowWithText<CUniIOException>(code, string_id, arg);
}

}  // namespace kzv::bus
