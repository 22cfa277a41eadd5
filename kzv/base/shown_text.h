// Whether a name or password shows what it is in the login dialog, the
// forms and the lists: the one rule of kzv-admin and of KZV's cashier and
// supervisor forms. Decided by the characters' own Unicode properties as
// ICU knows them, so a character Unicode adds or reclassifies is judged
// with the next ICU rather than by a list of ours.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kzv {

// The code points of a well-formed UTF-8 text; nullopt for anything else
// (overlong forms, surrogates, cut-short sequences).
std::optional<std::u32string> CodePoints(std::string_view text);

// C0, DEL and C1 (general category Cc): no key of the login dialog or the
// cashier form gives one.
bool HasControlCharacters(std::u32string_view text);

enum class ShownTextFault {
  kNone,
  kControl,          // C0, DEL, C1
  kInvisible,        // format characters, line or paragraph separators, default-ignorables
  kUnassigned,       // unassigned or private use: no agreed look
  kNothingShown,     // blanks (blank braille cell too) and marks only
  kStartsWithMark,   // a combining mark with nothing to sit on
  kStartsWithBlank,  // names only: it would be listed as another name
  kEndsWithBlank,    // names only: it shows as the name without it
};

// The first fault of `text`; `name` adds the rules of names (no blank at
// either end). A zero-width joiner or non-joiner is taken where it decides
// how the letters around it join (after a virama; the non-joiner also
// between two letters that would join), as internationalised domain names
// take it, and counts as invisible anywhere else.
ShownTextFault FindShownTextFault(std::u32string_view text, bool name);

// The reason in German (string table), to follow "Der Name des
// Kassierers" or "Das Passwort"; empty for kNone.
std::string ShownTextReason(ShownTextFault fault);

}  // namespace kzv
