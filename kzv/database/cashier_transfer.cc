/*
 * Copies cashiers between sites as text lines. On export, LoadCashier reads a Kassierer row and
 * its Zutritt rows, FingerLinesOf adds the cashier's lines of the finger-data text, IsTransferable
 * rejects values holding a separator, and FormatTransferLine joins everything with "|". On import,
 * ParseTransferLine splits a line back into a TransferCashier, the caller checks it with
 * CashierIdExists or CashierNameTaken, and InsertCashier stores it. The TransferLayout passed on
 * both sides decides whether the weight or the two sensor measurements follow the name, so a line
 * has 8 fields in the scale layout and 9 in the sensor layout.
 */
#include "kzv/database/cashier_transfer.h"

#include <charconv>

namespace kzv::db {

namespace {

// NULL columns read as 0 or as empty text, so a row with missing values still loads instead of
// failing.
int IntOf(const dao::Value& v) { return v.IsNull() ? 0 : static_cast<int>(v.AsInteger()); }
std::string TextOf(const dao::Value& v) { return v.IsNull() ? std::string() : v.AsText(); }

// Removes at most two trailing CR or LF characters, as the file's readers
// always did (the writer ends lines with CR CR LF).
std::string_view WithoutLineEnd(std::string_view line) {
  for (int i = 0; i < 2 && !line.empty() && (line.back() == '\r' || line.back() == '\n'); ++i) {
    line.remove_suffix(1);
  }
  // A CR CR LF end read as one line leaves a third character.
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// Accepts one leading "+", which std::from_chars alone refuses, and the whole text must be
// consumed. "+12" gives 12, while "12a", " 12" and "" fail. A value outside int range fails
// through result_out_of_range.
bool ParseNumber(const std::string& text, int* out) {
  if (text.empty()) return false;
  const char* begin = text.data();
  if (*begin == '+') ++begin;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, *out);
  return ec == std::errc() && ptr == end;
}

// Empty pieces vanish: "a%%b%" gives {"a","b"}, and empty text gives an empty vector.
std::vector<std::string> SplitDropEmpty(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == separator) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Every separator yields a split, so n separators give n+1 parts: "a||b|" gives {"a","","b",""},
// and empty text gives one empty string.
std::vector<std::string> SplitKeepEmpty(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// Covers all three separators of the line format, because name, dates and window texts may sit in
// either field level.
bool Clean(const std::string& text) { return text.find_first_of("|;%") == std::string::npos; }

}  // namespace

std::vector<std::pair<int, std::string>> ListCashiers(dao::Database& db) {
  std::vector<std::pair<int, std::string>> out;
  // The order follows Name only; cashiers sharing a name keep whatever order the database returns.
  auto st = db.Prepare("SELECT \"ID\", \"Name\" FROM \"Kassierer\" ORDER BY \"Name\" ASC");
  while (st->Step()) out.emplace_back(IntOf(st->Column(0)), TextOf(st->Column(1)));
  return out;
}

std::optional<TransferCashier> LoadCashier(dao::Database& db, int id) {
  auto st = db.Prepare(
      "SELECT \"Name\", \"Gewicht\", \"Sensor_Messwert_1\", \"Sensor_Messwert_2\", \"Gesperrt\", \"Gueltig_von\", "
      "\"Gueltig_bis\" FROM \"Kassierer\" WHERE \"ID\" = ? ORDER BY rowid LIMIT 1");
  st->BindAll({id});
  if (!st->Step()) return std::nullopt;
  TransferCashier c;
  c.id = id;
  c.name = TextOf(st->Column(0));
  c.weight = IntOf(st->Column(1));
  c.measurement1 = IntOf(st->Column(2));
  c.measurement2 = IntOf(st->Column(3));
  c.locked = IntOf(st->Column(4));
  c.valid_from = TextOf(st->Column(5));
  c.valid_to = TextOf(st->Column(6));
  auto times = db.Prepare(
      "SELECT \"ID\", \"Wochentag\", \"Uhrzeit_von\", \"Uhrzeit_bis\" FROM \"Zutritt\" WHERE \"ID\" = ? ORDER BY "
      "rowid");
  times->BindAll({id});
  while (times->Step()) {
    c.times.push_back(
        {IntOf(times->Column(0)), TextOf(times->Column(1)), TextOf(times->Column(2)), TextOf(times->Column(3))});
  }
  return c;
}

bool CashierIdExists(dao::Database& db, int id) {
  // Any number of matching rows counts as existing, duplicates included.
  return db.QueryValue("SELECT count(*) FROM \"Kassierer\" WHERE \"ID\" = ?", {id}).AsInteger() > 0;
}

std::string CashierName(dao::Database& db, int id) {
  return TextOf(db.QueryValue("SELECT \"Name\" FROM \"Kassierer\" WHERE \"ID\" = ? ORDER BY rowid LIMIT 1", {id}));
}

bool CashierNameTaken(dao::Database& db, const std::string& name) {
  // rtrim with ' ' strips only trailing blanks, so "Schulz  " is taken when "Schulz" exists, while
  // leading blanks still count.
  return db.QueryValue("SELECT count(*) FROM \"Kassierer\" WHERE rtrim(\"Name\", ' ') = rtrim(?, ' ')", {name})
             .AsInteger() > 0;
}

bool IsCashierFingerName(dao::Database& db, const std::string& name) {
  // Both sides are trimmed first: a cashier stored as "Meier " matches the person name "Meier2  "
  // through the second clause.
  return db.QueryValue(
               "SELECT count(*) FROM \"Kassierer\" WHERE rtrim(\"Name\", ' ') = rtrim(?, ' ') OR "
               "rtrim(\"Name\", ' ') || '2' = rtrim(?, ' ')",
               {name, name})
             .AsInteger() > 0;
}

void InsertCashier(dao::Database& db, const TransferCashier& c, TransferLayout layout) {
  // Commit is reached only after the Kassierer row and every Zutritt row were inserted; an
  // exception from any Execute leaves before it.
  dao::Database::Transaction tx(db);
  // Only the fields of the layout are stored, and the others get 0. Gesperrt is reduced to 0 or 1.
  // Both finger flags start at 0 because the line carries no finger templates, and every Zutritt
  // row gets Index 0.
  const bool sensor = layout == TransferLayout::kSensor;
  db.Execute(
      "INSERT INTO \"Kassierer\" (\"Name\", \"ID\", \"Gewicht\", \"Sensor_Messwert_1\", \"Sensor_Messwert_2\", "
      "\"Gesperrt\", \"Gueltig_von\", \"Gueltig_bis\", \"Finger_erfasst\", \"Einen_Finger_erfassen\") "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, 0)",
      {c.name, c.id, sensor ? 0 : c.weight, sensor ? c.measurement1 : 0, sensor ? c.measurement2 : 0,
       c.locked != 0 ? 1 : 0, c.valid_from, c.valid_to});
  for (const TransferAccessRow& row : c.times) {
    db.Execute(
        "INSERT INTO \"Zutritt\" (\"Index\", \"ID\", \"Wochentag\", \"Uhrzeit_von\", \"Uhrzeit_bis\") "
        "VALUES (0, ?, ?, ?, ?)",
        {c.id, row.weekday, row.from, row.to});
  }
  tx.Commit();
}

std::vector<std::string> FingerLinesOf(std::string_view finger_data, const std::string& name) {
  std::vector<std::string> out;
  while (!finger_data.empty()) {
    // Lines split at LF; a CR left before it is removed by WithoutLineEnd. A last line without LF
    // is still read.
    const size_t end = finger_data.find('\n');
    std::string_view line = finger_data.substr(0, end);
    finger_data = end == std::string_view::npos ? std::string_view() : finger_data.substr(end + 1);
    line = WithoutLineEnd(line);
    const size_t semicolon = line.find(';');
    // The name is compared exactly, with no trimming. A line without ";" never matches, and
    // "Meier" does not match lines of "Meier2".
    if (semicolon != std::string_view::npos && line.substr(0, semicolon) == name) out.emplace_back(line);
  }
  return out;
}

bool IsTransferable(const TransferCashier& c) {
  if (!Clean(c.name) || !Clean(c.valid_from) || !Clean(c.valid_to)) return false;
  for (const TransferAccessRow& row : c.times) {
    if (!Clean(row.weekday) || !Clean(row.from) || !Clean(row.to)) return false;
  }
  // A finger line is a single field, so ";" may appear in it; only "|" and "%" would break the
  // line.
  for (const std::string& line : c.fingers) {
    if (line.find_first_of("|%") != std::string::npos) return false;
  }
  return true;
}

std::string FormatTransferLine(const TransferCashier& c, TransferLayout layout) {
  // Example, scale layout: ID 7, "Meier", weight 82, unlocked, one Monday window and no finger
  // lines gives "7|Meier|82|0|01.01.2020|31.12.2029|7;Montag;00:00;24:00%|". Without windows, the
  // access-time field stays empty between two "|".
  std::string line = std::to_string(c.id) + "|" + c.name + "|";
  if (layout == TransferLayout::kSensor) {
    line += std::to_string(c.measurement1) + "|" + std::to_string(c.measurement2) + "|";
  } else {
    line += std::to_string(c.weight) + "|";
  }
  line += std::to_string(c.locked) + "|" + c.valid_from + "|" + c.valid_to + "|";
  for (const TransferAccessRow& row : c.times) {
    line += std::to_string(row.id) + ";" + row.weekday + ";" + row.from + ";" + row.to + "%";
  }
  line += "|";
  for (const std::string& finger : c.fingers) line += finger + "%";
  return line;
}

std::vector<std::string> SplitTransferFields(std::string_view line) {
  return SplitKeepEmpty(WithoutLineEnd(line), '|');
}

std::optional<TransferCashier> ParseTransferLine(std::string_view line, TransferLayout layout) {
  const std::vector<std::string> f = SplitTransferFields(line);
  const bool sensor = layout == TransferLayout::kSensor;
  // The count matches FormatTransferLine: ID, name, weight or two measurements, locked, the two
  // dates, times and fingers. An extra "|" in any value therefore makes the line fail here.
  const size_t count = sensor ? 9 : 8;
  if (f.size() != count) return std::nullopt;
  TransferCashier c;
  size_t i = 0;
  if (!ParseNumber(f[i++], &c.id)) return std::nullopt;
  c.name = f[i++];
  if (sensor) {
    if (!ParseNumber(f[i++], &c.measurement1) || !ParseNumber(f[i++], &c.measurement2)) return std::nullopt;
  } else if (!ParseNumber(f[i++], &c.weight)) {
    return std::nullopt;
  }
  if (!ParseNumber(f[i++], &c.locked)) return std::nullopt;
  c.valid_from = f[i++];
  c.valid_to = f[i++];
  // Empty pieces from a trailing or doubled "%" are dropped before each window is checked for its
  // four ";" parts.
  for (const std::string& entry : SplitDropEmpty(f[i++], '%')) {
    const std::vector<std::string> parts = SplitKeepEmpty(entry, ';');
    // An entry that is not a window ("x;y") costs that entry, not the
    // cashier; a window without times ("15;Montag;;") is read and left
    // out where the times are checked.
    if (parts.size() != 4) {
      c.skipped_times.push_back(entry);
      continue;
    }
    TransferAccessRow row;
    // Each row belongs to the cashier of its line, whatever number it names.
    row.id = c.id;
    row.weekday = parts[1];
    row.from = parts[2];
    row.to = parts[3];
    c.times.push_back(row);
  }
  // The last field holds the finger lines; pieces of a single character are discarded.
  for (const std::string& finger : SplitDropEmpty(f[i], '%')) {
    if (finger.size() > 1) c.fingers.push_back(finger);
  }
  return c;
}

}  // namespace kzv::db
