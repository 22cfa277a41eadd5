// Ini files with the private-profile rules the Windows callers relied on:
// case-insensitive section and key names, first occurrence wins, values
// trimmed with one pair of quotes stripped, cut to 254 characters, missing
// file/section/key gives the default, numbers by C atoi. Writes change one
// value in place and keep every other line; the file is replaced atomically.
#pragma once

#include <string>
#include <vector>

namespace kzv {

// GetPrivateProfileString / GetPrivateProfileInt / WritePrivateProfileString.
std::string IniGetString(const std::string& file, const std::string& section,
                         const std::string& key, const std::string& default_value);
int IniGetInt(const std::string& file, const std::string& section, const std::string& key,
              int default_value);
// Creates the file or the section when missing. False when it cannot write.
bool IniWriteString(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& value);

// Parsed view of one file for callers that read many keys.
class IniFile {
 public:
  IniFile() = default;
  bool Load(const std::string& path);         // false: file missing or unreadable
  void Parse(const std::string& contents);    // from memory (fuzzing, tests)
  bool Has(const std::string& section, const std::string& key) const;
  std::string GetString(const std::string& section, const std::string& key,
                        const std::string& default_value) const;
  int GetInt(const std::string& section, const std::string& key, int default_value) const;

 private:
  struct Entry {
    std::string section_lower, key_lower, value;
  };
  std::vector<Entry> entries_;
};

}  // namespace kzv
