// Small text helpers shared by the stand-ins: the case rules Windows used
// for names (ini sections and keys, registry names, file names) and the
// reading of old text files that may still be in cp1252.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kzv {

// ASCII and Latin-1 letters folded to lower case; every other byte kept.
std::string FoldCase(std::string_view utf8);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Valid UTF-8 sequences pass through; every byte that does not belong to
// one is read as cp1252 and re-encoded as UTF-8.
std::string Utf8FromUtf8OrCp1252(std::string_view bytes);

// The first `max_chars` code points of a UTF-8 text, never cut inside a
// sequence.
std::string_view Utf8Prefix(std::string_view utf8, std::size_t max_chars);

// Spaces, tabs, CR, LF, VT and FF removed at both ends.
std::string_view TrimBlanks(std::string_view s);

}  // namespace kzv
