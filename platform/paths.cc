/*
 * Maps Windows-style paths onto the Linux file system. SlashPath turns backslashes into slashes.
 * ResolvePath then walks the result part by part from a base folder and asks FindEntryIgnoringCase
 * for each part's on-disk spelling; after the first missing part, it appends the rest as written.
 * IsSafeFileName is a separate check for names taken from outside.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "platform/text.h"

namespace kzv {

std::string SlashPath(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// An exact hit is tried first with lstat, which costs no folder scan and wins over other
// spellings. Otherwise entries of the same byte length whose folded form matches are collected,
// and the smallest is returned, so readdir's order never decides.
std::optional<std::string> FindEntryIgnoringCase(const std::string& dir, std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string exact = (dir.empty() ? "." : dir) + "/" + std::string(name);
  struct stat st {};
  if (::lstat(exact.c_str(), &st) == 0) return std::string(name);
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::nullopt;
  const std::string wanted = FoldCase(name);
  std::vector<std::string> matches;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry = e->d_name;
    if (entry.size() == name.size() && FoldCase(entry) == wanted) matches.emplace_back(entry);
  }
  ::closedir(d);
  if (matches.empty()) return std::nullopt;
  return *std::min_element(matches.begin(), matches.end());
}

std::string ResolvePath(const std::string& base, std::string_view windows_path) {
  const std::string path = SlashPath(windows_path);
  // A leading slash restarts at "/" and ignores base; an empty path returns base unchanged.
  std::string out = !path.empty() && path.front() == '/' ? "/" : base;
  std::vector<std::size_t> part_starts;  // where each appended part begins in `out`
  bool resolving = true;  // false once a part does not exist
  const auto append = [&](std::string_view name) {
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
  };
  std::size_t pos = 0;
  while (pos < path.size()) {
    auto slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    const std::string_view part = std::string_view(path).substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    // A ".." cuts out back to where the last part began, and lookups resume; below a missing
    // parent the next lookup simply finds nothing.
    if (part == "..") {
      if (part_starts.empty()) {
        append(part);  // above the base: kept as written
      } else {
        out.resize(part_starts.back());
        part_starts.pop_back();
        resolving = true;
      }
      continue;
    }
    // The start is taken before append adds the separator, so ".." drops the slash too: with base
    // "/b", "Daten" starts at 2 and ".." restores "/b".
    part_starts.push_back(out.size());
    std::optional<std::string> found;
    if (resolving) found = FindEntryIgnoringCase(out, part);
    resolving = found.has_value();
    append(found ? std::string_view(*found) : part);
  }
  return out;
}

bool IsSafeFileName(std::string_view name) {
  // The length 3 keeps the NUL in the set; a plain literal would end before it.
  constexpr std::string_view kForbidden("/\\\0", 3);
  return !name.empty() && name.front() != '.' &&
         name.find_first_of(kForbidden) == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

}  // namespace kzv
