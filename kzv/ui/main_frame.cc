#include "kzv/ui/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPageSetupDialog>
#include <QPointer>
#include <QPrinter>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "kzv/base/command_ids.h"
#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/ui/child_frame.h"
#include "kzv/ui/form_view.h"
#include "kzv/ui/frame_host.h"
#include "kzv/ui/kzv_doc.h"
#include "kzv/ui/qt_ui_thread_host.h"

namespace cmd = kzv::cmd;

namespace {

// What a command does, in the status bar while the pointer is on its menu
// item or toolbar button: the status line of its text in the string table
// (a tool tip of its own follows a line break); empty for the commands
// neither shows.
QString CommandHelp(int command) {
  const std::string& text = kzv::LoadStringId(static_cast<unsigned>(command));
  return QString::fromStdString(text.substr(0, text.find('\n')));
}

}  // namespace

CMainFrame::CMainFrame(CFrameHost& app) : app_(app) {
  setObjectName(QStringLiteral("KZVClass"));
  setWindowTitle(QStringLiteral("Valdoria"));
  mdi_ = new QMdiArea(this);
  mdi_->setObjectName(QStringLiteral("MDIClient"));
  // A window larger than the area (a small screen) stays reachable.
  mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setCentralWidget(mdi_);
  BuildMenus();
  BuildToolBar();
  BuildStatusBar();
  connect(mdi_, &QMdiArea::subWindowActivated, this, [this] {
    UpdateTitle();
    UpdateCommandUi();
  });

  // Ctrl+Alt+X and Alt+F4 are taken in the event filter below, so that they
  // work the same while a dialog or message box is open.
  ui_host_ = std::make_unique<kzv::db::QtUiThreadHost>(this);

  supervision_timer_.setInterval(kSupervisionMs);
  connect(&supervision_timer_, &QTimer::timeout, this, [this] {
    app_.Supervise();
    UpdateCommandUi();
  });
  five_minute_timer_.setInterval(kFiveMinutesMs);
  connect(&five_minute_timer_, &QTimer::timeout, this, [this] { app_.OnFiveMinuteTimer(); });
  supervision_timer_.start();
  five_minute_timer_.start();

  // Every key, mouse button and scroll of the program restarts the
  // supervisor's idle time.
  qApp->installEventFilter(this);
  UpdateCommandUi();
}

CMainFrame::~CMainFrame() {
  qApp->removeEventFilter(this);
  supervision_timer_.stop();
  five_minute_timer_.stop();
  // Queued database calls of other threads fail from here on.
  ui_host_.reset();
}

QAction* CMainFrame::action(int command) const {
  auto it = actions_.find(command);
  return it == actions_.end() ? nullptr : it->second;
}

QAction* CMainFrame::AddCommand(QMenu* menu, int command, const QString& text) {
  QAction* act = action(command);
  if (act == nullptr) {
    act = new QAction(text, this);
    act->setObjectName(QStringLiteral("cmd%1").arg(command));
    act->setData(command);
    act->setStatusTip(CommandHelp(command));
    connect(act, &QAction::triggered, this, [this, command] { OnCommand(command); });
    actions_[command] = act;
  }
  if (menu != nullptr) menu->addAction(act);
  return act;
}

void CMainFrame::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&Datei"));
  AddCommand(file, cmd::kLogin, QStringLiteral("&Anmelden..."));
  AddCommand(file, cmd::kLogout, QStringLiteral("A&bmelden"));
  file->addSeparator();
  AddCommand(file, cmd::kCashiers, QStringLiteral("&Kassierer..."));
  AddCommand(file, cmd::kSupervisors, QStringLiteral("S&upervisor..."));
  AddCommand(file, cmd::kLog, QStringLiteral("&Protokoll..."));
  AddCommand(file, cmd::kArchiveLog, QStringLiteral("&Archiv-Protokoll..."));
  file->addSeparator();
  AddCommand(file, cmd::kExport, QStringLiteral("E&xport..."));
  AddCommand(file, cmd::kImport, QStringLiteral("&Import..."));
  file->addSeparator();
  AddCommand(file, cmd::kPrintSetup, QStringLiteral("Drucker&einrichtung..."));
  file->addSeparator();
  AddCommand(file, cmd::kExit, QStringLiteral("&Beenden"));

  // The form windows' own commands.
  record_menu_ = menuBar()->addMenu(QStringLiteral("Dat&ensatz"));
  AddCommand(record_menu_, cmd::kRecordNew, QStringLiteral("&Neu"));
  AddCommand(record_menu_, cmd::kRecordChange, QStringLiteral("Än&dern"));
  AddCommand(record_menu_, cmd::kRecordSave, QStringLiteral("&Speichern"));
  AddCommand(record_menu_, cmd::kRecordDelete, QStringLiteral("&Löschen"));
  record_menu_->menuAction()->setVisible(false);

  // The event-log window's own commands.
  list_menu_ = menuBar()->addMenu(QStringLiteral("&Liste"));
  QAction* refresh = AddCommand(list_menu_, cmd::kRefresh, QStringLiteral("&Aktualisieren"));
  refresh->setShortcut(QKeySequence(Qt::Key_F5));
  addAction(refresh);  // F5 works while the menu is hidden
  AddCommand(list_menu_, cmd::kReportBitmap, QStringLiteral("&Report Bild..."));
  list_menu_->addSeparator();
  AddCommand(list_menu_, cmd::kFilePrint, QStringLiteral("&Drucken..."));
  list_menu_->menuAction()->setVisible(false);

  QMenu* view = menuBar()->addMenu(QStringLiteral("&Ansicht"));
  QAction* toolbar = AddCommand(view, cmd::kViewToolbar, QStringLiteral("&Symbolleiste"));
  toolbar->setCheckable(true);
  toolbar->setChecked(true);
  QAction* status = AddCommand(view, cmd::kViewStatusBar, QStringLiteral("S&tatusleiste"));
  status->setCheckable(true);
  status->setChecked(true);
  AddCommand(view, cmd::kDeviceStatus, QStringLiteral("&Geräte-Status"))->setCheckable(true);

  QMenu* service = menuBar()->addMenu(QStringLiteral("&Service"));
  AddCommand(service, cmd::kBoardEnrollTest, QStringLiteral("&Finger erfassen"));
  AddCommand(service, cmd::kBoardVerifyTest, QStringLiteral("Finger &verifizieren"));
  AddCommand(service, cmd::kFingerprintTest, QStringLiteral("Ravelok testen..."));
  AddCommand(service, cmd::kDeviceBusMonitor, QStringLiteral("Protokoll-&Monitor Standard-Protokoll..."));
  AddCommand(service, cmd::kUniIOMonitor, QStringLiteral("Protokoll-Monitor &UniIO-Protokoll..."));
  service->addSeparator();
  AddCommand(service, cmd::kConfiguration, QStringLiteral("&Konfiguration..."));

  QMenu* help = menuBar()->addMenu(QStringLiteral("&?"));
  AddCommand(help, cmd::kAbout, QStringLiteral("Inf&o über KZV..."));

  for (QMenu* menu : {file, record_menu_, list_menu_, view, service, help}) {
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUi);
  }
  // Not in any menu, but the toolbar and the keyboard reach them.
  AddCommand(nullptr, cmd::kCloseProgram, QStringLiteral("Programm beenden"));
  AddCommand(nullptr, cmd::kAltF4, QString());
  AddCommand(nullptr, cmd::kEditCopy, QStringLiteral("Kopieren"));
  AddCommand(nullptr, cmd::kEditCut, QStringLiteral("Ausschneiden"));
  AddCommand(nullptr, cmd::kEditPaste, QStringLiteral("Einfügen"));
}

void CMainFrame::BuildToolBar() {
  toolbar_ = addToolBar(QStringLiteral("Symbolleiste"));
  toolbar_->setObjectName(QStringLiteral("59392"));
  toolbar_->setAllowedAreas(Qt::AllToolBarAreas);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  auto add = [this](int command, const QString& text) {
    QAction* act = AddCommand(nullptr, command, QString());
    auto* button_action = new QAction(text, toolbar_);
    button_action->setObjectName(QStringLiteral("tb%1").arg(command));
    button_action->setToolTip(act->statusTip());
    button_action->setStatusTip(act->statusTip());
    // The pointer is on the button and its tip in the status bar; a
    // dialog the command opens takes the pointer's leave.
    connect(button_action, &QAction::triggered, this,
            [this] { statusBar()->showMessage(QString::fromStdString(kzv::LoadStringId(kzv::text_id::kReady))); });
    connect(button_action, &QAction::triggered, act, &QAction::trigger);
    connect(act, &QAction::changed, button_action,
            [act, button_action] { button_action->setEnabled(act->isEnabled()); });
    toolbar_->addAction(button_action);
  };
  add(cmd::kLogin, QStringLiteral("Anmelden"));
  add(cmd::kLogout, QStringLiteral("Abmelden"));
  toolbar_->addSeparator();
  add(cmd::kRecordNew, QStringLiteral("Neu"));
  add(cmd::kRecordChange, QStringLiteral("Ändern"));
  add(cmd::kRecordSave, QStringLiteral("Speichern"));
  add(cmd::kRecordDelete, QStringLiteral("Löschen"));
  toolbar_->addSeparator();
  add(cmd::kCashiers, QStringLiteral("Kassierer"));
  add(cmd::kSupervisors, QStringLiteral("Supervisor"));
  add(cmd::kLog, QStringLiteral("Protokoll"));
  toolbar_->addSeparator();
  add(cmd::kFilePrint, QStringLiteral("Drucken"));
  add(cmd::kAbout, QStringLiteral("Info"));
}

void CMainFrame::BuildStatusBar() {
  QStatusBar* status = statusBar();
  status->setObjectName(QStringLiteral("59393"));
  // Caps, num and scroll lock, greyed as the indicator panes show an
  // unknown or released key.
  for (const char* text : {"UF", "NUM", "RF"}) {
    auto* pane = new QLabel(QString::fromLatin1(text), status);
    pane->setObjectName(QStringLiteral("pane_%1").arg(QString::fromLatin1(text)));
    pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pane->setEnabled(false);
    status->addPermanentWidget(pane);
  }
  const QString ready = QString::fromStdString(kzv::LoadStringId(kzv::text_id::kReady));
  status->showMessage(ready);
  // A tip that goes (a menu closing, the pointer leaving a button) leaves
  // the bar empty; it says "Bereit" instead.
  connect(status, &QStatusBar::messageChanged, this, [status, ready](const QString& text) {
    if (text.isEmpty()) status->showMessage(ready);
  });
}

void CMainFrame::UpdateTitle() {
  QMdiSubWindow* active = mdi_->activeSubWindow();
  if (active != nullptr && !active->windowTitle().isEmpty()) {
    setWindowTitle(QStringLiteral("Valdoria - ") + active->windowTitle());
  } else {
    setWindowTitle(QStringLiteral("Valdoria"));
  }
}

void CMainFrame::UpdateCommandUi() {
  const kzv::CommandContext context = app_.CommandContext();
  CFormCommands* form = nullptr;
  if (QMdiSubWindow* active = mdi_->activeSubWindow()) form = dynamic_cast<CFormCommands*>(active->widget());
  for (auto& [command, act] : actions_) {
    if (command == cmd::kViewToolbar || command == cmd::kViewStatusBar) continue;
    const kzv::CommandState state = kzv::QueryCommand(command, context);
    if (state.known) {
      act->setEnabled(state.enabled);
      if (act->isCheckable()) act->setChecked(state.checked);
    } else {
      act->setEnabled(form != nullptr && form->IsRecordCommandEnabled(command));
    }
  }
  record_menu_->menuAction()->setVisible(form != nullptr && form->HasRecordCommands());
  list_menu_->menuAction()->setVisible(form != nullptr && !form->HasRecordCommands());
  UpdateTitle();
}

void CMainFrame::OnCommand(int command) {
  QAction* act = action(command);
  UpdateCommandUi();
  if (act != nullptr && !act->isEnabled()) return;
  if (!RunAppCommand(command)) RunFrameCommand(command, act);
  UpdateCommandUi();
}

// The commands the application object carries out; false for the others.
bool CMainFrame::RunAppCommand(int command) {
  switch (command) {
    case cmd::kLogin:
      app_.Login();
      return true;
    case cmd::kLogout:
      app_.Logout();
      return true;
    case cmd::kSupervisors:
      app_.OnSupervisors();
      return true;
    case cmd::kCashiers:
      app_.OnCashiers();
      return true;
    case cmd::kDeviceStatus:
      app_.OnDeviceStatus();
      return true;
    case cmd::kLog:
      app_.OnLog();
      return true;
    case cmd::kArchiveLog:
      app_.OnArchiveLog();
      return true;
    case cmd::kConfiguration:
      app_.WriteConfig();
      return true;
    case cmd::kBoardEnrollTest:
    case cmd::kBoardVerifyTest:
      app_.OnBoardTest(command == cmd::kBoardVerifyTest);
      return true;
    case cmd::kFingerprintTest:
      app_.OnFingerprintTest();
      return true;
    case cmd::kExport:
    case cmd::kImport:
      app_.OnExportImport(command == cmd::kExport);
      return true;
    case cmd::kDeviceBusMonitor:
    case cmd::kUniIOMonitor:
      app_.OnBusMonitor(command == cmd::kUniIOMonitor ? 2 : 1);
      return true;
    default:
      return false;
  }
}

// The frame's own commands and the active form's record commands.
void CMainFrame::RunFrameCommand(int command, QAction* act) {
  switch (command) {
    case cmd::kAbout:
      OnAbout();
      break;
    case cmd::kPrintSetup:
      OnPrintSetup();
      break;
    case cmd::kCloseProgram:
      CloseProgram();
      break;
    case cmd::kExit:
      close();
      break;
    case cmd::kViewToolbar:
      toolbar_->setVisible(!toolbar_->isVisible());
      act->setChecked(toolbar_->isVisible());
      break;
    case cmd::kViewStatusBar:
      statusBar()->setVisible(!statusBar()->isVisible());
      act->setChecked(statusBar()->isVisible());
      break;
    case cmd::kRecordNew:
    case cmd::kRecordChange:
    case cmd::kRecordSave:
    case cmd::kRecordDelete:
    case cmd::kRefresh:
    case cmd::kReportBitmap:
    case cmd::kFilePrint:
      if (QMdiSubWindow* active = mdi_->activeSubWindow()) {
        if (auto* form = dynamic_cast<CFormCommands*>(active->widget())) form->OnRecordCommand(command);
      }
      break;
    case cmd::kAltF4:
    case cmd::kEditCopy:
    default:
      // Alt+F4 and copy do nothing on purpose.
      break;
  }
}

void CMainFrame::CloseProgram() {
  if (asking_forms_) {
    // The window's close is asking a form (and so is closing already):
    // the question ends now, and with it the program, unasked.
    end_unasked_ = true;
    EndDialogs();
    return;
  }
  allow_close_ = true;
  close();
  allow_close_ = false;
}

bool CMainFrame::AskFormsBeforeClosing() {
  // The topmost first; each comes to the front so that the supervisor sees
  // which record the question is about.
  QList<QPointer<CChildFrame>> unsaved;
  const QList<QMdiSubWindow*> stacked = mdi_->subWindowList(QMdiArea::StackingOrder);
  for (auto it = stacked.rbegin(); it != stacked.rend(); ++it) {
    auto* frame = qobject_cast<CChildFrame*>(*it);
    auto* form = frame != nullptr ? dynamic_cast<CFormCommands*>(frame->widget()) : nullptr;
    if (form != nullptr && form->HasUnsavedChanges()) unsaved.append(frame);
  }
  asking_forms_ = true;
  bool agreed = true;
  for (const QPointer<CChildFrame>& frame : unsaved) {
    if (end_unasked_) break;
    if (frame.isNull()) continue;
    frame->BringToFront();
    // The form's own close question: Cancel, or a save it refuses, keeps
    // the form and the program.
    if (!frame->CloseFrame(true)) {
      agreed = false;
      break;
    }
  }
  asking_forms_ = false;
  const bool end = end_unasked_;
  end_unasked_ = false;
  return agreed || end;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // The window manager's close is greyed while nobody is logged in; the
  // program's own close always works.
  if (!allow_close_ && !system_close_enabled_) {
    event->ignore();
    return;
  }
  // Closed from its window or its menu, the program asks every form with
  // unsaved changes first; the end by Ctrl+Alt+X or a signal asks nobody.
  if (!allow_close_ && !AskFormsBeforeClosing()) {
    event->ignore();
    return;
  }
  for (QMdiSubWindow* sub : mdi_->subWindowList()) {
    if (auto* frame = qobject_cast<CChildFrame*>(sub)) {
      frame->CloseFrame(false);
    } else {
      sub->close();
    }
  }
  supervision_timer_.stop();
  five_minute_timer_.stop();
  closed_ = true;
  event->accept();
  EndDialogs();
  QCoreApplication::quit();
}

void CMainFrame::EndDialogs() {
  ending_ = true;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QDialog*>(w); dialog != nullptr && dialog->isVisible()) dialog->reject();
  }
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  // A document window shown or closed in any way (its title bar, its
  // system menu, the program): the check marks follow at once.
  if ((event->type() == QEvent::Hide || event->type() == QEvent::Show) && qobject_cast<CChildFrame*>(watched)) {
    QTimer::singleShot(0, this, &CMainFrame::UpdateCommandUi);
  }
  // Nobody would answer it: the program is ending. Its own loop ends it.
  if (ending_ && event->type() == QEvent::Show) {
    if (auto* dialog = qobject_cast<QDialog*>(watched)) {
      QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
    }
  }
  if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    if (key->key() == Qt::Key_X && mods == (Qt::ControlModifier | Qt::AltModifier)) {
      app_.NoteInput();
      // Whatever is open, the program ends; open dialogs leave their loops.
      OnCommand(cmd::kCloseProgram);
      return true;
    }
    if (key->key() == Qt::Key_F4 && mods == Qt::AltModifier) {
      app_.NoteInput();
      OnCommand(cmd::kAltF4);
      return true;
    }
  }
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::Wheel:
      app_.NoteInput();
      break;
    case QEvent::MouseButtonPress: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton) app_.NoteInput();
      break;
    }
    default:
      break;
  }
  return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::OnAbout() {
  QDialog about(this);
  about.setObjectName(QStringLiteral("100"));
  about.setWindowTitle(QStringLiteral("Info über KZV"));
  auto* layout = new QVBoxLayout(&about);
  auto* text = new QLabel(QStringLiteral("KZV Kassenzutrittsverwaltung\nValdoria\n\n"
                                         "Marwold GmbH & Co"),
                          &about);
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &about);
  connect(buttons, &QDialogButtonBox::accepted, &about, &QDialog::accept);
  layout->addWidget(buttons);
  about.exec();
}

void CMainFrame::OnPrintSetup() {
  QPrinter printer(QPrinter::HighResolution);
  printer_setup_.ApplyTo(printer);
  QPageSetupDialog dialog(&printer, this);
  dialog.setWindowTitle(QStringLiteral("Druckereinrichtung"));
  if (dialog.exec() == QDialog::Accepted) printer_setup_.TakeFrom(printer);
}
