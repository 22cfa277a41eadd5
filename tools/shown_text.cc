#include "tools/shown_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kzv::admin {

namespace {

bool IsControl(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR; }

// Shows nothing where it stands or changes how the text around it shows:
// format characters (soft hyphen, zero-width spaces and joiners, direction
// marks, embeddings and isolates, the byte-order mark, tags, ...), line and
// paragraph separators, and whatever Unicode tells renderers to skip
// (variation selectors, the Hangul fillers, the grapheme joiner).
bool IsInvisible(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
  }
}

// A code point Unicode gives no look: unassigned (noncharacters too) or
// private use; a font may show it as anything or nothing.
bool IsUnassigned(char32_t c) {
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_UNASSIGNED || type == U_PRIVATE_USE_CHAR || type == U_SURROGATE;
}

// Unicode encodes a braille cell's raised dots as the bits of its offset in
// the braille block: the cell without any is blank, though not white space.
bool IsBlankBrailleCell(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  return ublock_getCode(cp) == UBLOCK_BRAILLE_PATTERNS && (cp & 0xFF) == 0;
}

// Shows as space only.
bool IsBlank(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR || IsBlankBrailleCell(c); }

bool IsMark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }

// Ink of its own: neither blank nor a mark, which only sits on another.
bool ShowsSomething(char32_t c) { return !IsBlank(c) && !IsMark(c); }

}  // namespace

std::optional<std::u32string> CodePoints(std::string_view text) {
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::u32string points;
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return std::nullopt;
    points.push_back(static_cast<char32_t>(c));
  }
  return points;
}

bool HasControlCharacters(std::u32string_view text) { return std::any_of(text.begin(), text.end(), IsControl); }

ShownTextFault FindShownTextFault(std::u32string_view text, bool name) {
  if (std::any_of(text.begin(), text.end(), IsInvisible)) return ShownTextFault::kInvisible;
  if (std::any_of(text.begin(), text.end(), IsUnassigned)) return ShownTextFault::kUnassigned;
  if (std::none_of(text.begin(), text.end(), ShowsSomething)) return ShownTextFault::kNothingShown;
  if (IsMark(text.front())) return ShownTextFault::kStartsWithMark;
  if (name && IsBlank(text.front())) return ShownTextFault::kStartsWithBlank;
  if (name && IsBlank(text.back())) return ShownTextFault::kEndsWithBlank;
  return ShownTextFault::kNone;
}

std::string ShownTextReason(ShownTextFault fault) {
  switch (fault) {
    case ShownTextFault::kNone:
      return {};
    case ShownTextFault::kInvisible:
      return "enthält unsichtbare Format-, Zeilen- oder Richtungszeichen";
    case ShownTextFault::kUnassigned:
      return "enthält ein Zeichen, das Unicode nicht vergeben oder für private Zwecke freigehalten hat";
    case ShownTextFault::kNothingShown:
      return "enthält kein sichtbares Zeichen";
    case ShownTextFault::kStartsWithMark:
      return "beginnt mit einem Akzent- oder Kombinationszeichen ohne Grundzeichen";
    case ShownTextFault::kStartsWithBlank:
      return "beginnt mit einem Leerzeichen";
    case ShownTextFault::kEndsWithBlank:
      return "endet mit einem Leerzeichen";
  }
  return {};
}

}  // namespace kzv::admin
