// Windows-style paths of the settings and file formats on a Linux file
// system: backslashes become slashes, paths are joined to a stored base
// folder (nothing calls chdir), and existing entries are found without
// regard to case, as Windows did, so "daten" and "Daten" are one folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kzv {

// "Sprachen\DE\1.WAV" -> "Sprachen/DE/1.WAV".
std::string SlashPath(std::string_view path);

// `path` joined to `base` (a path starting with a slash or backslash stays
// absolute); "." and empty parts are dropped and ".." goes up. Each part
// that exists is taken in its on-disk spelling; from the first part that
// does not exist on, the path's spelling is kept, so the result can be
// used to create it.
std::string ResolvePath(const std::string& base, std::string_view path);

// The entry of `dir` named `name` without regard to case: the exact name
// when it exists, else the first match in sorted order; nullopt for none.
std::optional<std::string> FindEntryIgnoringCase(const std::string& dir, std::string_view name);

// For names that come from outside and become file names: not empty, no
// "/", "\", "..", NUL, and no leading ".".
bool IsSafeFileName(std::string_view name);

}  // namespace kzv
