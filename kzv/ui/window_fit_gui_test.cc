// Every window and dialog opens showing all of its content at its opening
// size with the default font: no visible widget is smaller than it asks to
// be. Each check also writes a screenshot for a person to look at.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "kzv/base/event_log.h"
#include "kzv/testsupport/db_fixture.h"
#include "kzv/testsupport/dib_bytes_fixture.h"
#include "kzv/testsupport/frame_fixture.h"
#include "kzv/testsupport/widget_fit.h"
#include "kzv/ui/access_time_dialog.h"
#include "kzv/ui/main_frame.h"
#include "kzv/ui/opt_board_dialog.h"

namespace kzv::frame_testing {
namespace {

using ::testing::IsEmpty;

// Checks a window and writes its screenshot; `what` names both.
void ExpectFits(QWidget* window, const QString& what) {
  PumpUntil([] { return false; }, std::chrono::seconds(0));
  EXPECT_THAT(testsupport::WidgetsSmallerThanHint(window), IsEmpty()) << what.toStdString();
  EXPECT_FALSE(testsupport::SaveScreenshot(window, what).isEmpty()) << what.toStdString();
}

class WindowFitTest : public ::testing::TestWithParam<const char*> {
 protected:
  void Start(const std::string& system) {
    site_.WriteIni(EnrollmentIni(system));
    site_.WriteOv3com(2);
    site_.CreateDatabase();
    site_.AddSupervisor("Chef", "Geheim1", true);
    {
      auto db = dao::Database::Open(db::DatabasePath(site_.dir()));
      // The longest name the form takes, so that a cut shows.
      db::testing::AddCashier(*db, 4711, "Annamaria Bergermann", "01.12.2026", "31.12.2029");
      db::testing::AddCashier(*db, 12, "Anna Berger", "01.12.2026", "31.12.2026");
      db::testing::AddWindow(*db, 4711, "Montag", "07:00", "18:30");
    }
    h_ = std::make_unique<Harness>(site_);
    ASSERT_TRUE(h_->app->InitInstance());
    ASSERT_TRUE(CloseStartupStatusWindow(*h_->app));
    frame_ = h_->app->main_frame();
  }
  ~WindowFitTest() override {
    if (h_ && h_->app->main_frame() != nullptr) h_->app->main_frame()->CloseProgram();
    h_.reset();
  }
  QMdiSubWindow* Open(int command) {
    frame_->OnCommand(command);
    QMdiSubWindow* sub = frame_->mdi_area()->activeSubWindow();
    EXPECT_NE(sub, nullptr) << command;
    return sub;
  }

  Site site_;
  std::unique_ptr<Harness> h_;
  CMainFrame* frame_ = nullptr;
};

// The cashier form in each reader layout, with the access-time dialog it
// opens (the optical layout was the one found cut off).
TEST_P(WindowFitTest, CashierFormAndItsAccessTimeDialog) {
  const std::string system = GetParam();
  Start(system);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1")) << ::testing::PrintToString(h_->PromptTexts());
  QMdiSubWindow* sub = Open(cmd::kCashiers);
  ASSERT_NE(sub, nullptr);
  ExpectFits(sub, QString::fromStdString("cashier_form_" + system));

  // The access times open from the change mode.
  sub->widget()->findChild<QPushButton*>(QStringLiteral("c1112"))->click();
  bool checked = false;
  OnNextModal([&](QWidget* modal) {
    if (qobject_cast<CAccessTimeDlg*>(modal) != nullptr) {
      ExpectFits(modal, QString::fromStdString("access_time_dialog_" + system));
      checked = true;
    } else {
      ADD_FAILURE() << "unexpected " << modal->metaObject()->className();
    }
    modal->close();
  });
  sub->widget()->findChild<QPushButton*>(QStringLiteral("c1108"))->click();
  EXPECT_TRUE(checked);
}

INSTANTIATE_TEST_SUITE_P(EveryReader, WindowFitTest, ::testing::Values("ORVANTIK", "RAVELOK", "VESK", "HALVORN"),
                         [](const auto& info) { return std::string(info.param); });

class FrameWindowsFitTest : public WindowFitTest {};

// The main window, the login dialog, the supervisor form, the about box and
// the optical board's own settings dialog.
TEST_F(FrameWindowsFitTest, MainWindowLoginSupervisorsAboutAndBoardDialog) {
  Start("ORVANTIK");
  bool login_checked = false;
  OnNextModal([&](QWidget* modal) {
    ExpectFits(modal, QStringLiteral("login_dialog"));
    login_checked = true;
    modal->close();
  });
  frame_->OnCommand(cmd::kLogin);
  EXPECT_TRUE(login_checked);

  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  QMdiSubWindow* sub = Open(cmd::kSupervisors);
  ASSERT_NE(sub, nullptr);
  ExpectFits(sub, QStringLiteral("supervisor_form"));
  ExpectFits(frame_, QStringLiteral("main_window"));

  bool about_checked = false;
  OnNextModal([&](QWidget* modal) {
    ExpectFits(modal, QStringLiteral("about_dialog"));
    about_checked = true;
    modal->close();
  });
  frame_->OnCommand(cmd::kAbout);
  EXPECT_TRUE(about_checked);

  COptBoardSettingsDlg board(h_->prompter, frame_);
  board.SetParams(COptBoardSettingsDlg::Defaults());
  board.show();
  ExpectFits(&board, QStringLiteral("board_settings_dialog"));
}

// A supervisor's walk on a 1024 x 768 screen: the supervisor form, an
// archive log of an exported "Prot_" file and the report bitmap an event
// names, each window whole and inside the main window's client area.
TEST_F(FrameWindowsFitTest, WalkAt1024x768) {
  site_.WriteIni(EnrollmentIni("VESK", "[PFADE]\r\nBITMAP=Bilder\\\r\n"));
  site_.CreateDatabase();
  site_.AddSupervisor("Chef", "Geheim1", true);
  std::filesystem::create_directories(site_.dir() / "Bilder");
  std::filesystem::create_directories(site_.dir() / "Daten");
  dib_testing::BmpSpec spec;
  spec.bits = 8;
  spec.rows.assign(160, std::vector<uint32_t>(120, 0xFFC0C0C0));
  const auto bytes = dib_testing::MakeBmp(spec);
  std::ofstream(site_.dir() / "Bilder" / "report1.bmp", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const std::string archive = (site_.dir() / "Daten" / "Prot_01022026_1200.txt").string();
  std::ofstream(archive, std::ios::binary)
      << FormatExportLine({0, 1, "01.02.2026", "08:15:00", "Chef", "Programmstart"})
      << FormatExportLine({0, 2, "01.02.2026", "08:16:00", "Chef", "Report <report1.bmp>"});
  h_ = std::make_unique<Harness>(site_);
  ASSERT_TRUE(h_->app->InitInstance());
  ASSERT_TRUE(CloseStartupStatusWindow(*h_->app));
  frame_ = h_->app->main_frame();
  frame_->showNormal();
  frame_->resize(1024, 768);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  const QRect client = frame_->mdi_area()->viewport()->rect();
  auto inside = [&](QMdiSubWindow* sub, const char* what) {
    EXPECT_TRUE(client.contains(sub->geometry())) << what << " " << sub->geometry().x() << "," << sub->geometry().y()
                                                  << " " << sub->width() << "x" << sub->height();
  };

  QMdiSubWindow* supervisors = Open(cmd::kSupervisors);
  ASSERT_NE(supervisors, nullptr);
  inside(supervisors, "supervisor form");
  ExpectFits(supervisors, QStringLiteral("walk1024_supervisor_form"));
  supervisors->close();

  h_->app->SetOpenFileRunner([archive](const QString&, const QString&, const QString&, const QString&) {
    return QString::fromStdString(archive);
  });
  QMdiSubWindow* log = Open(cmd::kArchiveLog);
  ASSERT_NE(log, nullptr);
  inside(log, "archive log");
  ExpectFits(log, QStringLiteral("walk1024_archive_log"));
  auto* view = qobject_cast<QAbstractItemView*>(log->widget());
  ASSERT_NE(view, nullptr);
  const QModelIndex event = view->model()->index(1, 3);
  const QPoint at = view->visualRect(event).center();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
  QMdiSubWindow* bitmap = frame_->mdi_area()->activeSubWindow();
  ASSERT_NE(bitmap, log) << "no bitmap window";
  inside(bitmap, "bitmap window");
  ExpectFits(bitmap, QStringLiteral("walk1024_bitmap"));
  ExpectFits(frame_, QStringLiteral("walk1024_main_window"));
  EXPECT_THAT(h_->PromptTexts(), IsEmpty());
}

}  // namespace
}  // namespace kzv::frame_testing
