// Names and passwords judged by their characters' Unicode properties: what
// shows nothing or misleads is refused with its reason, names and
// passwords in any script are taken.
#include "kzv/base/shown_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kzv {
namespace {

std::string Hex(const std::u32string& text) {
  std::string out;
  char buf[16];
  for (char32_t c : text) {
    std::snprintf(buf, sizeof buf, "U+%04X ", static_cast<unsigned>(c));
    out += buf;
  }
  return out;
}

TEST(ShownText, EachWayOfShowingNothingOrMisleadingIsRefusedWithItsReason) {
  using F = ShownTextFault;
  const struct {
    std::u32string text;
    F as_name, as_password;
  } cases[] = {
      // Blanks and marks only: nothing of its own shows.
      {U" ", F::kNothingShown, F::kNothingShown},
      {U"\u00A0", F::kNothingShown, F::kNothingShown},
      {U"\u3000\u00A0", F::kNothingShown, F::kNothingShown},
      {U"\u2800", F::kNothingShown, F::kNothingShown},  // blank braille cell
      {U"\u2800\u2800\u2800", F::kNothingShown, F::kNothingShown},
      {U"\u0301", F::kNothingShown, F::kNothingShown},  // a lone combining acute
      {U"\u0301\u0308", F::kNothingShown, F::kNothingShown},
      {U"\u0903", F::kNothingShown, F::kNothingShown},  // a spacing mark
      {U"\u20DD", F::kNothingShown, F::kNothingShown},  // an enclosing circle
      {U" \u0301", F::kNothingShown, F::kNothingShown},
      {U"\u2800\u0301", F::kNothingShown, F::kNothingShown},
      // A mark first has nothing to sit on.
      {U"\u0301Anna", F::kStartsWithMark, F::kStartsWithMark},
      // Format characters, separators, default-ignorables anywhere.
      {U"Be\u200Brt", F::kInvisible, F::kInvisible},      // zero-width space
      {U"Be\u200Drt", F::kInvisible, F::kInvisible},      // zero-width joiner
      {U"Be\u200Crt", F::kInvisible, F::kInvisible},      // zero-width non-joiner
      {U"Be\u00ADrt", F::kInvisible, F::kInvisible},      // soft hyphen
      {U"Be\u200Ert", F::kInvisible, F::kInvisible},      // left-to-right mark
      {U"Be\u061Crt", F::kInvisible, F::kInvisible},      // Arabic letter mark
      {U"Be\u202Ert", F::kInvisible, F::kInvisible},      // right-to-left override
      {U"Be\u2066rt", F::kInvisible, F::kInvisible},      // left-to-right isolate
      {U"Be\u2028rt", F::kInvisible, F::kInvisible},      // line separator
      {U"Be\u2029rt", F::kInvisible, F::kInvisible},      // paragraph separator
      {U"Be\u2060rt", F::kInvisible, F::kInvisible},      // word joiner
      {U"Be\u2065rt", F::kInvisible, F::kInvisible},      // reserved default-ignorable
      {U"Be\uFEFFrt", F::kInvisible, F::kInvisible},      // byte-order mark
      {U"Be\u034Frt", F::kInvisible, F::kInvisible},      // grapheme joiner (a mark)
      {U"Be\u180Ert", F::kInvisible, F::kInvisible},      // Mongolian vowel separator
      {U"Be\uFE0Frt", F::kInvisible, F::kInvisible},      // variation selector
      {U"Be\U000E0100rt", F::kInvisible, F::kInvisible},  // supplementary variation selector
      {U"Be\U000E0041rt", F::kInvisible, F::kInvisible},  // tag
      {U"Be\u0600rt", F::kInvisible, F::kInvisible},      // Arabic number sign
      {U"Be\U0001D173rt", F::kInvisible, F::kInvisible},  // musical begin beam
      {U"Be\U00013430rt", F::kInvisible, F::kInvisible},  // hieroglyph joiner
      {U"\u3164", F::kInvisible, F::kInvisible},          // Hangul filler
      {U"\u115F\u1160", F::kInvisible, F::kInvisible},
      {U"\uFFA0", F::kInvisible, F::kInvisible},
      // Controls.
      {U"Be\u0001rt", F::kControl, F::kControl},
      {U"Be\u007Frt", F::kControl, F::kControl},
      {U"Be\u0085rt", F::kControl, F::kControl},
      {U"\t", F::kControl, F::kControl},
      // A joiner only where it shapes the letters around it: after a virama,
      // or (the non-joiner) between letters that would join.
      {U"\u200DAnna", F::kInvisible, F::kInvisible},
      {U"Anna\u200C", F::kInvisible, F::kInvisible},
      {U"\U0001F468\u200D\U0001F469", F::kInvisible, F::kInvisible},                  // an emoji sequence
      {U"\u0639\u0644\u06CC\u200D\u0631\u0636\u0627", F::kInvisible, F::kInvisible},  // ZWJ between Arabic letters
      {U"\u0627\u200C\u0628", F::kInvisible, F::kInvisible},                          // alef joins nothing after it
      {U"\u0628\u200C\u0621", F::kInvisible, F::kInvisible},                          // hamza joins nothing before it
      {U"\u0628\u200C", F::kInvisible, F::kInvisible},
      {U"\u0628\u200C\u200C\u0628", F::kInvisible, F::kInvisible},
      {U"\u0915\u200D\u0937", F::kInvisible, F::kInvisible},  // no virama before it
      {U"\u094D\u200D", F::kNothingShown, F::kNothingShown},  // a virama and its joiner show nothing
      {U"\u2800\u094D\u200C", F::kNothingShown, F::kNothingShown},
      // Unicode gives these no look.
      {U"Be\uE000rt", F::kUnassigned, F::kUnassigned},      // private use
      {U"Be\U000F0000rt", F::kUnassigned, F::kUnassigned},  // supplementary private use
      {std::u32string(U"Be") + char32_t{0x0378} + U"rt", F::kUnassigned, F::kUnassigned},
      {std::u32string(U"Be") + char32_t{0xFFFF} + U"rt", F::kUnassigned, F::kUnassigned},
      // A name with a blank at either end is listed as another; a password
      // is typed as it is.
      {U"\u00A0Bert", F::kStartsWithBlank, F::kNone},
      {U"\u2800Bert", F::kStartsWithBlank, F::kNone},
      {U" geheim", F::kStartsWithBlank, F::kNone},
      {U"Bert\u00A0", F::kEndsWithBlank, F::kNone},
      {U"Bert\u2800", F::kEndsWithBlank, F::kNone},
      {U"Bert\u3000", F::kEndsWithBlank, F::kNone},
      // What shows as it is, in any script.
      {U"Jürgen Groß", F::kNone, F::kNone},
      {U"Ōta", F::kNone, F::kNone},
      {U"Σοφία", F::kNone, F::kNone},
      {U"Дмитрий", F::kNone, F::kNone},
      {U"Łukasz", F::kNone, F::kNone},
      {U"李小龍", F::kNone, F::kNone},
      {U"محمد", F::kNone, F::kNone},
      {U"हिन्दी", F::kNone, F::kNone},                  // marks after their letters
      {U"Zoe\u0308 Rene\u0301e", F::kNone, F::kNone},  // decomposed umlaut and acute
      {U"O'Brien", F::kNone, F::kNone},
      {U"🐻", F::kNone, F::kNone},
      {U"Be\u00A0rt", F::kNone, F::kNone},  // a blank inside shows as one
      {U"Be\u2800rt", F::kNone, F::kNone},
      {U"⠃⠑⠗⠞", F::kNone, F::kNone},  // braille cells with dots
      // Joiners that names in these scripts need.
      {U"\u0DC1\u0DCA\u200D\u0DBB\u0DD3", F::kNone, F::kNone},              // Sinhala Sri, ZWJ after the virama
      {U"\u0639\u0644\u06CC\u200C\u0631\u0636\u0627", F::kNone, F::kNone},  // Persian Alireza, ZWNJ between letters
      {U"\u0D30\u0D3E\u0D1C\u0D4D\u200C\u0D15\u0D41\u0D2E\u0D3E\u0D7C", F::kNone, F::kNone},  // Malayalam Rajkumar
      {U"\u0928\u0915\u094D\u200C", F::kNone, F::kNone},  // ZWNJ after a final virama
      {U"\u0628\u064E\u200C\u0628", F::kNone, F::kNone},  // a mark between letter and ZWNJ
      {U"\u0628\u200C\u0651\u0628", F::kNone, F::kNone},  // and between ZWNJ and letter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindShownTextFault(c.text, true), c.as_name) << "name " << Hex(c.text);
    EXPECT_EQ(FindShownTextFault(c.text, false), c.as_password) << "password " << Hex(c.text);
    EXPECT_EQ(ShownTextReason(c.as_name).empty(), c.as_name == F::kNone) << Hex(c.text);
  }
}

TEST(ShownText, ControlCharactersAreC0DelAndC1) {
  for (const char32_t c : {U'\u0000', U'\u0001', U'\t', U'\u001F', U'\u007F', U'\u0080', U'\u0085', U'\u009F'}) {
    EXPECT_TRUE(HasControlCharacters(std::u32string(U"ab") + c)) << Hex(std::u32string(1, c));
  }
  for (const char32_t c : {U' ', U'~', U'\u00A0', U'\u00AD', U'\u2028'}) {
    EXPECT_FALSE(HasControlCharacters(std::u32string(U"ab") + c)) << Hex(std::u32string(1, c));
  }
}

TEST(ShownText, OnlyWellFormedUtf8IsDecoded) {
  EXPECT_EQ(CodePoints("J\xC3\xBCrgen \xF0\x9F\x90\xBB"), std::u32string(U"Jürgen 🐻"));
  EXPECT_EQ(CodePoints(""), std::u32string());
  for (const char* bad :
       {"\xFF", "B\xC3", "\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF0\x9F\x90", "\x80"}) {
    EXPECT_EQ(CodePoints(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace kzv
