// Shared by the frame's GUI tests: a QApplication on the test thread, a
// temporary site folder with kzv.ini and a real database, devices that
// start without hardware, and an application wired to scripted prompts,
// a recording sound player and a fake clock.
#pragma once

#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kzv/base/command_ids.h"
#include "kzv/base/main_window_bridge.h"
#include "kzv/database/kzv_schema.h"
#include "kzv/database/password_hash.h"
#include "kzv/mantrap/device_backends.h"
#include "kzv/ui/kzv_frame_app.h"
#include "kzv/ui/login_dialog.h"
#include "kzv/ui/main_frame.h"
#include "platform/dao_database.h"
#include "platform/prompter.h"
#include "platform/sound_player.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/test_steps.h"
#include "platform/tick.h"

// Each GUI test program includes this header from exactly one file: Qt's
// font set-up keeps fontconfig's allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace kzv::frame_testing {

inline QApplication& EnsureApp() {
  static int argc = 1;
  static char name[] = "kzv-frame-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs the event loop until `done` or a generous limit.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Polls every 10 ms on the event loop until `ready` holds, then runs
// `action` once.
inline void WhenReady(std::function<bool()> ready, std::function<void()> action) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, ready, action] {
    if (!ready()) return;
    timer->stop();
    timer->deleteLater();
    action();
  });
  timer->start();
}

// Acts on the next modal dialog once it is shown.
inline void OnNextModal(std::function<void(QWidget*)> action) {
  WhenReady(
      [] { return QApplication::activeModalWidget() != nullptr && QApplication::activeModalWidget()->isVisible(); },
      [action] { action(QApplication::activeModalWidget()); });
}

// Runs `action` once the application has completed its start-up.
inline void OnceStarted(CKZVFrameApp& app, std::function<void()> action) {
  test_support::NoteStep("waiting for the start-up to complete");
  WhenReady([&app] { return app.StartupComplete(); },
            [action = std::move(action)] {
              test_support::NoteStep("start-up complete");
              action();
            });
}

// Makes the window the active one, so that shortcuts reach it.
inline void Activate(QWidget* window) {
  QApplication::setActiveWindow(window);
  window->activateWindow();
  PumpUntil([window] { return QApplication::activeWindow() == window; }, std::chrono::seconds(10));
}

class Site {
 public:
  Site() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kzv-frame-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    std::filesystem::create_directories(dir_ / "Log");
  }
  ~Site() { std::filesystem::remove_all(dir_); }
  const std::filesystem::path& dir() const { return dir_; }

  void WriteIni(const std::string& text) const { std::ofstream(dir_ / "kzv.ini", std::ios::binary) << text; }
  void WriteOv3com(int port) const {
    std::ofstream(dir_ / "ov3com.ini", std::ios::binary) << "[Comms]\r\nCom_Port=" << port << "\r\n";
  }
  void CreateDatabase() const {
    std::filesystem::create_directories(dir_ / "db");
    auto db = dao::Database::Create(db::DatabasePath(dir_));
    db::CreateKzvSchema(*db);
  }
  // An enrollment station of the reader kind `system` with the further ini
  // text `extra` (see EnrollmentIni), the optical board's port file and a
  // fresh database.
  void WriteEnrollmentStation(const std::string& system, const std::string& extra = "") const;
  void AddSupervisor(const std::string& name, const std::string& password, bool service) const {
    auto db = dao::Database::Open(db::DatabasePath(dir_));
    db->Execute("INSERT INTO Bediener (Name, Passwort, Service) VALUES (?, ?, ?)",
                {name, db::HashSupervisorPassword(password), service ? 1 : 0});
  }

  struct Row {
    std::string bediener, text;
  };
  std::vector<Row> Protokoll() const {
    std::vector<Row> rows;
    auto db = dao::Database::Open(db::DatabasePath(dir_));
    auto st = db->Prepare("SELECT Bediener, Text FROM Protokoll ORDER BY rowid");
    while (st->Step()) {
      const dao::Value b = st->Column(0);
      const dao::Value t = st->Column(1);
      rows.push_back({b.IsNull() ? "" : b.AsText(), t.IsNull() ? "" : t.AsText()});
    }
    return rows;
  }
  std::vector<std::string> ProtokollTexts() const {
    std::vector<std::string> texts;
    for (const Row& r : Protokoll()) texts.push_back(r.text);
    return texts;
  }
  std::string ReadFile(const std::string& relative) const {
    std::ifstream in(dir_ / relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string TextLog() const { return ReadFile("Log/KZVLog.txt"); }
  // Every byte KZV stored about its events: the text log and the table.
  std::string AllLogs() const {
    std::string all = TextLog();
    for (const Row& r : Protokoll()) all += r.bediener + "|" + r.text + "\n";
    return all;
  }

 private:
  std::filesystem::path dir_;
};

inline std::string EnrollmentIni(const std::string& system = "VESK", const std::string& extra = "") {
  return "[BIOMETRIE]\r\nSYSTEM=" + system + "\r\n[BELVARION]\r\nENROLLMENT_STATION=JA\r\nCOMPORT=4\r\n" +
         "[TIMEOUTS]\r\nBEDIENER_ABMELDUNG=60\r\n" + extra;
}

inline void Site::WriteEnrollmentStation(const std::string& system, const std::string& extra) const {
  WriteIni(EnrollmentIni(system, extra));
  WriteOv3com(2);
  CreateDatabase();
}

// Devices that start at once and note what was done with them.
class FakeDevices : public DeviceBackends {
 public:
  struct Shared {
    std::mutex mu;
    std::vector<std::string> calls;
    std::optional<DeviceFailure> reader_failure;
    bool occupied = false;
    std::optional<int> board_result;
    int board_value = 0;
    DeviceStatusReading status;  // what the status window reads
    void Note(const std::string& call) {
      std::lock_guard<std::mutex> lock(mu);
      calls.push_back(call);
    }
    std::vector<std::string> Calls() {
      std::lock_guard<std::mutex> lock(mu);
      return calls;
    }
  };
  explicit FakeDevices(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~FakeDevices() override {
    if (control_.joinable()) control_.join();
  }

  void BindIoPoints(const KzvConfig&) override { shared_->Note("BindIoPoints"); }
  std::optional<DeviceFailure> OpenSeparation(const KzvConfig&) override {
    shared_->Note("OpenSeparation");
    return std::nullopt;
  }
  std::string InitIoDevice(const KzvConfig&) override {
    shared_->Note("InitIoDevice");
    return "E/A-Gerät: Init meldet 0";
  }
  std::optional<DeviceFailure> StartReader(const KzvConfig&, const std::string&,
                                           const std::function<void()>& step) override {
    shared_->Note("StartReader");
    step();
    return shared_->reader_failure;
  }
  void WakeScale() override { shared_->Note("WakeScale"); }
  void StartControlThread(Event& stop, Event& done) override {
    shared_->Note("StartControlThread");
    control_ = std::thread([&stop, &done] {
      stop.Wait();
      done.Set();
    });
  }
  void ClearTerminalPowerOn() override { shared_->Note("ClearTerminalPowerOn"); }
  std::optional<int> BoardTest(bool verify, int* value) override {
    shared_->Note(verify ? "BoardTest(verify)" : "BoardTest(enroll)");
    *value = shared_->board_value;
    return shared_->board_result;
  }
  bool IsMantrapOccupied() const override { return shared_->occupied; }
  DeviceStatusReading ReadStatus(const KzvConfig&) const override { return shared_->status; }
  void Supervise() override { ++supervise_count; }
  void StopThreads() override {
    shared_->Note("StopThreads");
    if (control_.joinable()) control_.join();
  }
  void PutOutputsAtRest() override { shared_->Note("PutOutputsAtRest"); }
  void CloseReaders() override { shared_->Note("CloseReaders"); }
  void ShutdownDevices() override { shared_->Note("ShutdownDevices"); }

  int supervise_count = 0;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread control_;
};

// One application on a site, as a test drives it.
struct Harness {
  explicit Harness(const Site& site, bool fake_devices = true, bool single_instance = false, bool real_time = false,
                   int end_signal_fd = -1)
      : sleeper(clock) {
    EnsureApp();
    db::MainWindowBridge::Instance().ResetForTests();
    devices = std::make_shared<FakeDevices::Shared>();
    CKZVFrameApp::Options options;
    options.sound = &sound;
    options.sleeper = real_time ? nullptr : &sleeper;
    if (fake_devices) options.devices = std::make_unique<FakeDevices>(devices);
    options.single_instance = single_instance;
    options.show_maximized = true;
    options.end_signal_fd = end_signal_fd;
    if (real_time) {
      app = std::make_unique<CKZVFrameApp>(site.dir().string(), prompter, std::move(options));
    } else {
      app = std::make_unique<CKZVFrameApp>(site.dir().string(), prompter, std::move(options), clock);
    }
  }
  ~Harness() {
    app.reset();
    db::MainWindowBridge::Instance().ResetForTests();
  }

  // Logs in through the real login dialog.
  bool LoginAs(const std::string& name, const std::string& password);
  // Starts the program with its start-up's status window closed, for the
  // tests of the other windows; the main window, nullptr when that failed.
  CMainFrame* StartToMainWindow();
  // Runs a menu command that opens a document window and returns the
  // window it made active, laid out.
  QMdiSubWindow* OpenWindow(int command);
  std::vector<std::string> PromptTexts() const {
    std::vector<std::string> texts;
    for (const auto& call : prompter.Calls()) texts.push_back(call.text);
    return texts;
  }

  ScriptedPrompter prompter;
  RecordingSoundPlayer sound;
  FakeClock clock{1000, 1800000000};
  FakeSleeper sleeper;
  std::shared_ptr<FakeDevices::Shared> devices;
  std::unique_ptr<CKZVFrameApp> app;
};

// Start-up opens the status window; tests of the other windows close it
// with its command so that they see only their own. False when it was not
// open or did not close.
inline bool CloseStartupStatusWindow(CKZVFrameApp& app) {
  if (!app.status_window_open() || app.main_frame() == nullptr) return false;
  app.main_frame()->OnCommand(cmd::kDeviceStatus);
  QMdiArea* area = app.main_frame()->mdi_area();
  return !app.status_window_open() && PumpUntil([area] { return area->subWindowList().isEmpty(); });
}

inline CMainFrame* Harness::StartToMainWindow() {
  if (!app->InitInstance() || !CloseStartupStatusWindow(*app)) return nullptr;
  return app->main_frame();
}

inline QMdiSubWindow* Harness::OpenWindow(int command) {
  CMainFrame* frame = app->main_frame();
  if (frame == nullptr) return nullptr;
  frame->OnCommand(command);
  PumpUntil([] { return false; }, std::chrono::seconds(0));
  return frame->mdi_area()->activeSubWindow();
}

inline bool Harness::LoginAs(const std::string& name, const std::string& password) {
  OnNextModal([name, password](QWidget* modal) {
    auto* dialog = qobject_cast<CSupervisorLoginDlg*>(modal);
    if (dialog == nullptr) {
      modal->close();
      return;
    }
    dialog->name_edit()->setText(QString::fromStdString(name));
    dialog->password_edit()->setText(QString::fromStdString(password));
    dialog->findChild<QPushButton*>(QStringLiteral("IDOK"))->click();
    if (dialog->isVisible()) dialog->findChild<QPushButton*>(QStringLiteral("IDCANCEL"))->click();
  });
  app->main_frame()->OnCommand(cmd::kLogin);
  return app->IsLoggedIn();
}

}  // namespace kzv::frame_testing
