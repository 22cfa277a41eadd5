/*
 * Tests start-up's opening of the site database against files in the older layout.
 * CreateOldDatabase builds every table from KzvTables but leaves out the cashier columns newer
 * layouts add, then stores three cashiers and five log rows. Dump snapshots the schema text and
 * every cashier row, so a test can compare them before and after an upgrade. The tests cover the
 * column upgrade, its result flags, a half-upgraded sensor pair, a missing file or table, letter
 * case in the path and a fresh schema.
 */
#include "kzv/database/kzv_database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kzv/database/kzv_schema.h"
#include "kzv/testsupport/db_fixture.h"
#include "platform/dao_error.h"

namespace kzv::db {
namespace {

using testing::TempSite;

// A cashier table as older sites have it, without the alarm finger and the
// sensor values.
void CreateOldDatabase(const TempSite& site, bool with_sensor_1 = false) {
  auto db = dao::Database::Create(site.db_file());
  for (const auto& t : KzvTables()) {
    std::string sql = "CREATE TABLE " + dao::QuoteIdentifier(t.name) + " (";
    bool first = true;
    for (const auto& c : t.columns) {
      // Sensor_Messwert_1 is left out as well unless with_sensor_1 is set, which gives the
      // half-upgraded table that the sensor test needs.
      bool newer = c.name == "Stiller_Alarm_Finger" || c.name == "Sensor_Messwert_2" ||
                   (c.name == "Sensor_Messwert_1" && !with_sensor_1);
      // Only the cashier table is trimmed; the other three tables get their full column lists.
      if (t.name == kKassiererTable && newer) continue;
      sql += (first ? "" : ", ") + dao::QuoteIdentifier(c.name) + " " + c.type;
      first = false;
    }
    db->Execute(sql + ")");
  }
  for (int i = 1; i <= 3; ++i) {
    db->Execute(
        "INSERT INTO Kassierer (Name, Gesperrt, ID, Gewicht, Gueltig_bis, Gueltig_von, Finger_erfasst, "
        "Einen_Finger_erfassen) VALUES (?, ?, ?, ?, '31.12.2029', '01.01.2020', -1, 0)",
        {"Kassierer " + std::to_string(i), i == 2 ? -1 : 0, i, 60 + i});
  }
  for (int i = 0; i < 5; ++i) {
    // Index is quoted because INDEX is an SQL keyword.
    db->Execute("INSERT INTO Protokoll (Bediener, Text, Datum, Uhrzeit, \"Index\") VALUES ('', 'x', '', '', ?)", {i});
  }
}

std::vector<std::string> Dump(const std::filesystem::path& file) {
  auto db = dao::Database::Open(file);
  std::vector<std::string> out;
  // Without the index CreateKzvSchema adds, the old file has four schema entries, so a dump's
  // entries 0 to 3 are table definitions and the cashier rows follow.
  auto schema = db->Prepare("SELECT sql FROM sqlite_schema ORDER BY name");
  while (schema->Step()) out.push_back(schema->Column(0).AsText());
  auto rows = db->Prepare("SELECT * FROM Kassierer ORDER BY rowid");
  while (rows->Step()) {
    std::string line;
    // Each value is followed by "|", so an old row of eight columns ends in eight separators.
    for (int i = 0; i < rows->ColumnCount(); ++i) line += rows->Column(i).AsText() + "|";
    out.push_back(line);
  }
  return out;
}

TEST(KzvDatabaseTest, UpgradeAddsTheMissingColumnsAndKeepsEveryRow) {
  TempSite site;
  CreateOldDatabase(site);
  auto before = Dump(site.db_file());
  {
    auto kzv = OpenKzvDatabase(site.dir());
    // Five log rows were inserted; the count survives the log set being closed again.
    EXPECT_EQ(kzv->protokoll_rows, 5u);
    EXPECT_FALSE(kzv->protokoll->IsOpen());
    EXPECT_TRUE(kzv->bediener->IsOpen());
    EXPECT_TRUE(kzv->zutritt->IsOpen());
    ASSERT_TRUE(kzv->kassierer->FindByID(2));
    EXPECT_EQ(kzv->kassierer->m_Name, "Kassierer 2");
    EXPECT_TRUE(kzv->kassierer->m_Gesperrt);
    EXPECT_TRUE(kzv->kassierer->m_Finger_erfasst);
    EXPECT_EQ(kzv->kassierer->m_Gewicht, 62);
    // The added column starts null on the rows that existed before.
    EXPECT_TRUE(kzv->kassierer->IsFieldNull("Stiller_Alarm_Finger"));
    kzv->kassierer->Edit();
    kzv->kassierer->m_Stiller_Alarm_Finger = "RM";
    kzv->kassierer->m_Sensor_Messwert_1 = 17;
    kzv->kassierer->Update();
  }
  auto db = dao::Database::Open(site.db_file());
  std::vector<std::string> names;
  for (const auto& c : db->TableColumns("Kassierer")) names.push_back(c.name + " " + c.declared_type);
  // Eight old columns plus the three the upgrade appends, in that order.
  EXPECT_EQ(names.size(), 11u);
  EXPECT_EQ(names[8], "Stiller_Alarm_Finger VARCHAR(2)");
  EXPECT_EQ(names[9], "Sensor_Messwert_1 TINYINT");
  EXPECT_EQ(names[10], "Sensor_Messwert_2 TINYINT");
  EXPECT_EQ(db->QueryValue("SELECT count(*) FROM Kassierer").AsInteger(), 3);
  EXPECT_EQ(db->QueryValue("SELECT Stiller_Alarm_Finger || Sensor_Messwert_1 FROM Kassierer WHERE ID=2").AsText(),
            "RM17");
  EXPECT_EQ(db->QueryValue("SELECT Finger_erfasst FROM Kassierer WHERE ID=1").AsInteger(), -1);
  // Every old value is where it was.
  auto after = Dump(site.db_file());
  ASSERT_EQ(before.size(), after.size());
  // Entries 0 to 3 hold the table definitions that the upgrade rewrites; entries 4, 5 and 6 are
  // cashiers 1, 2 and 3, so i == 5 is cashier 2.
  for (size_t i = 4; i < before.size(); ++i) {
    if (i == 5) continue;  // the row edited above
    // An upgraded row carries the new columns after the old ones, so only the old prefix is
    // compared.
    EXPECT_EQ(after[i].substr(0, before[i].size()), before[i]);
  }
  db.reset();

  // A second start changes nothing.
  { auto again = OpenKzvDatabase(site.dir()); }
  // The second upgrade adds nothing, so the dump matches, including the row edited above.
  EXPECT_EQ(Dump(site.db_file()), after);
}

TEST(KzvDatabaseTest, UpgradeReportsWhatItAdded) {
  TempSite site;
  CreateOldDatabase(site);
  auto db = dao::Database::Open(site.db_file());
  // The first call adds all three columns; the second finds them and reports nothing.
  auto first = UpgradeKassiererColumns(*db);
  EXPECT_TRUE(first.added_alarm_finger);
  EXPECT_TRUE(first.added_sensor_values);
  auto second = UpgradeKassiererColumns(*db);
  EXPECT_FALSE(second.added_alarm_finger);
  EXPECT_FALSE(second.added_sensor_values);
}

TEST(KzvDatabaseTest, FirstSensorValueWithoutTheSecondIsNotRepaired) {
  TempSite site;
  CreateOldDatabase(site, /*with_sensor_1=*/true);
  {
    auto db = dao::Database::Open(site.db_file());
    auto result = UpgradeKassiererColumns(*db);
    EXPECT_TRUE(result.added_alarm_finger);
    // Sensor_Messwert_1 exists, so the pair is skipped and the second column never appears.
    EXPECT_FALSE(result.added_sensor_values);
    EXPECT_TRUE(db->ResolveColumn("Kassierer", "Sensor_Messwert_2").empty());
  }
  // The cashier set binds the second value, so start-up cannot open it.
  try {
    OpenKzvDatabase(site.dir());
    ADD_FAILURE() << "opened without Sensor_Messwert_2";
  } catch (const dao::DaoException& e) {
    // The error comes from opening the sets, and its message names the missing column.
    EXPECT_EQ(e.code(), dao::kErrItemNotFound);
    EXPECT_NE(std::string(e.what()).find("Sensor_Messwert_2"), std::string::npos);
  }
}

TEST(KzvDatabaseTest, MissingDatabaseIsNeverCreated) {
  TempSite site;
  // Opening fails and leaves no file behind.
  EXPECT_THROW(OpenKzvDatabase(site.dir()), dao::DaoException);
  EXPECT_FALSE(std::filesystem::exists(site.db_file()));
  // Nor is a missing table.
  { auto db = dao::Database::Create(site.db_file()); }
  try {
    OpenKzvDatabase(site.dir());
    ADD_FAILURE();
  } catch (const dao::DaoException& e) {
    EXPECT_EQ(e.code(), dao::kErrItemNotFound);
  }
}

TEST(KzvDatabaseTest, FolderAndFileInAnotherLetterCaseAreFound) {
  TempSite site;
  // Only the upper-case folder and file exist, so any match must ignore case.
  std::filesystem::remove(site.dir() / "db");
  std::filesystem::create_directories(site.dir() / "DB");
  {
    auto db = dao::Database::Create(site.dir() / "DB" / "KzvDaten.MDB");
    CreateKzvSchema(*db);
  }
  // The path keeps the spelling found on disk.
  EXPECT_EQ(DatabasePath(site.dir()), site.dir() / "DB" / "KzvDaten.MDB");
  EXPECT_NO_THROW(OpenKzvDatabase(site.dir()));
  TempSite fresh;
  // With nothing to match, the path keeps the spelling of kDatabaseRelativePath.
  EXPECT_EQ(DatabasePath(fresh.dir()), fresh.dir() / "db" / "kzvdaten.mdb");
}

TEST(KzvDatabaseTest, NewSchemaHasEveryTableAndColumn) {
  TempSite site;
  auto db = site.CreateDatabase();
  for (const auto& t : KzvTables()) {
    auto cols = db->TableColumns(t.name);
    ASSERT_EQ(cols.size(), t.columns.size()) << t.name;
    // Order matters as well as names, since the sets bind columns in this order.
    for (size_t i = 0; i < cols.size(); ++i) EXPECT_EQ(cols[i].name, t.columns[i].name);
  }
  auto result = UpgradeKassiererColumns(*db);
  // A database in the current layout needs no upgrade.
  EXPECT_FALSE(result.added_alarm_finger || result.added_sensor_values);
}

}  // namespace
}  // namespace kzv::db
