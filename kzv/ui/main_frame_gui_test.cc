// The main window: closing rules, command enabling, child-frame sizes, the
// status-bar progress bar and a screenshot for review.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QEventLoop>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <vector>

#include "kzv/testsupport/db_fixture.h"
#include "kzv/testsupport/frame_fixture.h"
#include "kzv/testsupport/widget_fit.h"
#include "kzv/ui/bediener_view.h"
#include "kzv/ui/child_frame.h"
#include "kzv/ui/finger_enrol_view.h"
#include "kzv/ui/program_icon.h"
#include "kzv/ui/progress_bar.h"
#include "kzv/ui/qt_translations.h"

namespace kzv::frame_testing {
namespace {

// A click on the close button in the window's title bar.
void ClickTitleBarClose(QMdiSubWindow* sub) {
  QStyleOptionTitleBar opt;
  opt.initFrom(sub);
  opt.subControls = QStyle::SC_All;
  opt.titleBarFlags = sub->windowFlags();
  opt.rect = QRect(0, 0, sub->width(), sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &opt, sub));
  const QPoint button =
      sub->style()->subControlRect(QStyle::CC_TitleBar, &opt, QStyle::SC_TitleBarCloseButton, sub).center();
  // The frame takes the button under the mouse from its last move, which the
  // window system drops when the pointer already stands there.
  QMouseEvent move(QEvent::MouseMove, button, sub->mapToGlobal(button), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(sub, &move);
  QTest::mouseClick(sub, Qt::LeftButton, Qt::NoModifier, button);
}

class MainFrameTest : public ::testing::Test {
 protected:
  void Start(const std::string& system = "VESK") {
    site_.WriteIni(EnrollmentIni(system));
    site_.WriteOv3com(2);
    site_.CreateDatabase();
    site_.AddSupervisor("Chef", "Geheim1", true);
    site_.AddSupervisor("Anna", "anna-pw", false);
    site_.AddSupervisor("Bert", "bert", false);
    h_ = std::make_unique<Harness>(site_);
    ASSERT_TRUE(h_->app->InitInstance());
    ASSERT_TRUE(CloseStartupStatusWindow(*h_->app));
    frame_ = h_->app->main_frame();
  }
  ~MainFrameTest() override {
    if (h_ && h_->app->main_frame() != nullptr) h_->app->main_frame()->CloseProgram();
    h_.reset();
  }
  bool Enabled(int command) {
    frame_->UpdateCommandUi();
    return frame_->action(command)->isEnabled();
  }

  Site site_;
  std::unique_ptr<Harness> h_;
  CMainFrame* frame_ = nullptr;
};

TEST_F(MainFrameTest, WindowCloseIsRefusedWhileLoggedOutAndAltF4NeverCloses) {
  Start();
  EXPECT_EQ(frame_->windowTitle(), "Valdoria");
  EXPECT_FALSE(frame_->close());
  EXPECT_TRUE(frame_->isVisible());
  ASSERT_TRUE(h_->LoginAs("Anna", "anna-pw"));
  Activate(frame_);
  QTest::keyClick(frame_, Qt::Key_F4, Qt::AltModifier);
  EXPECT_FALSE(frame_->closed());
  EXPECT_TRUE(Enabled(cmd::kExit));
  frame_->OnCommand(cmd::kExit);
  EXPECT_TRUE(frame_->closed());
}

// Ending, the program waits for no answer: an open message box ends, and
// so does one that opens afterwards.
TEST_F(MainFrameTest, EndingEndsOpenMessageBoxesAndThoseThatOpenLater) {
  Start();
  bool left_open = false;
  for (const bool open_before : {true, false}) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("KZV"), QStringLiteral("Frage"), QMessageBox::Ok, frame_);
    if (open_before) {
      WhenReady([&box] { return box.isVisible(); }, [this] { frame_->EndDialogs(); });
    }
    // Only so that a box left open fails the test instead of hanging it.
    QTimer::singleShot(20000, &box, [&] {
      left_open = true;
      box.accept();
    });
    box.exec();
    EXPECT_FALSE(left_open) << (open_before ? "the open box" : "the box opened later");
    EXPECT_FALSE(box.isVisible());
  }
}

TEST_F(MainFrameTest, CommandsFollowLoginServiceRightsAndTheWindowsBuilt) {
  Start();
  EXPECT_TRUE(Enabled(cmd::kLogin));
  EXPECT_FALSE(Enabled(cmd::kLogout));
  EXPECT_FALSE(Enabled(cmd::kSupervisors));
  EXPECT_FALSE(Enabled(cmd::kExit));
  EXPECT_TRUE(Enabled(cmd::kCloseProgram));
  EXPECT_FALSE(Enabled(cmd::kLog));
  EXPECT_TRUE(Enabled(cmd::kDeviceStatus));
  // Disabled commands do nothing, whoever triggers them.
  frame_->OnCommand(cmd::kSupervisors);
  EXPECT_TRUE(frame_->mdi_area()->subWindowList().isEmpty());

  ASSERT_TRUE(h_->LoginAs("Anna", "anna-pw"));
  EXPECT_FALSE(Enabled(cmd::kLogin));
  EXPECT_TRUE(Enabled(cmd::kLogout));
  EXPECT_TRUE(Enabled(cmd::kSupervisors));
  EXPECT_FALSE(Enabled(cmd::kConfiguration));
  EXPECT_FALSE(Enabled(cmd::kFingerprintTest));
  EXPECT_TRUE(Enabled(cmd::kCashiers));
  EXPECT_TRUE(Enabled(cmd::kLog));
  EXPECT_TRUE(Enabled(cmd::kArchiveLog));
  // Export and import need no service rights; copy is never offered.
  EXPECT_TRUE(Enabled(cmd::kExport));
  EXPECT_TRUE(Enabled(cmd::kImport));
  EXPECT_FALSE(Enabled(cmd::kEditCopy));
  // The form's own commands follow its mode.
  frame_->OnCommand(cmd::kSupervisors);
  EXPECT_TRUE(Enabled(cmd::kRecordNew));
  EXPECT_FALSE(Enabled(cmd::kRecordSave));
  frame_->OnCommand(cmd::kRecordNew);
  EXPECT_FALSE(Enabled(cmd::kRecordNew));
  EXPECT_TRUE(Enabled(cmd::kRecordSave));
}

// The cashier command opens the one cashier window; the document's menu
// and toolbar follow the form's mode; logging out closes it and lets the
// access cycle take people in again.
TEST_F(MainFrameTest, CashierWindowFromTheMenuWithRecordCommandsPerMode) {
  Start();
  ASSERT_TRUE(h_->LoginAs("Anna", "anna-pw"));
  ASSERT_TRUE(Enabled(cmd::kCashiers));
  frame_->action(cmd::kCashiers)->trigger();
  ASSERT_EQ(frame_->mdi_area()->subWindowList().size(), 1);
  QMdiSubWindow* sub = frame_->mdi_area()->subWindowList().front();
  auto* view = qobject_cast<CFingerEnrolView*>(sub->widget());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(sub->windowTitle(), "Kassierer");
  // At least the size of its kind, wider when the font needs it.
  EXPECT_EQ(sub->size(), QSize(710, 455).expandedTo(sub->sizeHint()));
  EXPECT_TRUE(h_->app->cashier_editing());
  EXPECT_TRUE(h_->app->cashier_window_open());

  // New, change, delete and save: menu actions, then toolbar buttons.
  auto commands = [this] {
    std::string out;
    for (int c : {cmd::kRecordNew, cmd::kRecordChange, cmd::kRecordDelete, cmd::kRecordSave}) {
      out += frame_->action(c)->isEnabled() ? "1" : "0";
    }
    out += "/";
    for (int c : {cmd::kRecordNew, cmd::kRecordChange, cmd::kRecordDelete, cmd::kRecordSave}) {
      out += frame_->findChild<QAction*>(QStringLiteral("tb%1").arg(c))->isEnabled() ? "1" : "0";
    }
    return out;
  };
  EXPECT_EQ(commands(), "1000/1000");  // empty table: only a new cashier
  // The form's own button switches the frame's commands, no menu opened.
  view->findChild<QPushButton*>(QStringLiteral("c1109"))->click();
  EXPECT_EQ(view->mode(), CKassiererView::kNewRecord);
  EXPECT_EQ(commands(), "0001/0001");
  const std::pair<const char*, const char*> fields[] = {{"c1104", "12"}, {"c1111", "Meier"}, {"c1113", "01.01.2024"}};
  for (auto [name, text] : fields) {
    auto* edit = view->findChild<QLineEdit*>(QString::fromLatin1(name));
    edit->setText(QString::fromLatin1(text));
    edit->setModified(true);
  }
  frame_->OnCommand(cmd::kRecordSave);
  EXPECT_EQ(view->mode(), CKassiererView::kBrowse);
  EXPECT_EQ(commands(), "1110/1110");
  frame_->OnCommand(cmd::kRecordChange);
  EXPECT_EQ(view->mode(), CKassiererView::kChangeRecord);
  EXPECT_EQ(commands(), "0001/0001");
  auto* valid_to = view->findChild<QLineEdit*>(QStringLiteral("c1114"));
  valid_to->setText(QStringLiteral("30.12.2029"));
  valid_to->setModified(true);
  frame_->OnCommand(cmd::kRecordSave);
  EXPECT_EQ(commands(), "1110/1110");

  // A second command brings the same window to the front.
  frame_->OnCommand(cmd::kCashiers);
  EXPECT_EQ(frame_->mdi_area()->subWindowList().size(), 1);

  frame_->OnCommand(cmd::kLogout);
  EXPECT_TRUE(PumpUntil([this] { return frame_->mdi_area()->subWindowList().isEmpty(); }));
  EXPECT_FALSE(h_->app->cashier_editing());
  // The form clears the window flag when it is deleted.
  EXPECT_TRUE(PumpUntil([this] { return !h_->app->cashier_window_open(); }));
  EXPECT_THAT(site_.ProtokollTexts(), ::testing::Contains("Neuer Kassierer angelegt: Meier"));
}

// Closing the cashier window itself clears the flag the access cycle reads.
// Alt+S opens the "Service" menu, with no window open and with the cashier
// form open in browsing (its "Speichern" is disabled then); no other menu
// of the bar claims the letter.
TEST_F(MainFrameTest, AltSOpensTheServiceMenu) {
  Start();
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  auto alt_s_opens_service = [this] {
    Activate(frame_);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : frame_, Qt::Key_S, Qt::AltModifier);
    PumpUntil([] { return QApplication::activePopupWidget() != nullptr; }, std::chrono::seconds(5));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    const bool opened = menu != nullptr && menu->title() == QStringLiteral("&Service");
    if (menu != nullptr) menu->close();
    return opened;
  };
  EXPECT_TRUE(alt_s_opens_service());
  frame_->OnCommand(cmd::kCashiers);
  ASSERT_FALSE(frame_->mdi_area()->subWindowList().isEmpty());
  EXPECT_TRUE(alt_s_opens_service());
  QStringList letters;
  for (QAction* a : frame_->menuBar()->actions()) {
    const QString t = a->text();
    const int at = t.indexOf(QLatin1Char('&'));
    if (at >= 0 && at + 1 < t.size()) letters << t.mid(at + 1, 1).toLower();
  }
  EXPECT_EQ(letters.removeDuplicates(), 0) << letters.join(QLatin1Char(' ')).toStdString();
}

// The main window, its MDI windows and the dialogs show KZV's own icon.
TEST_F(MainFrameTest, WindowsShowTheProgramIcon) {
  Start();
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  const QImage own = kzv::ProgramIcon().pixmap(16, 16).toImage();
  frame_->OnCommand(cmd::kCashiers);
  frame_->OnCommand(cmd::kSupervisors);
  ASSERT_EQ(frame_->mdi_area()->subWindowList().size(), 2);
  EXPECT_EQ(frame_->windowIcon().pixmap(16, 16).toImage(), own);
  for (QMdiSubWindow* sub : frame_->mdi_area()->subWindowList()) {
    EXPECT_EQ(sub->windowIcon().pixmap(16, 16).toImage(), own) << sub->windowTitle().toStdString();
  }
  EXPECT_FALSE(testsupport::SaveScreenshot(frame_, QStringLiteral("main_window_icons")).isEmpty());
}

TEST_F(MainFrameTest, ClosingTheCashierWindowEndsCashierEditing) {
  Start();
  ASSERT_TRUE(h_->LoginAs("Anna", "anna-pw"));
  frame_->OnCommand(cmd::kCashiers);
  ASSERT_EQ(frame_->mdi_area()->subWindowList().size(), 1);
  ASSERT_TRUE(h_->app->cashier_editing());
  frame_->mdi_area()->subWindowList().front()->widget()->findChild<QPushButton*>(QStringLiteral("c1187"))->click();
  EXPECT_TRUE(PumpUntil([this] { return frame_->mdi_area()->subWindowList().isEmpty(); }));
  EXPECT_FALSE(h_->app->cashier_editing());
  // The form clears the window flag when it is deleted.
  EXPECT_TRUE(PumpUntil([this] { return !h_->app->cashier_window_open(); }));
  EXPECT_TRUE(h_->app->IsLoggedIn());
}

TEST_F(MainFrameTest, BoardTestsNeedServiceRightsAndShowTheResult) {
  Start("ORVANTIK");
  EXPECT_FALSE(Enabled(cmd::kBoardEnrollTest));
  ASSERT_TRUE(h_->LoginAs("Anna", "anna-pw"));
  EXPECT_FALSE(Enabled(cmd::kBoardEnrollTest));
  frame_->OnCommand(cmd::kLogout);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  EXPECT_TRUE(Enabled(cmd::kBoardEnrollTest));
  EXPECT_TRUE(Enabled(cmd::kBoardVerifyTest));
  EXPECT_FALSE(Enabled(cmd::kFingerprintTest));
  h_->devices->board_result = 0;
  h_->devices->board_value = 87;
  frame_->OnCommand(cmd::kBoardEnrollTest);
  h_->devices->board_result = 1;
  h_->devices->board_value = 12;
  frame_->OnCommand(cmd::kBoardVerifyTest);
  const auto texts = h_->PromptTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Erfassung erfolgreich (Qualität 87)");
  EXPECT_EQ(texts[1], "Finger nicht erkannt (Match Score 12)");
}

TEST(BoardTestMessage, EveryResult) {
  EXPECT_EQ(CKZVFrameApp::BoardTestMessage(false, 1, 40), "Erfassung fehlgeschlagen (Qualität 40)");
  EXPECT_EQ(CKZVFrameApp::BoardTestMessage(true, 0, 250), "Finger erkannt (Match Score 250)");
  EXPECT_EQ(CKZVFrameApp::BoardTestMessage(true, 2, 0), "Schwerwiegender Fehler");
  EXPECT_EQ(CKZVFrameApp::BoardTestMessage(false, 7, 0), "");
}

TEST_F(MainFrameTest, ChildFramesAreSizedByKind) {
  Start("HALVORN");
  bool at_origin = false;
  const CKZVFrameApp& app = *h_->app;
  EXPECT_EQ(CChildFrame::SizeForKind(app, CKZVFrameApp::kViewSupervisors, &at_origin), QSize(415, 310));
  EXPECT_FALSE(at_origin);
  EXPECT_EQ(CChildFrame::SizeForKind(app, CKZVFrameApp::kViewCashiers, &at_origin), QSize(710, 455));
  EXPECT_EQ(CChildFrame::SizeForKind(app, CKZVFrameApp::kViewLog, &at_origin), QSize(680, 480));
  EXPECT_TRUE(at_origin);
  EXPECT_EQ(CChildFrame::SizeForKind(app, CKZVFrameApp::kViewStatus, &at_origin), QSize(553, 370));
  EXPECT_FALSE(at_origin);
}

// On a 1024 x 768 screen every document window opens in its kind's size
// (more only where its content needs it), inside the window area, and the
// event log at the top left whatever is open already.
TEST_F(MainFrameTest, DocumentWindowsOpenInTheirSizeAndPlaceAt1024x768) {
  Start("HALVORN");
  frame_->resize(1024, 768);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  QMdiArea* area = frame_->mdi_area();
  const struct {
    int command;
    int kind;
  } windows[] = {{cmd::kSupervisors, CKZVFrameApp::kViewSupervisors},
                 {cmd::kCashiers, CKZVFrameApp::kViewCashiers},
                 {cmd::kDeviceStatus, CKZVFrameApp::kViewStatus},
                 {cmd::kLog, CKZVFrameApp::kViewLog}};
  for (const auto& w : windows) {
    SCOPED_TRACE(w.command);
    frame_->OnCommand(w.command);
    QMdiSubWindow* sub = area->activeSubWindow();
    ASSERT_NE(sub, nullptr);
    PumpUntil([] { return false; }, std::chrono::seconds(0));
    bool at_origin = false;
    const QSize part = CChildFrame::SizeForKind(*h_->app, w.kind, &at_origin);
    EXPECT_EQ(sub->size(), part.expandedTo(sub->sizeHint())) << sub->size().width() << "x" << sub->size().height();
    if (at_origin) {
      EXPECT_EQ(sub->pos(), QPoint(0, 0));
    }
    EXPECT_TRUE(area->viewport()->rect().contains(sub->geometry()))
        << sub->x() << "," << sub->y() << " " << sub->width() << "x" << sub->height() << " in "
        << area->viewport()->width() << "x" << area->viewport()->height();
    EXPECT_THAT(testsupport::WidgetsSmallerThanHint(sub), ::testing::IsEmpty());
  }
  testsupport::SaveScreenshot(frame_, QStringLiteral("main_frame_1024x768_windows"));
}

// Whatever is open already, a document window opens whole inside the
// window area of a 1024 x 768 screen: every order of the four windows, each
// checked as it opens (the supervisor window after the status and event-log
// windows reached below the screen, its "Schließen" out of reach).
TEST_F(MainFrameTest, EveryWindowOpensInsideTheAreaWhateverIsOpenAt1024x768) {
  Start("HALVORN");
  frame_->resize(1024, 768);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  QMdiArea* area = frame_->mdi_area();
  std::vector<int> order = {cmd::kDeviceStatus, cmd::kLog, cmd::kSupervisors, cmd::kCashiers};
  std::sort(order.begin(), order.end());
  do {
    for (int command : order) {
      SCOPED_TRACE(::testing::PrintToString(order) + " opening " + std::to_string(command));
      frame_->OnCommand(command);
      QMdiSubWindow* sub = area->activeSubWindow();
      ASSERT_NE(sub, nullptr);
      PumpUntil([] { return false; }, std::chrono::seconds(0));
      EXPECT_TRUE(area->viewport()->rect().contains(sub->geometry()))
          << sub->x() << "," << sub->y() << " " << sub->width() << "x" << sub->height() << " in "
          << area->viewport()->width() << "x" << area->viewport()->height();
      EXPECT_THAT(testsupport::WidgetsSmallerThanHint(sub), ::testing::IsEmpty());
    }
    area->closeAllSubWindows();
    ASSERT_TRUE(PumpUntil([&] { return area->subWindowList().isEmpty() && !h_->app->status_window_open(); }));
  } while (std::next_permutation(order.begin(), order.end()));

  // The status window of the start, the event log, then the supervisors:
  // the order that once left the supervisors' "Schließen" below the area.
  frame_->OnCommand(cmd::kDeviceStatus);
  frame_->OnCommand(cmd::kLog);
  frame_->OnCommand(cmd::kSupervisors);
  QMdiSubWindow* supervisors = area->activeSubWindow();
  ASSERT_NE(supervisors, nullptr);
  PumpUntil([] { return false; }, std::chrono::seconds(0));
  auto* close = supervisors->findChild<QPushButton*>(QStringLiteral("c1187"));
  ASSERT_NE(close, nullptr);
  EXPECT_TRUE(area->viewport()->rect().contains(QRect(close->mapTo(area->viewport(), QPoint(0, 0)), close->size())));
  EXPECT_EQ(area->subWindowList().size(), 3);
  EXPECT_FALSE(
      testsupport::SaveScreenshot(frame_, QStringLiteral("main_frame_1024x768_supervisors_over_status_and_log"))
          .isEmpty());
}

// A window that grows once open stays whole inside the window area of a
// 1024 x 768 screen: the status window of the reader-module site widens for
// the module's description at its first reading, after the area placed it
// by its opening size beside the windows open already. It is closed in each
// way and opened again with one click on its command; then every open
// window is made to reach past the area's edge, and put partly out of sight
// before its command asks for it.
TEST_F(MainFrameTest, WindowsThatGrowOnceOpenStayInsideTheAreaAt1024x768) {
  Start("RAVELOK");
  DeviceStatusReading& reading = h_->devices->status;
  reading.live = true;
  reading.reader_state = "wartend";
  reading.reader_level = "0 0";
  reading.reader_module = "Belko1 1.01 (Version 1.01), Seriennummer 0012345678";
  frame_->resize(1024, 768);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  QMdiArea* area = frame_->mdi_area();
  for (int command : {cmd::kSupervisors, cmd::kCashiers, cmd::kLog}) frame_->OnCommand(command);
  auto status_window = [&]() -> QMdiSubWindow* {
    for (QMdiSubWindow* sub : area->subWindowList()) {
      auto* frame = qobject_cast<CChildFrame*>(sub);
      if (frame != nullptr && frame->kind() == CKZVFrameApp::kViewStatus && !frame->isHidden()) return frame;
    }
    return nullptr;
  };
  auto expect_inside = [&](QMdiSubWindow* sub) {
    EXPECT_TRUE(area->viewport()->rect().contains(sub->geometry()))
        << sub->objectName().toStdString() << " at " << sub->x() << "," << sub->y() << " " << sub->width() << "x"
        << sub->height() << " in " << area->viewport()->width() << "x" << area->viewport()->height();
  };
  // The status window as the program shows it: opened, then read.
  auto open_status = [&] {
    frame_->OnCommand(cmd::kDeviceStatus);
    h_->app->RefreshStatusViews();
    PumpUntil([] { return false; }, std::chrono::seconds(0));
    return status_window();
  };
  struct Way {
    const char* name;
    std::function<void(QMdiSubWindow*)> close;
  };
  const Way ways[] = {
      {"its title bar", [](QMdiSubWindow* sub) { ClickTitleBarClose(sub); }},
      {"the menu", [&](QMdiSubWindow*) { frame_->OnCommand(cmd::kDeviceStatus); }},
      {"its system menu", [](QMdiSubWindow* sub) { sub->close(); }},
  };
  QMdiSubWindow* status = open_status();
  ASSERT_NE(status, nullptr);
  expect_inside(status);
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    area->setActiveSubWindow(status);
    way.close(status);
    ASSERT_TRUE(PumpUntil([&] { return status_window() == nullptr && !h_->app->status_window_open(); }));
    status = open_status();
    ASSERT_NE(status, nullptr);
    EXPECT_GT(status->width(), 553) << "the description widened the window";
    expect_inside(status);
    EXPECT_THAT(testsupport::WidgetsSmallerThanHint(status), ::testing::IsEmpty());
  }
  EXPECT_EQ(area->subWindowList().size(), 4);
  EXPECT_FALSE(testsupport::SaveScreenshot(frame_, QStringLiteral("main_frame_1024x768_status_reopened")).isEmpty());

  // Any window, grown past the area's right and bottom edges where it is.
  const QSize room = area->viewport()->size();
  for (QMdiSubWindow* sub : area->subWindowList()) {
    SCOPED_TRACE(sub->objectName().toStdString());
    sub->resize(std::min(room.width(), room.width() - sub->x() + 40),
                std::min(room.height(), room.height() - sub->y() + 40));
    expect_inside(sub);
  }

  // A window dragged partly out of sight comes back whole when its command
  // asks for it again.
  for (const auto& [command, kind] :
       {std::pair{cmd::kSupervisors, CKZVFrameApp::kViewSupervisors},
        std::pair{cmd::kCashiers, CKZVFrameApp::kViewCashiers}, std::pair{cmd::kLog, CKZVFrameApp::kViewLog}}) {
    SCOPED_TRACE(command);
    QMdiSubWindow* sub = nullptr;
    for (QMdiSubWindow* s : area->subWindowList()) {
      if (auto* f = qobject_cast<CChildFrame*>(s); f != nullptr && f->kind() == kind) sub = s;
    }
    ASSERT_NE(sub, nullptr);
    sub->move(room.width() - 100, room.height() - 60);
    frame_->OnCommand(command);
    EXPECT_EQ(area->activeSubWindow(), sub);
    expect_inside(sub);
  }
}

// A window minimized comes back when its command asks for
// it: as it was before (in its place and size, or maximized), the active
// one, whole inside the area, its form on screen for the record commands
// that now act on it.
TEST_F(MainFrameTest, MinimizedWindowIsRestoredByItsCommandAt1024x768) {
  Start("HALVORN");
  db::testing::AddCashier(*dao::Database::Open(db::DatabasePath(site_.dir())), 12, "Meier");
  frame_->resize(1024, 768);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  QMdiArea* area = frame_->mdi_area();
  for (int command : {cmd::kSupervisors, cmd::kLog, cmd::kCashiers, cmd::kDeviceStatus}) frame_->OnCommand(command);
  auto window_of = [&](int kind) -> QMdiSubWindow* {
    for (QMdiSubWindow* sub : area->subWindowList()) {
      if (auto* f = qobject_cast<CChildFrame*>(sub); f != nullptr && f->kind() == kind) return sub;
    }
    return nullptr;
  };
  struct Case {
    const char* what;
    int command;
    int kind;
    bool maximized;  // before it was minimized
  };
  const Case cases[] = {
      {"cashiers", cmd::kCashiers, CKZVFrameApp::kViewCashiers, false},
      {"cashiers maximized", cmd::kCashiers, CKZVFrameApp::kViewCashiers, true},
      {"supervisors", cmd::kSupervisors, CKZVFrameApp::kViewSupervisors, false},
      {"event log", cmd::kLog, CKZVFrameApp::kViewLog, false},
      {"device status", cmd::kDeviceStatus, CKZVFrameApp::kViewStatus, false},
      {"device status maximized", cmd::kDeviceStatus, CKZVFrameApp::kViewStatus, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QMdiSubWindow* sub = window_of(c.kind);
    ASSERT_NE(sub, nullptr);
    area->setActiveSubWindow(sub);
    if (c.maximized) sub->showMaximized();
    PumpUntil([] { return false; }, std::chrono::seconds(0));
    const QRect before = sub->geometry();
    // What its title bar's minimize button does.
    sub->showMinimized();
    ASSERT_TRUE(PumpUntil([&] { return sub->isMinimized(); }, std::chrono::seconds(10)));
    // Another window is worked in meanwhile.
    area->setActiveSubWindow(
        window_of(c.kind == CKZVFrameApp::kViewLog ? CKZVFrameApp::kViewCashiers : CKZVFrameApp::kViewLog));
    ASSERT_NE(area->activeSubWindow(), sub);

    frame_->OnCommand(c.command);
    PumpUntil([] { return false; }, std::chrono::seconds(0));
    ASSERT_EQ(window_of(c.kind), sub) << "the same window, not closed";
    EXPECT_FALSE(sub->isMinimized());
    EXPECT_EQ(sub->isMaximized(), c.maximized);
    EXPECT_EQ(area->activeSubWindow(), sub);
    EXPECT_TRUE(sub->widget()->isVisible()) << "the form is on screen";
    EXPECT_TRUE(area->viewport()->rect().contains(sub->geometry()))
        << sub->x() << "," << sub->y() << " " << sub->width() << "x" << sub->height();
    EXPECT_EQ(sub->geometry(), before);
    EXPECT_THAT(testsupport::WidgetsSmallerThanHint(sub), ::testing::IsEmpty());
    if (c.kind == CKZVFrameApp::kViewCashiers && !c.maximized) {
      EXPECT_TRUE(frame_->action(cmd::kRecordDelete)->isEnabled()) << "its record commands act on it";
      EXPECT_FALSE(
          testsupport::SaveScreenshot(frame_, QStringLiteral("main_frame_1024x768_cashiers_restored")).isEmpty());
    }
    if (c.kind == CKZVFrameApp::kViewStatus) {
      frame_->UpdateCommandUi();
      EXPECT_TRUE(h_->app->status_window_open());
      EXPECT_TRUE(frame_->action(cmd::kDeviceStatus)->isChecked());
    }
    if (c.maximized) sub->showNormal();
  }
}

// Width and height in points of the first page of a PDF that Qt wrote.
QSizeF PdfPageSize(const std::filesystem::path& pdf) {
  std::ifstream in(pdf, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::smatch box;
  if (!std::regex_search(bytes, box, std::regex(R"(/MediaBox \[0 0 ([0-9.]+) ([0-9.]+)\])"))) return {};
  return {std::stod(box[1].str()), std::stod(box[2].str())};
}

// "Druckereinrichtung" is kept for the program's run: landscape chosen there
// is what the next print dialog starts from and what the PDF gets, and the
// page setup opens on it again.
TEST_F(MainFrameTest, PageSetupIsKeptForTheNextPrintAndTheNextPageSetup) {
  Start();
  // Qt's dialogs speak German as in the program.
  ASSERT_TRUE(InstallQtTranslations(*qApp));
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  frame_->OnCommand(cmd::kLog);
  ASSERT_NE(frame_->mdi_area()->activeSubWindow(), nullptr);
  const std::filesystem::path pdf = site_.dir() / "liste.pdf";
  std::vector<QPageLayout::Orientation> offered;
  h_->app->SetPrintDialogRunner([&](QPrinter& printer, CPrintInfo&, QWidget*) {
    offered.push_back(printer.pageLayout().orientation());
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    return true;
  });
  frame_->OnCommand(cmd::kFilePrint);
  const QSizeF before = PdfPageSize(pdf);
  EXPECT_LT(before.width(), before.height()) << before.width() << " x " << before.height();

  // The page setup as the operator uses it: "Querformat", OK.
  bool set = false;
  OnNextModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QPageSetupDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << modal->metaObject()->className();
    EXPECT_EQ(dialog->windowTitle(), "Druckereinrichtung");
    auto* landscape = dialog->findChild<QRadioButton*>(QStringLiteral("landscape"));
    ASSERT_NE(landscape, nullptr);
    EXPECT_EQ(landscape->text(), "Querformat");
    EXPECT_FALSE(landscape->isChecked());
    landscape->click();
    testsupport::SaveScreenshot(dialog, QStringLiteral("page_setup_landscape"));
    dialog->accept();
    set = true;
  });
  frame_->OnCommand(cmd::kPrintSetup);
  ASSERT_TRUE(set);

  std::filesystem::remove(pdf);
  frame_->OnCommand(cmd::kFilePrint);
  const QSizeF after = PdfPageSize(pdf);
  EXPECT_EQ(after, before.transposed());
  EXPECT_THAT(offered, ::testing::ElementsAre(QPageLayout::Portrait, QPageLayout::Landscape));

  // Qt's own print dialog starts from it too (and its Cancel keeps it).
  h_->app->SetPrintDialogRunner({});
  QPageLayout::Orientation in_dialog = QPageLayout::Portrait;
  OnNextModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QPrintDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << modal->metaObject()->className();
    in_dialog = dialog->printer()->pageLayout().orientation();
    dialog->reject();
  });
  frame_->OnCommand(cmd::kFilePrint);
  EXPECT_EQ(in_dialog, QPageLayout::Landscape);

  bool reopened = false;
  OnNextModal([&](QWidget* modal) {
    auto* landscape = modal->findChild<QRadioButton*>(QStringLiteral("landscape"));
    ASSERT_NE(landscape, nullptr);
    EXPECT_TRUE(landscape->isChecked());
    reopened = true;
    qobject_cast<QDialog*>(modal)->reject();
  });
  frame_->OnCommand(cmd::kPrintSetup);
  EXPECT_TRUE(reopened);
}

// The smaller base size of a reader that enrols no finger on the PC; the
// window still opens wide enough for the picture of the hands.
TEST_F(MainFrameTest, CashierWindowOfTheOpticalBoardStartsFromTheSmallerSize) {
  Start("ORVANTIK");
  bool at_origin = false;
  EXPECT_EQ(CChildFrame::SizeForKind(*h_->app, CKZVFrameApp::kViewCashiers, &at_origin), QSize(415, 450));
}

TEST_F(MainFrameTest, ProgressBarSitsAfterItsLabelAndReachesThePaneEdge) {
  const QRect pane(0, 0, 500, 20);
  const QRect full = CProgressBar::PlaceInPane(pane, 100, 4, 100);
  EXPECT_EQ(full.left(), 116);
  EXPECT_EQ(full.right(), pane.right());
  EXPECT_EQ(full.top(), 2);
  EXPECT_EQ(full.bottom(), 17);
  const QRect half = CProgressBar::PlaceInPane(pane, 100, 4, 50);
  EXPECT_EQ(half.right(), 116 + (499 - 116) / 2);
  // A label wider than the pane never puts the right edge left of the left.
  EXPECT_GE(CProgressBar::PlaceInPane(pane, 900, 4, 50).right(), 916);

  Start();
  CProgressBar bar;
  ASSERT_TRUE(bar.Create(frame_, "Geräte werden initialisiert", 50, 100, true));
  bar.SetRange(0, 33, 1);
  bar.StepIt();
  bar.StepIt();
  EXPECT_EQ(bar.bar()->value(), 2);
  EXPECT_EQ(frame_->statusBar()->currentMessage(), "Geräte werden initialisiert");
  EXPECT_GT(bar.last_rect().left(), 0);
  bar.Clear();
  EXPECT_FALSE(bar.bar()->isVisible());
  EXPECT_EQ(frame_->statusBar()->currentMessage(), "Bereit");
}

// The status bar falls back to "Bereit" once a menu closes and once a
// toolbar button is clicked (its tip would stay while a dialog is open).
TEST_F(MainFrameTest, StatusBarSaysReadyAfterAMenuAndAToolbarClick) {
  Start();
  QStatusBar* bar = frame_->statusBar();
  ASSERT_EQ(bar->currentMessage(), "Bereit");
  QMenu* file = frame_->menuBar()->actions().front()->menu();
  ASSERT_NE(file, nullptr);
  file->popup(frame_->mapToGlobal(QPoint(10, 10)));
  file->setActiveAction(file->actions().front());
  file->hide();
  EXPECT_EQ(bar->currentMessage(), "Bereit");

  auto* info = frame_->findChild<QAction*>(QStringLiteral("tb%1").arg(cmd::kAbout));
  ASSERT_NE(info, nullptr);
  QWidget* button = frame_->findChild<QToolBar*>(QStringLiteral("59392"))->widgetForAction(info);
  ASSERT_NE(button, nullptr);
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(button, &enter);
  EXPECT_EQ(bar->currentMessage(), "Info über KZV");
  QString during;
  OnNextModal([&](QWidget* modal) {
    during = bar->currentMessage();
    modal->close();
  });
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(during, "Bereit");
  EXPECT_EQ(bar->currentMessage(), "Bereit");
  testsupport::SaveScreenshot(frame_, QStringLiteral("main_frame_status_bar_ready"));
}

// Every menu item says in the status bar what it does while the pointer is
// on it, in the words of its toolbar button where it has one.
TEST_F(MainFrameTest, MenuItemsShowTheirHelpInTheStatusBar) {
  Start("ORVANTIK");
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  QStatusBar* bar = frame_->statusBar();
  // The event log's window shows its own menu.
  frame_->OnCommand(cmd::kLog);
  // The longest help is looked at in the status bar, whole.
  QAction* longest = nullptr;
  for (QAction* entry : frame_->menuBar()->actions()) {
    for (QAction* item : entry->menu()->actions()) {
      if (item->isEnabled() && (longest == nullptr || item->statusTip().size() > longest->statusTip().size())) {
        longest = item;
      }
    }
  }
  int hovered = 0;
  for (QAction* entry : frame_->menuBar()->actions()) {
    QMenu* menu = entry->menu();
    ASSERT_NE(menu, nullptr);
    SCOPED_TRACE(menu->title().toStdString());
    if (!entry->isVisible()) continue;
    // The pointer comes from afar: a menu takes no move that is hardly one
    // from where it opened.
    QTest::mouseMove(frame_, QPoint(600, 400));
    menu->popup(frame_->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    for (QAction* item : menu->actions()) {
      if (item->isSeparator()) continue;
      SCOPED_TRACE(item->text().toStdString());
      EXPECT_FALSE(item->statusTip().isEmpty());
      if (!item->isEnabled()) continue;
      QTest::mouseMove(menu, menu->actionGeometry(item).center());
      EXPECT_TRUE(PumpUntil([&] { return bar->currentMessage() == item->statusTip(); }, std::chrono::seconds(5)))
          << bar->currentMessage().toStdString();
      if (item == longest)
        EXPECT_FALSE(testsupport::SaveScreenshot(frame_, QStringLiteral("main_frame_menu_help")).isEmpty());
      ++hovered;
    }
    menu->hide();
    EXPECT_EQ(bar->currentMessage(), "Bereit");
  }
  EXPECT_GE(hovered, 15);
  // The toolbar's buttons say the same as the menu items.
  for (QAction* button : frame_->findChild<QToolBar*>(QStringLiteral("59392"))->actions()) {
    if (button->isSeparator()) continue;
    const int command = button->objectName().mid(2).toInt();
    EXPECT_EQ(button->statusTip(), frame_->action(command)->statusTip()) << command;
  }
  EXPECT_EQ(frame_->action(cmd::kLogin)->statusTip(), "Supervisor anmelden");
  EXPECT_EQ(frame_->action(cmd::kConfiguration)->statusTip(), "Ermöglicht das Konfigurieren der Geräteparameter");
}

// "Geräte-Status" carries its check mark while the status window is on
// screen, however the window went (its title bar, the menu, closing all
// windows) and whenever its view is destroyed after that: one click always
// opens a closed window and closes an open one.
TEST_F(MainFrameTest, TheStatusCheckMarkFollowsTheWindowHoweverItCloses) {
  Start();
  frame_->resize(1024, 768);
  QMdiArea* area = frame_->mdi_area();
  QAction* toggle = frame_->action(cmd::kDeviceStatus);
  auto shown = [&] {
    int n = 0;
    for (QMdiSubWindow* sub : area->subWindowList()) {
      auto* frame = qobject_cast<CChildFrame*>(sub);
      if (frame != nullptr && frame->kind() == CKZVFrameApp::kViewStatus && !frame->isHidden()) ++n;
    }
    return n;
  };
  // What the menu shows when it opens.
  auto mark = [&] {
    QCoreApplication::processEvents();
    frame_->UpdateCommandUi();
    return toggle->isChecked();
  };
  // Runs the event loop as the program's own loop does (and a modal
  // dialog's): whatever was closed is destroyed there.
  auto loop = [] {
    QEventLoop events;
    QTimer::singleShot(50, &events, &QEventLoop::quit);
    events.exec();
  };
  struct Way {
    const char* name;
    std::function<void()> close;
  };
  const Way ways[] = {
      {"its title bar", [&] { ClickTitleBarClose(area->activeSubWindow()); }},
      {"the menu", [&] { frame_->OnCommand(cmd::kDeviceStatus); }},
      {"closing every window", [&] { area->closeAllSubWindows(); }},
      {"its system menu", [&] { area->activeSubWindow()->close(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    frame_->OnCommand(cmd::kDeviceStatus);
    ASSERT_EQ(shown(), 1);
    EXPECT_TRUE(mark());
    way.close();
    EXPECT_EQ(shown(), 0);
    EXPECT_FALSE(mark());
    // Opened again at once; whenever the closed view goes, the mark stays
    // with the window on screen.
    frame_->OnCommand(cmd::kDeviceStatus);
    EXPECT_EQ(shown(), 1);
    EXPECT_TRUE(mark());
    loop();
    EXPECT_EQ(shown(), 1);
    EXPECT_TRUE(mark());
    // One click closes it.
    frame_->OnCommand(cmd::kDeviceStatus);
    loop();
    EXPECT_EQ(shown(), 0);
    EXPECT_FALSE(mark());
  }
}

TEST_F(MainFrameTest, ProgressBarWithoutStatusBarIsNotMade) {
  EnsureApp();
  QMainWindow bare;
  CProgressBar bar;
  EXPECT_FALSE(bar.Create(&bare, "x", 50, 100, true));
  EXPECT_FALSE(bar.exists());
  bar.SetRange(0, 10, 1);
  bar.SetStep(2);
  bar.StepIt();
  bar.Clear();
}

TEST_F(MainFrameTest, ScreenshotWithTheSupervisorFormOpen) {
  Start();
  frame_->resize(1024, 700);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  frame_->OnCommand(cmd::kSupervisors);
  QMdiSubWindow* sub = frame_->mdi_area()->activeSubWindow();
  ASSERT_NE(sub, nullptr);
  auto* form = qobject_cast<CBedienerView*>(sub->widget());
  ASSERT_NE(form, nullptr);
  // Every control shows its whole text.
  for (QWidget* w : form->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->objectName().toStdString();
  }
  EXPECT_GE(sub->widget()->width(), sub->widget()->minimumSizeHint().width());
  EXPECT_GE(sub->widget()->height(), sub->widget()->minimumSizeHint().height());
  PumpUntil([] { return false; }, std::chrono::seconds(0));
  const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/../kzv_main_window.png");
  ASSERT_TRUE(frame_->grab().save(path, "PNG"));
  EXPECT_TRUE(QFileInfo(path).size() > 1000);
}

}  // namespace
}  // namespace kzv::frame_testing
