// KZV ended while it holds the inner door released, as a site technician
// ends it: SIGTERM, and SIGKILL with a restart. kzv-sim runs throughout, and
// its card (or bus module) keeps its outputs across KZV's runs as the
// hardware does. The release must not outlive the program, a restart must
// switch it off before the control thread runs, and the two doors are never
// released together. Once with the I/O card, once with the bus module.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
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

constexpr int kCashier = 11;
constexpr int kWeight = 64;
const std::string kGrant = "Innentürfreigabe für Kassierer Anna Berger (ID 11) erteilt";
const std::string kFoundOn = "Innentür-Freigabe war beim Programmstart eingeschaltet und wurde ausgeschaltet";

// The demo's optical site with a scale; `io` is its [TRAMIX] section.
std::string SiteIni(const std::string& io) {
  return "[BIOMETRIE]\nSYSTEM=ORVANTIK\n[BELVARION]\nENROLLMENT_STATION=NEIN\n"
         "[ORVANTIK]\nENROLLMENT_THRESHOLD=2100\nENROLLMENTSCANS=2\nPLACEMENT_TIMEOUT=15\nTRIGGER_THRESHOLD=15\n"
         "VERIFICATION_REJECTS=3\nVERIFICATION_THRESHOLD=100\n"
         "[WAAGE]\nCOMPORT=1\nSCHWELLENWERT=20\nTOLERANZ=10\n[QD4LM]\nCOMPORT=3\n" +
         io +
         "[TIMEOUTS]\nSCHLEUSE_BELEGT=300\nBEDIENER_ABMELDUNG=300\nBESTROMUNG_AUSSEN=300\nBESTROMUNG_INNEN=300\n"
         "DAUER_STILLER_ALARM=10\n[PROTOKOLL]\nBACKUPZYKLUS=500\n[STILLER_ALARM]\nAKTIVIERT=JA\nLETZTE_ZIFFER=4\n"
         "[ALLGEMEIN]\nSPRACHE=DE\nVEREINZELUNGSTECHNIK=WAAGE\n";
}

// One site: kzv-sim for its devices, KZV started and ended by the test.
class Site {
 public:
  explicit Site(const std::string& io) : temp_("kzv_program_end"), dir_(temp_ / "filiale") {
    fs::create_directories(dir_ + "/Log");
    fs::create_directories(dir_ + "/Daten");
    std::ofstream(dir_ + "/kzv.ini") << SiteIni(io);
    std::ofstream(dir_ + "/ov3com.ini") << "[Comms]\nCom_Port=2\n";
    const std::string admin = (BuildBin() / "kzv-admin").string();
    const std::string out = dir_ + "/setup.out";
    EXPECT_EQ(RunProcess({admin, "init", dir_, "--supervisor", "Supervisor", "--generate-password"}, dir_, out), 0);
    std::vector<std::string> cashier = {admin, "cashier", dir_, "--id", std::to_string(kCashier), "--name",
                                        "Anna Berger", "--weight", std::to_string(kWeight)};
    EXPECT_EQ(RunProcess(cashier, dir_, out), 0) << ReadWholeText(out);
  }

  void StartSim() {
    ASSERT_NO_FATAL_FAILURE(
        sim_.Start(BuildBin(), dir_, {}, {"KZV_TRAMIX_SHM=/kzv_program_end_" + std::to_string(::getpid())}));
  }

  // Starts KZV and waits for "Programmstart"; `at_start` runs the moment
  // it stands in the text log.
  void StartKzv(const std::function<void()>& at_start = nullptr) {
    kzv_.StartAndAwaitProgramStart(BuildBin(), dir_, sim_.environment(), at_start);
  }

  // Ends KZV with `signal`; its exit code, or minus the signal.
  int EndKzv(int signal) { return kzv_.End(signal).value_or(-1000); }

  void Must(const std::string& line) { sim_.control().Must(line); }
  bool Output(const std::string& name) { return sim_.control().Output(name); }
  std::vector<unsigned> Writes() { return sim_.control().Writes(); }

  // The cashier comes in and is let through the inner door: the test
  // returns with the inner door released and still closed.
  void VisitUntilInnerRelease() {
    SimControl& sim = sim_.control();
    Must("weight 0");
    Must("door outer closed");
    Must("door inner closed");
    ASSERT_TRUE(WaitUntil([&] { return Output("ANZEIGE_SCHLEUSEFREI_INNEN"); }, std::chrono::seconds(120), kLook))
        << "the mantrap is free";
    Must("button down");
    ASSERT_TRUE(WaitUntil([&] { return Output("MOTORSCHLOSS_AUSSEN"); }, std::chrono::seconds(60), kLook))
        << "the outer door's release";
    Must("button up");
    Must("door outer open");
    ASSERT_TRUE(WaitUntil([&] { return !Output("MOTORSCHLOSS_AUSSEN"); }, std::chrono::seconds(60), kLook))
        << "KZV sees the door open";
    const long polls = sim.ScalePolls();
    Must("weight " + std::to_string(kWeight));
    ASSERT_TRUE(WaitUntil([&] { return sim.ScalePolls() >= polls + 3; }, std::chrono::seconds(60), kLook))
        << "KZV reads the weight";
    Must("door outer closed");
    Must("finger anna-berger");
    ASSERT_TRUE(WaitUntil([&] { return sim.Status().find("waiting for digits") != std::string::npos; },
                          std::chrono::seconds(120), kLook))
        << "the terminal asks for the number";
    Must("key " + std::to_string(kCashier));
    ASSERT_TRUE(WaitUntil([&] { return Output("TUEROEFFNER_INNEN"); }, std::chrono::seconds(180), kLook)) << NewLog();
    ASSERT_TRUE(WaitUntil([&] { return NewLog().find(kGrant) != std::string::npos; }, std::chrono::seconds(30), kLook))
        << NewLog();
  }

  std::string NewLog() const { return kzv_.NewLog(); }

 private:
  TempDir temp_;
  std::string dir_;
  SimProcess sim_;
  KzvProcess kzv_;
};

void NeverBothReleased(Site& site) {
  const std::vector<unsigned> writes = site.Writes();
  EXPECT_FALSE(writes.empty());
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_NE(writes[i] & 0x03u, 0x03u) << "write " << i << " left both doors released";
  }
}

void EndAtTheInnerRelease(const std::string& io) {
  Site site(io);
  ASSERT_NO_FATAL_FAILURE(site.StartSim());

  // SIGTERM while the inner door is released: KZV ends as on Ctrl+Alt+X
  // and switches both releases and the buzzer off before it closes the
  // I/O device.
  ASSERT_NO_FATAL_FAILURE(site.StartKzv());
  ASSERT_NO_FATAL_FAILURE(site.VisitUntilInnerRelease());
  EXPECT_EQ(site.EndKzv(SIGTERM), 0);
  EXPECT_NE(site.NewLog().find("Programmende"), std::string::npos);
  EXPECT_FALSE(site.Output("TUEROEFFNER_INNEN"));
  EXPECT_FALSE(site.Output("MOTORSCHLOSS_AUSSEN"));
  EXPECT_FALSE(site.Output("ALARMSUMMER"));

  // The cashier went in; the next one comes, and KZV dies at the release.
  site.Must("door inner open");
  site.Must("weight 0");
  site.Must("finger none");
  site.Must("door inner closed");
  ASSERT_NO_FATAL_FAILURE(site.StartKzv());
  ASSERT_NO_FATAL_FAILURE(site.VisitUntilInnerRelease());
  EXPECT_EQ(site.EndKzv(SIGKILL), -SIGKILL);
  EXPECT_TRUE(site.Output("TUEROEFFNER_INNEN")) << "the hardware keeps what it was told";

  // The restart has switched the opener off by "Programmstart", which comes
  // before the settling pause and the control thread's first step.
  site.Must("weight 0");
  bool off_at_start = false;
  ASSERT_NO_FATAL_FAILURE(site.StartKzv([&] { off_at_start = !site.Output("TUEROEFFNER_INNEN"); }));
  EXPECT_TRUE(off_at_start);
  const std::string log = site.NewLog();
  const size_t found = log.find(kFoundOn);
  EXPECT_NE(found, std::string::npos) << log;
  EXPECT_LT(found, log.find("    Programmstart\r\n")) << log;

  // The next entry releases the outer door alone.
  ASSERT_TRUE(WaitUntil([&] { return site.Output("ANZEIGE_SCHLEUSEFREI_INNEN"); }, std::chrono::seconds(120), kLook))
      << "the mantrap is free";
  site.Must("button down");
  ASSERT_TRUE(WaitUntil([&] { return site.Output("MOTORSCHLOSS_AUSSEN"); }, std::chrono::seconds(60), kLook));
  site.Must("button up");
  EXPECT_FALSE(site.Output("TUEROEFFNER_INNEN"));
  NeverBothReleased(site);
  EXPECT_EQ(site.EndKzv(SIGTERM), 0);
  EXPECT_FALSE(site.Output("MOTORSCHLOSS_AUSSEN"));
}

TEST(OutputsAtProgramEndE2eTest, IoCard) { EndAtTheInnerRelease("[TRAMIX]\nTYP=PCI\n"); }

TEST(OutputsAtProgramEndE2eTest, BusModule) { EndAtTheInnerRelease("[TRAMIX]\nTYP=V3800\nCOMPORT=8\n"); }

}  // namespace
