/*
 * Reads and writes the finger-record file, one record per line as semicolon-ended fields, with the
 * template as comma-separated byte values. FormatLine and ParseLine round-trip every field except
 * index, which parsing resets to zero. Load splits the file into lines, drops trailing CRs and
 * skipped lines, and parses the rest, failing the whole load on any bad line. Save checks every
 * record's texts before building the contents, then hands them to WriteFileAtomically, so a
 * refused record or a failed write throws without touching the old file.
 */
#include "kzv/readers/finger_record.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "kzv/readers/identify_exception.h"
#include "platform/atomic_file.h"

namespace finger_record_file {
namespace {

// The file was written by a Windows text-mode stream; we keep writing it so.
constexpr const char* kLineEnd = "\r\n";

// Keeps empty pieces: "a;;b;" gives "a", "", "b", "". An empty text gives one empty piece.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// A whole decimal field, optional minus sign, nothing else.
template <class T>
bool ParseNumber(std::string_view field, T* out) {
  // An empty field is an error, not zero.
  if (field.empty()) return false;
  // Parsing into long long first lets one range check below serve every T.
  long long value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // Rejects trailing characters such as "12x"; from_chars also refuses a leading "+" or blank.
  if (ec != std::errc() || end != field.data() + field.size()) return false;
  // The upper bound is compared as unsigned long long so uint32_t's maximum needs no signed
  // conversion. Example: 70000 for a uint16_t is above 65535 and fails; -1 for a uint8_t is below
  // 0 and fails.
  if (value < static_cast<long long>(std::numeric_limits<T>::min()) ||
      (value > 0 &&
       static_cast<unsigned long long>(value) > static_cast<unsigned long long>(std::numeric_limits<T>::max()))) {
    return false;
  }
  *out = static_cast<T>(value);
  return true;
}

bool ParseTemplate(std::string_view field, std::vector<uint8_t>* bytes) {
  bytes->clear();
  // An empty field is an empty template; "1,,2" still fails because its middle piece is empty.
  if (field.empty()) return true;
  for (std::string_view part : Split(field, kByteSeparator)) {
    uint8_t b = 0;
    if (!ParseNumber(part, &b)) return false;
    bytes->push_back(b);
  }
  return true;
}

}  // namespace

bool IsStorableText(std::string_view text) {
  return text.find_first_of(";\r\n") == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

std::string FormatLine(const finger_record& r) {
  std::string line;
  // Up to four characters per template byte, as in "255,".
  line.reserve(64 + r.person.size() + r.template_data.size() * 4);
  auto field = [&line](std::string_view text) {
    line.append(text);
    line.push_back(kFieldSeparator);
  };
  field(r.person);
  field(std::to_string(r.module_person_id));
  field(std::to_string(r.hand));
  field(std::to_string(r.finger));
  field(std::to_string(r.value_a));
  // Widened so to_string has a matching overload whatever type time_t is.
  field(std::to_string(static_cast<long long>(r.time_stamp)));
  field(std::to_string(r.value_b));
  field(std::to_string(r.range_low));
  field(std::to_string(r.range_high));
  field(std::to_string(r.compare_class));
  std::string bytes;
  for (size_t i = 0; i < r.template_data.size(); ++i) {
    // A separator goes only between bytes: {1,2,3} gives "1,2,3" and an empty template gives an
    // empty field.
    if (i) bytes.push_back(kByteSeparator);
    bytes.append(std::to_string(r.template_data[i]));
  }
  field(bytes);
  // Every field, the last included, is followed by ';', so each line ends with one.
  field(r.scanner_type_key);
  return line;
}

bool IsSkippedLine(std::string_view line) {
  // Only a '#' in the very first position marks a comment.
  if (!line.empty() && line.front() == '#') return true;
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

bool ParseLine(std::string_view line, finger_record* out) {
  std::vector<std::string_view> f = Split(line, kFieldSeparator);
  // Every line ends with ";", so the last part is empty; older lines may
  // lack the scanner type key.
  if (!f.empty() && f.back().empty()) f.pop_back();
  // Eleven fields is a line without the scanner type key; twelve has it.
  if (f.size() != 11 && f.size() != 12) return false;
  finger_record r;
  r.person = std::string(f[0]);
  long long stamp = 0;
  if (!ParseNumber(f[1], &r.module_person_id) || !ParseNumber(f[2], &r.hand) || !ParseNumber(f[3], &r.finger) ||
      !ParseNumber(f[4], &r.value_a) || !ParseNumber(f[5], &stamp) || !ParseNumber(f[6], &r.value_b) ||
      !ParseNumber(f[7], &r.range_low) || !ParseNumber(f[8], &r.range_high) || !ParseNumber(f[9], &r.compare_class) ||
      !ParseTemplate(f[10], &r.template_data)) {
    return false;
  }
  // Checked after parsing, so a hand of 3 is a well-formed number but still makes the line bad.
  if (r.hand < 1 || r.hand > 2 || r.finger < 1 || r.finger > 5 || r.compare_class < 0 || r.compare_class > 5) {
    return false;
  }
  r.time_stamp = static_cast<std::time_t>(stamp);
  r.index = 0;
  // An empty twelfth field also falls back to "uk".
  r.scanner_type_key = f.size() == 12 && !f[11].empty() ? std::string(f[11]) : std::string(kUnknownScannerKey);
  *out = std::move(r);
  return true;
}

std::vector<finger_record> Load(const std::string& path) {
  auto fail = [&path]() { return identify_file_io("load: " + path, -1); };
  std::optional<std::string> data = kzv::ReadWholeFile(path);
  if (!data) throw fail();
  std::vector<finger_record> records;
  std::string_view rest = *data;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a line break is still parsed, and rest then becomes empty to end the
    // loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (IsSkippedLine(line)) continue;
    finger_record r;
    // Any bad line throws, discarding every record parsed before it.
    if (!ParseLine(line, &r)) throw fail();
    records.push_back(std::move(r));
  }
  return records;
}

void Save(const std::string& path, const std::vector<finger_record>& records) {
  std::string data;
  for (const finger_record& r : records) {
    // A separator in a name would shift every field after it on reading.
    if (!IsStorableText(r.person) || !IsStorableText(r.scanner_type_key)) {
      throw identify_file_io("save: " + path, -1);
    }
    data.append(FormatLine(r));
    data.append(kLineEnd);
  }
  // Any failure reaching WriteFileAtomically throws the same "save: " error code -1 as a refused
  // name.
  if (!kzv::WriteFileAtomically(path, data)) throw identify_file_io("save: " + path, -1);
}

}  // namespace finger_record_file
