// The whole program on a reader-module site ("RAVELOK") with its own devices
// against the simulated I/O card and scale, the reader module replaced by a
// stand-in that notes the commands and hands results over as a plug-in
// does: the cashier form's "1. Finger" reaches the site's reader, its result
// comes back as the program's message box, an event and the open form's
// fields; the test window's buttons reach the same reader.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kzv/mantrap/module_engine.h"
#include "kzv/mantrap/site_devices.h"
#include "kzv/testsupport/db_fixture.h"
#include "kzv/testsupport/frame_fixture.h"
#include "kzv/testsupport/widget_fit.h"
#include "kzv/ui/sensor_test_dialog.h"
#include "platform/event.h"
#include "plugins/reader_module.h"
#include "sim/io_card.h"
#include "sim/scale.h"

namespace kzv::frame_testing {
namespace {

namespace rm = reader_module;

// Answers every command as done and keeps it; a result is handed over by
// setting the event the open command named.
class StandInModule {
 public:
  ReaderModuleApi Api() {
    return {[this](int cmd, const char* data, int) {
              std::lock_guard<std::mutex> lock(mu_);
              if (cmd == rm::kCmdOpen)
                event_ = static_cast<EventId>(rm::GetInt32(reinterpret_cast<const uint8_t*>(data)));
              std::string text;
              if (cmd == rm::kCmdEnrollName || cmd == rm::kCmdDeletePerson) text = " " + std::string(data + 1);
              if (cmd == rm::kCmdTest || cmd == rm::kCmdSound) text = " " + std::to_string(data[1]);
              sent_.push_back(std::to_string(cmd) + text);
              return int{rm::kDone};
            },
            [](int type, void* buf, int len) -> char {
              auto* bytes = static_cast<uint8_t*>(buf);
              if (type == rm::kDataModuleInfo && len == rm::kModuleInfoLength) {
                std::memset(bytes, 0, rm::kModuleInfoLength);
                std::memcpy(bytes, "Belko1 1.01", 11);
                rm::PutInt32(bytes + rm::kModuleVersionOffset, 101);
                return 1;
              }
              if (type != rm::kDataStatus || len != rm::kStatusLength) return 0;
              bytes[0] = 1;
              return 1;
            },
            [this] {
              std::lock_guard<std::mutex> lock(mu_);
              return code_;
            }};
  }
  void Notify(int code) {
    std::shared_ptr<Event> event;
    {
      std::lock_guard<std::mutex> lock(mu_);
      code_ = code;
      event = EventRegistry::Instance().Find(event_);
    }
    ASSERT_NE(event, nullptr);
    event->Set();
  }
  std::vector<std::string> Sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }

 private:
  std::mutex mu_;
  EventId event_ = 0;
  int code_ = 0;
  std::vector<std::string> sent_;
};

class ModuleReaderFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.WriteIni(
        "[BIOMETRIE]\nSYSTEM=RAVELOK\n[WAAGE]\nCOMPORT=5\nSCHWELLENWERT=20\nTOLERANZ=10\n"
        "[TRAMIX]\nTYP=PCI\n[TRAMIXAUSGAENGE]\nSTILLER_ALARM=5\nSENSOR_AKTIVIEREN=6\n"
        "[TIMEOUTS]\nSCHLEUSE_BELEGT=300\nBEDIENER_ABMELDUNG=300\nBESTROMUNG_AUSSEN=30\nBESTROMUNG_INNEN=30\n"
        "DAUER_STILLER_ALARM=10\n[ALLGEMEIN]\nSPRACHE=DE\n");
    site_.CreateDatabase();
    site_.AddSupervisor("Chef", "Geheim1", true);
    {
      auto db = dao::Database::Open(db::DatabasePath(site_.dir()));
      db::testing::AddCashier(*db, 12, "Meier");
    }
    shm_ = "/kzv_ravelok_frame_" + std::to_string(::getpid());
    setenv("KZV_TRAMIX_SHM", shm_.c_str(), 1);
    ASSERT_TRUE(card_.Create(shm_));
    ASSERT_TRUE(scale_.Start());
    setenv("KZV_COM_MAP", ("COM5=" + scale_.device_path()).c_str(), 1);
  }
  void TearDown() override {
    if (h_ && h_->app->main_frame() != nullptr) h_->app->main_frame()->CloseProgram();
    h_.reset();
    unsetenv("KZV_COM_MAP");
    unsetenv("KZV_TRAMIX_SHM");
    scale_.Stop();
    card_.Destroy();
  }
  bool Shown(const std::string& text) {
    for (const std::string& t : h_->PromptTexts()) {
      if (t == text) return true;
    }
    return false;
  }

  Site site_;
  std::string shm_;
  sim::IoCard card_;
  sim::ScaleSim scale_;
  StandInModule module_;
  std::unique_ptr<Harness> h_;
};

TEST_F(ModuleReaderFrameTest, CashierFormAndTestWindowReachTheSitesReader) {
  // Real time: the reader's event thread waits on the program's sleeper.
  h_ = std::make_unique<Harness>(site_, /*fake_devices=*/false, /*single_instance=*/false, /*real_time=*/true);
  auto* site = dynamic_cast<SiteDevices*>(&h_->app->devices());
  ASSERT_NE(site, nullptr) << "the program's own devices";
  site->SetReaderModuleApi(module_.Api());
  ASSERT_TRUE(h_->app->InitInstance()) << ::testing::PrintToString(h_->PromptTexts());
  ASSERT_TRUE(CloseStartupStatusWindow(*h_->app));
  ASSERT_NE(h_->app->module_reader(), nullptr);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));

  CMainFrame* frame = h_->app->main_frame();
  frame->OnCommand(cmd::kCashiers);
  QMdiSubWindow* sub = frame->mdi_area()->activeSubWindow();
  ASSERT_NE(sub, nullptr);
  sub->widget()->findChild<QPushButton*>(QStringLiteral("c1115"))->click();
  EXPECT_EQ(module_.Sent().back(), "9 Meier");
  module_.Notify(rm::kMsgEnrollOk);
  const std::string done = "1. Finger für Kassierer Meier (ID 12) registriert.";
  EXPECT_TRUE(PumpUntil([&] { return Shown(done); }, std::chrono::seconds(30)))
      << ::testing::PrintToString(h_->PromptTexts());
  EXPECT_TRUE(PumpUntil([&] { return sub->widget()->findChild<QCheckBox*>(QStringLiteral("c1116"))->isChecked(); },
                        std::chrono::seconds(30)));
  std::vector<std::string> events = site_.ProtokollTexts();
  EXPECT_NE(std::find(events.begin(), events.end(), done), events.end());

  frame->UpdateCommandUi();
  ASSERT_TRUE(frame->action(cmd::kFingerprintTest)->isEnabled());
  frame->OnCommand(cmd::kFingerprintTest);
  CSensorTestDlg* dialog = h_->app->sensor_test_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(h_->app->module_reader()->test_mode());
  dialog->findChild<QPushButton*>(QStringLiteral("c1193"))->click();
  EXPECT_EQ(module_.Sent().back(), "11 1");
  dialog->findChild<QPushButton*>(QStringLiteral("c2"))->click();
  EXPECT_FALSE(h_->app->module_reader()->test_mode());
}

// Which plug-in runs as the reader module is in the text log from the
// start and in the status window.
TEST_F(ModuleReaderFrameTest, TheModulesOwnDescriptionIsLoggedAndShown) {
  h_ = std::make_unique<Harness>(site_, /*fake_devices=*/false, /*single_instance=*/false, /*real_time=*/true);
  auto* site = dynamic_cast<SiteDevices*>(&h_->app->devices());
  ASSERT_NE(site, nullptr);
  site->SetReaderModuleApi(module_.Api());
  ASSERT_TRUE(h_->app->InitInstance()) << ::testing::PrintToString(h_->PromptTexts());
  EXPECT_NE(site_.TextLog().find("Lesemodul: Belko1 1.01 (Version 1.01)"), std::string::npos) << site_.TextLog();
  QMdiSubWindow* status = h_->app->main_frame()->mdi_area()->activeSubWindow();
  ASSERT_NE(status, nullptr);
  auto* shown = status->widget()->findChild<QLabel*>(QStringLiteral("Modul"));
  ASSERT_NE(shown, nullptr);
  // The window follows the devices once start-up (with its settling pause)
  // has finished.
  ASSERT_TRUE(PumpUntil([&] { return h_->app->StartupComplete(); }));
  EXPECT_TRUE(PumpUntil([&] { return shown->text() == "Belko1 1.01 (Version 1.01)"; })) << shown->text().toStdString();
  EXPECT_TRUE(shown->isVisible());
  // A text longer than the window opened for makes it grow once the
  // layout has run.
  PumpUntil([&] { return testsupport::WidgetsSmallerThanHint(status).empty(); });
  EXPECT_THAT(testsupport::WidgetsSmallerThanHint(status), ::testing::IsEmpty());
  testsupport::SaveScreenshot(status, QStringLiteral("status_view_reader_module"));
}

// The program offers the reader-module plug-in its host hooks, found by
// name in the process as the plug-in finds them: a notice becomes the
// program's message box, a log line a line of the text log. Once the
// program has ended, the hooks take nothing.
TEST_F(ModuleReaderFrameTest, ThePlugInsNoticesAndLogLinesReachTheProgram) {
  h_ = std::make_unique<Harness>(site_, /*fake_devices=*/false, /*single_instance=*/false, /*real_time=*/true);
  auto* site = dynamic_cast<SiteDevices*>(&h_->app->devices());
  ASSERT_NE(site, nullptr);
  site->SetReaderModuleApi(module_.Api());
  ASSERT_TRUE(h_->app->InitInstance()) << ::testing::PrintToString(h_->PromptTexts());
  auto message = reinterpret_cast<rm::HostMessageFunction>(::dlsym(RTLD_DEFAULT, rm::kHostMessageHook));
  auto log = reinterpret_cast<rm::HostLogFunction>(::dlsym(RTLD_DEFAULT, rm::kHostLogHook));
  ASSERT_NE(message, nullptr) << "the program exports " << rm::kHostMessageHook;
  ASSERT_NE(log, nullptr) << "the program exports " << rm::kHostLogHook;

  int answer = -1;
  std::thread plugin(
      [&] { answer = message("Ravelok", "0 defekte Pixel (von insgesamt 64542 Pixel)", rm::kIconNone); });
  plugin.join();
  EXPECT_EQ(answer, 1) << "taken, and the plug-in's thread went on";
  EXPECT_TRUE(
      PumpUntil([&] { return Shown("0 defekte Pixel (von insgesamt 64542 Pixel)"); }, std::chrono::seconds(30)));
  const PromptRequest shown = h_->prompter.Calls().back();
  EXPECT_EQ(shown.caption, "Ravelok");
  EXPECT_EQ(shown.icon, PromptIcon::kNone);

  const std::string line =
      "Ravelok: Fehler 222514: The parameter 'MaxRotation' has been set incorrectly in the file tesmar.ini.";
  EXPECT_EQ(log(line.c_str()), 1);
  EXPECT_NE(site_.TextLog().find(line), std::string::npos) << site_.TextLog();

  h_->app->main_frame()->CloseProgram();
  h_.reset();
  EXPECT_EQ(message("Ravelok", "danach", rm::kIconNone), 0);
  EXPECT_EQ(log("danach"), 0);
}

}  // namespace
}  // namespace kzv::frame_testing
