/*
 * Turns the lines of an exported event-log file into rows of four cells, and gives the event-log
 * window its column sort keys and the report bitmap an event names. ReadArchiveFile splits the
 * file into lines, and SplitArchiveLine splits each line at its first four semicolons. Every cell
 * passes through CutCell, which counts UTF-8 characters so that a cut never falls inside one.
 * SortRows orders rows by SortKey, which rewrites dd.mm.yyyy dates as yyyy.mm.dd so that plain
 * byte order is date order. ReportBitmapPath works on one event text and a folder and shares no
 * state with the rest.
 */
#include "kzv/ui/protokoll_rows.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "platform/paths.h"

namespace kzv::protokoll {

// Counts characters by stepping over UTF-8 continuation bytes (10xxxxxx). Once kMaxCellChars
// characters are counted, the text is cut before the next one, so 300 two-byte 'ä' keep 254
// characters, which is 508 bytes.
std::string CutCell(std::string_view text) {
  size_t chars = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (chars == kMaxCellChars) return std::string(text.substr(0, i));
    // Skip the continuation bytes of this character.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return std::string(text);
}

std::string TrimCell(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' || text[end - 1] == '\n')) {
    --end;
  }
  return CutCell(text.substr(0, end));
}

bool SplitArchiveLine(std::string_view line, Row* row) {
  std::array<std::string_view, 5> fields;
  size_t start = 0;
  // Only the first four semicolons split the line. The index field lands in fields[0] and is
  // dropped, and `row` is written only after all four are found, so a false return leaves it
  // untouched.
  for (int i = 0; i < 4; ++i) {
    const size_t semi = line.find(';', start);
    if (semi == std::string_view::npos) return false;
    fields[i] = line.substr(start, semi - start);
    start = semi + 1;
  }
  fields[4] = line.substr(start);
  for (int c = 0; c < kColumnCount; ++c) row->cells[c] = CutCell(fields[c + 1]);
  return true;
}

bool ReadArchiveFile(const std::string& path, std::vector<Row>* rows) {
  // Cleared first and filled only at the end, so any failure leaves `rows` empty; an empty file
  // gives true with no rows.
  rows->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  std::vector<Row> read;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    const size_t next = end == std::string::npos ? content.size() : end + 1;
    if (end == std::string::npos) end = content.size();
    std::string_view line(content.data() + start, end - start);
    // CR LF is the line end; the export writes one more CR in front.
    if (end < content.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Row row;
    // An empty line has no semicolon, so it makes the whole file invalid.
    if (!SplitArchiveLine(line, &row)) return false;
    read.push_back(std::move(row));
    start = next;
  }
  *rows = std::move(read);
  return true;
}

namespace {

bool IsDate(std::string_view t) {
  if (t.size() != 10 || t[2] != '.' || t[5] != '.') return false;
  for (size_t i : {0, 1, 3, 4, 6, 7, 8, 9}) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
  }
  return true;
}

}  // namespace

std::string SortKey(int column, std::string_view text) {
  // The cut here is at kMaxCellChars bytes, not characters.
  const std::string_view t = text.substr(0, std::min(text.size(), kMaxCellChars));
  // IsDate checks only the shape and the digits, so 31.12.2025 becomes the key 2025.12.31, and
  // 99.99.9999 is also taken as a date.
  if (column == 0 && IsDate(t)) {
    std::string key(t.substr(6, 4));
    key.append(".").append(t.substr(3, 2)).append(".").append(t.substr(0, 2));
    return key;
  }
  return std::string(t);
}

void SortRows(std::vector<Row>* rows, int column, bool ascending) {
  if (column < 0 || column >= kColumnCount) return;
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(rows->size());
  for (size_t i = 0; i < rows->size(); ++i) keys.emplace_back(SortKey(column, (*rows)[i].cells[column]), i);
  // The sort is stable, so rows with equal keys keep their order in either direction; an
  // out-of-range column leaves the rows as they were.
  std::stable_sort(keys.begin(), keys.end(), [ascending](const auto& a, const auto& b) {
    // std::string compares as unsigned bytes.
    return ascending ? a.first < b.first : b.first < a.first;
  });
  std::vector<Row> sorted;
  sorted.reserve(rows->size());
  for (const auto& k : keys) sorted.push_back(std::move((*rows)[k.second]));
  *rows = std::move(sorted);
}

std::optional<std::string> ReportBitmapPath(std::string_view event_text, const std::string& folder) {
  const size_t open = event_text.find('<');
  const size_t close = event_text.rfind('>');
  // The name lies between the first '<' and the last '>'. There is no name when either one is
  // missing, when '>' comes first, or when nothing lies between them, as in "<>".
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1) return std::nullopt;
  const std::string_view name = event_text.substr(open + 1, close - open - 1);
  // A name of fewer than five characters can hold no more than the extension, so ".bmp" alone is
  // refused.
  if (!IsSafeFileName(name) || name.size() < 5) return std::nullopt;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
  }
  std::string ext(name.substr(name.size() - 4));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext != ".bmp") return std::nullopt;
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path.push_back('/');
  const std::string dir = path.empty() ? std::string(".") : path;
  // A file whose name differs only in case gives its real spelling; otherwise the name is returned
  // as written, whether or not that file exists. An empty folder is searched as "." but yields the
  // bare name.
  if (auto found = FindEntryIgnoringCase(dir, name)) return path + *found;
  return path + std::string(name);
}

}  // namespace kzv::protokoll
