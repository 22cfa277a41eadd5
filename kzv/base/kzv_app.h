// The application object: KZV's configuration, the event log and the text
// log, the supervisor who is logged in and the locks guarding the state
// that every thread shares. It holds no widgets; the message boxes go
// through the injected Prompter, time through the injected Clock and the
// Protokoll rows through the injected row store, so it runs in unit tests.
//
// For the application frame (start-up, main window, devices), which derives
// from this class and adds its own members:
//  - ReadConfig() loads "kzv.ini"/"ov3com.ini" into config() and then calls
//    CreateConfiguredObjects(); override it to create the reader objects and
//    the I/O device from config(). A false return ends start-up as a failed
//    configuration does.
//  - OpenTextLog() is start-up's text-log step (warns with string 2054).
//  - SetProtokollStore() hands over the Protokoll rows once the database is
//    open (a kzv::DaoProtokollStore on the opened dao::Database, owned by
//    the frame); InitProtokollRowCount() then counts them (or
//    event_log().SetRowCount() with the count start-up already has).
//  - Event rows of other threads run on the thread that owns the database:
//    by default through the database layer's main-window bridge
//    (kzv::db::BridgeUiInvoker; the constructor makes its thread the
//    user-interface thread). Once the main window is gone an event keeps its
//    text-log line and loses its row. SetUiInvoker() replaces the route.
//  - WriteConfig() (the configuration command) calls CollectSettings(),
//    RunSettingsDialog() and then OnSettingsApplied(); override the last
//    two (the dialog, and pushing bit numbers, release times and the
//    terminal port into the running objects). ApplyOrvantikParams() is for
//    the board's own parameter dialog.
//  - OnFiveMinuteTimer() is the main frame's timer 4 (the nightly copy).
//  - Lock order: event-log lock, then text-log lock. The occupancy lock is
//    never held together with another.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kzv/base/config.h"
#include "kzv/base/event_log.h"
#include "kzv/base/text_log.h"
#include "kzv/base/ui_invoker.h"
#include "platform/prompter.h"
#include "platform/tick.h"

class CKZVApp {
 public:
  static constexpr const char* kCaption = "KZV";

  // `working_dir` is the folder every file of KZV is found from.
  CKZVApp(std::string working_dir, kzv::Prompter& prompter, const kzv::Clock& clock = kzv::Clock::System());
  CKZVApp(const CKZVApp&) = delete;
  CKZVApp& operator=(const CKZVApp&) = delete;
  virtual ~CKZVApp();

  // --- configuration ---------------------------------------------------
  // True when the configuration is usable; false after its message was
  // shown (start-up must then close the main window).
  bool ReadConfig();
  // The configuration command: the settings dialog, then the write-back.
  void WriteConfig();
  // The write-back alone (also used by the frame's dialog when it is OK).
  // False, after a message, when the bit numbers clash; nothing is written.
  bool ApplySettings(const kzv::SettingsValues& values);
  // The optical board's ten parameters from its own dialog.
  void ApplyOrvantikParams(const kzv::OrvantikParams& params);

  const kzv::KzvConfig& config() const { return config_; }
  kzv::KzvConfig& mutable_config() { return config_; }
  const std::string& working_dir() const { return working_dir_; }
  std::string IniPath() const;
  std::string Ov3comPath() const;

  // --- event log and text log -------------------------------------------
  // Start-up's step: opens "Log/KZVLog.txt"; on failure warns (string 2054,
  // or for a link in its place the link's refusal) and goes on without
  // text-log lines.
  bool OpenTextLog();
  // Once the event log has its store: a refusal of the text log (a link in
  // its place) as an event, since the text log cannot take it.
  void RecordTextLogRefusal();
  void CloseTextLog() { text_log_.Close(); }
  std::string TextLogPath() const;

  // One event: a text-log line and a Protokoll row. Any thread; never
  // throws, never holds the event-log lock while waiting for the UI thread.
  void WriteProtokollEntry(const std::string& text);
  // One text-log line. Any thread; never throws.
  void WriteLogLine(const std::string& text);
  // The string-table text with "%1" = name without trailing blanks and
  // "%2" = id, substituted in one pass.
  static std::string FormatKassiererMessage(unsigned string_id, const std::string& name, long id);

  void SetProtokollStore(kzv::ProtokollStore* store);
  bool InitProtokollRowCount() { return event_log_.InitRowCount(); }
  // nullptr: rows are written on the calling thread.
  void SetUiInvoker(kzv::UiInvoker* invoker) { ui_invoker_ = invoker; }

  // The main frame's five-minute timer: the nightly copy of the text log.
  void OnFiveMinuteTimer() { text_log_.OnTimerTick(); }
  bool CopyTextLog() { return text_log_.CopyTextLog(); }

  kzv::CTextLog& text_log() { return text_log_; }
  kzv::CEventLog& event_log() { return event_log_; }

  // --- shared state -------------------------------------------------------
  void SetSupervisor(const std::string& name);  // empty: nobody logged in
  std::string SupervisorName() const;
  bool IsSupervisorLoggedIn() const;

  bool IsOccupancyAlarm() const;
  void SetOccupancyAlarm(bool on);

  // "Montag" ... "Sonntag", index 0 = Monday.
  static const std::array<std::string, 7>& WeekdayNames();

  kzv::Prompter& prompter() { return prompter_; }
  const kzv::Clock& clock() const { return clock_; }

 protected:
  // Creates the objects the configuration names. Called by ReadConfig after
  // every key was read; false ends start-up (the override shows why).
  virtual bool CreateConfiguredObjects() { return true; }
  // The dialog's fields from the running state (the configuration holds
  // every value the running objects were given).
  virtual kzv::SettingsValues CollectSettings() const { return kzv::CollectSettings(config_); }
  // Runs the settings dialog on `values`; false when it was cancelled.
  virtual bool RunSettingsDialog(kzv::SettingsValues& values) {
    (void)values;
    return false;
  }
  // After ApplySettings: hand bit numbers, release times and the terminal
  // port to the running objects.
  virtual void OnSettingsApplied(const kzv::SettingsValues& values) { (void)values; }

  void ShowStop(const std::string& text);
  void ShowExclamation(const std::string& text);

 private:
  // Written into the write-back's ini files: a line for each that a link
  // kept from being written.
  void LogLinkedIniFiles();

  const std::string working_dir_;
  kzv::Prompter& prompter_;
  const kzv::Clock& clock_;

  kzv::KzvConfig config_;
  kzv::CTextLog text_log_;    // owns the text-log lock
  kzv::CEventLog event_log_;  // owns the event-log lock
  std::unique_ptr<kzv::UiInvoker> bridge_invoker_;
  kzv::UiInvoker* ui_invoker_ = nullptr;
  // The text log's refusal, for the event log once it can take it.
  std::string text_log_refusal_;

  mutable std::mutex supervisor_lock_;
  std::string supervisor_;

  mutable std::mutex occupancy_lock_;
  bool occupancy_alarm_ = false;
};
