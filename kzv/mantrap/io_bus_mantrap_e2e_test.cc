// The mantrap with the bus I/O module (TYP "V3800") in place of the I/O
// card: the contacts and the entry button come in through the module's
// polls, the doors and lamps go out as output commands, against the
// simulated module on its pseudo-terminal; and the demo's scripted visit
// through kzv-sim, which then runs the module for the site.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "kzv/testsupport/mantrap_rig.h"

namespace {

using namespace kzv::site_testing;

// The release times are long in rig time: every contact comes in with a
// poll and every output goes out as a command, so a loaded machine must
// not run a release out before the door's contact is polled.
const Ini kBusModule = {{"TRAMIX/TYP", "V3800"},
                        {"TRAMIX/COMPORT", "8"},
                        {"TIMEOUTS/BESTROMUNG_AUSSEN", "100"},
                        {"TIMEOUTS/BESTROMUNG_INNEN", "100"}};
// The unit's rig has its sensor on COM8.
const Ini kBusModuleOn9 = {{"TRAMIX/TYP", "V3800"},
                           {"TRAMIX/COMPORT", "9"},
                           {"TIMEOUTS/BESTROMUNG_AUSSEN", "100"},
                           {"TIMEOUTS/BESTROMUNG_INNEN", "100"}};
const std::string kGrant12 = "Innentürfreigabe für Kassierer Meier (ID 12) erteilt";

TEST(BusModuleMantrapE2eTest, HappyPathRunsOnTheBusModule) {
  OpticalRig rig(kBusModule);
  rig.AddCashier({12, "Meier"});
  rig.StoreFinger(12, 1, "meier-1");
  rig.StoreFinger(12, 2, "meier-2");
  rig.Start();
  ASSERT_NE(rig.bus_io_, nullptr);
  ASSERT_TRUE(rig.RunUntil([&] { return rig.Output(kFreeLamp); })) << "the empty mantrap is free";

  // A press shorter than a poll would be lost without the latch; the rig
  // holds it until the outer door is released.
  rig.PressButton();
  EXPECT_TRUE(rig.RunUntil([&] { return rig.Output(kOuterFreeLamp) && !rig.Output(kFreeLamp); }));
  rig.SetDoor(kOuterDoor, true);
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.Output(kOuterLock); })) << "the release ends when the door opens";
  ASSERT_TRUE(rig.RunUntil([&] { return rig.control_->OuterDoorOpenings() > 0; })) << "the engine sees the door";
  rig.SetWeight(80);
  ASSERT_TRUE(rig.RunUntil([&] { return rig.scale_.GetWeight() == 80; }));
  rig.SetDoor(kOuterDoor, false);
  ASSERT_TRUE(rig.RunUntil([&] { return rig.Output(kBoardPower); })) << "occupied: the board is switched on";
  rig.Finger("meier-1");
  rig.Key("12");
  ASSERT_TRUE(rig.AwaitEvent(kGrant12));
  EXPECT_TRUE(rig.Output(kInnerOpener));

  rig.SetDoor(kInnerDoor, true);
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.Output(kInnerOpener); }));
  rig.SetWeight(0);
  ASSERT_TRUE(rig.RunUntil([&] { return rig.control_->InnerDoorOpenings() == 1; })) << "the engine sees the door";
  rig.SetDoor(kInnerDoor, false);
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.control_->IsSequenceRunning() && rig.Output(kFreeLamp); }));

  EXPECT_EQ(rig.Events(), std::vector<std::string>{kGrant12});
  const std::vector<std::string> in_order = {"1:on", "1:off", "0:on", "0:off"};
  auto j = rig.Journal();
  auto it = j.begin();
  for (const auto& w : in_order) {
    it = std::find(it, j.end(), w);
    EXPECT_NE(it, j.end()) << "missing or out of order: " << w;
  }
  // The latched press was served once, then taken back.
  const std::string log = rig.TextLog();
  const size_t first = log.find("Einlasstaster wurde gedrückt");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("Einlasstaster wurde gedrückt", first + 1), std::string::npos);
  UniIOSlaveState module;
  ASSERT_TRUE(rig.bus_io_->module()->SlaveSnapshot(1, &module));
  EXPECT_TRUE(module.online);
  rig.Shutdown();
  EXPECT_TRUE(rig.stop_confirmed_);
}

// The engine ends the outer release once it has seen the door open: the
// supervision step, which ends it too, does not run while the window's
// thread waits for a device (or in the settling pause), and the module's
// contacts go on changing meanwhile.
template <typename Rig>
void TheEngineEndsAReleaseTheStepDidNotSee() {
  Rig rig(kBusModuleOn9);
  rig.Start();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.Output(kFreeLamp); })) << "the empty mantrap is free";
  rig.PressButton();
  rig.SetDoor(kOuterDoor, true);
  ASSERT_TRUE(rig.ServeWithoutStepUntil([&] { return rig.engine()->OuterDoorOpenings() > 0; }))
      << "the engine sees the door";
  rig.SetDoor(kOuterDoor, false);
  EXPECT_TRUE(rig.ServeWithoutStepUntil([&] { return !rig.Output(kOuterLock) && !rig.Output(kOuterFreeLamp); }))
      << "the release ends with no supervision step";
  rig.Shutdown();
}

TEST(BusModuleMantrapE2eTest, TheControlThreadEndsAReleaseTheStepDidNotSee) {
  TheEngineEndsAReleaseTheStepDidNotSee<OpticalRig>();
}

TEST(BusModuleMantrapE2eTest, TheAccessCycleEndsAReleaseTheStepDidNotSee) {
  TheEngineEndsAReleaseTheStepDidNotSee<UnitRig>();
}

// A press before start-up is complete stays latched and is served once it
// is: before, nothing would end the release or light the free lamp.
TEST(BusModuleMantrapE2eTest, APressBeforeStartUpIsCompleteIsServedAfter) {
  UnitRig rig(kBusModuleOn9);
  rig.startup_complete_ = false;
  rig.Start();
  rig.SetInput(kButton, true);
  ASSERT_TRUE(rig.RunUntil([&] { return rig.button_.IsSet(); })) << "the module reports the press";
  rig.SetInput(kButton, false);
  ASSERT_TRUE(rig.AwaitTwoCycleSteps());
  EXPECT_FALSE(rig.Output(kOuterLock)) << "not served before start-up is complete";
  EXPECT_TRUE(rig.button_.IsSet()) << "the press stays latched";
  rig.startup_complete_ = true;
  EXPECT_TRUE(rig.RunUntil([&] { return rig.Output(kOuterLock); })) << "served once it is";
  rig.Shutdown();
}

TEST(BusModuleMantrapE2eTest, ScriptedVisitThroughKzvSimWithTheBusModule) {
  const std::string sim_path = BinaryDir() + "/kzv-sim";
  const std::string script = SourceRoot() + "/scripts/demo-visit";
  if (::access(sim_path.c_str(), X_OK) != 0) GTEST_SKIP() << "kzv-sim is not built";

  KzvSim sim;  // declared first: stopped after the rig
  OpticalRig rig(kBusModule);
  rig.AddCashier({1, "Demo", 0, /*enrolled=*/false});
  rig.PrepareSite();
  ASSERT_NO_FATAL_FAILURE(sim.Start(sim_path, rig.dir_.string(), "/kzv_bus_visit_" + std::to_string(::getpid())));

  rig.StartKzv();
  ASSERT_NE(rig.bus_io_, nullptr);
  ScriptRun visit;
  ASSERT_NO_FATAL_FAILURE(RunScript(
      {script, "--site", rig.dir_.string(), "--cashier", "1", "--finger", "demo", "--timeout", "60"},
      [&](const std::function<bool()>& done, int ms) { return rig.RunUntil(done, ms); }, &visit));
  EXPECT_TRUE(visit.ended) << visit.output;
  EXPECT_TRUE(WIFEXITED(visit.status) && WEXITSTATUS(visit.status) == 0) << visit.output;
  EXPECT_TRUE(rig.HasEvent("Innentürfreigabe für Kassierer Demo (ID 1) erteilt")) << visit.output;
  rig.Shutdown();
  sim.Stop();
}

}  // namespace
