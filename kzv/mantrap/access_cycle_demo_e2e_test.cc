// The unit demo's scripted visit against the real kzv-sim: scripts/demo-unit
// writes the site, kzv-sim runs its devices, KZV's core objects run here,
// and the script's visit drives the cashier through kzv-sim's control
// socket. The visit must end with the inner door released.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "kzv/testsupport/mantrap_rig.h"

namespace {

using namespace kzv::site_testing;

// Runs a child to its end and returns its exit code and output.
int RunToEnd(const std::vector<std::string>& args, std::string* output) {
  Child c = Spawn(args);
  std::string line;
  while (ReadLine(c.out, &line, 60000)) *output += line + "\n";
  int status = -1;
  ::waitpid(c.pid, &status, 0);
  ::close(c.out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UnitDemoE2eTest, ScriptedVisitThroughKzvSimEndsWithTheInnerDoorReleased) {
  const std::string bin = BinaryDir();
  const std::string script = SourceRoot() + "/scripts/demo-unit";
  if (::access((bin + "/kzv-sim").c_str(), X_OK) != 0 || ::access((bin + "/kzv-admin").c_str(), X_OK) != 0) {
    GTEST_SKIP() << "kzv-sim or kzv-admin is not built";
  }
  const fs::path site = fs::temp_directory_path() / ("kzv_unit_demo_" + std::to_string(::getpid()));
  fs::remove_all(site);
  std::string setup_out;
  ASSERT_EQ(RunToEnd({script, "setup", "--site", site.string(), "--bin", bin}, &setup_out), 0) << setup_out;

  // The script's finger is the one the simulated unit builds.
  const auto records = finger_record_file::Load((site / "Daten" / "BelvarionDaten.txt").string());
  ASSERT_EQ(records.size(), 1u);
  const auto t = kzv::sim::ZorUnit::TemplateFor(1);
  EXPECT_EQ(records[0].template_data, std::vector<uint8_t>(t.begin(), t.end()));

  KzvSim sim;
  ASSERT_NO_FATAL_FAILURE(sim.Start(bin + "/kzv-sim", site.string(), "/kzv_unit_demo_" + std::to_string(::getpid())));

  {
    UnitRig rig;
    rig.UseSite(site);
    // A start-up the unit refuses names the call and the unit's code.
    try {
      rig.StartKzv();
    } catch (const identify_exception& e) {
      FAIL() << "start-up: " << e.what() << ", code " << e.code();
    }
    ScriptRun visit;
    ASSERT_NO_FATAL_FAILURE(RunScript(
        {script, "visit", "--site", site.string(), "--timeout", "60"},
        [&](const std::function<bool()>& done, int ms) { return rig.RunUntil(done, ms); }, &visit));
    EXPECT_TRUE(visit.ended);
    EXPECT_TRUE(WIFEXITED(visit.status) && WEXITSTATUS(visit.status) == 0) << visit.output;
    EXPECT_NE(visit.output.find("Innentürfreigabe für Kassierer Demo (ID 21) erteilt, Score: "), std::string::npos)
        << visit.output;
    EXPECT_FALSE(rig.EventStarting("Innentürfreigabe für Kassierer Demo (ID 21) erteilt").empty());
    rig.Shutdown();
  }
  sim.Stop();
  unsetenv("KZV_TRAMIX_SHM");
  unsetenv("KZV_COM_MAP");
  if (!::testing::Test::HasFailure()) fs::remove_all(site);
}

}  // namespace
