// One enrolled finger of a person, as both finger back ends keep it, and
// the finger-record file "Daten\BelvarionDaten.txt" they store them in.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

struct finger_record {
  std::string person;             // the cashier's identity text
  uint16_t module_person_id = 0;  // fingerprint module only
  int32_t index = 0;              // unit slot; never stored in the file
  int32_t hand = 0;               // 1 left, 2 right
  int32_t finger = 0;             // 1 thumb .. 5 little finger
  uint32_t value_a = 0;
  std::time_t time_stamp = std::time(nullptr);
  uint32_t value_b = 0;
  uint32_t range_low = 0;
  uint32_t range_high = 1000;
  int32_t compare_class = 0;  // 0..5
  std::vector<uint8_t> template_data;
  std::string scanner_type_key = "uk";  // "vesk", "halvorn", "uk" for none

  friend bool operator==(const finger_record&, const finger_record&) = default;
};

namespace finger_record_file {

// Where KZV keeps the file, relative to its working directory.
inline constexpr const char* kRelativePath = "Daten\\BelvarionDaten.txt";
inline constexpr char kFieldSeparator = ';';
inline constexpr char kByteSeparator = ',';
inline constexpr const char* kUnknownScannerKey = "uk";

// Texts that would break a line of the file: the field separator and line
// breaks. A person or key holding one cannot be stored.
bool IsStorableText(std::string_view text);

// One line of the file without its line end, e.g.
// "Meier;0;2;2;0;1700000000;0;0;1000;0;1,2,3;vesk;".
std::string FormatLine(const finger_record& record);

// Parses a line (line end already removed). False for a malformed line or
// a hand, finger or compare class out of range.
bool ParseLine(std::string_view line, finger_record* record);

// Lines that carry no record: empty, blanks and tabs only, or a "#" first.
bool IsSkippedLine(std::string_view line);

// Every record of the file in file order. Throws identify_file_io
// ("load: " + path, code -1) when the file cannot be read or any line is
// bad; nothing is returned then.
std::vector<finger_record> Load(const std::string& path);

// Writes all records, replacing the file only once the new contents are
// safely on disk. Throws identify_file_io ("save: " + path, code -1); the
// old file is then untouched.
void Save(const std::string& path, const std::vector<finger_record>& records);

}  // namespace finger_record_file
