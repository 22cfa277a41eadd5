/*
 * Checks the string table by number: exact bytes for a sample of texts, the 26 terminal slots, the
 * empty result and stable reference for unknown and known numbers, and the single-pass placeholder
 * replacement of FormatPlaceholders and FormatStringId.
 */
#include "kzv/base/string_table.h"

#include <gtest/gtest.h>

namespace kzv {
namespace {

TEST(StringTableTest, TextsByNumberByteForByte) {
  // Expected texts use hex escapes so the comparison is on exact bytes, whatever encoding this
  // source file has. A literal is split right after an escape because a \x escape would otherwise
  // swallow the following hex letters, such as the 'f' or 'e' that come next.
  struct Case {
    unsigned id;
    const char* text;
  } cases[] = {
      {2000, "Die Datei %1 konnte nicht gefunden werden."},
      {2001, "Durch diese Aktion gehen alle \xC3\x84nderungen verloren.\nSind Sie sicher?"},
      {2054,
       "Die Logdatei %1 konnte nicht erstellt bzw. ge\xC3\xB6"
       "ffnet werden"},
      {2510, "Innent\xC3\xBCrfreigabe f\xC3\xBCr Kassierer %1 (ID %2) erteilt"},
      {2530, "Registrierungsvorgang f\xC3\xBCr Kassierer %1 (ID %2) fehlgeschlagen. Qualit\xC3\xA4t: "},
      {2537, "Finger wurde bereits erfa\xC3\x9Ft, "},
      {3000, "Raum verlassen"},
      {3002,
       "Au\xC3\x9F"
       "ent\xC3\xBCr offen T\xC3\xBCr schliessen!"},
      {3025, "1. Finger wird verifiziert"},
      {9015, "Slave %1 wurde nicht initialisiert"},
      {61449,
       "Die eingegebene Zeitspanne ist nicht korrekt.\nBitte geben Sie die Zeitspanne in der "
       "folgenden Syntax ein:\n\nhh::mm - hh:mm (z.B. 17:00 - 20:30)"},
      {61456, "Interner Schleusenalarm: Person steht zu lange in der Schleuse."},
  };
  // The number is streamed into a failure, so the message shows which row differs.
  for (const Case& c : cases) EXPECT_EQ(LoadStringId(c.id), c.text) << c.id;
}

// Slot n is number 2999 + n, so slots 1 to 26 are 3000 to 3025. 3026 must be empty, which proves
// there is no 27th slot.
TEST(StringTableTest, AllTwentySixTerminalTextsExist) {
  for (unsigned slot = 1; slot <= 26; ++slot) {
    EXPECT_FALSE(LoadStringId(2999 + slot).empty()) << slot;
  }
  EXPECT_TRUE(LoadStringId(3026).empty());
}

// 0 lies below the first row, 2004 is a gap between 2003 and 2005, and 99999 lies beyond the last
// row.
TEST(StringTableTest, UnknownNumberGivesEmptyText) {
  EXPECT_EQ(LoadStringId(0), "");
  EXPECT_EQ(LoadStringId(2004), "");
  EXPECT_EQ(LoadStringId(99999), "");
  // The reference stays valid for later use.
  const std::string& a = LoadStringId(2520);
  // Two calls for the same number return the same object, which is the same slot of the array.
  EXPECT_EQ(&a, &LoadStringId(2520));
}

TEST(StringTableTest, PlaceholdersAreReplacedInOnePass) {
  EXPECT_EQ(FormatStringId(2018, {"12"}), "COM12 konnte nicht initialisiert werden.");
  // Two arguments fill %1 and %2 in order; the expected umlaut-free bytes are spelled as an escape
  // as above.
  EXPECT_EQ(FormatStringId(9011, {"0", "499"}), "Die Kommandonummer mu\xC3\x9F zwischen 0 und 499 liegen.");
  // An argument holding a placeholder is not expanded again.
  EXPECT_EQ(FormatPlaceholders("%1 (ID %2)", {"%2%1", "7"}), "%2%1 (ID 7)");
  // Order in the text need not follow the arguments.
  EXPECT_EQ(FormatPlaceholders("%2-%1-%2", {"a", "b"}), "b-a-b");
  // A placeholder without an argument stays visible; a lone % stays.
  EXPECT_EQ(FormatPlaceholders("%1 %3 100% %", {"x"}), "x %3 100% %");
  // An empty text with no arguments gives an empty result; the loop body never runs.
  EXPECT_EQ(FormatPlaceholders("", {}), "");
}

}  // namespace
}  // namespace kzv
