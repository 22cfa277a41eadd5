/*
 * Tests the application object CKZVApp against a real SQLite Protokoll table in a fresh temporary
 * folder. It uses a fake clock that starts at 07.03.2002 14:30:05 and a scripted prompter that
 * records every message box. The fixture creates the Log and db folders and the table. Each test
 * builds the app with MakeApp, or constructs a subclass itself, and then reads back table rows,
 * the text log KZVLog.txt, Prot_ export files or the ini. UiThread and GoneUi stand in for the
 * main window's thread: the first runs posted work in order on its own thread, the second reports
 * the window as gone.
 */
#include "kzv/core/kzv_app.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "kzv/core/event_log_sqlite.h"
#include "kzv/core/string_table.h"
#include "platform/ini_file.h"

namespace {

namespace fs = std::filesystem;

// tm_isdst -1 lets mktime decide whether daylight saving applies, so formatting the result as
// local time gives back the same clock reading.
std::time_t Local(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

std::string ReadText(const std::string& path) {
  // Binary mode keeps the \r\n and \r\r\n line ends that the tests compare exactly.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A stand-in for the main window's thread: runs queued work in order.
class UiThread : public kzv::UiInvoker {
 public:
  UiThread() : thread_([this] { Run(); }) {}
  ~UiThread() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool IsUiThread() const override { return std::this_thread::get_id() == thread_.get_id(); }
  // Posts the work and waits for it; work and done are captured by reference, which holds because
  // the caller blocks until the work has run.
  bool InvokeBlocking(const std::function<void()>& work) override {
    std::promise<void> done;
    Post([&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
    return true;
  }
  void Post(std::function<void()> work) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(std::move(work));
    }
    cv_.notify_all();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock<std::mutex> lock(mu_);
        // Wakes on new work or on stop; the queue is drained before the thread returns, so work
        // posted before destruction still runs.
        cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kzv_app_XXXXXX";
    // mkdtemp replaces the X's in place with a unique name, so each test gets its own folder.
    dir_ = ::mkdtemp(tmpl);
    fs::create_directory(dir_ + "/Log");
    fs::create_directory(dir_ + "/db");
    sqlite3_open((dir_ + "/db/kzvdaten.mdb").c_str(), &db_);
    // The table starts empty, so the first event in each test gets Index 0.
    sqlite3_exec(db_,
                 "PRAGMA journal_mode=WAL;"
                 "CREATE TABLE Protokoll (Bediener VARCHAR(255), Text VARCHAR(255), "
                 "Datum VARCHAR(255), Uhrzeit VARCHAR(255), \"Index\" INTEGER);",
                 nullptr, nullptr, nullptr);
    store_ = std::make_unique<kzv::SqliteProtokollStore>(db_);
  }
  void TearDown() override {
    // The app holds the raw store pointer and the store holds the connection, so the app goes
    // first and the connection closes last.
    app_.reset();
    store_.reset();
    sqlite3_close(db_);
    fs::remove_all(dir_);
  }
  void WriteIni(const std::string& text) { std::ofstream(dir_ + "/kzv.ini", std::ios::binary) << text; }
  CKZVApp& MakeApp() {
    app_ = std::make_unique<CKZVApp>(dir_, prompter_, clock_);
    app_->SetProtokollStore(store_.get());
    return *app_;
  }

  std::string dir_;
  kzv::FakeClock clock_{0, Local(2002, 3, 7, 14, 30, 5)};
  kzv::ScriptedPrompter prompter_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<kzv::SqliteProtokollStore> store_;
  std::unique_ptr<CKZVApp> app_;
};

TEST_F(AppTest, EventCarriesClockAndSupervisorAndGoesToBothLogs) {
  CKZVApp& app = MakeApp();
  ASSERT_TRUE(app.OpenTextLog());
  // Before SetSupervisor the Bediener column stays empty; string 2520 is the "Programmstart" text
  // expected below.
  app.WriteProtokollEntry(kzv::LoadStringId(2520));
  app.SetSupervisor("Meier");
  // Moving the wall clock shows that each event takes the time at the moment it is written.
  clock_.SetWall(Local(2002, 3, 7, 14, 31, 0));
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
  // The text log carries date, time and text but no supervisor name, with one \r\n-terminated line
  // per event.
  EXPECT_EQ(ReadText(dir_ + "/Log/KZVLog.txt"),
            "07.03.2002 14:30:05    Programmstart\r\n"
            "07.03.2002 14:31:00    Supervisor angemeldet\r\n"
            "07.03.2002 14:31:00    Supervisor abgemeldet\r\n"
            "07.03.2002 14:31:00    danach\r\n");
}

TEST_F(AppTest, CashierMessagesTrimTheNameAndSubstituteOnce) {
  // Trailing blanks of the name are cut, and placeholders inside the name stay as they are because
  // the substitution runs once.
  EXPECT_EQ(CKZVApp::FormatKassiererMessage(2510, "Meier   ", 7),
            "Innentürfreigabe für Kassierer Meier (ID 7) erteilt");
  EXPECT_EQ(CKZVApp::FormatKassiererMessage(2504, "A%2B %1", 3),
            "Zutritt für Kassierer A%2B %1 (ID 3) verweigert: Gesperrt");
}

TEST_F(AppTest, EventsFromFourWorkersAndTheUiThreadAreAllKeptInOrder) {
  CKZVApp& app = MakeApp();
  ASSERT_TRUE(app.OpenTextLog());
  // The cycle is well below the 300 events written here, so at least one Prot_ export file is
  // expected below.
  app.event_log().SetBackupCycle(70);
  UiThread ui;
  // Events now go through ui while five threads write at once.
  app.SetUiInvoker(&ui);
  constexpr int kPerThread = 60;
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&app, w] {
      for (int i = 0; i < kPerThread; ++i) {
        app.WriteProtokollEntry("W" + std::to_string(w) + "-" + std::to_string(i));
      }
    });
  }
  std::promise<void> ui_done;
  // The sixth writer runs on the UI thread itself, where IsUiThread is true.
  ui.Post([&] {
    for (int i = 0; i < kPerThread; ++i) app.WriteProtokollEntry("U-" + std::to_string(i));
    ui_done.set_value();
  });
  for (auto& t : workers) t.join();
  ui_done.get_future().wait();
  // Unhooked before ui is destroyed at the end of the test, because the app lives until TearDown.
  app.SetUiInvoker(nullptr);

  // Each event exactly once: in the table or in one export file.
  std::map<std::string, int> count;
  std::vector<int> indexes;
  for (const auto& row : store_->ReadAll()) {
    ++count[row.text];
    indexes.push_back(row.index);
  }
  // The rows left in the table must be numbered 0, 1, 2 and so on in rowid order, with no gap or
  // repeat despite the concurrent writers.
  for (size_t i = 0; i < indexes.size(); ++i) EXPECT_EQ(indexes[i], static_cast<int>(i));
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("Prot_", 0) != 0) continue;
    ++files;
    const std::string text = ReadText(e.path().string());
    size_t start = 0;
    int expected_index = 0;
    // Export lines end in \r\r\n, with the index before the first ';' and the text after the last
    // ';'.
    for (size_t end = text.find("\r\r\n"); end != std::string::npos;
         start = end + 3, end = text.find("\r\r\n", start)) {
      const std::string line = text.substr(start, end - start);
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
  // Five writers times 60 events gives 300 distinct texts; each counted once proves none was lost
  // or doubled between the table and the exports.
  EXPECT_EQ(count.size(), 5u * kPerThread);
  for (const auto& [text, n] : count) EXPECT_EQ(n, 1) << text;

  // One text-log line per event.
  const std::string log = ReadText(dir_ + "/Log/KZVLog.txt");
  size_t lines = 0;
  // Counts \r\n pairs, each search restarting two bytes past the previous hit.
  for (size_t p = log.find("\r\n"); p != std::string::npos; p = log.find("\r\n", p + 2)) ++lines;
  EXPECT_EQ(lines, 5u * kPerThread);
}

class GoneUi : public kzv::UiInvoker {
 public:
  // Imitates a main window that is gone: InvokeBlocking refuses the work without running it.
  bool IsUiThread() const override { return false; }
  bool InvokeBlocking(const std::function<void()>&) override { return false; }
};

TEST_F(AppTest, EventAfterTheMainWindowIsGoneIsLoggedAsFailed) {
  CKZVApp& app = MakeApp();
  ASSERT_TRUE(app.OpenTextLog());
  GoneUi gone;
  app.SetUiInvoker(&gone);
  app.WriteProtokollEntry("Programmende");
  // No row is written, and the text log gets the event followed by a failure line.
  EXPECT_EQ(store_->CountRows(), 0);
  EXPECT_EQ(ReadText(dir_ + "/Log/KZVLog.txt"),
            "07.03.2002 14:30:05    Programmende\r\n"
            "07.03.2002 14:30:05    ProtokollEintrag fehlgeschlagen\r\n");
}

TEST_F(AppTest, MissingSystemShowsTheFileMessageWithStopIcon) {
  // A [BIOMETRIE] section without SYSTEM is reported with the kzv.ini file message and a stop
  // icon.
  WriteIni("[BIOMETRIE]\r\n");
  CKZVApp& app = MakeApp();
  EXPECT_FALSE(app.ReadConfig());
  ASSERT_EQ(prompter_.CallCount(), 1u);
  EXPECT_EQ(prompter_.Calls()[0].caption, "KZV");
  EXPECT_EQ(prompter_.Calls()[0].text, "Die Datei " + dir_ + "/kzv.ini konnte nicht gefunden werden.");
  EXPECT_EQ(prompter_.Calls()[0].icon, kzv::PromptIcon::kStop);
}

TEST_F(AppTest, MissingBoardPortIsShownAndLoggedBeforeStartUpOpensTheLog) {
  // ORVANTIK needs ov3com.ini in the app folder; its absence is shown and also written to the text
  // log, although OpenTextLog was never called.
  WriteIni("[BIOMETRIE]\r\nSYSTEM=ORVANTIK\r\n");
  CKZVApp& app = MakeApp();
  EXPECT_FALSE(app.ReadConfig());
  const std::string text = "Die Datei " + dir_ + "/ov3com.ini konnte nicht gefunden werden.";
  ASSERT_EQ(prompter_.CallCount(), 1u);
  EXPECT_EQ(prompter_.Calls()[0].text, text);
  EXPECT_EQ(ReadText(dir_ + "/Log/KZVLog.txt"), "07.03.2002 14:30:05    " + text + "\r\n");
}

TEST_F(AppTest, ConfigSetsTheExportFolderAndBackupCycle) {
  // DATENBANK is taken relative to the app folder, with a trailing backslash; the export file name
  // comes from the clock as Prot_DDMMYYYY_HHMM, here Prot_07032002_1430.
  WriteIni("[BIOMETRIE]\r\nSYSTEM=RAVELOK\r\n[PFADE]\r\nDATENBANK=daten\\\r\n"
           "[PROTOKOLL]\r\nBACKUPZYKLUS=1\r\n");
  fs::create_directory(dir_ + "/daten");
  CKZVApp& app = MakeApp();
  ASSERT_TRUE(app.ReadConfig());
  EXPECT_EQ(app.config().reader_kind, kzv::ReaderKind::kReaderModule);
  app.WriteProtokollEntry("a");
  app.WriteProtokollEntry("b");
  // Each exported row is index;date;time;supervisor;text, so the empty supervisor shows as ;;.
  EXPECT_EQ(ReadText(dir_ + "/daten/Prot_07032002_1430.txt"),
            "0;07.03.2002;14:30:05;;a\r\r\n1;07.03.2002;14:30:05;;b\r\r\n");
}

TEST_F(AppTest, UnopenableTextLogOnlyWarns) {
  // Without the Log folder the text log cannot be created; the app only warns and keeps writing
  // table rows.
  fs::remove_all(dir_ + "/Log");
  CKZVApp& app = MakeApp();
  EXPECT_FALSE(app.OpenTextLog());
  ASSERT_EQ(prompter_.CallCount(), 1u);
  EXPECT_EQ(prompter_.Calls()[0].text, "Die Logdatei " + dir_ +
                                         "/Log/KZVLog.txt konnte nicht erstellt bzw. geöffnet werden");
  app.WriteProtokollEntry("ohne Logdatei");  // the row is still written
  EXPECT_EQ(store_->CountRows(), 1);
}

class DialogApp : public CKZVApp {
 public:
  using CKZVApp::CKZVApp;
  bool answer_ok = false;
  int applied = 0;
  kzv::SettingsValues seen;

 protected:
  // Replaces the real dialog: it records what it was shown, sets the scale threshold to 25 and the
  // alarmsummer bit to 7, and confirms only when answer_ok is set.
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
  const std::string before = ReadText(dir_ + "/kzv.ini");
  app.WriteConfig();
  // The dialog was filled from the config just read, so COMPORT 12 from BELVARION arrives as
  // fingerprint_port.
  EXPECT_EQ(app.seen.fingerprint_port, 12);
  // A cancelled dialog leaves the ini byte for byte unchanged, applies nothing and keeps the
  // threshold at 20.
  EXPECT_EQ(ReadText(dir_ + "/kzv.ini"), before);
  EXPECT_EQ(app.applied, 0);
  EXPECT_EQ(app.config().scale_threshold, 20);

  app.answer_ok = true;
  // Once confirmed, the changed values reach the config and the ini, OnSettingsApplied runs once,
  // port 12 reads as COM12 and SYSTEM keeps its value.
  app.WriteConfig();
  EXPECT_EQ(app.applied, 1);
  EXPECT_EQ(app.config().scale_threshold, 25);
  EXPECT_EQ(app.config().io_bits.alarmsummer, 7);
  EXPECT_EQ(app.config().scanner_port_text, "COM12");
  EXPECT_EQ(kzv::IniGetString(dir_ + "/kzv.ini", "WAAGE", "SCHWELLENWERT", ""), "25");
  EXPECT_EQ(kzv::IniGetString(dir_ + "/kzv.ini", "BIOMETRIE", "SYSTEM", ""), "VESK");
}

TEST_F(AppTest, ClashingBitNumbersFromTheDialogAreRefused) {
  WriteIni("[BIOMETRIE]\r\nSYSTEM=RAVELOK\r\n");
  CKZVApp& app = MakeApp();
  ASSERT_TRUE(app.ReadConfig());
  const std::string before = ReadText(dir_ + "/kzv.ini");
  kzv::SettingsValues v = kzv::CollectSettings(app.config());
  // Gives the silent alarm the same bit as the inner door opener; ApplySettings must refuse this
  // with an exclamation message and leave the ini unchanged.
  v.io_bits.stiller_alarm = v.io_bits.tueroeffner_innen;
  EXPECT_FALSE(app.ApplySettings(v));
  EXPECT_EQ(ReadText(dir_ + "/kzv.ini"), before);
  ASSERT_EQ(prompter_.CallCount(), 1u);
  EXPECT_EQ(prompter_.Calls()[0].icon, kzv::PromptIcon::kExclamation);
}

TEST_F(AppTest, OccupancyAlarmFlagAndWeekdays) {
  CKZVApp& app = MakeApp();
  // The occupancy alarm starts off; the weekday list runs from Monday at 0 to Sunday at 6.
  EXPECT_FALSE(app.IsOccupancyAlarm());
  app.SetOccupancyAlarm(true);
  EXPECT_TRUE(app.IsOccupancyAlarm());
  EXPECT_EQ(CKZVApp::WeekdayNames()[0], "Montag");
  EXPECT_EQ(CKZVApp::WeekdayNames()[6], "Sonntag");
}

}  // namespace
