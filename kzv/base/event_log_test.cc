#include "kzv/base/event_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "kzv/database/event_log_dao.h"
#include "kzv/database/kzv_schema.h"
#include "platform/dao_database.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/test_files.h"

namespace kzv {
namespace {

namespace fs = std::filesystem;

using kzv::test_support::LocalTime;
using kzv::test_support::ReadWholeText;

// A database file as the site tool creates it.
std::unique_ptr<dao::Database> CreateDb(const std::string& path) {
  auto db = dao::Database::Create(path);
  db::CreateKzvSchema(*db);
  return db;
}

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kzv_eventlog_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::create_directory(dir_ + "/Log");
    fs::create_directory(dir_ + "/Daten");
    ASSERT_TRUE(text_log_.Open(dir_ + "/Log/KZVLog.txt"));
    db_ = CreateDb(dir_ + "/kzvdaten.mdb");
    store_ = std::make_unique<DaoProtokollStore>(*db_);
    log_.SetStore(store_.get());
    log_.SetExportPrefix(dir_, "Daten\\");
  }
  void TearDown() override {
    store_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  void AddRows(int n) {
    for (int i = 0; i < n; ++i) {
      store_->AppendNext("01.03.2002", "08:00:00", "", "alt " + std::to_string(i));
    }
  }

  std::string dir_;
  FakeClock clock_{0, LocalTime(2002, 3, 7, 23, 15, 42)};
  CTextLog text_log_{clock_};
  CEventLog log_{text_log_, clock_};
  std::unique_ptr<dao::Database> db_;
  std::unique_ptr<DaoProtokollStore> store_;
};

TEST_F(EventLogTest, IndexStartsAtZeroAndFollowsTheLastRow) {
  log_.AppendEvent("07.03.2002", "23:15:42", "", "erstes");
  log_.AppendEvent("07.03.2002", "23:15:43", "Meier", "zweites");
  const auto rows = store_->ReadAll();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].index, 0);
  EXPECT_EQ(rows[1].index, 1);
  EXPECT_EQ(rows[1].bediener, "Meier");
  EXPECT_EQ(rows[1].uhrzeit, "23:15:43");
  EXPECT_EQ(log_.row_count(), 2);
}

TEST_F(EventLogTest, EventBeyondBackupCycleExportsTheWholeTableByteExactly) {
  AddRows(500);
  ASSERT_TRUE(log_.InitRowCount());
  EXPECT_EQ(log_.row_count(), 500);
  log_.SetBackupCycle(500);

  log_.AppendEvent("07.03.2002", "23:15:42", "Meier", "Programmstart");

  EXPECT_EQ(store_->CountRows(), 0);
  EXPECT_EQ(log_.row_count(), 0);
  const std::string file = dir_ + "/Daten/Prot_07032002_2315.txt";
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    expected += std::to_string(i) + ";01.03.2002;08:00:00;;alt " + std::to_string(i) + "\r\r\n";
  }
  expected += "500;07.03.2002;23:15:42;Meier;Programmstart\r\r\n";
  EXPECT_EQ(ReadWholeText(file), expected);
  EXPECT_FALSE(fs::exists(file + ".tmp"));

  // After the export the table starts again at Index 0.
  log_.AppendEvent("07.03.2002", "23:15:50", "", "danach");
  EXPECT_EQ(store_->ReadAll().at(0).index, 0);
}

TEST_F(EventLogTest, ExactlyBackupCycleRowsDoNotExport) {
  log_.SetBackupCycle(3);
  for (int i = 0; i < 3; ++i) log_.AppendEvent("07.03.2002", "23:15:42", "", "e");
  EXPECT_EQ(store_->CountRows(), 3);
  log_.AppendEvent("07.03.2002", "23:15:42", "", "e");
  EXPECT_EQ(store_->CountRows(), 0);
}

TEST_F(EventLogTest, SecondExportInTheSameMinuteAppendsToItsFile) {
  log_.SetBackupCycle(1);
  log_.AppendEvent("07.03.2002", "23:15:01", "", "a");
  log_.AppendEvent("07.03.2002", "23:15:02", "", "b");  // export 1
  log_.AppendEvent("07.03.2002", "23:15:03", "", "c");
  log_.AppendEvent("07.03.2002", "23:15:04", "", "d");  // export 2
  EXPECT_EQ(ReadWholeText(dir_ + "/Daten/Prot_07032002_2315.txt"),
            "0;07.03.2002;23:15:01;;a\r\r\n1;07.03.2002;23:15:02;;b\r\r\n"
            "0;07.03.2002;23:15:03;;c\r\r\n1;07.03.2002;23:15:04;;d\r\r\n");
}

TEST_F(EventLogTest, UnwritableExportFolderKeepsEveryRowAndLogsALine) {
  // A file where the folder should be: nothing can be created below it.
  std::ofstream(dir_ + "/Sperre") << "x";
  log_.SetExportPrefix(dir_, "Sperre/");
  log_.SetBackupCycle(2);
  for (int i = 0; i < 3; ++i) log_.AppendEvent("07.03.2002", "23:15:42", "", "e" + std::to_string(i));
  EXPECT_EQ(store_->CountRows(), 3);
  EXPECT_EQ(log_.row_count(), 3);
  EXPECT_NE(ReadWholeText(dir_ + "/Log/KZVLog.txt")
                .find("ProtokollExport fehlgeschlagen: " + dir_ + "/Sperre/Prot_07032002_2315.txt"),
            std::string::npos);

  // Once the folder can be written, the next event exports all of them.
  fs::remove(dir_ + "/Sperre");
  fs::create_directory(dir_ + "/Sperre");
  log_.AppendEvent("07.03.2002", "23:15:43", "", "e3");
  EXPECT_EQ(store_->CountRows(), 0);
  const std::string exported = ReadWholeText(dir_ + "/Sperre/Prot_07032002_2315.txt");
  EXPECT_NE(exported.find("0;07.03.2002;23:15:42;;e0\r\r\n"), std::string::npos);
  EXPECT_NE(exported.find("3;07.03.2002;23:15:43;;e3\r\r\n"), std::string::npos);
}

TEST_F(EventLogTest, FullExportFolderLosesItsOldestProtFileOnly) {
  const std::string daten = dir_ + "/Daten/";
  std::ofstream(daten + "Prot_01022002_1000.txt") << "alt\r\r\n";
  std::ofstream(daten + "Prot_31012002_0900.txt") << "aelter\r\r\n";
  std::ofstream(daten + "notiz.txt") << "n";
  {
    // A sparse file brings the folder to the limit without using the disk.
    std::ofstream(daten + "gross.dat");
    fs::resize_file(daten + "gross.dat", CEventLog::kExportFolderLimit);
  }
  log_.SetBackupCycle(0);
  log_.AppendEvent("07.03.2002", "23:15:42", "", "e");
  EXPECT_FALSE(fs::exists(daten + "Prot_31012002_0900.txt"));
  EXPECT_TRUE(fs::exists(daten + "Prot_01022002_1000.txt"));
  EXPECT_TRUE(fs::exists(daten + "notiz.txt"));
  EXPECT_TRUE(fs::exists(daten + "gross.dat"));
  EXPECT_TRUE(fs::exists(daten + "Prot_07032002_2315.txt"));
}

TEST_F(EventLogTest, BelowTheLimitNothingIsPruned) {
  const std::string daten = dir_ + "/Daten/";
  std::ofstream(daten + "Prot_31012002_0900.txt") << "aelter\r\r\n";
  {
    std::ofstream(daten + "gross.dat");
    fs::resize_file(daten + "gross.dat", CEventLog::kExportFolderLimit - 100);
  }
  log_.SetBackupCycle(0);
  log_.AppendEvent("07.03.2002", "23:15:42", "", "e");
  EXPECT_TRUE(fs::exists(daten + "Prot_31012002_0900.txt"));
}

// A store whose operations fail on demand.
class FailingStore : public ProtokollStore {
 public:
  bool fail_append = false;
  bool fail_delete = false;
  std::vector<ProtokollRow> rows;

  int32_t AppendNext(const std::string& d, const std::string& u, const std::string& b, const std::string& t) override {
    if (fail_append) throw std::runtime_error("disk full");
    const int32_t index = rows.empty() ? 0 : rows.back().index + 1;
    rows.push_back({static_cast<int64_t>(rows.size()) + 1, index, d, u, b, t});
    return index;
  }
  int64_t CountRows() override { return static_cast<int64_t>(rows.size()); }
  std::vector<ProtokollRow> ReadAll() override { return rows; }
  void DeleteRows(const std::vector<int64_t>&) override {
    if (fail_delete) throw std::runtime_error("locked");
    rows.clear();
  }
};

TEST_F(EventLogTest, StoreFailuresLoseNoExportedRowAndAreLogged) {
  FailingStore store;
  log_.SetStore(&store);
  store.fail_append = true;
  log_.AppendEvent("07.03.2002", "23:15:42", "", "weg");
  EXPECT_TRUE(store.rows.empty());
  EXPECT_NE(ReadWholeText(dir_ + "/Log/KZVLog.txt").find("    ProtokollEintrag fehlgeschlagen\r\n"), std::string::npos);

  store.fail_append = false;
  store.fail_delete = true;
  log_.SetBackupCycle(0);
  log_.AppendEvent("07.03.2002", "23:15:42", "", "bleibt");
  // The file holds the row, and so does the table: nothing is lost.
  EXPECT_EQ(store.rows.size(), 1u);
  EXPECT_EQ(ReadWholeText(dir_ + "/Daten/Prot_07032002_2315.txt"), "0;07.03.2002;23:15:42;;bleibt\r\r\n");
}

TEST(ExportLineTest, FieldsJoinedBySemicolonEndedCrCrLf) {
  ProtokollRow r{0, 42, "07.03.2002", "23:15:42", "Müller", "Innentürfreigabe"};
  EXPECT_EQ(FormatExportLine(r), "42;07.03.2002;23:15:42;Müller;Innentürfreigabe\r\r\n");
}

// Killing the process in the middle of exports loses no event: each is
// still in the table or in a complete export file.
TEST(EventLogCrashTest, SigkillDuringExportsLosesNoEvent) {
  char tmpl[] = "/tmp/kzv_crash_XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  fs::create_directory(dir + "/Daten");
  fs::create_directory(dir + "/Log");
  CreateDb(dir + "/kzvdaten.mdb");

  auto next_event = [&dir] {
    std::error_code ec;
    if (!fs::exists(dir + "/next", ec)) return 0;
    const std::string text = ReadWholeText(dir + "/next");
    return text.empty() ? 0 : std::stoi(text);
  };
  for (int round = 0; round < 3; ++round) {
    const int start = next_event();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto db = dao::Database::Open(dir + "/kzvdaten.mdb");
      DaoProtokollStore store(*db);
      CTextLog text_log(Clock::System());
      text_log.Open(dir + "/Log/KZVLog.txt");
      CEventLog log(text_log, Clock::System());
      log.SetStore(&store);
      log.SetExportPrefix(dir, "Daten/");
      log.SetBackupCycle(25);
      log.InitRowCount();
      // Continue the numbering from what earlier rounds left.
      int next = 0;
      for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename() == "next") next = std::stoi(ReadWholeText(e.path().string()));
      }
      for (int n = next;; ++n) {
        std::ofstream(dir + "/next.tmp") << n + 1;
        log.AppendEvent("07.03.2002", "23:15:42", "", "Ereignis " + std::to_string(n));
        fs::rename(dir + "/next.tmp", dir + "/next");
      }
    }
    // Each commit is synced to disk, which a loaded machine makes slow: the
    // kill comes once an export cycle has certainly passed, not after a
    // fixed time.
    for (int waited = 0; next_event() < start + 30 && waited < 30000; waited += 10) ::usleep(10000);
    ::usleep(static_cast<useconds_t>(round * 100000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
  }

  // Collect every event that survived, from the table and the files.
  std::multiset<int> seen;
  {
    auto db = dao::Database::Open(dir + "/kzvdaten.mdb");
    DaoProtokollStore store(*db);
    for (const auto& row : store.ReadAll()) seen.insert(std::stoi(row.text.substr(9)));
  }
  for (const auto& e : fs::directory_iterator(dir + "/Daten")) {
    const std::string name = e.path().filename().string();
    if (name.size() < 4 || name.substr(name.size() - 4) != ".txt") continue;
    const std::string text = ReadWholeText(e.path().string());
    ASSERT_TRUE(text.empty() || text.substr(text.size() - 3) == "\r\r\n") << name;
    size_t start = 0;
    for (size_t end = text.find("\r\r\n"); end != std::string::npos;
         start = end + 3, end = text.find("\r\r\n", start)) {
      const std::string line = text.substr(start, end - start);
      const size_t pos = line.find("Ereignis ");
      ASSERT_NE(pos, std::string::npos) << line;
      seen.insert(std::stoi(line.substr(pos + 9)));
    }
  }
  ASSERT_FALSE(seen.empty());
  const int last = *seen.rbegin();
  EXPECT_GT(last, 25);  // at least one export happened
  // Every event before the last one seen is somewhere; the last one being
  // written when the kill came may be missing, nothing earlier.
  for (int n = 0; n < last; ++n) EXPECT_EQ(seen.count(n) > 0, true) << "lost event " << n;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kzv
