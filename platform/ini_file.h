// Ini files with the private-profile rules the Windows callers relied on:
// case-insensitive section and key names, first occurrence wins, values
// trimmed with one pair of quotes stripped, cut to 254 characters, missing
// file/section/key gives the default, numbers by C atoi. Writes change one
// value in place and keep every other line; the file is replaced atomically.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace kzv {

// GetPrivateProfileString / GetPrivateProfileInt / WritePrivateProfileString.
std::string IniGetString(const std::string& file, const std::string& section,
                         const std::string& key, const std::string& default_value);
int IniGetInt(const std::string& file, const std::string& section, const std::string& key,
              int default_value);
// Creates the file or the section when missing (not the folder). False when
// it cannot write, or when a name or the value would break the line
// structure (line breaks; "=" in a key; "]" in a section; empty names).
bool IniWriteString(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& value);

// Parsed view of one file for callers that read many keys.
class IniFile {
 public:
  IniFile() = default;
  bool Load(const std::string& path);         // false: file missing or unreadable (then empty)
  // As Load, but a symbolic link at `path` is not followed: false, errno
  // ELOOP. For a file whose writes refuse a link in its place, so that it
  // is never read from where it could not be written.
  bool LoadNoFollow(const std::string& path);
  void Parse(const std::string& contents);    // from memory (fuzzing, tests); replaces all
  bool HasSection(const std::string& section) const;
  bool Has(const std::string& section, const std::string& key) const;
  std::string GetString(const std::string& section, const std::string& key,
                        const std::string& default_value) const;
  int GetInt(const std::string& section, const std::string& key, int default_value) const;

 private:
  struct Entry {
    std::string section_lower, key_lower, value;
  };
  const Entry* Find(const std::string& section, const std::string& key) const;

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;  // "section\nkey" -> entries_
  std::vector<std::string> sections_lower_;
};

}  // namespace kzv
