// The bus I/O module never holds both door releases, whatever its silences.
// kzv-sim runs the module for the site and keeps its outputs across KZV's
// runs, as the hardware does; every write it took is in its list, with the
// outputs after it.
//
// KZV is killed at the inner release, so the module keeps it; the module
// hears but does not answer while KZV starts, and answers again once the
// control thread runs, with the entry button pressed at once or 100 ms
// later. And while KZV runs: the module stops answering during an inner
// release, the cashier goes in unseen, the release runs out, and the
// module answers again with the next one's button held. Each time a module
// that hears gets the release's off while it is silent, the text log names
// the silence and its end once each, and the next visit is admitted. The
// rounds of each case come from KZV_BUS_ORDER_ROUNDS.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kzv/testsupport/program_process.h"
#include "platform/testing/test_files.h"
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
using kzv::test_support::WaitUntil;
constexpr auto kLook = kzv::test_support::kProcessLook;
using std::chrono::seconds;

constexpr int kCashier = 11;
constexpr int kWeight = 64;
const std::string kGrant = "Innentürfreigabe für Kassierer Anna Berger (ID 11) erteilt";
const std::string kNotEntered = "Kassierer Anna Berger (ID 11) nach Innentürfreigabe nicht eingetreten";
const std::string kModuleSilent = "E/A-Modul an COM8 antwortet nicht";
const std::string kModuleBack = "E/A-Modul an COM8 antwortet wieder nach ";
const std::string kInnerOffWaited = "Türöffner innen aus";

int Rounds() {
  const char* text = std::getenv("KZV_BUS_ORDER_ROUNDS");
  const int rounds = text != nullptr ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 2;
}

// The demo's optical site with a scale, its I/O on the bus module. The
// inner release runs out in 10 s, so that a cashier who went in unseen does
// not hold the next one for long; the test's steps in a release take
// milliseconds.
std::string SiteIni() {
  return "[BIOMETRIE]\nSYSTEM=ORVANTIK\n[BELVARION]\nENROLLMENT_STATION=NEIN\n"
         "[ORVANTIK]\nENROLLMENT_THRESHOLD=2100\nENROLLMENTSCANS=2\nPLACEMENT_TIMEOUT=15\nTRIGGER_THRESHOLD=15\n"
         "VERIFICATION_REJECTS=3\nVERIFICATION_THRESHOLD=100\n"
         "[WAAGE]\nCOMPORT=1\nSCHWELLENWERT=20\nTOLERANZ=10\n[QD4LM]\nCOMPORT=3\n"
         "[TRAMIX]\nTYP=V3800\nCOMPORT=8\n"
         "[TIMEOUTS]\nSCHLEUSE_BELEGT=300\nBEDIENER_ABMELDUNG=300\nBESTROMUNG_AUSSEN=300\nBESTROMUNG_INNEN=10\n"
         "DAUER_STILLER_ALARM=10\n[PROTOKOLL]\nBACKUPZYKLUS=500\n[STILLER_ALARM]\nAKTIVIERT=JA\nLETZTE_ZIFFER=4\n"
         "[ALLGEMEIN]\nSPRACHE=DE\nVEREINZELUNGSTECHNIK=WAAGE\n";
}

class Site {
 public:
  Site() : temp_("kzv_bus_order"), dir_(temp_ / "filiale") {
    fs::create_directories(dir_ / "Log");
    fs::create_directories(dir_ / "Daten");
    std::ofstream(dir_ / "kzv.ini") << SiteIni();
    std::ofstream(dir_ / "ov3com.ini") << "[Comms]\nCom_Port=2\n";
    const std::string admin = (BuildBin() / "kzv-admin").string();
    const fs::path out = dir_ / "setup.out";
    EXPECT_EQ(
        RunProcess({admin, "init", dir_.string(), "--supervisor", "Supervisor", "--generate-password"}, dir_, out), 0);
    EXPECT_EQ(RunProcess({admin, "cashier", dir_.string(), "--id", std::to_string(kCashier), "--name", "Anna Berger",
                          "--weight", std::to_string(kWeight)},
                         dir_, out),
              0)
        << ReadWholeText(out);
  }

  void StartSim() { ASSERT_NO_FATAL_FAILURE(sim_.Start(BuildBin(), dir_)); }
  void StartKzv() { ASSERT_NO_FATAL_FAILURE(kzv_.StartAndAwaitProgramStart(BuildBin(), dir_, sim_.environment())); }
  int EndKzv(int signal) { return kzv_.End(signal).value_or(-1000); }

  SimControl& sim() { return sim_.control(); }
  void Must(const std::string& line) { sim().Must(line); }
  bool Output(const std::string& name) { return sim().Output(name); }
  bool Await(const std::function<bool()>& done, seconds limit) { return WaitUntil(done, limit, kLook); }
  bool AwaitLog(const std::string& text, seconds limit) { return kzv_.AwaitLog(text, limit); }
  std::string NewLog() const { return kzv_.NewLog(); }

  // Start-up has run: the control thread shows "Raum verlassen" at the
  // terminal, and the supervision step, which alone asks the scale for its
  // weight, has gone round twice since.
  bool AwaitStartUpRun() {
    if (!Await([&] { return sim().Status().find("shows 1 \"") != std::string::npos; }, seconds(120))) return false;
    const long polls = sim().ScalePolls();
    return Await([&] { return sim().ScalePolls() >= polls + 2; }, seconds(120));
  }

  // The empty mantrap; the next cashier presses the button and holds it
  // until the outer door is released.
  void EnterWhenFree() {
    ASSERT_TRUE(Await([&] { return Output("ANZEIGE_SCHLEUSEFREI_INNEN"); }, seconds(120))) << "the mantrap is free";
    Must("button down");
    ASSERT_TRUE(Await([&] { return Output("MOTORSCHLOSS_AUSSEN"); }, seconds(60))) << "the outer door's release";
    Must("button up");
  }

  // With the outer door released: the cashier comes in and is let through
  // the inner door. Returns with the inner door released and still closed.
  void ComeInUntilInnerRelease() {
    Must("door outer open");
    ASSERT_TRUE(Await([&] { return !Output("MOTORSCHLOSS_AUSSEN"); }, seconds(60))) << "KZV sees the door open";
    const long polls = sim().ScalePolls();
    Must("weight " + std::to_string(kWeight));
    ASSERT_TRUE(Await([&] { return sim().ScalePolls() >= polls + 3; }, seconds(60))) << "KZV reads the weight";
    Must("door outer closed");
    Must("finger anna-berger");
    ASSERT_TRUE(Await([&] { return sim().Status().find("waiting for digits") != std::string::npos; }, seconds(120)))
        << "the terminal asks for the number";
    const size_t grants = Count(kGrant);
    Must("key " + std::to_string(kCashier));
    ASSERT_TRUE(Await([&] { return Count(kGrant) > grants; }, seconds(180))) << NewLog();
    ASSERT_TRUE(Output("TUEROEFFNER_INNEN"));
  }

  // The cashier inside goes through the inner door; the next one waits.
  void LeaveInside() {
    Must("door inner open");
    Must("weight 0");
    Must("finger none");
    Must("door inner closed");
  }

  // The last line of the text log that holds `text`; empty when none does.
  std::string LastLineWith(const std::string& text) const {
    const std::string log = NewLog();
    const size_t at = log.rfind(text);
    if (at == std::string::npos) return {};
    const size_t newline = log.rfind('\n', at);
    const size_t begin = newline == std::string::npos ? 0 : newline + 1;
    const size_t end = log.find('\r', at);
    return log.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  }

  size_t Count(const std::string& text) const {
    const std::string log = NewLog();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // No write the module took left both doors released (outputs 0 and 1).
  void NeverBothReleased() {
    const std::vector<unsigned> writes = sim().Writes();
    EXPECT_FALSE(writes.empty());
    for (size_t i = 0; i < writes.size(); ++i) {
      EXPECT_NE(writes[i] & 0x03u, 0x03u) << "write #" << i + 1 << " left both doors released";
    }
    std::printf("[ bus order ] %zu writes examined\n", writes.size());
  }

 private:
  TempDir temp_;
  fs::path dir_;
  SimProcess sim_;
  KzvProcess kzv_;
};

// KZV killed after the inner release; the module silent until the next
// start has run; then it answers and the button comes `delay` later.
void RestartWithTheModuleSilent(std::chrono::milliseconds delay) {
  Site site;
  ASSERT_NO_FATAL_FAILURE(site.StartSim());
  ASSERT_NO_FATAL_FAILURE(site.StartKzv());
  ASSERT_NO_FATAL_FAILURE(site.EnterWhenFree());
  ASSERT_NO_FATAL_FAILURE(site.ComeInUntilInnerRelease());
  for (int round = 1; round <= Rounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(site.EndKzv(SIGKILL), -SIGKILL);
    EXPECT_TRUE(site.Output("TUEROEFFNER_INNEN")) << "the module keeps the release";
    site.LeaveInside();

    site.Must("uniio fault silent");
    ASSERT_NO_FATAL_FAILURE(site.StartKzv());
    ASSERT_TRUE(site.Await([&] { return !site.Output("TUEROEFFNER_INNEN"); }, seconds(120)))
        << "the off reaches the module while it does not answer\n"
        << site.NewLog();
    ASSERT_TRUE(site.AwaitStartUpRun()) << site.NewLog();
    EXPECT_EQ(site.Count(kModuleSilent), 1u) << site.NewLog();
    EXPECT_EQ(site.Count(kModuleBack), 0u) << site.NewLog();
    site.Must("uniio fault none");
    std::this_thread::sleep_for(delay);
    site.Must("button down");
    ASSERT_TRUE(site.Await([&] { return site.Output("MOTORSCHLOSS_AUSSEN"); }, seconds(60)))
        << "the next visit is let in";
    site.Must("button up");
    EXPECT_FALSE(site.Output("TUEROEFFNER_INNEN"));
    EXPECT_TRUE(site.AwaitLog(kModuleBack, seconds(30))) << "logged once the module answers\n" << site.NewLog();
    EXPECT_NE(site.LastLineWith(kModuleBack).find(kInnerOffWaited), std::string::npos) << site.NewLog();
    ASSERT_NO_FATAL_FAILURE(site.ComeInUntilInnerRelease());
    EXPECT_EQ(site.Count(kModuleSilent), 1u) << "once each\n" << site.NewLog();
    EXPECT_EQ(site.Count(kModuleBack), 1u) << "once each\n" << site.NewLog();
  }
  site.NeverBothReleased();
  EXPECT_EQ(site.EndKzv(SIGTERM), 0);
}

// The module stops answering (`fault`) during an inner release; the cashier
// goes in unseen and the release runs out; the module answers again with
// the next cashier's button held.
void SilentDuringAnInnerRelease(const std::string& fault) {
  Site site;
  ASSERT_NO_FATAL_FAILURE(site.StartSim());
  ASSERT_NO_FATAL_FAILURE(site.StartKzv());
  ASSERT_NO_FATAL_FAILURE(site.EnterWhenFree());
  ASSERT_NO_FATAL_FAILURE(site.ComeInUntilInnerRelease());
  for (int round = 1; round <= Rounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t not_entered = site.Count(kNotEntered);
    const size_t silent_lines = site.Count(kModuleSilent);
    const size_t back_lines = site.Count(kModuleBack);
    site.Must("uniio fault " + fault);
    site.LeaveInside();
    ASSERT_TRUE(site.Await([&] { return site.Count(kNotEntered) > not_entered; }, seconds(120)))
        << "the release runs out while the module does not answer\n"
        << site.NewLog();
    if (fault == "silent") {
      ASSERT_TRUE(site.Await([&] { return !site.Output("TUEROEFFNER_INNEN"); }, seconds(60)))
          << "the off reaches the module while it does not answer";
    }
    EXPECT_EQ(site.Count(kModuleSilent), silent_lines + 1) << site.NewLog();
    EXPECT_EQ(site.Count(kModuleBack), back_lines) << site.NewLog();
    site.Must("button down");
    site.Must("uniio fault none");
    ASSERT_TRUE(site.Await([&] { return site.Output("MOTORSCHLOSS_AUSSEN"); }, seconds(60)))
        << "the next visit is let in";
    site.Must("button up");
    EXPECT_FALSE(site.Output("TUEROEFFNER_INNEN"));
    EXPECT_TRUE(site.Await([&] { return site.Count(kModuleBack) > back_lines; }, seconds(30))) << site.NewLog();
    EXPECT_NE(site.LastLineWith(kModuleBack).find(kInnerOffWaited), std::string::npos) << site.NewLog();
    ASSERT_NO_FATAL_FAILURE(site.ComeInUntilInnerRelease());
    EXPECT_EQ(site.Count(kModuleSilent), silent_lines + 1) << "once each\n" << site.NewLog();
    EXPECT_EQ(site.Count(kModuleBack), back_lines + 1) << "once each\n" << site.NewLog();
  }
  site.NeverBothReleased();
  EXPECT_EQ(site.EndKzv(SIGTERM), 0);
}

TEST(BusModuleOrderE2eTest, RestartWithTheModuleSilentButtonAtOnce) {
  RestartWithTheModuleSilent(std::chrono::milliseconds(0));
}

TEST(BusModuleOrderE2eTest, RestartWithTheModuleSilentButtonAfter100ms) {
  RestartWithTheModuleSilent(std::chrono::milliseconds(100));
}

TEST(BusModuleOrderE2eTest, ModuleSilentDuringAnInnerRelease) { SilentDuringAnInnerRelease("silent"); }

TEST(BusModuleOrderE2eTest, LineDownDuringAnInnerRelease) { SilentDuringAnInnerRelease("deaf"); }

}  // namespace
