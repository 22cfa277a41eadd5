// The cashier export file: one cashier a line, its fields separated by
// "|", its weekly access times ("ID;Wochentag;von;bis%" each) and its lines
// of the finger-data file ("...%" each) as the last two fields. The fields
// after the name depend on the site's person separation (scale or sensor);
// the file does not say which, so both sites must use the same one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dao_database.h"

namespace kzv::db {

enum class TransferLayout { kScale, kSensor };

struct TransferAccessRow {
  int id = 0;
  std::string weekday;
  std::string from;
  std::string to;
};

struct TransferCashier {
  int id = 0;
  std::string name;
  int weight = 0;        // scale layout
  int measurement1 = 0;  // sensor layout, bytes
  int measurement2 = 0;
  int locked = 0;
  std::string valid_from;
  std::string valid_to;
  std::vector<TransferAccessRow> times;
  std::vector<std::string> fingers;  // lines of the finger-data file
  // Access-time entries of the line that are no "ID;Wochentag;von;bis"
  // (as read, without their "%"): skipped, the rest of the line is read.
  std::vector<std::string> skipped_times;
};

// Every cashier, ID and name, in the order of the cashier list (by name).
std::vector<std::pair<int, std::string>> ListCashiers(dao::Database& db);
// A cashier and its access-time rows (in row order); nullopt when missing.
std::optional<TransferCashier> LoadCashier(dao::Database& db, int id);
bool CashierIdExists(dao::Database& db, int id);
// The name of the cashier with `id`; empty when there is none.
std::string CashierName(dao::Database& db, int id);
// True when another cashier has this name (trailing blanks do not count).
bool CashierNameTaken(dao::Database& db, const std::string& name);
// True when finger records under this person name belong to a cashier: its
// name, or its name with "2" (the second finger's person on the reader
// module).
bool IsCashierFingerName(dao::Database& db, const std::string& name);
// Adds the cashier with its access-time rows in one transaction. Throws
// dao::DaoException.
void InsertCashier(dao::Database& db, const TransferCashier& cashier, TransferLayout layout);

// The lines of the finger-data text whose text before the first ";" is
// `name` exactly, without their line ends.
std::vector<std::string> FingerLinesOf(std::string_view finger_data, const std::string& name);

// True when no field of the cashier holds a character the format uses to
// separate ("|", ";" or "%"); the format has no escaping.
bool IsTransferable(const TransferCashier& cashier);
// The cashier's line without its line end.
std::string FormatTransferLine(const TransferCashier& cashier, TransferLayout layout);

// Splits a line (its line-end characters removed first) at "|", keeping
// empty fields. Nullopt when it does not have the layout's fields or a
// number field is not a number; an access-time entry without its four
// parts is skipped (`skipped_times`); the other checks are the caller's.
std::optional<TransferCashier> ParseTransferLine(std::string_view line, TransferLayout layout);

// "|"-split of a line keeping empty fields, line end removed.
std::vector<std::string> SplitTransferFields(std::string_view line);

}  // namespace kzv::db
