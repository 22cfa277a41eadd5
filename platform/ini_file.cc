/*
 * Reads and rewrites ini text under private-profile rules. Parse decodes the whole text, splits it
 * into lines and keeps only the first value per section and key, both folded to lower case, in
 * entries_, with index_ mapping a joined name string to its slot. IniWriteString works on the raw
 * bytes instead: it finds the first occurrence with the same line parser, then splices in the
 * value, a key or a whole section, leaving every other line and its terminator untouched.
 */
#include "platform/ini_file.h"

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "platform/atomic_file.h"
#include "platform/text.h"

namespace kzv {
namespace {

// Callers passed 255-byte buffers; one place is the terminator.
constexpr std::size_t kMaxValueChars = 254;

// One classified line; name and value are views into the line text, so they are valid only while
// that string lives.
struct ParsedLine {
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::string_view name;   // trimmed section or key name
  std::string_view value;  // trimmed, quotes not yet stripped
};

// Notepad saves UTF-8 with a byte-order mark; it is no part of the first line.
std::string_view SkipBom(std::string_view s) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  return s.substr(0, kBom.size()) == kBom ? s.substr(kBom.size()) : s;
}

// A blank line or one starting with ';' is kOther. A '[' line is a section even without ']', and
// anything after ']' is dropped, so "[A] x" names A. Otherwise a key needs '=' and a non-empty
// name, so "=x" and "x" stay kOther.
ParsedLine ParseLine(std::string_view line) {
  ParsedLine out;
  const std::string_view t = TrimBlanks(line);
  if (t.empty() || t.front() == ';') return out;
  if (t.front() == '[') {
    std::string_view inner = t.substr(1);
    const auto close = inner.find(']');
    if (close != std::string_view::npos) inner = inner.substr(0, close);
    out.kind = ParsedLine::kSection;
    out.name = TrimBlanks(inner);
    return out;
  }
  const auto eq = t.find('=');
  if (eq == std::string_view::npos) return out;
  out.name = TrimBlanks(t.substr(0, eq));
  if (out.name.empty()) return out;
  out.kind = ParsedLine::kKey;
  out.value = TrimBlanks(t.substr(eq + 1));
  return out;
}

// Strips only a matching outer pair of one quote kind: ""a"" gives "a", while 'x" or a single "
// stays unchanged.
std::string_view StripOneQuotePair(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

std::string CutValue(std::string_view v) { return std::string(Utf8Prefix(v, kMaxValueChars)); }

// A default comes back the way the Windows call returned it: trailing
// blanks dropped, cut like a value.
std::string CutDefault(const std::string& d) {
  std::string_view v = d;
  const auto last = v.find_last_not_of(" \t");
  v = last == std::string_view::npos ? std::string_view{} : v.substr(0, last + 1);
  return CutValue(v);
}

// atoi on the leading digits, but wrapping on overflow (as the Windows call
// did) instead of undefined behaviour.
int LeadingInt(std::string_view s) {
  // Digits accumulate in uint32_t, where overflow wraps modulo 2^32, and the result is read as
  // int: "4294967295" gives -1, "-3" becomes 0u-3 and then -3, and "12abc" stops at the letter
  // with 12. No digits gives 0.
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  uint32_t n = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) n = n * 10u + static_cast<uint32_t>(s[i] - '0');
  if (negative) n = 0u - n;
  return static_cast<int>(n);
}

// The '\n' joiner cannot occur in a name, since Parse splits lines at '\n', so different section
// and key pairs never share an index string.
std::string IndexKey(std::string_view section_lower, std::string_view key_lower) {
  std::string k(section_lower);
  k.push_back('\n');
  k.append(key_lower);
  return k;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// One raw line of a file being rewritten, with its terminator split off so
// the rest of the file comes out byte for byte.
struct RawLine {
  std::string_view text;
  std::string_view eol;
};

// Splits at '\n' only, and a '\r' right before it moves into eol. A last line without '\n' gets an
// empty eol, and empty data gives no lines: "a\r\nb" yields {a, \r\n} and {b, empty}.
std::vector<RawLine> SplitRawLines(std::string_view data) {
  std::vector<RawLine> lines;
  while (!data.empty()) {
    const auto nl = data.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back({data, {}});
      break;
    }
    std::size_t end = nl;
    if (end > 0 && data[end - 1] == '\r') --end;
    lines.push_back({data.substr(0, end), data.substr(end, nl + 1 - end)});
    data.remove_prefix(nl + 1);
  }
  return lines;
}

// One lock for every IniWriteString in this process, so each read-modify-write of a file finishes
// before the next one reads it; without it, concurrent writers could each drop the other's new
// key.
std::mutex& WriteMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

void IniFile::Parse(const std::string& contents) {
  entries_.clear();
  index_.clear();
  sections_lower_.clear();
  const std::string text = Utf8FromUtf8OrCp1252(contents);
  std::unordered_set<std::string> seen_sections;
  std::string section;
  bool active = false;  // only the first occurrence of a section counts
  std::string_view rest = SkipBom(text);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    const ParsedLine p = ParseLine(line);
    if (p.kind == ParsedLine::kSection) {
      section = FoldCase(p.name);
      // A key before any section is ignored, since active starts false. A later repeat of a
      // section, in any letter case, is switched off entirely, so even keys that are new to it are
      // not read.
      active = seen_sections.insert(section).second;
      if (active) sections_lower_.push_back(section);
    } else if (p.kind == ParsedLine::kKey && active) {
      std::string key = FoldCase(p.name);
      auto [it, fresh] = index_.try_emplace(IndexKey(section, key), entries_.size());
      if (fresh) entries_.push_back({section, std::move(key), CutValue(StripOneQuotePair(p.value))});
    }
  }
}

bool IniFile::Load(const std::string& path) {
  const auto data = ReadWholeFile(path);
  Parse(data.value_or(std::string()));
  return data.has_value();
}

bool IniFile::LoadNoFollow(const std::string& path) {
  const auto data = ReadWholeFileNoFollow(path);
  // Parse may change errno, so the read's errno, such as ELOOP for a link, is restored for the
  // caller.
  const int saved = errno;
  Parse(data.value_or(std::string()));
  errno = saved;
  return data.has_value();
}

const IniFile::Entry* IniFile::Find(const std::string& section, const std::string& key) const {
  const auto it = index_.find(IndexKey(FoldCase(TrimBlanks(section)), FoldCase(TrimBlanks(key))));
  return it == index_.end() ? nullptr : &entries_[it->second];
}

bool IniFile::HasSection(const std::string& section) const {
  const std::string s = FoldCase(TrimBlanks(section));
  for (const auto& name : sections_lower_) {
    if (name == s) return true;
  }
  return false;
}

bool IniFile::Has(const std::string& section, const std::string& key) const {
  return Find(section, key) != nullptr;
}

std::string IniFile::GetString(const std::string& section, const std::string& key,
                               const std::string& default_value) const {
  const Entry* e = Find(section, key);
  return e ? e->value : CutDefault(default_value);
}

int IniFile::GetInt(const std::string& section, const std::string& key, int default_value) const {
  const Entry* e = Find(section, key);
  // An empty value counts as missing, as it did for GetPrivateProfileInt.
  if (e == nullptr || e->value.empty()) return default_value;
  return LeadingInt(e->value);
}

std::string IniGetString(const std::string& file, const std::string& section,
                         const std::string& key, const std::string& default_value) {
  IniFile ini;
  ini.Load(file);
  return ini.GetString(section, key, default_value);
}

int IniGetInt(const std::string& file, const std::string& section, const std::string& key,
              int default_value) {
  IniFile ini;
  ini.Load(file);
  return ini.GetInt(section, key, default_value);
}

bool IniWriteString(const std::string& file, const std::string& section_in,
                    const std::string& key_in, const std::string& value) {
  const std::string_view section = TrimBlanks(section_in);
  const std::string_view key = TrimBlanks(key_in);
  // Refused input: a line break would split the line, '=' in a key would move the split point, ']'
  // would end the header early, and a key starting with '[' or ';' would read back as a section or
  // a comment.
  if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) ||
      HasLineBreak(value) || section.find(']') != std::string_view::npos ||
      key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';') {
    return false;
  }

  std::lock_guard<std::mutex> lock(WriteMutex());
  std::string old;
  if (auto data = ReadWholeFile(file)) {
    old = std::move(*data);
  } else if (errno != ENOENT) {
    return false;
  }
  const std::vector<RawLine> lines = SplitRawLines(old);
  // The file's own terminator style is kept: CRLF when any line uses it, otherwise LF, which is
  // also what a new file gets.
  const std::string_view eol = old.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  const std::string section_lower = FoldCase(section);
  const std::string key_lower = FoldCase(key);

  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t section_line = kNone, last_in_section = kNone, key_line = kNone;
  bool in_section = false;
  for (std::size_t i = 0; i < lines.size() && key_line == kNone; ++i) {
    const std::string decoded = Utf8FromUtf8OrCp1252(lines[i].text);
    const ParsedLine p = ParseLine(i == 0 ? SkipBom(decoded) : decoded);
    if (p.kind == ParsedLine::kSection) {
      if (section_line != kNone) break;  // past the first occurrence
      in_section = FoldCase(p.name) == section_lower;
      if (in_section) section_line = last_in_section = i;
    } else if (in_section) {
      if (p.kind == ParsedLine::kKey && FoldCase(p.name) == key_lower) key_line = i;
      // New keys go after the last key, so a comment that introduces the
      // next section stays in front of it.
      if (p.kind == ParsedLine::kKey) last_in_section = i;
    }
  }

  std::string out;
  out.reserve(old.size() + key.size() + value.size() + section.size() + 8);
  const auto append_line = [&](const RawLine& l) {
    out.append(l.text);
    out.append(l.eol);
  };
  if (key_line != kNone) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i != key_line) {
        append_line(lines[i]);
        continue;
      }
      // Keep the key's own spelling and spacing up to the value.
      const std::string_view t = lines[i].text;
      // The line parsed as a key, so it holds '='. The raw text up to the value, for example
      // "Sprache = " or a leading byte-order mark, is kept and only the value is replaced.
      std::size_t v = t.find('=') + 1;
      while (v < t.size() && (t[v] == ' ' || t[v] == '\t')) ++v;
      out.append(t.substr(0, v));
      out.append(value);
      out.append(lines[i].eol.empty() ? eol : lines[i].eol);
    }
  } else if (section_line != kNone) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      out.append(lines[i].text);
      out.append(lines[i].eol.empty() ? eol : lines[i].eol);
      if (i == last_in_section) {
        out.append(key);
        out.push_back('=');
        out.append(value);
        out.append(eol);
      }
    }
    // A last line without terminator stays without one.
    if (!lines.empty() && lines.back().eol.empty() && last_in_section != lines.size() - 1) {
      out.resize(out.size() - eol.size());
    }
  } else {
    out = old;
    if (!lines.empty()) {
      // The old text is made to end in a terminator, and a blank line goes before the new section
      // unless the last line is already blank: "[A]\nx=1\n" becomes "[A]\nx=1\n\n[B]\ny=1\n".
      if (lines.back().eol.empty()) out.append(eol);
      if (!TrimBlanks(lines.back().text).empty()) out.append(eol);
    }
    out.push_back('[');
    out.append(section);
    out.push_back(']');
    out.append(eol);
    out.append(key);
    out.push_back('=');
    out.append(value);
    out.append(eol);
  }
  return WriteFileAtomically(file, out);
}

}  // namespace kzv
