// The running program: the application object with its start-up and
// shutdown, the main window, the supervisor login state, the window
// commands, the voice prompts and the supervision timer. CKZVApp holds the
// configuration and the logs; this class adds what needs the user
// interface and the devices.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kzv/base/command_table.h"
#include "kzv/base/kzv_app.h"
#include "kzv/base/voice_prompts.h"
#include "kzv/mantrap/device_backends.h"
#include "kzv/ui/dib.h"
#include "kzv/ui/event_loop_sleeper.h"
#include "kzv/ui/frame_host.h"
#include "kzv/ui/list_print.h"
#include "kzv/ui/reader_module_host.h"
#include "platform/event.h"
#include "platform/sound_player.h"
#include "platform/tick.h"

namespace kzv {
namespace db {
struct KzvDatabase;
class CBedienerSet;
}  // namespace db
class SingleInstance;
class ProtokollStore;
struct ModuleReaderFrameHooks;
}  // namespace kzv

class CMainFrame;
class CModuleReader;
class QSocketNotifier;
class CSensorTestDlg;
class CDocTemplate;
class CKZVDoc;

class CKZVFrameApp : public CFrameHost {
 public:
  struct Options {
    kzv::SoundPlayer* sound = nullptr;             // none: an ALSA player is made
    kzv::Sleeper* sleeper = nullptr;               // none: the real one
    std::unique_ptr<kzv::DeviceBackends> devices;  // none: this build's
    // The single-instance name; empty: made from user and working directory.
    QString instance_key;
    bool single_instance = true;
    bool show_maximized = true;
    uint32_t features = kzv::BuiltFeatures();
    // A signalfd of signals that end the program (main's, of kEndSignals);
    // -1: none. The program reads it, also while start-up waits.
    int end_signal_fd = -1;
  };

  // A service manager's stop, Ctrl+C, the terminal's hang-up and Ctrl+\.
  static constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

  CKZVFrameApp(std::string working_dir, kzv::Prompter& prompter, Options options,
               const kzv::Clock& clock = kzv::Clock::System());
  ~CKZVFrameApp() override;

  // --- start-up and shutdown ----------------------------------------------
  // True when the program is to run. False when it is to end at once: a
  // second instance (HandedOver() then), a failed start-up (its message
  // was shown and the main window closed) or a start-up asked to end.
  bool InitInstance();
  // Takes everything down; the exit code.
  int ExitInstance();
  // True when every configured device started; false after its message,
  // or when the end was asked for (only the I/O device is then started).
  bool StartDevices();
  // InitInstance, the event loop, ExitInstance: the process's exit code.
  int Run();
  bool HandedOver() const { return handed_over_; }
  bool StartupComplete() const override { return startup_complete_; }
  // The program is to end through its end path, as on Ctrl+Alt+X: once
  // started, its window closes; while it starts, start-up goes on only as
  // far as putting the I/O device's outputs at rest and then ends (exit
  // code 0), and a message box it shows closes at once.
  void RequestEnd();

  // --- login -------------------------------------------------------------
  void Login() override;
  void Logout() override;
  bool IsLoggedIn() const { return logged_in_; }
  bool HasServiceRights() const override { return service_rights_; }
  void SetServiceRights(bool on) override { service_rights_ = on; }
  // Every key press, mouse button and scroll.
  void NoteInput() override {
    last_input_tick_ = clock().Now();
    devices_->NoteInput();
  }
  kzv::Tick LastInputTick() const { return last_input_tick_; }

  // --- windows -----------------------------------------------------------
  ViewKind view_kind() const override { return view_kind_; }
  void OnSupervisors() override;
  void OnDeviceStatus() override;
  // Service menu, optical configuration: one test enrolment or
  // verification on the board, its result in a message box.
  void OnBoardTest(bool verify) override;
  void OnExportImport(bool export_mode) override;
  void OnFingerprintTest() override;
  CSensorTestDlg* sensor_test_dialog() const;
  // Opens the protocol monitor of the bus of `mode` (1 device bus, 2 UniIO).
  void OnBusMonitor(int mode) override;
  // The message of a board test's result.
  static std::string BoardTestMessage(bool verify, int result, int value);
  bool supervisor_window_open() const { return supervisor_window_open_; }
  void SetSupervisorWindowOpen(bool open) override { supervisor_window_open_ = open; }
  void OnCashiers() override;
  bool cashier_window_open() const { return cashier_window_open_; }
  void SetCashierWindowOpen(bool open) { cashier_window_open_ = open; }
  // Set while the cashier form is up; the access cycle then lets nobody in.
  bool cashier_editing() const { return cashier_editing_; }
  void SetCashierEditing(bool on) override { cashier_editing_ = on; }
  bool log_window_open() const { return log_window_open_; }
  // The event-log window with the current log, and with an archive file
  // the operator picks.
  void OnLog() override;
  void OnArchiveLog() override;
  // The current log's window is gone: its flag and the log recordset.
  void OnCurrentLogClosed() override;
  // Opens a bitmap window on the picture in `path` (a new window each time).
  void ShowBitmap(const std::string& path) override;
  void OnBitmapViewClosed() override;
  const CDib& bitmap() const override { return bitmap_; }
  const std::string& bitmap_path() const override { return bitmap_path_; }
  bool bitmap_loaded() const { return bitmap_loaded_; }
  // The report-bitmap folder ([PFADE] BITMAP) as a path on this machine.
  std::string BitmapFolder() const override;
  // The status window's views read the devices again.
  void RefreshStatusViews();
  bool status_window_open() const { return status_window_open_; }
  void SetStatusWindowOpen(bool open) override { status_window_open_ = open; }
  bool test_dialog_open() const { return test_dialog_open_; }
  // The bitmap the bitmap window shows, in pixels.
  int bitmap_width() const override { return bitmap_width_; }
  int bitmap_height() const override { return bitmap_height_; }

  kzv::CommandContext CommandContext() const override;
  CDocTemplate* supervisor_template() const { return templates_[0].get(); }
  CDocTemplate* template_at(int index) const { return templates_[index].get(); }

  // --- voice prompts -----------------------------------------------------
  bool PlayVoicePrompt(int number, bool wait, bool allow_default);
  bool PromptRetry(int mode);
  void ResetPromptCounters() { voice_.ResetCounters(); }
  // The finger prompts handed to the scanner with the application as the
  // argument: enrolment from the cashier form (a few reminders, then give
  // up) and the access cycle's identification (reminders until its
  // time-out). 1 goes on, 0 cancels.
  static int EnrolPromptCallback(void* app, int message);
  static int IdentifyPromptCallback(void* app, int message);
  static std::string FingerLabel(int hand, int finger) { return kzv::FingerLabel(hand, finger); }

  // --- supervision -------------------------------------------------------
  // Timer 1 of the main window, every 200 ms.
  void Supervise() override;

  // --- objects -------------------------------------------------------------
  CMainFrame* main_frame() const { return main_frame_.get(); }
  kzv::db::KzvDatabase* database() const { return database_.get(); }
  kzv::db::CBedienerSet* supervisor_set() const override;
  kzv::DeviceBackends& devices() override { return *devices_; }
  // The reader module's reader ("RAVELOK" at a mantrap), else null.
  CModuleReader* module_reader() const;
  // An enrolment result changed cashier `id`: open cashier forms show it.
  void RefreshCashierViews(int id);
  // An import added cashiers: open cashier forms read their list again.
  void RefreshCashierLists();
  // What keeps an enrolment from waiting for a finger (nobody on the
  // scale), empty when nothing.
  std::string EnrolCaptureMissing();
  // What the reader module's event thread asks of the frame.
  kzv::ModuleReaderFrameHooks ModuleReaderHooks();
  const std::string& finger_data_path() const { return finger_data_path_; }
  uint32_t features() const { return features_; }

  // The login dialog; tests replace it. Returns the typed name, or nothing
  // when it was cancelled.
  using LoginRunner = std::function<bool(CKZVFrameApp& app, std::string* name)>;
  void SetLoginRunner(LoginRunner runner) { login_runner_ = std::move(runner); }
  // The file-open dialog; tests replace it. Returns the chosen path, empty
  // for Cancel.
  using OpenFileRunner = std::function<QString(const QString& caption, const QString& folder, const QString& filter,
                                               const QString& default_suffix)>;
  void SetOpenFileRunner(OpenFileRunner runner) { open_file_runner_ = std::move(runner); }
  QString ChooseOpenFile(const QString& caption, const QString& folder, const QString& filter,
                         const QString& default_suffix) override;
  // The file-save dialog (with the overwrite question); tests replace it.
  using SaveFileRunner = std::function<QString(const QString& caption, const QString& folder, const QString& filter,
                                               const QString& default_suffix, const QString& initial_name)>;
  void SetSaveFileRunner(SaveFileRunner runner) { save_file_runner_ = std::move(runner); }
  QString ChooseSaveFile(const QString& caption, const QString& folder, const QString& filter,
                         const QString& default_suffix, const QString& initial_name);
  // The print dialog of list printing; none: Qt's. Tests print to PDF.
  void SetPrintDialogRunner(CListPrintJob::DialogRunner runner) { print_dialog_runner_ = std::move(runner); }
  // The print dialog step of every list print: it starts from the page
  // setup chosen last and keeps what its dialog chose.
  const CListPrintJob::DialogRunner& print_dialog_runner() const override { return print_dialog_; }

 protected:
  bool RunSettingsDialog(kzv::SettingsValues& values) override;
  void OnSettingsApplied(const kzv::SettingsValues& values) override;

 private:
  // The board's own settings from the settings dialog's button: stored and
  // written at once, then applied to the board.
  void RunBoardSettings(QWidget* parent);
  // The folder of the voice prompts; the settings change it while the
  // engines' threads play prompts.
  std::string Language() const;

  enum class Startup { kComplete, kFailed, kEnded };
  Startup InitInstanceSteps();
  // The steps of start-up.
  void TakeLanguage();
  void ShowStartupProgress();
  // What another account could change (the site, the folders KZV writes
  // into, a link in the place of one of its files) in the text log.
  void LogSiteFindings();
  void SetFingerDataPath();
  bool OpenEventDatabase();
  void LogOpenDatabaseFiles();
  void AttachDevices();
  void WriteProgramStart();
  bool SettlingPause();
  void StartSequenceEngine();
  void CompleteStartup();
  // StartDevices' steps.
  bool OpenSeparation();
  void InitIoDevice();
  bool PrepareFingerDataFile();
  bool StartReader();
  // Waits `ms` serving the window's events; false, at once, when the end
  // is asked for.
  bool PauseUnlessEnded(uint32_t ms);
  // Whether the program is to end: a signal taken, RequestEnd, or the
  // main window closed.
  bool EndRequested();
  // Takes the signals waiting on the end-signal descriptor.
  void TakeEndSignals();
  // Hands over to a running instance or takes the lock `key`; false: end.
  bool StartSingleInstance(const QString& key);
  void AbortStartup();
  void CreateTemplates();
  void ProgressStep();
  void ShowStopMessage(const std::string& text);
  // Opens the one window of a template, or brings it to the front.
  void OpenSingleWindow(int template_index, ViewKind kind, bool& open_flag);

  Options options_;
  std::unique_ptr<kzv::SoundPlayer> own_sound_;
  kzv::SoundPlayer* sound_;
  kzv::Sleeper& sleeper_;
  // The devices' and start-up's waits on this thread: they serve its events.
  kzv::EventLoopSleeper gui_sleeper_{sleeper_};
  std::unique_ptr<kzv::DeviceBackends> devices_;
  kzv::VoicePrompts voice_;
  const uint32_t features_;

  std::unique_ptr<kzv::SingleInstance> single_instance_;
  std::string lock_folder_;  // the single-instance lock's, when one is held
  // Why the start goes on without the single-instance lock, for the text
  // log once it is open; empty when it has one.
  std::string lock_warning_;
  bool handed_over_ = false;
  bool window_class_registered_ = false;
  std::unique_ptr<CDocTemplate> templates_[5];
  std::unique_ptr<CMainFrame> main_frame_;
  // Receives what the reader module's event thread posts; it goes with the
  // application object, after that thread has ended.
  QObject module_posts_;
  // The reader-module plug-in's notices and log lines (host hooks).
  std::unique_ptr<kzv::ReaderModuleHost> module_host_;
  // A child of the main window, which deletes it.
  QPointer<CSensorTestDlg> sensor_test_;
  std::unique_ptr<kzv::db::KzvDatabase> database_;
  std::unique_ptr<kzv::ProtokollStore> protokoll_store_;
  std::unique_ptr<kzv::Event> stop_event_;
  std::unique_ptr<kzv::Event> done_event_;
  Startup startup_ = Startup::kFailed;
  bool startup_complete_ = false;
  std::unique_ptr<QSocketNotifier> end_signal_notifier_;
  bool end_requested_ = false;
  int end_signal_ = 0;  // the first that came
  bool exited_ = false;
  std::string finger_data_path_;
  mutable std::mutex language_mu_;
  std::string language_;

  std::atomic<bool> logged_in_{false};
  std::atomic<bool> service_rights_{false};
  std::atomic<kzv::Tick> last_input_tick_{0};
  ViewKind view_kind_ = kViewSupervisors;
  bool supervisor_window_open_ = false;
  bool cashier_window_open_ = false;
  std::atomic<bool> cashier_editing_{false};
  bool log_window_open_ = false;
  bool status_window_open_ = false;
  std::atomic<bool> test_dialog_open_{false};
  int bitmap_width_ = 0;
  int bitmap_height_ = 0;
  CDib bitmap_;
  std::string bitmap_path_;
  bool bitmap_loaded_ = false;
  LoginRunner login_runner_;
  OpenFileRunner open_file_runner_;
  SaveFileRunner save_file_runner_;
  CListPrintJob::DialogRunner print_dialog_runner_;
  CListPrintJob::DialogRunner print_dialog_;
};
