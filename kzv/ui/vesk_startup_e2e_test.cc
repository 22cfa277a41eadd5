// The whole program on an identification-unit site: KZV starts with its own
// devices against the simulated I/O card, scale and unit (pseudo-terminals,
// a real database), the entry button is refused while the cashier form is
// open, one cashier walks through the mantrap and is let in by the access
// cycle, and Ctrl+Alt+X ends the program cleanly. Time runs ten
// times faster on the program's clock and sleeper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <thread>

#include "kzv/mantrap/site_devices.h"
#include "kzv/readers/finger_record.h"
#include "kzv/testsupport/frame_fixture.h"
#include "kzv/testsupport/reader_site_fixture.h"
#include "kzv/testsupport/site_rig.h"
#include "sim/scale.h"
#include "sim/zor_unit.h"

namespace kzv::frame_testing {
namespace {

using site_testing::ScaledClock;
using site_testing::ScaledSleeper;
using ::testing::Contains;
using ::testing::HasSubstr;

constexpr uint32_t kMeiersFinger = 101;
const char kGranted[] = "Innentürfreigabe für Kassierer Meier (ID 7) erteilt, Score: ";

class VeskSite : public ReaderSiteTest {
 protected:
  void SetUp() override {
    WriteSite("VESK");
    AddCashier(7, "Meier", true);
    finger_record meier;
    meier.person = "Meier";
    meier.hand = 1;
    meier.finger = 2;
    const auto t = sim::ZorUnit::TemplateFor(kMeiersFinger);
    meier.template_data.assign(t.begin(), t.end());
    meier.scanner_type_key = "vesk";
    std::filesystem::create_directories(site_.dir() / "Daten");
    finger_record_file::Save((site_.dir() / "Daten" / "BelvarionDaten.txt").string(), {meier});

    sim::ZorUnit::Options o;
    o.unit_baud = 57600;
    unit_ = std::make_unique<sim::ZorUnit>("ident-unit", o);
    ASSERT_TRUE(unit_->Start());
    StartDevices("/kzv_vesk_frame_", unit_->device_path());
  }
  void TearDown() override {
    StopDevices();
    if (unit_) unit_->Stop();
  }

  // The cashier, on a thread of their own while the program runs: refused
  // while the cashier form is open, then let in.
  void Visits(CKZVFrameApp& app, const std::atomic<bool>& started, std::string& failed) {
    if (!Await([&] { return started.load(); })) failed = "start-up";
    // While a supervisor has the cashier form open, nobody is let in.
    app.SetCashierEditing(true);
    card_.SetInput(kButton, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (failed.empty() && card_.Output(kOuterLock)) failed = "entry refused while the cashier form is open";
    card_.SetInput(kButton, false);
    app.SetCashierEditing(false);
    Visit(
        app, failed, [&] { unit_->PresentFinger(kMeiersFinger); }, true);
    if (failed.empty() && !Await([&] { return !EventStartingWith(kGranted).empty(); })) failed = "grant event";
    QMetaObject::invokeMethod(
        qApp, [&] { app.main_frame()->OnCommand(cmd::kCloseProgram); }, Qt::QueuedConnection);
  }

  std::unique_ptr<sim::ZorUnit> unit_;
};

TEST_F(VeskSite, StartsLetsACashierInThroughTheAccessCycleAndEnds) {
  EnsureApp();
  db::MainWindowBridge::Instance().ResetForTests();
  ScriptedPrompter prompter;
  RecordingSoundPlayer sound;
  ScaledClock clock(10);
  clock.SetWall(site_testing::LocalTime(2026, 12, 9, 10, 30));
  ScaledSleeper sleeper(10);
  CKZVFrameApp::Options options;
  options.sound = &sound;
  options.sleeper = &sleeper;
  options.single_instance = false;
  options.show_maximized = false;
  auto app = std::make_unique<CKZVFrameApp>(site_.dir().string(), prompter, std::move(options), clock);
  auto* site = dynamic_cast<SiteDevices*>(&app->devices());
  ASSERT_NE(site, nullptr) << "the program's own devices";

  std::atomic<bool> started{false};
  OnceStarted(*app, [&] { started = true; });
  std::string failed;
  std::thread visit([&] { Visits(*app, started, failed); });
  const int code = app->Run();
  visit.join();
  EXPECT_EQ(failed, "") << "the visit stopped at this step";
  EXPECT_EQ(code, 0);
  for (const auto& call : prompter.Calls()) ADD_FAILURE() << "message: " << call.text;
  EXPECT_EQ(site->access_cycle(), nullptr) << "shutdown ended the access cycle";
  app.reset();
  db::MainWindowBridge::Instance().ResetForTests();

  const std::vector<std::string> events = site_.ProtokollTexts();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "Programmstart");
  EXPECT_EQ(events.back(), "Programmende");
  const std::string granted = EventStartingWith(kGranted);
  ASSERT_FALSE(granted.empty());
  EXPECT_GT(std::stoi(granted.substr(sizeof kGranted - 1)), 0);
  const std::string log = site_.TextLog();
  for (const char* line : {"Einlasstaster wurde gedrückt", "Gewicht: 82", "Programmende"}) {
    EXPECT_THAT(log, HasSubstr(line));
  }
  // The finger was asked for, then the grant announced.
  std::vector<int> prompts;
  for (const std::string& path : sound.Paths())
    prompts.push_back(std::stoi(std::filesystem::path(path).stem().string()));
  EXPECT_THAT(prompts, Contains(23));
  EXPECT_THAT(prompts, Contains(2));
}

}  // namespace
}  // namespace kzv::frame_testing
