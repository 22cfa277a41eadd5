/*
 * Handles text held as UTF-8: case folding for ASCII and two-byte Latin-1 letters, repair of text
 * that mixes UTF-8 with cp1252 bytes, prefixes by code point and trimming of blanks.
 * Utf8FromUtf8OrCp1252 walks the input with ValidSequenceLength, copying each valid sequence and
 * passing each stray byte through the cp1252 table to AppendUtf8. No function keeps state.
 */
#include "platform/text.h"

#include <cstdint>

namespace kzv {
namespace {

// cp1252 0x80..0x9F; the five unassigned bytes map to the C1 controls, the
// way Windows converts them.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Three bytes are enough: the only inputs are single bytes or table entries, all below U+10000.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
std::size_t ValidSequenceLength(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  if (c < 0x80) return 1;
  std::size_t len;
  uint8_t lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 fall to the last branch, since they could only start overlong forms.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // The narrowed second-byte range excludes overlong forms after 0xE0 and surrogates after 0xED;
    // 0xF0 and 0xF4 bound four-byte forms to U+10000..U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input is invalid, so its lead byte is then read as
  // cp1252.
  if (i + len > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  return len;
}

}  // namespace

std::string FoldCase(std::string_view utf8) {
  std::string out(utf8);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<uint8_t>(out[i]);
    // Works on bytes: after a 0xC3 lead, adding 0x20 to the second byte maps 0x84 (Ä, U+00C4) to
    // 0xA4 (ä, U+00E4).
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c + 32);
    } else if (c == 0xC3 && i + 1 < out.size()) {
      // U+00C0..U+00DE (without U+00D7, the multiplication sign).
      const auto n = static_cast<uint8_t>(out[i + 1]);
      if (n >= 0x80 && n <= 0x9E && n != 0x97) out[i + 1] = static_cast<char>(n + 0x20);
      // The second byte is skipped whether or not it changed, so it is never tested as a letter of
      // its own.
      ++i;
    }
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Folding keeps byte lengths, so texts of unequal size can never fold to the same text.
  return a.size() == b.size() && FoldCase(a) == FoldCase(b);
}

std::string Utf8FromUtf8OrCp1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t len = ValidSequenceLength(bytes, i);
    if (len > 0) {
      out.append(bytes.substr(i, len));
      i += len;
      continue;
    }
    const auto c = static_cast<uint8_t>(bytes[i]);
    // Only 0x80..0xFF get here, because every byte below 0x80 is a valid sequence; 0xA0..0xFF keep
    // their value as the code point, so 0xE9 becomes C3 A9.
    AppendUtf8(out, c < 0xA0 ? kCp1252High[c - 0x80] : c);
    ++i;
  }
  return out;
}

std::string_view Utf8Prefix(std::string_view utf8, std::size_t max_chars) {
  std::size_t i = 0, chars = 0;
  while (i < utf8.size() && chars < max_chars) {
    // Takes a lead byte and the continuation bytes after it as one code point, so "aé" with
    // max_chars 1 gives "a".
    ++i;
    while (i < utf8.size() && (static_cast<uint8_t>(utf8[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return utf8.substr(0, i);
}

std::string_view TrimBlanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(kBlanks);
  // An empty or all-blank input gives an empty view.
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

}  // namespace kzv
