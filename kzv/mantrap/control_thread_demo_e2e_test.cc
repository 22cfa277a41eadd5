// The demo's scripted visit against the real kzv-sim: the devices run in
// kzv-sim on its pseudo-terminals and card image, KZV's core objects run
// here, and scripts/demo-visit drives the cashier through kzv-sim's control
// socket. The visit must end with the inner door released (event 2510).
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

TEST(MantrapDemoE2eTest, ScriptedVisitThroughKzvSimEndsWithTheInnerDoorReleased) {
  const std::string sim_path = BinaryDir() + "/kzv-sim";
  const std::string script = SourceRoot() + "/scripts/demo-visit";
  if (::access(sim_path.c_str(), X_OK) != 0) GTEST_SKIP() << "kzv-sim is not built";

  KzvSim sim;  // declared first: stopped after the rig
  OpticalRig rig(Ini{{"TIMEOUTS/BESTROMUNG_INNEN", "100"}, {"TIMEOUTS/BESTROMUNG_AUSSEN", "100"}});
  rig.AddCashier({1, "Demo", 0, /*enrolled=*/false});
  rig.PrepareSite();
  ASSERT_NO_FATAL_FAILURE(sim.Start(sim_path, rig.dir_.string(), "/kzv_demo_visit_" + std::to_string(::getpid())));

  rig.StartKzv();
  ScriptRun visit;
  ASSERT_NO_FATAL_FAILURE(RunScript(
      {script, "--site", rig.dir_.string(), "--cashier", "1", "--finger", "demo", "--timeout", "60"},
      [&](const std::function<bool()>& done, int ms) { return rig.RunUntil(done, ms); }, &visit));
  EXPECT_TRUE(visit.ended);
  EXPECT_TRUE(WIFEXITED(visit.status) && WEXITSTATUS(visit.status) == 0) << visit.output;
  EXPECT_NE(visit.output.find("[KZV]"), std::string::npos) << "the events are shown as they happen";
  EXPECT_NE(visit.output.find("Innentürfreigabe für Kassierer Demo (ID 1) erteilt"), std::string::npos) << visit.output;
  EXPECT_TRUE(rig.HasEvent("Innentürfreigabe für Kassierer Demo (ID 1) erteilt"));
  EXPECT_TRUE(rig.HasEvent("Gewicht für Kassierer Demo (ID 1) registriert: 78 kg"));

  rig.Shutdown();
  sim.Stop();
}

}  // namespace
