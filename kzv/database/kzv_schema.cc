/*
 * Holds the table layout, builds a new database from it and brings older cashier tables up to
 * date. KzvTables is the one list that CreateKzvSchema builds from, and the upgrade adds the same
 * cashier column definitions that list holds. DatabasePath finds the database file under a working
 * directory, matching the folder and file names without regard to case. Both schema changes run
 * inside a transaction, and InvalidateSchema follows each commit.
 */
#include "kzv/database/kzv_schema.h"

#include "platform/dao_database.h"
#include "platform/text.h"

namespace kzv::db {

namespace {

constexpr char kText255[] = "VARCHAR(255)";
constexpr char kLong[] = "INTEGER";
// Booleans reject null and default to 0, so a row added without them reads false.
constexpr char kBool[] = "BOOLEAN NOT NULL DEFAULT 0";
constexpr char kByte[] = "TINYINT";
constexpr char kAlarmFingerType[] = "VARCHAR(2)";

// Shared by the table list and the upgrade, so both use one name and one type for each added
// column.
const ColumnDef kAlarmFinger{"Stiller_Alarm_Finger", kAlarmFingerType};
const ColumnDef kSensor1{"Sensor_Messwert_1", kByte};
const ColumnDef kSensor2{"Sensor_Messwert_2", kByte};

void AddColumn(dao::Database& db, const char* table, const ColumnDef& c) {
  db.Execute("ALTER TABLE " + dao::QuoteIdentifier(table) + " ADD COLUMN " + dao::QuoteIdentifier(c.name) + " " +
             c.type);
}

// `dir`/`name`, or the existing entry whose name differs only in case.
std::filesystem::path EntryNoCase(const std::filesystem::path& dir, const std::string& name) {
  // Errors from exists or from opening the folder land in ec instead of being thrown; a missing
  // folder ends with the plain dir/name.
  std::error_code ec;
  // An exact match wins; otherwise the first entry, in directory order, whose name matches
  // ignoring case; with neither, the expected spelling is returned.
  if (std::filesystem::exists(dir / name, ec)) return dir / name;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (EqualsIgnoreCase(entry.path().filename().string(), name)) return entry.path();
  }
  return dir / name;
}

}  // namespace

std::filesystem::path DatabasePath(const std::filesystem::path& working_dir) {
  std::filesystem::path rel(kDatabaseRelativePath);
  // The folder is resolved first, then the file inside whichever folder was found: with
  // DB/KzvDaten.MDB on disk, "db" becomes DB and "kzvdaten.mdb" becomes KzvDaten.MDB.
  return EntryNoCase(EntryNoCase(working_dir, rel.parent_path().string()), rel.filename().string());
}

const std::vector<TableDef>& KzvTables() {
  // Built once, on the first call, and shared by every caller afterwards.
  static const std::vector<TableDef> tables = {
      {kKassiererTable,
       {{"Name", kText255},
        {"Gesperrt", kBool},
        {"ID", kLong},
        {"Gewicht", kLong},
        {"Gueltig_bis", kText255},
        {"Gueltig_von", kText255},
        {"Finger_erfasst", kBool},
        {"Einen_Finger_erfassen", kBool},
        kAlarmFinger,
        kSensor1,
        kSensor2}},
      {kBedienerTable, {{"Name", kText255}, {"Passwort", kText255}, {"Service", kBool}}},
      {kProtokollTable,
       {{"Bediener", kText255}, {"Text", kText255}, {"Datum", kText255}, {"Uhrzeit", kText255}, {"Index", kLong}}},
      {kZutrittTable,
       {{"Index", kLong},
        {"ID", kLong},
        {"Wochentag", kText255},
        {"Uhrzeit_von", kText255},
        {"Uhrzeit_bis", kText255}}},
  };
  return tables;
}

void CreateKzvSchema(dao::Database& db) {
  dao::Database::Transaction tx(db);
  for (const auto& t : KzvTables()) {
    std::string sql = "CREATE TABLE " + dao::QuoteIdentifier(t.name) + " (";
    for (size_t i = 0; i < t.columns.size(); ++i) {
      if (i) sql += ", ";
      sql += dao::QuoteIdentifier(t.columns[i].name) + " " + t.columns[i].type;
    }
    db.Execute(sql + ")");
  }
  // Two cashiers whose names differ only in trailing blanks are one name.
  db.Execute("CREATE UNIQUE INDEX \"Kassierer_Name_ohne_Leerzeichen\" ON \"Kassierer\" (rtrim(\"Name\", ' '))");
  tx.Commit();
  db.InvalidateSchema();
}

UpgradeResult UpgradeKassiererColumns(dao::Database& db) {
  UpgradeResult result;
  db.TableColumns(kKassiererTable);  // a missing table is an error here
  dao::Database::Transaction tx(db);
  // An empty result means the column is missing.
  if (db.ResolveColumn(kKassiererTable, kAlarmFinger.name).empty()) {
    AddColumn(db, kKassiererTable, kAlarmFinger);
    result.added_alarm_finger = true;
  }
  // Only the first sensor column is checked; both are added together so that they stay adjacent
  // and in order.
  if (db.ResolveColumn(kKassiererTable, kSensor1.name).empty()) {
    AddColumn(db, kKassiererTable, kSensor1);
    AddColumn(db, kKassiererTable, kSensor2);
    result.added_sensor_values = true;
  }
  tx.Commit();
  db.InvalidateSchema();
  return result;
}

}  // namespace kzv::db
