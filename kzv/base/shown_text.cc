#include "kzv/base/shown_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"

namespace kzv {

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

// Ink of its own: neither blank nor a mark, which only sits on another,
// nor a character that shows nothing (a joiner that is taken has none).
bool ShowsSomething(char32_t c) { return !IsBlank(c) && !IsMark(c) && !IsInvisible(c); }

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr uint8_t kViramaClass = 9;  // canonical combining class of a virama

bool IsJoiner(char32_t c) { return c == kZeroWidthNonJoiner || c == kZeroWidthJoiner; }

UJoiningType JoiningType(char32_t c) {
  return static_cast<UJoiningType>(u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_JOINING_TYPE));
}

// Whether the joiner at `at` decides how the letters around it are drawn,
// by the contextual rules of internationalised domain names: after a
// virama it asks for (ZWJ) or against (ZWNJ) the conjunct, as Sinhala and
// Malayalam names need; a ZWNJ also parts two letters that would join,
// marks between them aside, as Persian names need. Anywhere else it changes
// nothing one could see.
bool JoinerShapes(std::u32string_view text, size_t at) {
  if (at > 0 && u_getCombiningClass(static_cast<UChar32>(text[at - 1])) == kViramaClass) return true;
  if (text[at] != kZeroWidthNonJoiner) return false;
  size_t before = at;
  while (before > 0 && JoiningType(text[before - 1]) == U_JT_TRANSPARENT) --before;
  size_t after = at + 1;
  while (after < text.size() && JoiningType(text[after]) == U_JT_TRANSPARENT) ++after;
  if (before == 0 || after == text.size()) return false;
  const UJoiningType left = JoiningType(text[before - 1]);
  const UJoiningType right = JoiningType(text[after]);
  return (left == U_JT_LEFT_JOINING || left == U_JT_DUAL_JOINING) &&
         (right == U_JT_RIGHT_JOINING || right == U_JT_DUAL_JOINING);
}

bool HasInvisible(std::u32string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsInvisible(text[i]) && !(IsJoiner(text[i]) && JoinerShapes(text, i))) return true;
  }
  return false;
}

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
  if (HasControlCharacters(text)) return ShownTextFault::kControl;
  if (HasInvisible(text)) return ShownTextFault::kInvisible;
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
    case ShownTextFault::kControl:
      return LoadStringId(text_id::kShownControl);
    case ShownTextFault::kInvisible:
      return LoadStringId(text_id::kShownInvisible);
    case ShownTextFault::kUnassigned:
      return LoadStringId(text_id::kShownUnassigned);
    case ShownTextFault::kNothingShown:
      return LoadStringId(text_id::kShownNothing);
    case ShownTextFault::kStartsWithMark:
      return LoadStringId(text_id::kShownStartsWithMark);
    case ShownTextFault::kStartsWithBlank:
      return LoadStringId(text_id::kShownStartsWithBlank);
    case ShownTextFault::kEndsWithBlank:
      return LoadStringId(text_id::kShownEndsWithBlank);
  }
  return {};
}

}  // namespace kzv
