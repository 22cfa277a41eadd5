// The outer door's release ends once the door has opened and closed again,
// whatever the window's thread was doing meanwhile; kzv-sim runs the site's
// devices and the test reads the outputs it holds.
//
// The entry button pressed the moment "Programmstart" is written, inside
// the settling pause: on the unit and module sites the access cycle runs
// already, and with the bus module the press is latched. The door is opened
// and closed with nobody entering; the release must go off, the mantrap
// show free, and the next visit be let in. The card sites, which read the
// button only once the supervision step runs, are the guard.
//
// The optical site: the supervision step switches the board on, which
// takes seconds, as soon as it sees the outer door open; the cashier closes
// the door behind them within that time.
//
// A press inside that time, after the door closed with nobody in: the bus
// module latches it and the control thread releases the outer door again,
// and the step, acting on the door as it read it before the board's wait,
// ends that release unused. The mantrap must be free again within a few
// seconds and the next press served. The card reads the button only when
// the step runs and does not see the press: its site is the guard.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kzv/testsupport/program_process.h"
#include "platform/testing/test_files.h"
#include "platform/testing/test_steps.h"
#include "platform/testing/wait_until.h"

namespace {

namespace fs = std::filesystem;
using kzv::test_support::BuildBin;
using kzv::test_support::KzvProcess;
using kzv::test_support::ReadWholeText;
using kzv::test_support::RunProcess;
using kzv::test_support::SimControl;
using kzv::test_support::SimProcess;
using kzv::test_support::TempDir;
using kzv::test_support::TestStep;
using kzv::test_support::WaitUntil;
constexpr auto kLook = kzv::test_support::kProcessLook;
using std::chrono::seconds;

// A bound for a failure only: with BESTROMUNG_AUSSEN at 300 s nothing but
// the door ends the release within it.
constexpr seconds kFewSeconds(20);
const std::string kOpened = "Aussentuer wurde geoeffnet";
const std::string kBoardSwitchedOn = "Orvantik eingeschaltet";

enum class Reader { kUnit, kModule, kOptical };

struct SiteCase {
  const char* name;
  Reader reader;
  bool bus_module;
};

// The test names say the site; gtest shows the case by its name too.
void PrintTo(const SiteCase& c, std::ostream* out) { *out << c.name; }

std::string IoSection(bool bus_module) {
  return bus_module ? "[TRAMIX]\nTYP=V3800\nCOMPORT=8\n" : "[TRAMIX]\nTYP=PCI\n";
}

const std::string kTimeouts =
    "[TIMEOUTS]\nSCHLEUSE_BELEGT=300\nBEDIENER_ABMELDUNG=300\nBESTROMUNG_AUSSEN=300\nBESTROMUNG_INNEN=40\n"
    "DAUER_STILLER_ALARM=10\n";

// The site of scripts/demo-unit (or its --module site) with the case's
// I/O device.
std::string ScannerIni(const SiteCase& c) {
  return std::string("[BIOMETRIE]\nSYSTEM=") + (c.reader == Reader::kModule ? "HALVORN" : "VESK") +
         "\n[BELVARION]\nCOMPORT=3\nENROLLMENT_STATION=NEIN\n[ALLGEMEIN]\nSPRACHE=DE\nVEREINZELUNGSTECHNIK=WAAGE\n"
         "[WAAGE]\nCOMPORT=5\nSCHWELLENWERT=20\nTOLERANZ=10\n" +
         IoSection(c.bus_module) + "[TRAMIXAUSGAENGE]\nSTILLER_ALARM=5\nSENSOR_AKTIVIEREN=6\n" + kTimeouts +
         "[STILLER_ALARM]\nAKTIVIERT=JA\nLETZTE_ZIFFER=*\n[PROTOKOLL]\nBACKUPZYKLUS=500\n";
}

// The demo's optical site with a scale.
std::string OpticalIni(const SiteCase& c) {
  return "[BIOMETRIE]\nSYSTEM=ORVANTIK\n[BELVARION]\nENROLLMENT_STATION=NEIN\n"
         "[ORVANTIK]\nENROLLMENT_THRESHOLD=2100\nENROLLMENTSCANS=2\nPLACEMENT_TIMEOUT=15\nTRIGGER_THRESHOLD=15\n"
         "VERIFICATION_REJECTS=3\nVERIFICATION_THRESHOLD=100\n"
         "[WAAGE]\nCOMPORT=1\nSCHWELLENWERT=20\nTOLERANZ=10\n[QD4LM]\nCOMPORT=3\n" +
         IoSection(c.bus_module) + kTimeouts +
         "[PROTOKOLL]\nBACKUPZYKLUS=500\n[STILLER_ALARM]\nAKTIVIERT=JA\nLETZTE_ZIFFER=4\n"
         "[ALLGEMEIN]\nSPRACHE=DE\nVEREINZELUNGSTECHNIK=WAAGE\n";
}

class Site {
 public:
  explicit Site(const SiteCase& c) : temp_("kzv_outer_release"), dir_(temp_ / "filiale") {
    fs::create_directories(dir_ / "Log");
    fs::create_directories(dir_ / "Daten");
    fs::create_directories(dir_ / "registry");
    env_ = {"KZV_REGISTRY_ROOT=" + (dir_ / "registry").string(),
            "KZV_TRAMIX_SHM=/kzv_outer_release_" + std::to_string(::getpid())};
    const fs::path out = dir_ / "Log" / "setup.out";
    if (c.reader == Reader::kOptical) {
      std::ofstream(dir_ / "kzv.ini") << OpticalIni(c);
      std::ofstream(dir_ / "ov3com.ini") << "[Comms]\nCom_Port=2\n";
      const std::string admin = (BuildBin() / "kzv-admin").string();
      EXPECT_EQ(RunProcess({admin, "init", dir_.string(), "--supervisor", "Supervisor", "--generate-password"}, dir_,
                           out, env_),
                0)
          << ReadWholeText(out);
      return;
    }
    // The set-up keeps the ini it finds.
    std::ofstream(dir_ / "kzv.ini") << ScannerIni(c);
    std::vector<std::string> setup = {
        "/usr/bin/env", "python3",          (fs::path(KZV_SOURCE_DIR) / "scripts/demo-unit").string(),
        "setup",        "--site",           dir_.string(),
        "--bin",        BuildBin().string()};
    if (c.reader == Reader::kModule) setup.push_back("--module");
    EXPECT_EQ(RunProcess(setup, dir_, out, env_), 0) << ReadWholeText(out);
  }

  void StartSim() {
    ASSERT_NO_FATAL_FAILURE(sim_.Start(BuildBin(), dir_, {}, env_));
    Must("weight 0");
    Must("finger none");
    Must("door outer closed");
    Must("door inner closed");
  }

  // The devices and KZV started, and the mantrap free once start-up has run.
  void StartUntilFree() {
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_NO_FATAL_FAILURE(StartKzv());
    const TestStep step("the mantrap shows free once start-up has run");
    ASSERT_TRUE(Await([&] { return Output("ANZEIGE_SCHLEUSEFREI_INNEN"); }, seconds(120))) << NewLog();
  }

  // The control thread shows "close the door" once it has seen it open.
  bool TerminalAsksToCloseTheOuterDoor() { return sim().Status().find("shows 3 \"") != std::string::npos; }

  // `at_start` runs the moment "Programmstart" stands in the text log.
  void StartKzv(const std::function<void()>& at_start = nullptr) {
    std::vector<std::string> env = env_;
    env.insert(env.end(), sim_.environment().begin(), sim_.environment().end());
    ASSERT_NO_FATAL_FAILURE(kzv_.StartAndAwaitProgramStart(BuildBin(), dir_, env, at_start));
  }

  int EndKzv() { return kzv_.End(SIGTERM).value_or(-1000); }

  SimControl& sim() { return sim_.control(); }
  void Must(const std::string& line) { sim().Must(line); }
  bool Output(const std::string& name) { return sim().Output(name); }
  bool Await(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return WaitUntil(done, limit, kLook);
  }
  std::string NewLog() const { return kzv_.NewLog(); }

  size_t Count(const std::string& text) const {
    const std::string log = NewLog();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // The button held until the outer door is released.
  void PressUntilReleased(seconds limit = seconds(120)) {
    const TestStep step("the entry button releases the outer door");
    ASSERT_TRUE(Await([&] { return Output("MOTORSCHLOSS_AUSSEN"); }, limit)) << NewLog();
    Must("button up");
  }

  void ExpectReleaseOffAndFree() {
    {
      const TestStep step("the outer release ends after its door has closed");
      EXPECT_TRUE(Await([&] { return !Output("MOTORSCHLOSS_AUSSEN"); }, kFewSeconds)) << NewLog();
    }
    const TestStep step("the mantrap shows free");
    EXPECT_TRUE(Await([&] { return Output("ANZEIGE_SCHLEUSEFREI_INNEN"); }, kFewSeconds)) << NewLog();
  }

  // Released: the door is opened, seen open by the access cycle, and closed
  // with nobody inside.
  void OpenAndCloseEmpty() {
    const size_t opened = Count(kOpened);
    Must("door outer open");
    {
      const TestStep step("the access cycle sees the door open");
      ASSERT_TRUE(Await([&] { return Count(kOpened) > opened; }, seconds(60))) << NewLog();
    }
    Must("door outer closed");
  }

 private:
  TempDir temp_;
  fs::path dir_;
  std::vector<std::string> env_;
  SimProcess sim_;
  KzvProcess kzv_;
};

class PressInsideTheSettlingPause : public ::testing::TestWithParam<SiteCase> {};

TEST_P(PressInsideTheSettlingPause, TheReleaseEndsAndTheNextVisitIsLetIn) {
  Site site(GetParam());
  ASSERT_NO_FATAL_FAILURE(site.StartSim());
  ASSERT_NO_FATAL_FAILURE(site.StartKzv([&] { site.Must("button down"); }));
  ASSERT_NO_FATAL_FAILURE(site.PressUntilReleased());
  ASSERT_NO_FATAL_FAILURE(site.OpenAndCloseEmpty());
  ASSERT_NO_FATAL_FAILURE(site.ExpectReleaseOffAndFree());

  {
    const TestStep step("the next visit");
    site.Must("button down");
    ASSERT_NO_FATAL_FAILURE(site.PressUntilReleased());
    ASSERT_NO_FATAL_FAILURE(site.OpenAndCloseEmpty());
    ASSERT_NO_FATAL_FAILURE(site.ExpectReleaseOffAndFree());
  }
  EXPECT_EQ(site.EndKzv(), 0) << site.NewLog();
}

INSTANTIATE_TEST_SUITE_P(Sites, PressInsideTheSettlingPause,
                         ::testing::Values(SiteCase{"UnitBusModule", Reader::kUnit, true},
                                           SiteCase{"ModuleBusModule", Reader::kModule, true},
                                           SiteCase{"UnitCard", Reader::kUnit, false},
                                           SiteCase{"ModuleCard", Reader::kModule, false}),
                         [](const ::testing::TestParamInfo<SiteCase>& info) { return info.param.name; });

class CashierClosesTheDoorBehindThem : public ::testing::TestWithParam<SiteCase> {};

TEST_P(CashierClosesTheDoorBehindThem, TheOuterReleaseEnds) {
  Site site(GetParam());
  ASSERT_NO_FATAL_FAILURE(site.StartUntilFree());
  site.Must("button down");
  ASSERT_NO_FATAL_FAILURE(site.PressUntilReleased());
  site.Must("door outer open");
  {
    const TestStep step("the control thread sees the door open");
    ASSERT_TRUE(site.Await([&] { return site.TerminalAsksToCloseTheOuterDoor(); }, seconds(60))) << site.NewLog();
  }
  site.Must("weight 70");
  site.Must("door outer closed");
  {
    const TestStep step("the outer release ends behind the cashier");
    EXPECT_TRUE(site.Await([&] { return !site.Output("MOTORSCHLOSS_AUSSEN"); }, kFewSeconds)) << site.NewLog();
  }
  EXPECT_FALSE(site.Output("ANZEIGE_AUSSEN_FREI"));
  EXPECT_EQ(site.EndKzv(), 0) << site.NewLog();
}

INSTANTIATE_TEST_SUITE_P(Sites, CashierClosesTheDoorBehindThem,
                         ::testing::Values(SiteCase{"OpticalBusModule", Reader::kOptical, true},
                                           SiteCase{"OpticalCard", Reader::kOptical, false}),
                         [](const ::testing::TestParamInfo<SiteCase>& info) { return info.param.name; });

class PressWhileTheBoardSwitchesOn : public ::testing::TestWithParam<SiteCase> {};

TEST_P(PressWhileTheBoardSwitchesOn, TheMantrapIsFreeAgainAndTheNextPressServed) {
  using Clock = std::chrono::steady_clock;
  // A person's short press.
  constexpr std::chrono::milliseconds kShortPress(300);
  Site site(GetParam());
  ASSERT_NO_FATAL_FAILURE(site.StartUntilFree());
  site.Must("button down");
  ASSERT_NO_FATAL_FAILURE(site.PressUntilReleased());
  const size_t switched_on = site.Count(kBoardSwitchedOn);
  site.Must("door outer open");
  {
    const TestStep step("the control thread sees the door open and the supervision step switches the board on");
    ASSERT_TRUE(
        site.Await([&] { return site.TerminalAsksToCloseTheOuterDoor() && site.Count(kBoardSwitchedOn) > switched_on; },
                   seconds(60)))
        << site.NewLog();
  }
  site.Must("door outer closed");
  const Clock::time_point closed = Clock::now();

  std::this_thread::sleep_until(closed + seconds(1));
  site.Must("button down");
  if (GetParam().bus_module) {
    // Latched by the module: the outer door is released again.
    ASSERT_NO_FATAL_FAILURE(site.PressUntilReleased(kFewSeconds));
  } else {
    std::this_thread::sleep_for(kShortPress);
    site.Must("button up");
  }
  Clock::time_point ended;
  {
    const TestStep step("the outer release is off");
    ASSERT_TRUE(site.Await([&] { return !site.Output("MOTORSCHLOSS_AUSSEN"); }, kFewSeconds)) << site.NewLog();
    ended = Clock::now();
  }
  {
    const TestStep step("the mantrap shows free within 5 s of the release's end");
    EXPECT_TRUE(site.Await([&] { return site.Output("ANZEIGE_SCHLEUSEFREI_INNEN"); },
                           std::chrono::duration_cast<std::chrono::milliseconds>(ended + seconds(5) - Clock::now())))
        << site.NewLog();
  }

  std::this_thread::sleep_until(closed + seconds(6));
  {
    const TestStep step("a press 6 s after the close is served");
    site.Must("button down");
    ASSERT_NO_FATAL_FAILURE(site.PressUntilReleased(kFewSeconds));
  }
  EXPECT_EQ(site.EndKzv(), 0) << site.NewLog();
}

INSTANTIATE_TEST_SUITE_P(Sites, PressWhileTheBoardSwitchesOn,
                         ::testing::Values(SiteCase{"OpticalBusModule", Reader::kOptical, true},
                                           SiteCase{"OpticalCard", Reader::kOptical, false}),
                         [](const ::testing::TestParamInfo<SiteCase>& info) { return info.param.name; });

}  // namespace
