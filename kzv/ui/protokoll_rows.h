// The rows of the event-log window without the window: reading an exported
// log file back, the sort keys of the columns, and the report bitmap an
// event names.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kzv::protokoll {

constexpr int kColumnCount = 4;  // Datum, Uhrzeit, Supervisor, Text
// A cell holds at most this many characters; longer texts are cut.
constexpr size_t kMaxCellChars = 254;

struct Row {
  std::array<std::string, kColumnCount> cells;
};

// `text` cut to kMaxCellChars characters (UTF-8, never inside a character).
std::string CutCell(std::string_view text);
// Right-trimmed of blanks, tabs and line ends, then cut.
std::string TrimCell(std::string_view text);

// One line of an exported log file, without its line end, into the four
// cells (the index field is not shown). False unless it has five fields.
// The event text is the rest of the line, ";" and all.
bool SplitArchiveLine(std::string_view line, Row* row);

// Every line of an exported log file. False (and no rows) when the file
// cannot be read or a line is not a log line. A CR before the line end is
// taken as part of the line end (the export ends its lines CR CR LF).
bool ReadArchiveFile(const std::string& path, std::vector<Row>* rows);

// The key a column sorts by: a date dd.mm.yyyy as yyyy.mm.dd, anything else
// as it stands.
std::string SortKey(int column, std::string_view text);

// Sorts by the column's keys compared byte by byte.
void SortRows(std::vector<Row>* rows, int column, bool ascending);

// The report bitmap an event text names between its first "<" and its last
// ">": the path in `folder`, or nothing when there is no name or it is not
// a plain file name ending in ".bmp".
std::optional<std::string> ReportBitmapPath(std::string_view event_text, const std::string& folder);

}  // namespace kzv::protokoll
