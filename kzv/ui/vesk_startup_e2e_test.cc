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
#include "kzv/testsupport/site_rig.h"
#include "sim/scale.h"
#include "sim/zor_unit.h"

namespace kzv::frame_testing {
namespace {

using site_testing::ScaledClock;
using site_testing::ScaledSleeper;
using ::testing::Contains;
using ::testing::HasSubstr;

enum Out { kInnerOpener = 0, kOuterLock = 1 };
enum In { kOuterDoor = 0, kInnerDoor = 2, kButton = 4 };
constexpr uint32_t kMeiersFinger = 101;
const char kGranted[] = "Innentürfreigabe für Kassierer Meier (ID 7) erteilt, Score: ";

bool Await(const std::function<bool()>& done, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class VeskSite : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.WriteIni(
        "[BIOMETRIE]\nSYSTEM=VESK\n[BELVARION]\nCOMPORT=3\n[WAAGE]\nCOMPORT=5\nSCHWELLENWERT=20\nTOLERANZ=10\n"
        "[TRAMIX]\nTYP=PCI\n[TRAMIXAUSGAENGE]\nSTILLER_ALARM=5\nSENSOR_AKTIVIEREN=6\n"
        "[TIMEOUTS]\nSCHLEUSE_BELEGT=300\nBEDIENER_ABMELDUNG=300\nBESTROMUNG_AUSSEN=30\nBESTROMUNG_INNEN=30\n"
        "DAUER_STILLER_ALARM=10\n[ALLGEMEIN]\nSPRACHE=DE\n");
    site_.CreateDatabase();
    {
      auto db = dao::Database::Open(db::DatabasePath(site_.dir()));
      db->Execute(
          "INSERT INTO Kassierer (Name, ID, Gewicht, Gueltig_von, Gueltig_bis, Gesperrt, Finger_erfasst, "
          "Einen_Finger_erfassen, Stiller_Alarm_Finger, Sensor_Messwert_1, Sensor_Messwert_2) "
          "VALUES ('Meier', 7, 80, '01.01.2020', '31.12.2029', 0, 1, 0, '', 0, 0)");
      for (const std::string& day : CKZVApp::WeekdayNames()) {
        db->Execute(
            "INSERT INTO Zutritt (\"Index\", ID, Wochentag, Uhrzeit_von, Uhrzeit_bis) "
            "VALUES (0, 7, ?, '00:00', '24:00')",
            {day});
      }
    }
    finger_record meier;
    meier.person = "Meier";
    meier.hand = 1;
    meier.finger = 2;
    const auto t = sim::ZorUnit::TemplateFor(kMeiersFinger);
    meier.template_data.assign(t.begin(), t.end());
    meier.scanner_type_key = "vesk";
    std::filesystem::create_directories(site_.dir() / "Daten");
    finger_record_file::Save((site_.dir() / "Daten" / "BelvarionDaten.txt").string(), {meier});

    shm_ = "/kzv_vesk_frame_" + std::to_string(::getpid());
    setenv("KZV_TRAMIX_SHM", shm_.c_str(), 1);
    ASSERT_TRUE(card_.Create(shm_));
    ASSERT_TRUE(scale_.Start());
    sim::ZorUnit::Options o;
    o.unit_baud = 57600;
    unit_ = std::make_unique<sim::ZorUnit>("ident-unit", o);
    ASSERT_TRUE(unit_->Start());
    setenv("KZV_COM_MAP", ("COM3=" + unit_->device_path() + ",COM5=" + scale_.device_path()).c_str(), 1);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(site_.dir());
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    unsetenv("KZV_COM_MAP");
    unsetenv("KZV_TRAMIX_SHM");
    if (unit_) unit_->Stop();
    scale_.Stop();
    card_.Destroy();
  }

  std::string GrantEvent() const {
    for (const std::string& text : site_.ProtokollTexts()) {
      if (text.rfind(kGranted, 0) == 0) return text;
    }
    return {};
  }

  Site site_;
  std::string shm_;
  sim::IoCard card_;
  sim::ScaleSim scale_;
  std::unique_ptr<sim::ZorUnit> unit_;
  std::filesystem::path old_cwd_;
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
  // The cashier, on a thread of their own while the program runs.
  std::string failed;
  std::thread visit([&] {
    auto step = [&](const char* what, const std::function<bool()>& done) {
      if (failed.empty() && !Await(done)) failed = what;
      return failed.empty();
    };
    step("start-up", [&] { return started.load(); });
    // While a supervisor has the cashier form open, nobody is let in.
    app->SetCashierEditing(true);
    card_.SetInput(kButton, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (failed.empty() && card_.Output(kOuterLock)) failed = "entry refused while the cashier form is open";
    card_.SetInput(kButton, false);
    app->SetCashierEditing(false);
    failed.empty() && step("outer door released", [&] {
      card_.SetInput(kButton, true);
      return card_.Output(kOuterLock);
    });
    card_.SetInput(kButton, false);
    unit_->PresentFinger(kMeiersFinger);
    // Each door stays open until the access cycle has seen it: a slowed
    // thread could miss a short opening.
    CAccessCycle* cycle = site->access_cycle();
    card_.SetInput(kOuterDoor, true);
    scale_.SetWeight(82);
    step("release ends at the open door", [&] { return !card_.Output(kOuterLock); }) &&
        step("access cycle sees the outer door", [&] { return cycle != nullptr && cycle->OuterDoorOpenings() > 0; }) &&
        step("weight read", [&] { return site->scale() != nullptr && site->scale()->GetWeight() == 82; });
    card_.SetInput(kOuterDoor, false);
    step("inner door released", [&] { return card_.Output(kInnerOpener); });
    card_.SetInput(kInnerDoor, true);
    scale_.SetWeight(0);
    step("access cycle sees the inner door", [&] { return cycle->InnerDoorOpenings() > 0; });
    card_.SetInput(kInnerDoor, false);
    step("grant event", [&] { return !GrantEvent().empty(); });
    QMetaObject::invokeMethod(
        qApp, [&] { app->main_frame()->OnCommand(cmd::kCloseProgram); }, Qt::QueuedConnection);
  });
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
  const std::string granted = GrantEvent();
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
