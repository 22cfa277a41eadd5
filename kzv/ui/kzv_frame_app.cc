/*
 * The application object. The constructor wires sound, voice prompts, device backend hooks, the
 * end-signal notifier and the print dialog. Run then performs start-up, the Qt event loop and
 * teardown in that order. Five document templates back the supervisor, cashier, log, status and
 * bitmap windows. The window commands keep open flags and bring an existing window forward instead
 * of opening a second one. Login and Logout gate the forms. Supervise, once start-up is complete,
 * logs out after the idle limit and drives device supervision. The voice prompts read the language
 * through a mutex-guarded copy that is set at start-up and when settings are applied.
 */
#include "kzv/ui/kzv_frame_app.h"

#include <QApplication>
#include <QFileDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QSocketNotifier>

#include "kzv/base/event_log.h"
#include "kzv/base/main_window_bridge.h"
#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/database/bediener_set.h"
#include "kzv/database/kzv_database.h"
#include "kzv/mantrap/site_devices.h"
#include "kzv/ui/bediener_view.h"
#include "kzv/ui/bmp_view.h"
#include "kzv/ui/child_frame.h"
#include "kzv/ui/export_dialog.h"
#include "kzv/ui/finger_enrol_view.h"
#include "kzv/ui/kzv_doc.h"
#include "kzv/ui/login_dialog.h"
#include "kzv/ui/main_frame.h"
#include "kzv/ui/opt_board_dialog.h"
#include "kzv/ui/protokoll_monitor_dlg.h"
#include "kzv/ui/protokoll_view.h"
#include "kzv/ui/sensor_test_dialog.h"
#include "kzv/ui/settings_dialog.h"
#include "kzv/ui/single_instance.h"
#include "kzv/ui/status_view.h"
#include "platform/paths.h"

// own_sound_ is made only when the options pass no sound player. sound_ then points at the passed
// player or at own_sound_, and voice_ plays through *sound_.
CKZVFrameApp::CKZVFrameApp(std::string working_dir, kzv::Prompter& prompter, Options options, const kzv::Clock& clock)
    : CFrameHost(working_dir, prompter, clock),
      options_(std::move(options)),
      own_sound_(options_.sound == nullptr ? kzv::MakeAlsaSoundPlayer(kzv::DefaultSoundDevice(),
                                                                      [this](const std::string& t) { WriteLogLine(t); })
                                           : nullptr),
      sound_(options_.sound != nullptr ? options_.sound : own_sound_.get()),
      sleeper_(options_.sleeper != nullptr ? *options_.sleeper : kzv::Sleeper::System()),
      devices_(options_.devices ? std::move(options_.devices) : kzv::MakeDeviceBackends()),
      voice_(*sound_, working_dir, sleeper_, [this](const std::string& t) { WriteLogLine(t); }),
      features_(options_.features) {
  // Only a SiteDevices backend gets the text log and the access-cycle hooks. Any other backend
  // passed in the options gets neither.
  if (auto* site = dynamic_cast<kzv::SiteDevices*>(devices_.get())) {
    site->SetLog([this](const std::string& t) { WriteLogLine(t); });
    kzv::AccessCycleFrameHooks hooks;
    hooks.cashier_form_open = [this] { return cashier_editing(); };
    hooks.play_prompt = [this](int n) { PlayVoicePrompt(n, true, false); };
    hooks.reset_prompt_counters = [this] { ResetPromptCounters(); };
    // The retry callback is a plain function, so the application travels as its void* argument.
    // IdentifyPromptCallback casts it back and retries in mode 2.
    hooks.prompt_callback = &CKZVFrameApp::IdentifyPromptCallback;
    hooks.prompt_argument = this;
    site->SetAccessCycleHooks(std::move(hooks));
  }
  // The thread that makes the application object is the one that owns the
  // database and the windows.
  kzv::db::MainWindowBridge::Instance().SetUiThread();
  // This relative default holds until start-up's SetFingerDataPath replaces it with the path
  // resolved against the working folder.
  finger_data_path_ = "Daten/BelvarionDaten.txt";
  // The idle time that Supervise compares with the logout timeout counts from here until the first
  // NoteInput.
  last_input_tick_ = clock.Now();
  // The event loop reports the end-signal descriptor as readable, and TakeEndSignals drains it.
  // Without a descriptor (negative), signals never end the program this way.
  if (options_.end_signal_fd >= 0) {
    end_signal_notifier_ = std::make_unique<QSocketNotifier>(options_.end_signal_fd, QSocketNotifier::Read);
    QObject::connect(end_signal_notifier_.get(), &QSocketNotifier::activated, [this] { TakeEndSignals(); });
  }
  // The saved printer setup is applied before the dialog. It is taken back from the printer only
  // when the dialog was accepted, so a cancel keeps the old setup. print_dialog_runner_, when set,
  // replaces the real dialog.
  print_dialog_ = [this](QPrinter& printer, CPrintInfo& info, QWidget* parent) {
    CPrinterSetup* setup = main_frame_ ? &main_frame_->printer_setup() : nullptr;
    if (setup != nullptr) setup->ApplyTo(printer);
    const bool ok = print_dialog_runner_ ? print_dialog_runner_(printer, info, parent)
                                         : CListPrintJob::RunPrintDialog(printer, info, parent);
    if (ok && setup != nullptr) setup->TakeFrom(printer);
    return ok;
  };
}

// ExitInstance runs here only if Run never reached it. exited_ keeps the teardown from running
// twice.
CKZVFrameApp::~CKZVFrameApp() {
  main_frame_.reset();
  if (!exited_) ExitInstance();
}

int CKZVFrameApp::Run() {
  const bool running = InitInstance();
  // Ctrl+Alt+X may already have closed the window while start-up waited.
  if (running && !main_frame_->closed()) QApplication::exec();
  // The main window goes first: database calls still queued by other
  // threads fail instead of waiting for a loop that has ended.
  main_frame_.reset();
  // Teardown runs whether or not start-up succeeded. A failed start returns 1. A start handed over
  // to a running instance, or one ended by request, returns 0. A normal run returns ExitInstance's
  // result.
  const int code = ExitInstance();
  // An end asked for while KZV started is an orderly end.
  if (!running) return handed_over_ || startup_ == Startup::kEnded ? 0 : 1;
  return code;
}

kzv::db::CBedienerSet* CKZVFrameApp::supervisor_set() const { return database_ ? database_->bediener.get() : nullptr; }

// The command-enabling snapshot. buses gets bit `mode` for each device bus present: mode 1 sets
// 0x2, mode 2 sets 0x4, and both give 0x6. Bit 0 is never set.
kzv::CommandContext CKZVFrameApp::CommandContext() const {
  kzv::CommandContext c;
  c.logged_in = logged_in_;
  c.service_rights = service_rights_;
  c.reader_kind = config().reader_kind;
  c.status_window_open = status_window_open_;
  c.features = features_;
  for (int mode : {1, 2}) {
    if (devices_ && devices_->DeviceBus(mode) != nullptr) c.buses |= 1u << mode;
  }
  // A template whose factory is empty cannot open its view, so its command is dropped from the
  // features whatever the options enabled.
  if (!templates_[0] || !templates_[0]->available()) c.features &= ~kzv::kFeatureSupervisorView;
  if (!templates_[1] || !templates_[1]->available()) c.features &= ~kzv::kFeatureCashierView;
  // Without its reader (an enrollment station) the reader module's test
  // dialog would do nothing.
  if (config().reader_kind == kzv::ReaderKind::kReaderModule && module_reader() == nullptr) {
    c.features &= ~kzv::kFeatureFingerprintTestDialog;
  }
  return c;
}

namespace {

// The cashier form of the "Kassierer" document, with the enrolment of the
// scanner kinds (the finger part stays hidden for the other readers).
QWidget* MakeCashierView(CFrameHost& host, CKZVDoc& doc) {
  auto& app = static_cast<CKZVFrameApp&>(host);
  kzv::db::KzvDatabase* database = app.database();
  // Without the cashier and access recordsets no view is made. OpenDocument then returns null, and
  // OpenSingleWindow clears the cashier window flag.
  if (database == nullptr || !database->kassierer || !database->zutritt) return nullptr;
  auto* site = dynamic_cast<kzv::SiteDevices*>(&app.devices());

  KassiererViewContext ctx = KassiererViewContext::FromApp(app, *database->kassierer, *database->zutritt);
  ctx.scanner = site != nullptr ? site->scanner() : nullptr;
  ctx.finger_data_path = app.finger_data_path();
  if (CModuleReader* reader = site != nullptr ? site->module_reader() : nullptr) ctx.UseModuleReader(*reader);
  if (site != nullptr) {
    // The inner-free signal is switched off under its decision lock before the outer door is
    // released, its timer started and the door marked busy.
    ctx.open_outer_door = [site] {
      // Never while the inner door's release may still hold it open.
      if (site->inner_door().IsReleased()) return;
      CAussentuer& door = site->outer_door();
      std::lock_guard<std::mutex> decision(site->inner_free().decision_lock());
      site->inner_free().Off();
      door.Release();
      door.StartTimer();
      door.SetBusy();
    };
  }
  ctx.set_cashier_editing = [&app](bool on) { app.SetCashierEditing(on); };
  ctx.clear_window_open = [&app] { app.SetCashierWindowOpen(false); };
  // The sequence engines read cashiers through recordsets of their own.
  ctx.control_thread_holds_cashiers = [] { return false; };
  ctx.set_document_title = [&doc](const QString& title) { doc.SetTitle(title); };

  FingerEnrolServices services;
  services.prompt_callback = &CKZVFrameApp::EnrolPromptCallback;
  services.prompt_argument = &app;
  services.reset_prompt_counters = [&app] { app.ResetPromptCounters(); };
  services.play_prompt = [&app](int n, bool wait) { app.PlayVoicePrompt(n, wait, false); };
  // Reads 0 when the site has no scale. read_sensor_values reports false when there is no sensor
  // or the measurement fails.
  services.current_weight = [site] {
    CScalePortEx* scale = site != nullptr ? site->scale() : nullptr;
    return scale != nullptr ? scale->GetWeight() : 0;
  };
  services.capture_missing = [&app] { return app.EnrolCaptureMissing(); };
  services.read_sensor_values = [site](uint8_t* a, uint8_t* b) {
    CSensorPort* sensor = site != nullptr ? site->sensor() : nullptr;
    return sensor != nullptr && sensor->MeasureAndLog(a, b);
  };

  auto* view = new CFingerEnrolView(ctx, std::move(services));
  view->OnInitialUpdate();
  // The document's record commands in the menu and the toolbar follow the
  // form's mode at once.
  if (CMainFrame* frame = app.main_frame()) {
    for (QAction* action : view->RecordActions()) {
      QObject::connect(action, &QAction::changed, frame, &CMainFrame::UpdateCommandUi);
    }
  }
  return view;
}

}  // namespace

void CKZVFrameApp::CreateTemplates() {
  // The index order is relied on elsewhere. Logout closes 0–2, CommandContext checks 0 and 1,
  // OnDeviceStatus uses 3 and ShowBitmap uses 4. The supervisor view needs a supervisor recordset,
  // or it is not made.
  templates_[0] = std::make_unique<CDocTemplate>(136, "Bediener", [](CFrameHost& app, CKZVDoc& doc) -> QWidget* {
    if (app.supervisor_set() == nullptr) return nullptr;
    return new CBedienerView(app, doc);
  });
  templates_[1] = std::make_unique<CDocTemplate>(137, "Kassierer", MakeCashierView);
  templates_[2] = std::make_unique<CDocTemplate>(
      139, "Protokoll", [](CFrameHost& app, CKZVDoc& doc) -> QWidget* { return new CProtokollView(app, doc); });
  templates_[3] = std::make_unique<CDocTemplate>(
      138, "Status", [](CFrameHost& app, CKZVDoc& doc) -> QWidget* { return new CStatusView(app, doc); });
  templates_[4] = std::make_unique<CDocTemplate>(
      149, "", [](CFrameHost& app, CKZVDoc& doc) -> QWidget* { return new CBmpView(app, doc); });
}

// --- login ------------------------------------------------------------------

void CKZVFrameApp::Login() {
  // Cleared first, so a cancelled or failed login leaves the program logged out even if it was
  // logged in before. login_runner_, when set, replaces the dialog.
  logged_in_ = false;
  std::string name;
  bool ok = false;
  if (login_runner_) {
    ok = login_runner_(*this, &name);
  } else {
    CSupervisorLoginDlg dialog(*this, main_frame_.get());
    ok = dialog.exec() == QDialog::Accepted;
    if (ok) name = dialog.name();
  }
  if (!ok) return;
  SetSupervisor(name);
  logged_in_ = true;
  NoteInput();
  if (main_frame_) main_frame_->SetSystemCloseEnabled(true);
  WriteProtokollEntry(kzv::LoadStringId(kzv::text_id::kSupervisorLoggedIn));
  if (main_frame_) main_frame_->UpdateCommandUi();
}

void CKZVFrameApp::Logout() {
  if (!logged_in_) return;
  // With a form open, the program's own message boxes are cancelled first. If the access-time
  // dialog is visible, the whole logout is skipped and the supervisor stays logged in.
  if (supervisor_window_open_ || cashier_window_open_) {
    // An open message box of the program would hold a form in the middle
    // of a question.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box != nullptr && box->isVisible() && box->windowTitle() == QLatin1String(kCaption)) {
        box->done(QMessageBox::Cancel);
      }
    }
    // The access-time dialog holds the cashier form's unsaved times.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->windowTitle() == QStringLiteral("Zutrittszeiten")) return;
    }
  }
  logged_in_ = false;
  // Only the supervisor, cashier and log windows are closed, without asking the forms. The status
  // and bitmap windows stay open.
  for (int i = 0; i < 3; ++i) {
    if (templates_[i]) templates_[i]->CloseAllDocuments(false);
  }
  if (main_frame_) main_frame_->SetSystemCloseEnabled(false);
  WriteProtokollEntry(kzv::LoadStringId(kzv::text_id::kSupervisorLoggedOut));
  SetSupervisor("");
  cashier_editing_ = false;
  service_rights_ = false;
  if (main_frame_) main_frame_->UpdateCommandUi();
}

// --- windows ----------------------------------------------------------------

void CKZVFrameApp::OnSupervisors() { OpenSingleWindow(0, kViewSupervisors, supervisor_window_open_); }

void CKZVFrameApp::OnCashiers() { OpenSingleWindow(1, kViewCashiers, cashier_window_open_); }

// The flag is set before opening. It is cleared again when the view is not made or the open
// throws, and the exception is both logged and shown. A window already open is brought to the
// front instead.
void CKZVFrameApp::OpenSingleWindow(int template_index, ViewKind kind, bool& open_flag) {
  view_kind_ = kind;
  CDocTemplate* doc_template = templates_[template_index].get();
  if (!main_frame_ || doc_template == nullptr) return;
  if (!open_flag || doc_template->documents().empty()) {
    open_flag = true;
    try {
      if (doc_template->OpenDocument(*this, main_frame_->mdi_area()) == nullptr) open_flag = false;
    } catch (const std::exception& e) {
      open_flag = false;
      WriteLogLine(doc_template->name() + ": " + e.what());
      ShowExclamation(e.what());
    }
    return;
  }
  if (CChildFrame* frame = doc_template->documents().front()->frame()) frame->BringToFront();
}

// Works as a toggle. The first call, which start-up makes, opens the status window and a later
// call closes it, except that a minimized window is restored instead.
void CKZVFrameApp::OnDeviceStatus() {
  view_kind_ = kViewStatus;
  if (!main_frame_ || !templates_[3]) return;
  if (!status_window_open_) {
    status_window_open_ = true;
    if (templates_[3]->OpenDocument(*this, main_frame_->mdi_area()) == nullptr) status_window_open_ = false;
    return;
  }
  // A minimized window is not in sight: asked for, it comes back rather
  // than going.
  CChildFrame* frame = templates_[3]->documents().empty() ? nullptr : templates_[3]->documents().front()->frame();
  if (frame != nullptr && frame->isMinimized()) {
    frame->BringToFront();
    return;
  }
  status_window_open_ = false;
  templates_[3]->CloseAllDocuments(false);
}

namespace {

// Null when the log template has no document, its frame is gone, or the frame's widget is not a
// log view.
CProtokollView* LogViewOf(CDocTemplate& doc_template) {
  if (doc_template.documents().empty()) return nullptr;
  CChildFrame* frame = doc_template.documents().front()->frame();
  return frame != nullptr ? dynamic_cast<CProtokollView*>(frame->widget()) : nullptr;
}

}  // namespace

// Needs the log recordset. The one log window is reused and switched back to the current log
// (archive mode 0) and refilled, even if it was showing an archive.
void CKZVFrameApp::OnLog() {
  view_kind_ = kViewLog;
  CDocTemplate* doc_template = templates_[2].get();
  if (!main_frame_ || doc_template == nullptr || !database_ || !database_->protokoll) return;
  if (doc_template->documents().empty()) {
    log_window_open_ = true;
    if (doc_template->OpenDocument(*this, main_frame_->mdi_area()) == nullptr) log_window_open_ = false;
  }
  CProtokollView* view = LogViewOf(*doc_template);
  if (view == nullptr) return;
  log_window_open_ = true;
  if (CChildFrame* frame = doc_template->documents().front()->frame()) frame->BringToFront();
  view->SetRecordSet(database_->protokoll.get());
  view->SetArchiveMode(0);
  view->FillList();
  view->SetDocTitle(QString::fromStdString(kzv::LoadStringId(kzv::text_id::kCurrentEventLog)));
}

// A cancelled file choice leaves any open log window unchanged.
void CKZVFrameApp::OnArchiveLog() {
  const QString path =
      ChooseOpenFile(QStringLiteral("Archiv-Protokoll"), QString::fromStdString(event_log().ExportFolder()),
                     QStringLiteral("Protokoll-Datei (*.txt)"), QStringLiteral("txt"));
  if (path.isEmpty() || !main_frame_) return;
  view_kind_ = kViewLog;
  CDocTemplate* doc_template = templates_[2].get();
  if (doc_template->documents().empty()) {
    if (doc_template->OpenDocument(*this, main_frame_->mdi_area()) == nullptr) return;
  }
  CProtokollView* view = LogViewOf(*doc_template);
  if (view == nullptr) return;
  CChildFrame* frame = doc_template->documents().front()->frame();
  if (frame == nullptr) return;
  frame->BringToFront();
  // The window shows the archive from now on; the current log's flag and
  // recordset go as they would with its window.
  if (!view->archive_mode()) OnCurrentLogClosed();
  view->SetArchiveMode(1);
  view->SetArchiveFile(path.toStdString());
  // A fill of 0 rows is taken to mean the file is not an event log. The frame is closed from the
  // event loop after this method has returned.
  if (view->FillList() == 0) {
    prompter().Show(kCaption, kzv::FormatStringId(kzv::text_id::kNotAnEventLogFile, {path.toStdString()}),
                    kzv::PromptIcon::kExclamation);
    QMetaObject::invokeMethod(
        frame, [frame] { frame->CloseFrame(false); }, Qt::QueuedConnection);
    return;
  }
  view->SetDocTitle(path);
}

// A failure to close the recordset is only logged, so the window still closes.
void CKZVFrameApp::OnCurrentLogClosed() {
  log_window_open_ = false;
  if (database_ && database_->protokoll && database_->protokoll->IsOpen()) {
    try {
      database_->protokoll->Close();
    } catch (const std::exception& e) {
      WriteLogLine(std::string("Protokoll: ") + e.what());
    }
  }
}

std::string CKZVFrameApp::BitmapFolder() const {
  return kzv::ResolvePath(working_dir(), kzv::SlashPath(config().path_bitmap));
}

// The previous bitmap is freed first. A failed read has already reported through the message sink,
// and bitmap_loaded_ stays false. Each successful call opens another bitmap window.
void CKZVFrameApp::ShowBitmap(const std::string& path) {
  view_kind_ = kViewBitmap;
  bitmap_.Free();
  bitmap_.SetMessageSink(
      [this](const std::string& text) { prompter().Show(kCaption, text, kzv::PromptIcon::kExclamation); });
  bitmap_loaded_ = false;
  // A file that is no bitmap has had its message; no empty window follows.
  if (!bitmap_.Read(path, true)) return;
  bitmap_path_ = path;
  bitmap_width_ = bitmap_.GetDimensions().cx;
  bitmap_height_ = bitmap_.GetDimensions().cy;
  bitmap_loaded_ = true;
  if (main_frame_ && templates_[4]) templates_[4]->OpenDocument(*this, main_frame_->mdi_area());
}

void CKZVFrameApp::OnBitmapViewClosed() {
  bitmap_.Free();
  bitmap_loaded_ = false;
}

// When set, the runners replace the dialogs. Both methods return an empty string on cancel or when
// no file was chosen.
QString CKZVFrameApp::ChooseOpenFile(const QString& caption, const QString& folder, const QString& filter,
                                     const QString& default_suffix) {
  if (open_file_runner_) return open_file_runner_(caption, folder, filter, default_suffix);
  QFileDialog dialog(main_frame_.get(), caption, folder, filter);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(default_suffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

QString CKZVFrameApp::ChooseSaveFile(const QString& caption, const QString& folder, const QString& filter,
                                     const QString& default_suffix, const QString& initial_name) {
  if (save_file_runner_) return save_file_runner_(caption, folder, filter, default_suffix, initial_name);
  QFileDialog dialog(main_frame_.get(), caption, folder + QLatin1Char('/') + initial_name, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(default_suffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

// The transfer layout follows the separation mode. The scanner reload is offered only when the
// site has a scanner, and it captures the path as it is now. If OnInitDialog fails, the dialog is
// not shown.
void CKZVFrameApp::OnExportImport(bool export_mode) {
  if (!database_ || !database_->database || !main_frame_) return;
  ExportDialogContext c;
  c.app = this;
  c.database = database_->database.get();
  c.layout = config().separation_by_sensor ? kzv::db::TransferLayout::kSensor : kzv::db::TransferLayout::kScale;
  c.finger_data_path = finger_data_path_;
  c.choose_open = [this](const QString& caption, const QString& folder, const QString& filter, const QString& suffix) {
    return ChooseOpenFile(caption, folder, filter, suffix);
  };
  c.choose_save = [this](const QString& caption, const QString& folder, const QString& filter, const QString& suffix,
                         const QString& name) { return ChooseSaveFile(caption, folder, filter, suffix, name); };
  auto* site = dynamic_cast<kzv::SiteDevices*>(devices_.get());
  if (config().UsesScanner() && site != nullptr && site->scanner() != nullptr) {
    CScanner* scanner = site->scanner();
    c.reload_scanner = [scanner, path = finger_data_path_] { scanner->Load(QString::fromStdString(path)); };
  }
  c.scanner_port_text = config().scanner_port_text;
  c.cashiers_changed = [this] { RefreshCashierLists(); };
  CExportDlg dlg(c, export_mode, main_frame_.get());
  if (!dlg.OnInitDialog()) return;
  dlg.exec();
}

CSensorTestDlg* CKZVFrameApp::sensor_test_dialog() const { return sensor_test_.data(); }

// Each cashier view is told of the stored id. Documents without a frame or with another widget are
// skipped.
void CKZVFrameApp::RefreshCashierViews(int id) {
  if (!templates_[1]) return;
  for (CKZVDoc* doc : templates_[1]->documents()) {
    if (doc->frame() == nullptr) continue;
    if (auto* view = dynamic_cast<CKassiererView*>(doc->frame()->widget())) view->OnCashierStored(id);
  }
}

void CKZVFrameApp::RefreshCashierLists() {
  if (!templates_[1]) return;
  for (CKZVDoc* doc : templates_[1]->documents()) {
    if (doc->frame() == nullptr) continue;
    if (auto* view = dynamic_cast<CKassiererView*>(doc->frame()->widget())) view->OnCashiersChanged();
  }
}

CModuleReader* CKZVFrameApp::module_reader() const {
  auto* site = dynamic_cast<kzv::SiteDevices*>(devices_.get());
  return site != nullptr ? site->module_reader() : nullptr;
}

// The test dialog is made once and shown again on later calls while sensor_test_ still holds it.
// The module reader's bitmap hook shows files resolved against the working folder.
void CKZVFrameApp::OnFingerprintTest() {
  if (!main_frame_) return;
  if (sensor_test_.isNull()) {
    SensorTestContext c;
    c.reader_kind = config().reader_kind;
    c.prompter = &prompter();
    auto* site = dynamic_cast<kzv::SiteDevices*>(devices_.get());
    c.scanner = site != nullptr ? site->scanner() : nullptr;
    c.prompt_callback = &CKZVFrameApp::EnrolPromptCallback;
    c.prompt_argument = this;
    c.play_prompt = [this](int number) { PlayVoicePrompt(number, false, false); };
    c.reset_prompt_counters = [this] { ResetPromptCounters(); };
    c.set_scanner_test = [this](bool on) { test_dialog_open_ = on; };
    c.is_cashier_name = [this](const std::string& name) {
      return database_ && database_->database && kzv::db::IsCashierFingerName(*database_->database, name);
    };
    c.working_dir = working_dir();
    c.language = [this] { return config().language; };
    c.log = [this](const std::string& text) { WriteLogLine(text); };
    if (CModuleReader* reader = module_reader()) {
      c.UseModuleReader(*reader,
                        [this](const std::string& name) { ShowBitmap(kzv::ResolvePath(working_dir(), name)); });
    }
    sensor_test_ = new CSensorTestDlg(c, main_frame_.get());
  }
  sensor_test_->Show();
}

void CKZVFrameApp::RefreshStatusViews() {
  if (!templates_[3]) return;
  for (CKZVDoc* doc : templates_[3]->documents()) {
    if (doc->frame() == nullptr) continue;
    if (auto* view = dynamic_cast<CStatusView*>(doc->frame()->widget())) view->OnUpdate();
  }
}

// Results 0–2 map to success, no match or enrolment failure, and fatal error. Any other result
// gives an empty text. For example, verify with result 1 and value 7 formats kBoardNotMatched with
// "7".
std::string CKZVFrameApp::BoardTestMessage(bool verify, int result, int value) {
  const std::string number = std::to_string(value);
  switch (result) {
    case 0:
      return kzv::FormatStringId(verify ? kzv::text_id::kBoardMatched : kzv::text_id::kBoardEnrolled, {number});
    case 1:
      return kzv::FormatStringId(verify ? kzv::text_id::kBoardNotMatched : kzv::text_id::kBoardEnrolFailed, {number});
    case 2:
      return kzv::LoadStringId(kzv::text_id::kFatalError);
    default:
      return {};
  }
}

void CKZVFrameApp::OnBoardTest(bool verify) {
  int value = 0;
  // No result means there was no board test to run, and nothing is shown.
  const std::optional<int> result = devices_->BoardTest(verify, &value);
  if (!result) return;
  prompter().Show(kCaption, BoardTestMessage(verify, *result, value), kzv::PromptIcon::kInformation);
}

// A mode without a bus does nothing. The monitor factory is set again before each display.
void CKZVFrameApp::OnBusMonitor(int mode) {
  CBusInterface* bus = devices_->DeviceBus(mode);
  if (bus == nullptr) return;
  bus->SetMonitorFactory(MakeProtokollMonitorFactory(prompter()));
  bus->ShowMonitor(mode, main_frame());
}

// --- settings ---------------------------------------------------------------

bool CKZVFrameApp::RunSettingsDialog(kzv::SettingsValues& values) {
  // values changes only when the dialog is accepted.
  CSettingsDlg::Setup setup;
  setup.reader_kind = config().reader_kind;
  setup.sensor_enable_bit = config().io_bits.sensor_aktivieren;
  setup.ini_path = config().ini_path;
  setup.more_board_settings = [this](QWidget* parent) { RunBoardSettings(parent); };
  CSettingsDlg dlg(prompter(), setup, main_frame_.get());
  dlg.SetValues(values);
  if (dlg.exec() != QDialog::Accepted) return false;
  values = dlg.Values();
  return true;
}

// The language copy is refreshed under its lock before the devices take the running settings from
// config(). The values argument itself is not used.
void CKZVFrameApp::OnSettingsApplied(const kzv::SettingsValues& values) {
  (void)values;
  {
    std::lock_guard<std::mutex> lock(language_mu_);
    language_ = config().language;
  }
  devices_->ApplyRunningSettings(config());
}

void CKZVFrameApp::RunBoardSettings(QWidget* parent) {
  COptBoardSettingsDlg dlg(prompter(), parent);
  dlg.SetParams(config().orvantik);
  if (dlg.exec() != QDialog::Accepted) return;
  ApplyOrvantikParams(dlg.Params());
  // No answer means the devices had no board to set. Only an explicit refusal shows a message.
  if (const std::optional<bool> applied = devices_->ApplyBoardSettings(config().orvantik); applied && !*applied) {
    prompter().Show(kCaption, kzv::LoadStringId(kzv::text_id::kBoardSettingsRefused), kzv::PromptIcon::kExclamation);
  }
}

std::string CKZVFrameApp::Language() const {
  std::lock_guard<std::mutex> lock(language_mu_);
  return language_;
}

// --- voice prompts ----------------------------------------------------------

bool CKZVFrameApp::PlayVoicePrompt(int number, bool wait, bool allow_default) {
  return voice_.Play(Language(), number, wait, allow_default);
}

// Returns 1 to let the reader retry and 0 to give up. Mode 1 is enrolment, mode 2 is
// identification, and the second argument is ignored.
int CKZVFrameApp::EnrolPromptCallback(void* app, int) {
  return static_cast<CKZVFrameApp*>(app)->PromptRetry(1) ? 1 : 0;
}

int CKZVFrameApp::IdentifyPromptCallback(void* app, int) {
  return static_cast<CKZVFrameApp*>(app)->PromptRetry(2) ? 1 : 0;
}

// An empty text means no missing-capture message. The "nobody on the scale" text comes only on a
// scale site, with no test dialog open, on a normal station and with the mantrap empty.
std::string CKZVFrameApp::EnrolCaptureMissing() {
  // The cases in which the prompt retry gives up before any reminder.
  if (test_dialog_open_ || config().enrollment_station || config().separation_by_sensor) return {};
  if (devices_->IsMantrapOccupied()) return {};
  return kzv::LoadStringId(kzv::text_id::kNobodyOnScale);
}

bool CKZVFrameApp::PromptRetry(int mode) {
  kzv::VoicePrompts::RetryConditions c;
  c.test_dialog_open = test_dialog_open_;
  c.enrollment_station = config().enrollment_station;
  c.scale_used = !config().separation_by_sensor;
  c.mantrap_occupied = devices_->IsMantrapOccupied();
  c.occupancy_alarm = IsOccupancyAlarm();
  return voice_.Retry(mode, c, Language());
}

// --- supervision ------------------------------------------------------------

void CKZVFrameApp::Supervise() {
  // Before start-up completes, neither the idle logout nor the device supervision runs.
  if (!startup_complete_) return;
  // The mantrap's supervision step, where the site has one, does it all.
  if (devices_->RunsSupervision()) {
    devices_->Supervise();
    return;
  }
  // A negative timeout is clamped to 0, so any idle time logs out. For example, 300 s gives 300000
  // ms. Logout itself does nothing when no one is logged in.
  const uint64_t limit_ms = static_cast<uint64_t>(std::max(0, config().logout_timeout_s)) * 1000;
  const uint32_t idle = kzv::TicksBetween(last_input_tick_, clock().Now());
  if (idle > limit_ms) Logout();
  // An enrollment station skips device supervision and the status refresh.
  if (config().enrollment_station) return;
  devices_->Supervise();
  RefreshStatusViews();
}
