// The layout of KZV's database, in one place: kzv-admin creates new
// databases from it and KZV's start-up adds the columns that older
// databases lack. Column types keep the old field kinds readable in the
// sqlite3 shell: text of n characters VARCHAR(n), long INTEGER, boolean
// BOOLEAN (0/1), byte TINYINT.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kzv::dao {
class Database;
}

namespace kzv::db {

// Relative to the site's working directory.
inline constexpr char kDatabaseRelativePath[] = "db/kzvdaten.mdb";

// working_dir/db/kzvdaten.mdb; a folder or file that exists in another
// letter case ("DB", "KZVDATEN.MDB") is taken as it is spelt, as Windows
// found it.
std::filesystem::path DatabasePath(const std::filesystem::path& working_dir);

inline constexpr char kKassiererTable[] = "Kassierer";
inline constexpr char kBedienerTable[] = "Bediener";
inline constexpr char kProtokollTable[] = "Protokoll";
inline constexpr char kZutrittTable[] = "Zutritt";

struct ColumnDef {
  std::string name;
  std::string type;  // column definition after the name
};

struct TableDef {
  std::string name;
  std::vector<ColumnDef> columns;
};

// The four tables with their columns in binding order.
const std::vector<TableDef>& KzvTables();

// Creates the tables (and the index that keeps trimmed cashier names
// unique) in one transaction. The database must be empty.
void CreateKzvSchema(dao::Database& db);

struct UpgradeResult {
  bool added_alarm_finger = false;
  bool added_sensor_values = false;
};

// Start-up's column upgrade of the cashier table: Stiller_Alarm_Finger
// when it is missing; Sensor_Messwert_1 and Sensor_Messwert_2 when the
// first is missing. A table that has the first but not the second is left
// as it is. Existing rows keep their data. Throws dao::DaoException.
UpgradeResult UpgradeKassiererColumns(dao::Database& db);

}  // namespace kzv::db
