#include "kzv/base/event_log.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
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

// Another account that may write the export folder puts a link to a file
// of the owner's (or of anybody, when KZV runs as root) where an export or
// its temporary file goes. The export is refused and says so; the link and
// its target stay as they are, and every row stays in the table until the
// link is gone.
TEST_F(EventLogTest, ALinkInTheExportsPlaceIsRefusedAndItsTargetStays) {
  const std::string file = dir_ + "/Daten/Prot_07032002_2315.txt";
  for (const std::string& link : {file, file + ".tmp"}) {
    SCOPED_TRACE(link);
    test_support::TempDir elsewhere("kzv_eventlog_target");
    const std::string target = elsewhere / "privat.txt";
    { std::ofstream(target, std::ios::binary) << "geheim\n"; }
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    AddRows(3);
    ASSERT_TRUE(log_.InitRowCount());
    log_.SetBackupCycle(2);

    log_.AppendEvent("07.03.2002", "23:15:42", "", "danach");
    EXPECT_EQ(store_->CountRows(), 4);
    EXPECT_EQ(ReadWholeText(target), "geheim\n");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_NE(ReadWholeText(dir_ + "/Log/KZVLog.txt").find("    " + FormatStringId(text_id::kFileIsLink, {link})),
              std::string::npos);

    fs::remove(link);
    log_.AppendEvent("07.03.2002", "23:15:43", "", "ohne Verknüpfung");
    EXPECT_EQ(store_->CountRows(), 0);
    EXPECT_NE(ReadWholeText(file).find(";alt 0\r\r\n"), std::string::npos);
    fs::remove(file);
  }
}

// The link comes between an export's commit and the rename of its file:
// the rename is not made over it, and the export is completed once the
// link is gone.
TEST_F(EventLogTest, AJournalledExportIsNotRenamedOverALink) {
  const std::string file = dir_ + "/Daten/Prot_07032002_2315.txt";
  AddRows(2);
  std::vector<ProtokollRow> rows = store_->ReadAll();
  ExportJournal journal;
  journal.file = file;
  std::vector<int64_t> keys;
  for (const ProtokollRow& row : rows) {
    journal.appended += FormatExportLine(row);
    keys.push_back(row.key);
  }
  journal.size = journal.appended.size();
  journal.hash = ExportHash(journal.appended);
  { std::ofstream(file + ".tmp", std::ios::binary) << journal.appended; }
  store_->DeleteRowsJournaled(keys, journal);
  test_support::TempDir elsewhere("kzv_eventlog_target");
  const std::string target = elsewhere / "privat.txt";
  { std::ofstream(target, std::ios::binary) << "geheim\n"; }
  ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);

  log_.RecoverExport();
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(ReadWholeText(target), "geheim\n");
  EXPECT_TRUE(store_->PendingExport().has_value());
  EXPECT_NE(ReadWholeText(dir_ + "/Log/KZVLog.txt").find("    " + FormatStringId(text_id::kFileIsLink, {file})),
            std::string::npos);

  fs::remove(file);
  log_.RecoverExport();
  EXPECT_EQ(ReadWholeText(file), journal.appended);
  EXPECT_FALSE(store_->PendingExport().has_value());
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
  std::optional<ExportJournal> journal;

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
  void DeleteRowsJournaled(const std::vector<int64_t>& keys, const ExportJournal& j) override {
    DeleteRows(keys);
    journal = j;
  }
  std::optional<ExportJournal> PendingExport() override { return journal; }
  void ClearExport() override { journal.reset(); }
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
  // The table keeps the row and no file holds it yet: nothing is lost, and
  // nothing is written twice.
  EXPECT_EQ(store.rows.size(), 1u);
  EXPECT_FALSE(fs::exists(dir_ + "/Daten/Prot_07032002_2315.txt"));
  EXPECT_FALSE(fs::exists(dir_ + "/Daten/Prot_07032002_2315.txt.tmp"));

  store.fail_delete = false;
  log_.AppendEvent("07.03.2002", "23:15:43", "", "danach");
  EXPECT_TRUE(store.rows.empty());
  EXPECT_EQ(ReadWholeText(dir_ + "/Daten/Prot_07032002_2315.txt"),
            "0;07.03.2002;23:15:42;;bleibt\r\r\n1;07.03.2002;23:15:43;;danach\r\r\n");
}

TEST(ExportLineTest, FieldsJoinedBySemicolonEndedCrCrLf) {
  ProtokollRow r{0, 42, "07.03.2002", "23:15:42", "Müller", "Innentürfreigabe"};
  EXPECT_EQ(FormatExportLine(r), "42;07.03.2002;23:15:42;Müller;Innentürfreigabe\r\r\n");
}

// The journal's check of an export file: an export journalled by an earlier
// run is recognised by the same value.
TEST(ExportLineTest, HashIsFnv1aOverTheFileBytes) {
  EXPECT_EQ(ExportHash("0;07.03.2002;23:15:42;;e\r\r\n"), 0x81f3123b39360acfull);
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

// --- exports a crash interrupts ---------------------------------------------

// Where a process dies in the middle of an export.
enum class CrashPoint {
  kBeforeCommit,  // the temporary file is written, the rows not yet deleted
  kAfterCommit,   // rows deleted and journal committed, file not renamed
  kBeforeClear,   // file in place, journal not yet cleared
};

// The site's store, with the process killed at one point of an export.
class CrashingStore : public ProtokollStore {
 public:
  CrashingStore(ProtokollStore& inner, CrashPoint point, int notify_fd = -1)
      : inner_(inner), point_(point), notify_fd_(notify_fd) {}
  bool armed = true;

  int32_t AppendNext(const std::string& d, const std::string& u, const std::string& b, const std::string& t) override {
    return inner_.AppendNext(d, u, b, t);
  }
  int64_t CountRows() override { return inner_.CountRows(); }
  std::vector<ProtokollRow> ReadAll() override { return inner_.ReadAll(); }
  void DeleteRows(const std::vector<int64_t>& keys) override { inner_.DeleteRows(keys); }
  void DeleteRowsJournaled(const std::vector<int64_t>& keys, const ExportJournal& journal) override {
    if (notify_fd_ >= 0) {
      const char byte = 'x';
      [[maybe_unused]] ssize_t n = ::write(notify_fd_, &byte, 1);
    }
    Die(CrashPoint::kBeforeCommit);
    inner_.DeleteRowsJournaled(keys, journal);
    Die(CrashPoint::kAfterCommit);
  }
  std::optional<ExportJournal> PendingExport() override { return inner_.PendingExport(); }
  void ClearExport() override {
    Die(CrashPoint::kBeforeClear);
    inner_.ClearExport();
  }

 private:
  void Die(CrashPoint at) {
    if (armed && at == point_) ::raise(SIGKILL);
  }
  ProtokollStore& inner_;
  CrashPoint point_;
  int notify_fd_;
};

// KZV's event log on a site's store, exporting into "Daten", its clock at
// `now`.
struct SiteEventLog {
  SiteEventLog(const std::string& dir, ProtokollStore& store, int backup_cycle, std::time_t now) : clock(0, now) {
    log.SetStore(&store);
    log.SetExportPrefix(dir, "Daten/");
    log.SetBackupCycle(backup_cycle);
  }
  FakeClock clock;
  CTextLog text_log{clock};
  CEventLog log{text_log, clock};
};

// A site folder with a database and the export folder "Daten".
struct ExportSite {
  ExportSite() {
    char tmpl[] = "/tmp/kzv_export_crash_XXXXXX";
    dir = ::mkdtemp(tmpl);
    fs::create_directory(dir + "/Daten");
    fs::create_directory(dir + "/Log");
    CreateDb(dir + "/kzvdaten.mdb");
  }
  ~ExportSite() { fs::remove_all(dir); }
  std::string Db() const { return dir + "/kzvdaten.mdb"; }
  std::string File() const { return dir + "/Daten/Prot_07032002_2315.txt"; }

  // What KZV's start does with the event log: an interrupted export is
  // completed and temporary export files go. Then the texts of every row,
  // in the table or in an export file, with how often each stands there.
  std::map<std::string, int> StartAndCollect(int backup_cycle = 1000) {
    auto db = dao::Database::Open(Db());
    DaoProtokollStore store(*db);
    SiteEventLog(dir, store, backup_cycle, LocalTime(2002, 3, 7, 23, 15, 42)).log.RecoverExport();
    std::map<std::string, int> seen;
    for (const auto& row : store.ReadAll()) ++seen[row.text];
    for (const auto& e : fs::directory_iterator(dir + "/Daten")) {
      const std::string name = e.path().filename().string();
      temporaries += name.size() > 4 && name.substr(name.size() - 4) == ".tmp" ? 1 : 0;
      if (name.rfind("Prot_", 0) != 0 || name.substr(name.size() - 4) != ".txt") continue;
      const std::string text = ReadWholeText(e.path().string());
      if (!text.empty() && text.substr(text.size() - 3) != "\r\r\n") ++torn_files;
      size_t start = 0;
      for (size_t end = text.find("\r\r\n"); end != std::string::npos;
           start = end + 3, end = text.find("\r\r\n", start)) {
        const std::string line = text.substr(start, end - start);
        ++seen[line.substr(line.rfind(';') + 1)];
      }
    }
    return seen;
  }

  std::string dir;
  int temporaries = 0;
  int torn_files = 0;
};

// Runs `events` events in a child process with BACKUPZYKLUS `cycle` and the
// clock in one minute; the child is killed at `point` of its first export.
void RunChildUntilCrash(const ExportSite& site, CrashPoint point, const std::vector<std::string>& events, int cycle) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto db = dao::Database::Open(site.Db());
    DaoProtokollStore inner(*db);
    CrashingStore store(inner, point);
    SiteEventLog site_log(site.dir, store, cycle, LocalTime(2002, 3, 7, 23, 15, 42));
    CEventLog& log = site_log.log;
    log.RecoverExport();
    log.InitRowCount();
    for (const std::string& e : events) log.AppendEvent("07.03.2002", "23:15:42", "", e);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the export did not reach its crash point";
}

std::vector<std::string> Events(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// Each crash point of an export, then a start and an export in the same
// minute (the one that used to append the rows a second time): every row
// stands exactly once, in one complete file, and no temporary file stays.
TEST(EventLogExportCrashTest, EveryRowOnceWhereverTheExportDied) {
  for (const CrashPoint point : {CrashPoint::kBeforeCommit, CrashPoint::kAfterCommit, CrashPoint::kBeforeClear}) {
    SCOPED_TRACE(static_cast<int>(point));
    ExportSite site;
    RunChildUntilCrash(site, point, Events("a", 6), 5);
    // The start after the crash: nothing doubled, nothing lost, no
    // temporary file.
    std::map<std::string, int> seen = site.StartAndCollect();
    EXPECT_EQ(site.temporaries, 0);
    EXPECT_EQ(site.torn_files, 0);
    ASSERT_EQ(seen.size(), 6u);
    for (const auto& [text, count] : seen) EXPECT_EQ(count, 1) << text;

    // The same site runs on and exports again in the same minute.
    {
      auto db = dao::Database::Open(site.Db());
      DaoProtokollStore store(*db);
      SiteEventLog site_log(site.dir, store, 5, LocalTime(2002, 3, 7, 23, 15, 50));
      CEventLog& log = site_log.log;
      log.InitRowCount();
      for (const std::string& e : Events("b", 6)) log.AppendEvent("07.03.2002", "23:15:50", "", e);
    }
    seen = site.StartAndCollect();
    EXPECT_EQ(site.temporaries, 0);
    ASSERT_EQ(seen.size(), 12u);
    for (const auto& [text, count] : seen) EXPECT_EQ(count, 1) << text;
    // Both exports went into the one file of that minute, in order.
    const std::string file = ReadWholeText(site.File());
    EXPECT_LT(file.find(";a5\r\r\n"), file.find(";b0\r\r\n")) << file;
  }
}

// A temporary file cut short by a crash while it was written (its export
// never committed) is gone after the next start; the rows it held are still
// in the table, and an export in the same minute writes them once.
TEST(EventLogExportCrashTest, TornTemporaryFileIsClearedAtTheNextStart) {
  ExportSite site;
  {
    auto db = dao::Database::Open(site.Db());
    DaoProtokollStore store(*db);
    for (int i = 0; i < 3; ++i) store.AppendNext("07.03.2002", "23:15:42", "", "r" + std::to_string(i));
  }
  std::ofstream(site.File() + ".tmp") << "0;07.03.2002;23:15:42;;r0\r\r\n1;07.03.2";
  std::ofstream(site.dir + "/Daten/Prot_06032002_0800.txt.tmp") << "0;06.03";
  std::ofstream(site.dir + "/Daten/notiz.tmp") << "keine Exportdatei";
  std::map<std::string, int> seen = site.StartAndCollect(2);
  EXPECT_FALSE(fs::exists(site.File() + ".tmp"));
  EXPECT_FALSE(fs::exists(site.dir + "/Daten/Prot_06032002_0800.txt.tmp"));
  EXPECT_TRUE(fs::exists(site.dir + "/Daten/notiz.tmp"));
  EXPECT_EQ(seen, (std::map<std::string, int>{{"r0", 1}, {"r1", 1}, {"r2", 1}}));
}

// kill -9 at random moments over many exports, every other round aimed at
// the export's commit: after each next start every row acknowledged by the
// writer stands exactly once, in the table or in one complete Prot_ file,
// and no temporary file is left. KZV_EXPORT_KILL_ROUNDS sets the rounds,
// KZV_EXPORT_KILL_SEED replays the moments of a run that failed.
TEST(EventLogExportCrashTest, KillLoopLeavesEveryCommittedRowExactlyOnce) {
  int rounds = 24;
  if (const char* env = std::getenv("KZV_EXPORT_KILL_ROUNDS")) rounds = std::max(1, std::atoi(env));
  uint32_t seed = std::random_device{}();
  if (const char* env = std::getenv("KZV_EXPORT_KILL_SEED"))
    seed = static_cast<uint32_t>(std::strtoul(env, nullptr, 10));
  SCOPED_TRACE("KZV_EXPORT_KILL_SEED=" + std::to_string(seed));
  ExportSite site;
  std::mt19937 random(seed);
  std::vector<uint32_t> acknowledged(static_cast<size_t>(rounds), 0);
  int aimed_at_export = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    site.temporaries = 0;
    site.StartAndCollect(20);
    ASSERT_EQ(site.temporaries, 0);

    int acks[2];
    int exports[2];
    ASSERT_EQ(::pipe(acks), 0);
    ASSERT_EQ(::pipe(exports), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(acks[0]);
      ::close(exports[0]);
      auto db = dao::Database::Open(site.Db());
      DaoProtokollStore inner(*db);
      CrashingStore store(inner, CrashPoint::kBeforeCommit, exports[1]);
      store.armed = false;
      SiteEventLog site_log(site.dir, store, 20, LocalTime(2002, 3, 7, 23, 15, 42));
      CEventLog& log = site_log.log;
      log.RecoverExport();
      log.InitRowCount();
      for (uint32_t n = 0;; ++n) {
        log.AppendEvent("07.03.2002", "23:15:42", "", "R" + std::to_string(round) + "E" + std::to_string(n));
        const uint32_t done = n + 1;
        if (::write(acks[1], &done, sizeof done) != sizeof done) ::_exit(1);
      }
    }
    ::close(acks[1]);
    ::close(exports[1]);
    // Some events first, so that rows wait in the table; then the kill, at
    // a random moment or a random few microseconds after an export began.
    const uint32_t warm_up = 5 + random() % 60;
    uint32_t acked = 0;
    while (acked < warm_up && ::read(acks[0], &acked, sizeof acked) == sizeof acked) {
    }
    if (round % 2 == 1) {
      char byte;
      pollfd p{exports[0], POLLIN, 0};
      if (::poll(&p, 1, 10000) == 1 && ::read(exports[0], &byte, 1) == 1) ++aimed_at_export;
      ::usleep(random() % 3000);
    } else {
      ::usleep(random() % 20000);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (uint32_t v; ::read(acks[0], &v, sizeof v) == sizeof v;) acked = v;
    ::close(acks[0]);
    ::close(exports[0]);
    acknowledged[static_cast<size_t>(round)] = acked;
  }

  site.temporaries = 0;
  const std::map<std::string, int> seen = site.StartAndCollect(20);
  EXPECT_EQ(site.temporaries, 0);
  EXPECT_EQ(site.torn_files, 0);
  // Per round: events 0 .. n-1 acknowledged, each exactly once; the event
  // being written at the kill may stand there, once, or not at all.
  for (int round = 0; round < rounds; ++round) {
    const std::string prefix = "R" + std::to_string(round) + "E";
    uint32_t present = 0;
    for (const auto& [text, count] : seen) {
      if (text.rfind(prefix, 0) != 0) continue;
      EXPECT_EQ(count, 1) << text;
      ++present;
    }
    const uint32_t acked = acknowledged[static_cast<size_t>(round)];
    for (uint32_t n = 0; n < acked; ++n) {
      EXPECT_EQ(seen.count(prefix + std::to_string(n)), 1u) << "lost " << prefix << n;
    }
    EXPECT_TRUE(present == acked || present == acked + 1) << prefix << " " << present << " of " << acked;
  }
  std::printf("kill loop: %d rounds, %d aimed at an export, %zu rows checked\n", rounds, aimed_at_export, seen.size());
}

}  // namespace
}  // namespace kzv
