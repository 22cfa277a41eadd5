// KZV on the fingerprint-module site ("HALVORN", the site of scripts/demo
// --module) ended by SIGTERM while the module waits for the cashier's
// finger. kzv-sim's module waits for a finger far longer than ctest lets a
// test run: a KZV that waits for the module's answer, or for its own time
// for it, is ended by the test's time limit. The end breaks the exchange
// off: KZV ends with 0 and logs no exception, also when the finger comes
// right after the signal, and the next start empties and refills the
// module and identifies the cashier.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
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

// The demo cashier of scripts/demo-unit and the simulated finger enrolled
// for it.
constexpr int kWeight = 78;
constexpr int kFinger = 1;
const std::string kGrant = "Innentürfreigabe für Kassierer Demo (ID 21) erteilt";
// Longer than any ctest limit of these tests.
constexpr int kModuleWaitMs = 30 * 60 * 1000;
constexpr auto kNoLimit = std::chrono::hours(1);

class ModuleSite {
 public:
  ModuleSite() : temp_("kzv_module_exit"), dir_(fs::path(temp_.path()) / "filiale") {
    fs::create_directories(dir_ / "Log");
    env_ = {"KZV_REGISTRY_ROOT=" + (dir_ / "registry").string(),
            "KZV_TRAMIX_SHM=/kzv_module_exit_" + std::to_string(::getpid())};
    fs::create_directories(dir_ / "registry");
    const fs::path out = dir_ / "Log" / "setup.out";
    const std::string script = (fs::path(KZV_SOURCE_DIR) / "scripts/demo-unit").string();
    const std::vector<std::string> setup = {
        "/usr/bin/env", "python3", script, "setup", "--module", "--site", dir_.string(), "--bin", BuildBin().string()};
    EXPECT_EQ(RunProcess(setup, dir_, out, env_), 0) << ReadWholeText(out);
  }

  void StartSim() {
    ASSERT_NO_FATAL_FAILURE(sim_.Start(BuildBin(), dir_, {}, env_));
    Must("module capture " + std::to_string(kModuleWaitMs));
  }

  void StartKzv() {
    std::vector<std::string> env = env_;
    env.insert(env.end(), sim_.environment().begin(), sim_.environment().end());
    kzv_.StartAndAwaitProgramStart(BuildBin(), dir_, env);
  }

  // The cashier comes in; the test returns while the module waits for the
  // finger of the identification that follows.
  void VisitUntilTheModuleWaits() {
    SimControl& sim = sim_.control();
    Must("weight 0");
    Must("finger none");
    Must("door outer closed");
    Must("door inner closed");
    ASSERT_TRUE(WaitUntil([&] { return sim.Output("ANZEIGE_SCHLEUSEFREI_INNEN"); }, std::chrono::seconds(120), kLook))
        << "the mantrap is free";
    Must("button down");
    ASSERT_TRUE(WaitUntil([&] { return sim.Output("MOTORSCHLOSS_AUSSEN"); }, std::chrono::seconds(60), kLook))
        << "the outer door's release";
    Must("button up");
    Must("door outer open");
    ASSERT_TRUE(WaitUntil([&] { return !sim.Output("MOTORSCHLOSS_AUSSEN"); }, std::chrono::seconds(60), kLook))
        << "KZV sees the door open";
    const long polls = sim.ScalePolls();
    Must("weight " + std::to_string(kWeight));
    ASSERT_TRUE(WaitUntil([&] { return sim.ScalePolls() >= polls + 3; }, std::chrono::seconds(60), kLook))
        << "KZV reads the weight";
    Must("door outer closed");
    ASSERT_TRUE(kzv_.AwaitLog("CheckPerson", std::chrono::seconds(120))) << kzv_.NewLog();
    ASSERT_TRUE(WaitUntil([&] { return ModuleWaits(); }, std::chrono::seconds(120), kLook))
        << "the module waits for the finger";
  }

  bool ModuleWaits() {
    return sim_.control().Run("module state").back().find("identification waits for a finger") != std::string::npos;
  }

  // The end after SIGTERM: exit code, "Programmende", no exception in the
  // text log.
  void ExpectCleanEnd(std::optional<int> code) {
    ASSERT_TRUE(code.has_value()) << "KZV did not end\n" << kzv_.NewLog();
    EXPECT_EQ(*code, 0) << kzv_.Output().substr(0, 20000);
    const std::string log = kzv_.NewLog();
    EXPECT_NE(log.find("Programmende"), std::string::npos) << log;
    EXPECT_EQ(log.find("Fehler in Funktion"), std::string::npos) << log;
    EXPECT_EQ(log.find("Unbekannte Ausnahme"), std::string::npos) << log;
    const std::string out = kzv_.Output();
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out.substr(0, 20000);
    EXPECT_EQ(out.find("runtime error:"), std::string::npos) << out.substr(0, 20000);
  }

  // The cashier left through the inner door last time; the next start
  // fills the module from the finger records and lets the cashier in.
  void NextStartLetsTheCashierIn() {
    Must("weight 0");
    Must("finger none");
    ASSERT_NO_FATAL_FAILURE(StartKzv());
    ASSERT_NO_FATAL_FAILURE(VisitUntilTheModuleWaits());
    Must("finger " + std::to_string(kFinger));
    ASSERT_TRUE(kzv_.AwaitLog(kGrant, std::chrono::seconds(120))) << kzv_.NewLog();
    EXPECT_EQ(kzv_.End(SIGTERM), 0) << kzv_.NewLog();
  }

  void Must(const std::string& line) { sim_.control().Must(line); }
  KzvProcess& kzv() { return kzv_; }

 private:
  TempDir temp_;
  fs::path dir_;
  std::vector<std::string> env_;
  SimProcess sim_;
  KzvProcess kzv_;
};

TEST(ModuleSiteExitE2eTest, SigtermWhileTheModuleWaitsForAFingerEndsAtOnce) {
  ModuleSite site;
  ASSERT_NO_FATAL_FAILURE(site.StartSim());
  ASSERT_NO_FATAL_FAILURE(site.StartKzv());
  ASSERT_NO_FATAL_FAILURE(site.VisitUntilTheModuleWaits());
  {
    const TestStep step("KZV ends while the module waits for the finger");
    ASSERT_NO_FATAL_FAILURE(site.ExpectCleanEnd(site.kzv().End(SIGTERM, kNoLimit)));
  }
  ASSERT_NO_FATAL_FAILURE(site.NextStartLetsTheCashierIn());
}

TEST(ModuleSiteExitE2eTest, AFingerLaidRightAfterSigtermEndsKzvWithoutAnException) {
  ModuleSite site;
  ASSERT_NO_FATAL_FAILURE(site.StartSim());
  ASSERT_NO_FATAL_FAILURE(site.StartKzv());
  ASSERT_NO_FATAL_FAILURE(site.VisitUntilTheModuleWaits());
  {
    const TestStep step("KZV ends with the finger laid after the signal");
    ASSERT_EQ(::kill(site.kzv().pid(), SIGTERM), 0);
    site.Must("finger " + std::to_string(kFinger));
    // The signal is sent; signal 0 only waits for the end.
    ASSERT_NO_FATAL_FAILURE(site.ExpectCleanEnd(site.kzv().End(0, kNoLimit)));
  }
  ASSERT_NO_FATAL_FAILURE(site.NextStartLetsTheCashierIn());
}

}  // namespace
