// Start-up and shutdown of the program.
#include <fcntl.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "kzv/base/main_window_bridge.h"
#include "kzv/base/site_warnings.h"
#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/database/event_log_dao.h"
#include "kzv/database/kzv_database.h"
#include "kzv/database/kzv_schema.h"
#include "kzv/mantrap/site_devices.h"
#include "kzv/readers/error_log_file.h"
#include "kzv/readers/finger_record.h"
#include "kzv/readers/optboard/opt_template_store.h"
#include "kzv/ui/kzv_doc.h"
#include "kzv/ui/kzv_frame_app.h"
#include "kzv/ui/main_frame.h"
#include "kzv/ui/program_icon.h"
#include "kzv/ui/single_instance.h"
#include "platform/dao_error.h"
#include "platform/paths.h"
#include "platform/regular_file.h"

namespace {

constexpr uint32_t kSettlingPauseMs = 6000;
constexpr uint32_t kScaleWakeUpGapMs = 2000;
// How soon an end asked for inside a device wait is tried again.
constexpr int kEndRetryMs = 50;

std::string SignalName(int signal) {
  const char* abbrev = ::sigabbrev_np(signal);
  return abbrev != nullptr ? std::string("SIG") + abbrev : std::to_string(signal);
}

}  // namespace

void CKZVFrameApp::ShowStopMessage(const std::string& text) { prompter().Show(kCaption, text, kzv::PromptIcon::kStop); }

void CKZVFrameApp::ProgressStep() {
  if (main_frame_) main_frame_->progress_bar().StepIt();
}

void CKZVFrameApp::AbortStartup() {
  if (main_frame_) main_frame_->CloseProgram();
}

void CKZVFrameApp::RequestEnd() {
  end_requested_ = true;
  if (!main_frame_ || main_frame_->closed()) return;
  if (!startup_complete_) {
    // Start-up sees it at its next step or in its pause.
    main_frame_->EndDialogs();
    return;
  }
  // Not from inside a device wait that serves events: the devices it waits
  // on would be gone when it returns.
  if (kzv::EventLoopSleeper::Serving()) {
    QTimer::singleShot(kEndRetryMs, main_frame_.get(), [this] { RequestEnd(); });
    return;
  }
  main_frame_->CloseProgram();
}

bool CKZVFrameApp::EndRequested() {
  // A blocked step may have kept the event loop from seeing a signal.
  TakeEndSignals();
  return end_requested_ || (main_frame_ && main_frame_->closed());
}

void CKZVFrameApp::TakeEndSignals() {
  if (options_.end_signal_fd < 0) return;
  signalfd_siginfo info{};
  bool taken = false;
  while (::read(options_.end_signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (end_signal_ == 0) end_signal_ = static_cast<int>(info.ssi_signo);
    taken = true;
  }
  if (taken) RequestEnd();
}

bool CKZVFrameApp::StartSingleInstance(const QString& key) {
  single_instance_ = std::make_unique<kzv::SingleInstance>(key);
  if (single_instance_->HandOverToRunning()) {
    std::fprintf(stderr, "KZV: %s\n", kzv::FormatStringId(kzv::text_id::kHandedOverToRunning, {working_dir()}).c_str());
    handed_over_ = true;
    return false;
  }
  if (!single_instance_->Listen()) {
    // Nothing is open yet to log into; a technician starting KZV by hand
    // sees why it ended.
    std::fprintf(stderr, "KZV: %s\n",
                 kzv::FormatStringId(kzv::text_id::kLockNotTaken, {key.toLocal8Bit().toStdString()}).c_str());
    return false;
  }
  window_class_registered_ = true;
  single_instance_->SetRaiseHandler([this] {
    WriteLogLine(kzv::LoadStringId(kzv::text_id::kSecondStartHandedOver));
    if (!main_frame_) return;
    if (main_frame_->isMinimized()) main_frame_->showNormal();
    QWidget* target = QApplication::activeModalWidget();
    if (target == nullptr) target = main_frame_.get();
    target->raise();
    target->activateWindow();
  });
  return true;
}

bool CKZVFrameApp::InitInstance() {
  // One program per user and site folder: a second start brings the first
  // to the front and ends; both say so, the second on its terminal, the
  // first in its text log.
  if (options_.single_instance) {
    const QString key = options_.instance_key.isEmpty()
                            ? kzv::SingleInstance::KeyFor(QString::fromStdString(working_dir()))
                            : options_.instance_key;
    if (key.isEmpty()) {
      // Whoever made the folders in the way cannot keep KZV from starting;
      // the technician learns that a second start is not caught, on the
      // terminal now and in the text log with the other start warnings.
      const QString site = QString::fromStdString(working_dir());
      const QString folder = kzv::SingleInstance::FolderFor(site);
      lock_warning_ = folder.isEmpty() ? kzv::FormatStringId(kzv::text_id::kLockFolderNotOwn,
                                                             {kzv::SingleInstance::SiteFolder(site).toStdString()})
                                       : kzv::FormatStringId(kzv::text_id::kLockPathTooLong, {folder.toStdString()});
      std::fprintf(stderr, "KZV: %s\n", lock_warning_.c_str());
    } else if (!StartSingleInstance(key)) {
      return false;
    } else {
      lock_folder_ = QFileInfo(key).path().toStdString();
    }
  }
  QCoreApplication::setOrganizationName(QStringLiteral("Marwold GmbH & Co"));
  QCoreApplication::setApplicationName(QStringLiteral("KZV"));
  QApplication::setWindowIcon(kzv::ProgramIcon());

  CreateTemplates();
  main_frame_ = std::make_unique<CMainFrame>(*this);
  if (options_.show_maximized) {
    main_frame_->showMaximized();
  } else {
    main_frame_->show();
  }
  QApplication::processEvents();

  startup_ = InitInstanceSteps();
  if (startup_ != Startup::kComplete) {
    AbortStartup();
    return false;
  }
  return true;
}

CKZVFrameApp::Startup CKZVFrameApp::InitInstanceSteps() {
  // A start that is asked to end goes on as far as the I/O device all the
  // same: the outputs a killed run left on go to rest before KZV ends, and
  // the logs take what was found.
  if (!ReadConfig()) return Startup::kFailed;
  TakeLanguage();
  OnDeviceStatus();
  ShowStartupProgress();
  OpenTextLog();
  LogSiteFindings();
  SetFingerDataPath();
  if (!OpenEventDatabase()) return Startup::kFailed;
  AttachDevices();
  devices_->BindIoPoints(config());
  if (!StartDevices()) return EndRequested() ? Startup::kEnded : Startup::kFailed;
  if (EndRequested()) return Startup::kEnded;
  WriteProgramStart();
  if (!SettlingPause()) return Startup::kEnded;
  StartSequenceEngine();
  CompleteStartup();
  return Startup::kComplete;
}

void CKZVFrameApp::TakeLanguage() {
  std::lock_guard<std::mutex> lock(language_mu_);
  language_ = config().language;
}

void CKZVFrameApp::ShowStartupProgress() {
  CProgressBar& progress = main_frame_->progress_bar();
  progress.Create(main_frame_.get(), QString::fromStdString(kzv::LoadStringId(kzv::text_id::kDevicesStarting)), 50, 100,
                  true);
  progress.SetRange(0, 33, 1);
  QApplication::processEvents();
}

// kzv-admin took the site only while no other account could swap it; a
// folder changed since, inside the site or on the way to it, is named, and
// the start goes on. Only the folders KZV writes into are judged inside:
// a file it writes there could be replaced by another account's, or by a
// link (which KZV refuses to write through).
void CKZVFrameApp::LogSiteFindings() {
  const std::string& site = working_dir();
  const uid_t user = ::geteuid();
  std::vector<std::string> lines;
  if (auto line = kzv::SiteWarning(site, user)) lines.push_back(*line);
  const std::vector<std::string> folders = {
      kzv::DirOf(TextLogPath()),
      kzv::db::DatabasePath(site).parent_path().string(),
      kzv::ResolvePath(site, "Daten"),
      COptTemplateStore::FolderFor(site),
      event_log().ExportFolder(),
      BitmapFolder(),
      lock_folder_,
  };
  for (std::string& line : kzv::WrittenFolderWarnings(site, folders, user)) lines.push_back(std::move(line));
  if (!lock_warning_.empty()) lines.push_back(lock_warning_);
  const std::string database = kzv::db::DatabasePath(site).string();
  const std::vector<std::string> files = {
      kzv::ResolvePath(site, error_log_file::kRelativePath),
      database,
      // SQLite opens its journal files beside the database.
      database + "-wal",
      database + "-shm",
      kzv::ResolvePath(site, finger_record_file::kRelativePath),
      IniPath(),
      Ov3comPath(),
  };
  for (std::string& line : kzv::LinkedFileWarnings(files)) lines.push_back(std::move(line));
  for (const std::string& line : lines) WriteLogLine(line);
}

void CKZVFrameApp::SetFingerDataPath() {
  finger_data_path_ = kzv::ResolvePath(working_dir(), "Daten/BelvarionDaten.txt");
  ProgressStep();
}

bool CKZVFrameApp::OpenEventDatabase() {
  try {
    database_ = kzv::db::OpenKzvDatabase(working_dir());
  } catch (const std::exception& e) {
    WriteLogLine(std::string("Datenbank: ") + e.what());
    database_.reset();
    ShowExclamation(kzv::LoadStringId(kzv::text_id::kDatabaseNotOpened));
    return false;
  }
  LogOpenDatabaseFiles();
  protokoll_store_ = std::make_unique<kzv::DaoProtokollStore>(*database_->database);
  SetProtokollStore(protokoll_store_.get());
  // An export a crash cut short is completed before the first event.
  event_log().RecoverExport();
  event_log().SetRowCount(database_->protokoll_rows);
  RecordTextLogRefusal();
  ProgressStep();
  return true;
}

// The database holds the supervisors' password hashes and the cashiers'
// data: a file of it others could read or write (an administrator's copy)
// was made owner-only when it is the account's own, and is named either
// way.
void CKZVFrameApp::LogOpenDatabaseFiles() {
  for (const kzv::dao::OpenDatabaseFile& file : database_->database->open_files()) {
    WriteLogLine(kzv::FormatStringId(file.closed ? kzv::text_id::kDatabaseFileClosed : kzv::text_id::kDatabaseFileOpen,
                                     {file.file.string()}));
  }
}

void CKZVFrameApp::AttachDevices() {
  kzv::DeviceContext context;
  context.app = this;
  context.database = database_->database.get();
  context.form_cashiers = database_->kassierer.get();
  context.clock = &clock();
  context.sleeper = &gui_sleeper_;
  context.logout = [this] { Logout(); };
  context.refresh_status = [this] { RefreshStatusViews(); };
  context.remove_progress_bar = [this] {
    if (main_frame_) main_frame_->progress_bar().Clear();
  };
  devices_->Attach(context);
  if (auto* site = dynamic_cast<kzv::SiteDevices*>(devices_.get())) site->SetModuleReaderHooks(ModuleReaderHooks());
  module_host_ = std::make_unique<kzv::ReaderModuleHost>(
      prompter(), [this](const std::string& line) { WriteLogLine(line); }, [this] { return main_frame_ != nullptr; });
}

void CKZVFrameApp::WriteProgramStart() {
  NoteInput();
  WriteProtokollEntry(kzv::LoadStringId(kzv::text_id::kProgramStart));
}

bool CKZVFrameApp::SettlingPause() {
  if (!config().enrollment_station) {
    if (!config().separation_by_sensor) {
      devices_->WakeScale();
      if (!PauseUnlessEnded(kScaleWakeUpGapMs)) return false;
      devices_->WakeScale();
    }
    if (!PauseUnlessEnded(kSettlingPauseMs)) return false;
  }
  ProgressStep();
  return true;
}

bool CKZVFrameApp::PauseUnlessEnded(uint32_t ms) {
  // In the sleeper's own slices: each serves the window's events, so a
  // signal or the window's close is seen within one.
  while (ms > 0) {
    if (EndRequested()) return false;
    const uint32_t slice = std::min(ms, kzv::EventLoopSleeper::kSliceMs);
    gui_sleeper_.SleepMs(slice);
    ms -= slice;
  }
  return !EndRequested();
}

void CKZVFrameApp::StartSequenceEngine() {
  stop_event_ = std::make_unique<kzv::Event>(kzv::Event::ResetMode::kAuto, false);
  done_event_ = std::make_unique<kzv::Event>(kzv::Event::ResetMode::kAuto, false);
  const bool optical = config().reader_kind == kzv::ReaderKind::kOpticalBoard;
  if (optical) devices_->StartControlThread(*stop_event_, *done_event_);
  main_frame_->progress_bar().Clear();
  if (optical) devices_->ClearTerminalPowerOn();
}

void CKZVFrameApp::CompleteStartup() {
  startup_complete_ = true;
  devices_->SetStartupComplete();
  main_frame_->UpdateCommandUi();
  // An end asked for after start-up's last look ends the running program.
  if (end_requested_) RequestEnd();
}

// The reader module's results: message boxes on this thread (the event
// thread goes on at once), its sounds from the working folder, and an open
// cashier form shown afresh after an enrolment.
kzv::ModuleReaderFrameHooks CKZVFrameApp::ModuleReaderHooks() {
  kzv::ModuleReaderFrameHooks hooks;
  // What arrives after the window went is dropped.
  hooks.post_message = [this](const std::string& text, kzv::PromptIcon icon) {
    QMetaObject::invokeMethod(
        &module_posts_,
        [this, text, icon] {
          if (main_frame_) prompter().Show(kCaption, text, icon);
        },
        Qt::QueuedConnection);
  };
  hooks.cashier_stored = [this](int id) {
    QMetaObject::invokeMethod(
        &module_posts_,
        [this, id] {
          if (main_frame_) RefreshCashierViews(id);
        },
        Qt::QueuedConnection);
  };
  hooks.sound = sound_;
  hooks.sound_dir = working_dir();
  return hooks;
}

bool CKZVFrameApp::StartDevices() {
  if (!config().enrollment_station) {
    // Asked to end, only the I/O device is started, for its rest step.
    if (!EndRequested() && !OpenSeparation()) return false;
    InitIoDevice();
  }
  ProgressStep();
  if (EndRequested()) return false;
  if (config().UsesScanner() && !PrepareFingerDataFile()) return false;
  return StartReader();
}

bool CKZVFrameApp::OpenSeparation() {
  if (auto failure = devices_->OpenSeparation(config())) {
    if (failure->log_line) WriteLogLine(failure->text);
    ShowStopMessage(failure->text);
    return false;
  }
  ProgressStep();
  return true;
}

void CKZVFrameApp::InitIoDevice() {
  // Start-up goes on whatever the I/O device answers; the answer is kept.
  if (std::string io = devices_->InitIoDevice(config()); !io.empty()) WriteLogLine(io);
}

bool CKZVFrameApp::PrepareFingerDataFile() {
  // The finger-data file must be writable before the scanner loads it.
  // A folder KZV makes for finger records is the account's alone.
  ::mkdir(kzv::DirOf(finger_data_path_).c_str(), 0700);
  const int fd = kzv::OpenRegularFile(finger_data_path_, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) ::close(fd);
  if (fd < 0) {
    ShowStopMessage(kzv::FormatStringId(kzv::text_id::kFingerFileNotOpened, {finger_data_path_}));
    return false;
  }
  return true;
}

bool CKZVFrameApp::StartReader() {
  auto failure = devices_->StartReader(config(), finger_data_path_, [this] { ProgressStep(); });
  if (failure) {
    if (failure->log_line) WriteLogLine(failure->text);
    ShowStopMessage(failure->text);
    return false;
  }
  return true;
}

int CKZVFrameApp::ExitInstance() {
  if (exited_) return 0;
  exited_ = true;
  if (end_signal_ != 0) WriteLogLine(kzv::FormatStringId(kzv::text_id::kEndedBySignal, {SignalName(end_signal_)}));
  // Every thread that could still use a reader, a recordset or the logs
  // ends before any of them goes.
  // The devices' StopThreads waits for each thread's confirmation a bounded
  // time and then joins it in any case.
  if (stop_event_) stop_event_->Set();
  devices_->StopThreads();
  // The card keeps what it was told: no release may outlive the program.
  devices_->PutOutputsAtRest();
  stop_event_.reset();
  done_event_.reset();
  devices_->CloseReaders();
  module_host_.reset();  // the plug-in is closed
  // A start-up cut short by the end closes what it opened, as a complete one.
  if (startup_complete_ || startup_ == Startup::kEnded) devices_->ShutdownDevices();

  if (database_ && database_->protokoll) WriteProtokollEntry(kzv::LoadStringId(kzv::text_id::kProgramEnd));
  SetProtokollStore(nullptr);
  protokoll_store_.reset();
  if (database_) {
    try {
      database_->Close();
    } catch (const std::exception& e) {
      WriteLogLine(std::string("Datenbank schließen: ") + e.what());
    }
    database_.reset();
  }
  if (window_class_registered_) {
    single_instance_.reset();
    window_class_registered_ = false;
  }
  CloseTextLog();
  return 0;
}
