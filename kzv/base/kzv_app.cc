/*
 * Implements the application object that links configuration loading, the text log and the event
 * log behind an injected prompter and clock. The constructor marks its own thread as the
 * user-interface thread and routes rows through the main-window bridge. ReadConfig loads the ini
 * files, gives the event log its backup cycle and export folder, then hands over to the
 * overridable CreateConfiguredObjects. Each event is written first as a text-log line, then as a
 * Protokoll row: directly on the user-interface thread, or through the invoker's blocking call
 * from any other thread. The supervisor name and the occupancy flag each have their own mutex.
 */
#include "kzv/base/kzv_app.h"

#include <exception>
#include <utility>

#include "kzv/base/main_window_bridge.h"
#include "kzv/base/site_warnings.h"
#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/base/ui_invoker.h"
#include "platform/paths.h"
#include "platform/regular_file.h"

// Members are built in declaration order, so text_log_ exists before event_log_ takes a reference
// to it, and bridge_invoker_ exists before ui_invoker_ borrows its pointer.
CKZVApp::CKZVApp(std::string working_dir, kzv::Prompter& prompter, const kzv::Clock& clock)
    : working_dir_(std::move(working_dir)),
      prompter_(prompter),
      clock_(clock),
      text_log_(clock),
      event_log_(text_log_, clock),
      bridge_invoker_(std::make_unique<kzv::db::BridgeUiInvoker>()),
      ui_invoker_(bridge_invoker_.get()) {
  // The thread that constructs the application is the user-interface
  // thread, which owns the database.
  kzv::db::MainWindowBridge::Instance().SetUiThread();
  config_.ini_path = IniPath();
  config_.ov3com_path = Ov3comPath();
  // Until ReadConfig supplies the configured database folder, exports go to the working folder
  // itself.
  event_log_.SetExportPrefix(working_dir_, "");
}

CKZVApp::~CKZVApp() = default;

std::string CKZVApp::IniPath() const { return kzv::ResolvePath(working_dir_, "kzv.ini"); }

std::string CKZVApp::Ov3comPath() const { return kzv::ResolvePath(working_dir_, "ov3com.ini"); }

std::string CKZVApp::TextLogPath() const {
  return kzv::ResolvePath(working_dir_, std::string(kzv::CTextLog::kFolder) + "/" + kzv::CTextLog::kFileName);
}

bool CKZVApp::ReadConfig() {
  config_.ini_path = IniPath();
  config_.ov3com_path = Ov3comPath();
  // LoadConfig finds both ini files through the paths just stored in config_.
  const kzv::ConfigLoadResult result = kzv::LoadConfig(config_);
  if (!result.ok) {
    // Only some failures ask to be logged: a missing ov3com.ini is logged, while the failure for a
    // kzv.ini without a system entry is only shown.
    if (result.log_message) {
      // The configuration is read before start-up opens the text log; open
      // it here so the reason for ending is on record.
      if (!text_log_.IsOpen()) text_log_.Open(TextLogPath());
      WriteLogLine(result.message);
    }
    ShowStop(result.message);
    return false;
  }
  // Backup cycle and export folder are handed on only after a successful load, so a failed load
  // leaves the event log's earlier settings in place.
  event_log_.SetBackupCycle(config_.backup_cycle);
  event_log_.SetExportPrefix(working_dir_, config_.path_database);
  return CreateConfiguredObjects();
}

void CKZVApp::WriteConfig() {
  kzv::SettingsValues values = CollectSettings();
  // A cancelled dialog leaves both config_ and the ini files untouched.
  if (!RunSettingsDialog(values)) return;
  ApplySettings(values);
}

bool CKZVApp::ApplySettings(const kzv::SettingsValues& values) {
  kzv::IoBitNumbers bits = values.io_bits;
  // The activation bit is always taken from the running configuration, so the dialog cannot change
  // it, and the clash check still counts it.
  bits.sensor_aktivieren = config_.io_bits.sensor_aktivieren;
  // CheckIoBits returns an empty string when there is no clash; any other text is shown, and
  // nothing is applied.
  if (std::string error = kzv::CheckIoBits(bits, config_.ini_path); !error.empty()) {
    ShowExclamation(error);
    return false;
  }
  kzv::ApplySettings(config_, values);
  LogLinkedIniFiles();
  OnSettingsApplied(values);
  return true;
}

void CKZVApp::ApplyOrvantikParams(const kzv::OrvantikParams& params) {
  kzv::ApplyOrvantikParams(config_, params);
  LogLinkedIniFiles();
}

void CKZVApp::LogLinkedIniFiles() {
  for (const std::string& line : kzv::LinkedFileWarnings({config_.ini_path, config_.ov3com_path})) {
    WriteLogLine(line);
  }
}

bool CKZVApp::OpenTextLog() {
  const std::string path = TextLogPath();
  if (text_log_.Open(path)) return true;
  // The link test runs only after Open has failed. Its refusal is kept because the event log may
  // not have a store yet.
  if (kzv::IsSymbolicLink(path)) {
    text_log_refusal_ = kzv::FormatStringId(kzv::text_id::kFileIsLink, {path});
    ShowExclamation(text_log_refusal_);
    return false;
  }
  ShowExclamation(kzv::FormatStringId(kzv::text_id::kTextLogNotOpened, {path}));
  return false;
}

void CKZVApp::RecordTextLogRefusal() {
  // A refusal is recorded at most once, because it is cleared after it is written.
  if (text_log_refusal_.empty()) return;
  WriteProtokollEntry(text_log_refusal_);
  text_log_refusal_.clear();
}

void CKZVApp::WriteLogLine(const std::string& text) { text_log_.WriteLine(text); }

void CKZVApp::WriteProtokollEntry(const std::string& text) {
  // The text-log line comes first, so the event is on record even when the row later fails.
  WriteLogLine(text);
  const std::tm now = kzv::LocalTime(clock_);
  const std::string datum = kzv::FormatTime(now, "%d.%m.%Y");
  const std::string uhrzeit = kzv::FormatTime(now, "%H:%M:%S");
  const std::string bediener = SupervisorName();
  auto work = [&] { event_log_.AppendEvent(datum, uhrzeit, bediener, text); };
  kzv::UiInvoker* invoker = ui_invoker_;
  // With no invoker, or when already on the user-interface thread, the row is written
  // synchronously.
  if (invoker == nullptr || invoker->IsUiThread()) {
    work();
    return;
  }
  // The row is written by the database's own thread, which alone takes the
  // event-log lock; this thread waits holding no lock.
  bool ran = false;
  try {
    // Exceptions are caught so that the method never throws. Both a false return and an exception
    // leave only the fallback line.
    ran = invoker->InvokeBlocking(work);
  } catch (const std::exception&) {
    ran = false;
  }
  if (!ran) WriteLogLine("ProtokollEintrag fehlgeschlagen");
}

std::string CKZVApp::FormatKassiererMessage(unsigned string_id, const std::string& name, long id) {
  std::string trimmed = name;
  // Trailing white space as the old TrimRight removed it.
  while (!trimmed.empty() && std::string_view(" \t\r\n\v\f").find(trimmed.back()) != std::string_view::npos) {
    trimmed.pop_back();
  }
  return kzv::FormatStringId(string_id, {trimmed, std::to_string(id)});
}

void CKZVApp::SetProtokollStore(kzv::ProtokollStore* store) {
  // The store is swapped under the event-log lock, so no concurrent row write sees it
  // half-changed.
  std::lock_guard<std::mutex> lock(event_log_.lock());
  event_log_.SetStore(store);
}

void CKZVApp::SetSupervisor(const std::string& name) {
  std::lock_guard<std::mutex> lock(supervisor_lock_);
  supervisor_ = name;
}

std::string CKZVApp::SupervisorName() const {
  std::lock_guard<std::mutex> lock(supervisor_lock_);
  return supervisor_;
}

bool CKZVApp::IsSupervisorLoggedIn() const {
  std::lock_guard<std::mutex> lock(supervisor_lock_);
  return !supervisor_.empty();
}

bool CKZVApp::IsOccupancyAlarm() const {
  std::lock_guard<std::mutex> lock(occupancy_lock_);
  return occupancy_alarm_;
}

void CKZVApp::SetOccupancyAlarm(bool on) {
  std::lock_guard<std::mutex> lock(occupancy_lock_);
  occupancy_alarm_ = on;
}

void CKZVApp::ShowStop(const std::string& text) { prompter_.Show(kCaption, text, kzv::PromptIcon::kStop); }

void CKZVApp::ShowExclamation(const std::string& text) {
  prompter_.Show(kCaption, text, kzv::PromptIcon::kExclamation);
}

// Index 0 is Monday, unlike std::tm's tm_wday, where 0 is Sunday.
const std::array<std::string, 7>& CKZVApp::WeekdayNames() {
  static const std::array<std::string, 7> kNames = {"Montag",  "Dienstag", "Mittwoch", "Donnerstag",
                                                    "Freitag", "Samstag",  "Sonntag"};
  return kNames;
}
