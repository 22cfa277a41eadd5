/*
 * Tests CKZVApp against a real database in a fresh temporary folder, a fake clock set to
 * 07.03.2002 14:30:05, and a scripted prompter that records each message shown. Each test builds
 * its app through MakeApp, which attaches the DAO row store, or constructs a subclass directly.
 * The tests cover event rows and text-log lines, routing from other threads through the
 * main-window bridge, configuration failures and write-back, and the shared flags. TearDown
 * destroys the app before the store and the database, then resets the bridge singleton so that
 * every test starts with no main window attached.
 */
#include "kzv/base/kzv_app.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "kzv/base/main_window_bridge.h"
#include "kzv/base/string_table.h"
#include "kzv/database/event_log_dao.h"
#include "kzv/database/kzv_schema.h"
#include "platform/dao_database.h"
#include "platform/ini_file.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/test_files.h"

namespace {

namespace fs = std::filesystem;

using kzv::test_support::LocalTime;
using kzv::test_support::ReadWholeText;

class AppTest : public ::testing::Test {
 protected:
  // mkdtemp gives each test its own folder. The Log subfolder must exist for OpenTextLog to
  // succeed, and the schema provides the Protokoll table that the store writes to.
  void SetUp() override {
    char tmpl[] = "/tmp/kzv_app_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::create_directory(dir_ + "/Log");
    fs::create_directory(dir_ + "/db");
    db_ = kzv::dao::Database::Create(dir_ + "/db/kzvdaten.mdb");
    kzv::db::CreateKzvSchema(*db_);
    store_ = std::make_unique<kzv::DaoProtokollStore>(*db_);
  }
  void TearDown() override {
    app_.reset();
    store_.reset();
    db_.reset();
    // The bridge is a process-wide singleton, so its attached window and UI thread would otherwise
    // carry over into the next test.
    kzv::db::MainWindowBridge::Instance().ResetForTests();
    fs::remove_all(dir_);
  }
  // Binary mode keeps the "\r\n" line ends exactly as given.
  void WriteIni(const std::string& text) { std::ofstream(dir_ + "/kzv.ini", std::ios::binary) << text; }
  CKZVApp& MakeApp() {
    app_ = std::make_unique<CKZVApp>(dir_, prompter_, clock_);
    app_->SetProtokollStore(store_.get());
    return *app_;
  }

  std::string dir_;
  // Every event is stamped with this wall time until a test moves it with SetWall.
  kzv::FakeClock clock_{0, LocalTime(2002, 3, 7, 14, 30, 5)};
  kzv::ScriptedPrompter prompter_;
  std::unique_ptr<kzv::dao::Database> db_;
  std::unique_ptr<kzv::DaoProtokollStore> store_;
  std::unique_ptr<CKZVApp> app_;
};

// The first event comes before any login, so its operator field is empty. After SetSupervisor("")
// the field is empty again. Row indexes count from 0.
TEST_F(AppTest, EventCarriesClockAndSupervisorAndGoesToBothLogs) {
  CKZVApp& app = MakeApp();
  ASSERT_TRUE(app.OpenTextLog());
  app.WriteProtokollEntry(kzv::LoadStringId(2520));
  app.SetSupervisor("Meier");
  clock_.SetWall(LocalTime(2002, 3, 7, 14, 31, 0));
  app.WriteProtokollEntry(kzv::LoadStringId(2512));
  app.WriteProtokollEntry(kzv::LoadStringId(2513));  // still carries the name
  app.SetSupervisor("");
  app.WriteProtokollEntry("danach");

  const auto rows = store_->ReadAll();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].index, 0);
  EXPECT_EQ(rows[0].datum, "07.03.2002");
  EXPECT_EQ(rows[0].uhrzeit, "14:30:05");
  EXPECT_EQ(rows[0].bediener, "");
  EXPECT_EQ(rows[0].text, "Programmstart");
  EXPECT_EQ(rows[1].bediener, "Meier");
  EXPECT_EQ(rows[1].uhrzeit, "14:31:00");
  EXPECT_EQ(rows[2].bediener, "Meier");
  EXPECT_EQ(rows[2].text, "Supervisor abgemeldet");
  EXPECT_EQ(rows[3].bediener, "");
  EXPECT_EQ(rows[3].index, 3);
  // Each text-log line is date, time, four spaces, the text, then "\r\n".
  EXPECT_EQ(ReadWholeText(dir_ + "/Log/KZVLog.txt"),
            "07.03.2002 14:30:05    Programmstart\r\n"
            "07.03.2002 14:31:00    Supervisor angemeldet\r\n"
            "07.03.2002 14:31:00    Supervisor abgemeldet\r\n"
            "07.03.2002 14:31:00    danach\r\n");
}

TEST_F(AppTest, CashierMessagesTrimTheNameAndSubstituteOnce) {
  EXPECT_EQ(CKZVApp::FormatKassiererMessage(2510, "Meier   ", 7),
            "Innentürfreigabe für Kassierer Meier (ID 7) erteilt");
  // The substitution runs in one pass, so "%2" and "%1" inside the name stay literal instead of
  // being replaced again.
  EXPECT_EQ(CKZVApp::FormatKassiererMessage(2504, "A%2B %1", 3),
            "Zutritt für Kassierer A%2B %1 (ID 3) verweigert: Gesperrt");
}

// Wake does nothing because the test thread calls RunPending itself in a loop and never waits to
// be woken.
class PollingHost : public kzv::db::UiThreadHost {
 public:
  void Wake() override {}
};

TEST_F(AppTest, EventsFromFourWorkersAndTheUiThreadAreAllKeptInOrder) {
  CKZVApp& app = MakeApp();
  ASSERT_TRUE(app.OpenTextLog());
  // A small cycle makes the event log export during this run, which the check that files is at
  // least 1 depends on.
  app.event_log().SetBackupCycle(70);
  // The test's thread is the user-interface thread: it writes its own
  // events and serves the workers' queued rows in between, as the message
  // loop does.
  PollingHost host;
  auto& bridge = kzv::db::MainWindowBridge::Instance();
  bridge.AttachMainWindow(&host);
  constexpr int kPerThread = 60;
  // Four workers times 60, plus the test thread's own 60, gives 300 events in all.
  std::atomic<int> running{4};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    // Workers are not the user-interface thread, so each of their rows must wait for the test
    // thread to run it.
    workers.push_back(kzv::db::StartFrameworkThread([&app, &running, w] {
      for (int i = 0; i < kPerThread; ++i) {
        app.WriteProtokollEntry("W" + std::to_string(w) + "-" + std::to_string(i));
      }
      --running;
    }));
  }
  // The loop keeps serving after its own 60 events while any worker is still running. The 1 ms
  // sleep only stops it spinning during that tail.
  for (int i = 0; i < kPerThread || running > 0; ++i) {
    if (i < kPerThread) app.WriteProtokollEntry("U-" + std::to_string(i));
    bridge.RunPending();
    if (i >= kPerThread) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& t : workers) t.join();
  bridge.DetachMainWindow();

  // Each event exactly once: in the table or in one export file.
  std::map<std::string, int> count;
  std::vector<int> indexes;
  for (const auto& row : store_->ReadAll()) {
    ++count[row.text];
    indexes.push_back(row.index);
  }
  // Even with exports in between, the table's remaining rows are numbered 0, 1, 2, ... with no
  // gap.
  for (size_t i = 0; i < indexes.size(); ++i) EXPECT_EQ(indexes[i], static_cast<int>(i));
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("Prot_", 0) != 0) continue;
    ++files;
    const std::string text = ReadWholeText(e.path().string());
    size_t start = 0;
    int expected_index = 0;
    // Export records end in "\r\r\n", so the next record starts three characters after each end.
    for (size_t end = text.find("\r\r\n"); end != std::string::npos;
         start = end + 3, end = text.find("\r\r\n", start)) {
      const std::string line = text.substr(start, end - start);
      // The index is the first field and the text is the field after the last ';'. The test texts
      // contain no ';'.
      const size_t semi = line.find(';');
      // Within one export the indexes run 0, 1, 2, ...; a file that got two
      // exports in one minute starts again at 0.
      const int index = std::stoi(line.substr(0, semi));
      if (index == 0) expected_index = 0;
      EXPECT_EQ(index, expected_index++);
      ++count[line.substr(line.rfind(';') + 1)];
    }
  }
  EXPECT_GE(files, 1);
  // 300 distinct texts, each counted once, means no event was lost or written twice across the
  // table and the exports.
  EXPECT_EQ(count.size(), 5u * kPerThread);
  for (const auto& [text, n] : count) EXPECT_EQ(n, 1) << text;

  // One text-log line per event.
  const std::string log = ReadWholeText(dir_ + "/Log/KZVLog.txt");
  size_t lines = 0;
  // Each event adds exactly one "\r\n"-terminated line to the text log, whichever thread wrote it.
  for (size_t p = log.find("\r\n"); p != std::string::npos; p = log.find("\r\n", p + 2)) ++lines;
  EXPECT_EQ(lines, 5u * kPerThread);
}

TEST_F(AppTest, RowsOfOtherThreadsRunOnTheUiThreadUntilTheWindowIsGone) {
  CKZVApp& app = MakeApp();  // the default route through the main-window bridge
  ASSERT_TRUE(app.OpenTextLog());
  PollingHost host;
  auto& bridge = kzv::db::MainWindowBridge::Instance();
  bridge.AttachMainWindow(&host);
  std::atomic<int> done{0};
  // A framework thread's row is queued for the bridge, and ServeUntil runs it on this thread until
  // done reaches 1.
  std::thread framework = kzv::db::StartFrameworkThread([&] {
    app.WriteProtokollEntry("vom Ablaufthread");
    ++done;
  });
  ASSERT_TRUE(bridge.ServeUntil([&] { return done == 1; }, std::chrono::seconds(60)));
  framework.join();
  // A plain std::thread is also not the user-interface thread, so its row takes the same route.
  std::thread plain([&] {
    app.WriteProtokollEntry("vom Empfangsthread");
    ++done;
  });
  ASSERT_TRUE(bridge.ServeUntil([&] { return done == 2; }, std::chrono::seconds(60)));
  plain.join();

  // After the main window has gone the row is lost, and the log says so.
  bridge.DetachMainWindow();
  std::thread late([&] { app.WriteProtokollEntry("nach dem Hauptfenster"); });
  late.join();

  const auto rows = store_->ReadAll();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text, "vom Ablaufthread");
  EXPECT_EQ(rows[1].text, "vom Empfangsthread");
  EXPECT_EQ(rows[1].index, 1);
  // The clock is never advanced here, so all four lines carry 14:30:05.
  EXPECT_EQ(ReadWholeText(dir_ + "/Log/KZVLog.txt"),
            "07.03.2002 14:30:05    vom Ablaufthread\r\n"
            "07.03.2002 14:30:05    vom Empfangsthread\r\n"
            "07.03.2002 14:30:05    nach dem Hauptfenster\r\n"
            "07.03.2002 14:30:05    ProtokollEintrag fehlgeschlagen\r\n");
}

TEST_F(AppTest, MissingSystemShowsTheFileMessageWithStopIcon) {
  // A [BIOMETRIE] section without a SYSTEM key is enough to fail, and the message names kzv.ini.
  WriteIni("[BIOMETRIE]\r\n");
  CKZVApp& app = MakeApp();
  EXPECT_FALSE(app.ReadConfig());
  ASSERT_EQ(prompter_.CallCount(), 1u);
  EXPECT_EQ(prompter_.Calls()[0].caption, "KZV");
  EXPECT_EQ(prompter_.Calls()[0].text, "Die Datei " + dir_ + "/kzv.ini konnte nicht gefunden werden.");
  EXPECT_EQ(prompter_.Calls()[0].icon, kzv::PromptIcon::kStop);
}

TEST_F(AppTest, MissingBoardPortIsShownAndLoggedBeforeStartUpOpensTheLog) {
  // ORVANTIK needs ov3com.ini, which is absent. The message reaches the text log even though
  // OpenTextLog was never called, because ReadConfig opens the log itself.
  WriteIni("[BIOMETRIE]\r\nSYSTEM=ORVANTIK\r\n");
  CKZVApp& app = MakeApp();
  EXPECT_FALSE(app.ReadConfig());
  const std::string text = "Die Datei " + dir_ + "/ov3com.ini konnte nicht gefunden werden.";
  ASSERT_EQ(prompter_.CallCount(), 1u);
  EXPECT_EQ(prompter_.Calls()[0].text, text);
  EXPECT_EQ(ReadWholeText(dir_ + "/Log/KZVLog.txt"), "07.03.2002 14:30:05    " + text + "\r\n");
}

TEST_F(AppTest, ConfigSetsTheExportFolderAndBackupCycle) {
  WriteIni(
      "[BIOMETRIE]\r\nSYSTEM=RAVELOK\r\n[PFADE]\r\nDATENBANK=daten\\\r\n"
      "[PROTOKOLL]\r\nBACKUPZYKLUS=1\r\n");
  fs::create_directory(dir_ + "/daten");
  CKZVApp& app = MakeApp();
  ASSERT_TRUE(app.ReadConfig());
  EXPECT_EQ(app.config().reader_kind, kzv::ReaderKind::kReaderModule);
  app.WriteProtokollEntry("a");
  app.WriteProtokollEntry("b");
  // The export file is named after the clock's day and minute. The empty field between ";;" is the
  // operator, since nobody is logged in.
  EXPECT_EQ(ReadWholeText(dir_ + "/daten/Prot_07032002_1430.txt"),
            "0;07.03.2002;14:30:05;;a\r\r\n1;07.03.2002;14:30:05;;b\r\r\n");
}

TEST_F(AppTest, UnopenableTextLogOnlyWarns) {
  // Removing the Log folder makes Open fail without a link in the way, so the plain "not opened"
  // warning appears.
  fs::remove_all(dir_ + "/Log");
  CKZVApp& app = MakeApp();
  EXPECT_FALSE(app.OpenTextLog());
  ASSERT_EQ(prompter_.CallCount(), 1u);
  EXPECT_EQ(prompter_.Calls()[0].text,
            "Die Logdatei " + dir_ + "/Log/KZVLog.txt konnte nicht erstellt bzw. geöffnet werden");
  app.WriteProtokollEntry("ohne Logdatei");  // the row is still written
  EXPECT_EQ(store_->CountRows(), 1);
}

// The dialog stub records the values it was offered, changes two of them, and reports confirmed or
// cancelled according to answer_ok.
class DialogApp : public CKZVApp {
 public:
  using CKZVApp::CKZVApp;
  bool answer_ok = false;
  int applied = 0;
  kzv::SettingsValues seen;

 protected:
  bool RunSettingsDialog(kzv::SettingsValues& values) override {
    seen = values;
    values.scale_threshold = 25;
    values.io_bits.alarmsummer = 7;
    return answer_ok;
  }
  void OnSettingsApplied(const kzv::SettingsValues&) override { ++applied; }
};

TEST_F(AppTest, ConfigurationCommandWritesOnlyWhenTheDialogIsConfirmed) {
  WriteIni("[BIOMETRIE]\r\nSYSTEM=VESK\r\n[BELVARION]\r\nCOMPORT=12\r\n[WAAGE]\r\nSCHWELLENWERT=20\r\n");
  DialogApp app(dir_, prompter_, clock_);
  ASSERT_TRUE(app.ReadConfig());
  const std::string before = ReadWholeText(dir_ + "/kzv.ini");
  // The cancelled run still changed the dialog's copy, yet the file, the configuration and the
  // applied count stay unchanged.
  app.WriteConfig();
  EXPECT_EQ(app.seen.fingerprint_port, 12);
  EXPECT_EQ(ReadWholeText(dir_ + "/kzv.ini"), before);
  EXPECT_EQ(app.applied, 0);
  EXPECT_EQ(app.config().scale_threshold, 20);

  app.answer_ok = true;
  app.WriteConfig();
  EXPECT_EQ(app.applied, 1);
  EXPECT_EQ(app.config().scale_threshold, 25);
  EXPECT_EQ(app.config().io_bits.alarmsummer, 7);
  // The configured port 12 turns into "COM12" during the write-back, and the SYSTEM key is kept as
  // it was.
  EXPECT_EQ(app.config().scanner_port_text, "COM12");
  EXPECT_EQ(kzv::IniGetString(dir_ + "/kzv.ini", "WAAGE", "SCHWELLENWERT", ""), "25");
  EXPECT_EQ(kzv::IniGetString(dir_ + "/kzv.ini", "BIOMETRIE", "SYSTEM", ""), "VESK");
}

TEST_F(AppTest, ClashingBitNumbersFromTheDialogAreRefused) {
  WriteIni("[BIOMETRIE]\r\nSYSTEM=RAVELOK\r\n");
  CKZVApp& app = MakeApp();
  ASSERT_TRUE(app.ReadConfig());
  const std::string before = ReadWholeText(dir_ + "/kzv.ini");
  kzv::SettingsValues v = kzv::CollectSettings(app.config());
  // Giving the silent-alarm bit the same number as the inner door opener is a clash. The refusal
  // writes nothing and shows exactly one exclamation.
  v.io_bits.stiller_alarm = v.io_bits.tueroeffner_innen;
  EXPECT_FALSE(app.ApplySettings(v));
  EXPECT_EQ(ReadWholeText(dir_ + "/kzv.ini"), before);
  ASSERT_EQ(prompter_.CallCount(), 1u);
  EXPECT_EQ(prompter_.Calls()[0].icon, kzv::PromptIcon::kExclamation);
}

TEST_F(AppTest, OccupancyAlarmFlagAndWeekdays) {
  CKZVApp& app = MakeApp();
  // The occupancy alarm starts off.
  EXPECT_FALSE(app.IsOccupancyAlarm());
  app.SetOccupancyAlarm(true);
  EXPECT_TRUE(app.IsOccupancyAlarm());
  EXPECT_EQ(CKZVApp::WeekdayNames()[0], "Montag");
  EXPECT_EQ(CKZVApp::WeekdayNames()[6], "Sonntag");
}

}  // namespace
