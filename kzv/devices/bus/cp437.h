// The input terminal's character set, IBM PC code page 437.
#pragma once

#include <string>
#include <string_view>

namespace kzv::bus {

// UTF-8 text to code page 437 bytes; a character the code page lacks (and
// a broken UTF-8 sequence) becomes "?".
std::string Utf8ToCp437(std::string_view utf8);

}  // namespace kzv::bus
