// An outer release that something other than its door ends frees the
// mantrap as its own run-out does. The supervision step ends a release that
// the engine made while the step waited for the board, on the door as the
// step read it before the wait; the engine waiting for that door must not
// hold the mantrap until the release would have run out. On the control
// thread and the access cycle, with the card and with the bus module.
#include <gtest/gtest.h>

#include "kzv/testsupport/mantrap_rig.h"

namespace {

using namespace kzv::site_testing;

// Long in rig time, so that only the release's own run-out frees the
// mantrap this late, even on a loaded machine.
constexpr int kReleaseSeconds = 100;

Ini SiteIni(bool bus_module) {
  Ini ini = {{"TIMEOUTS/BESTROMUNG_AUSSEN", std::to_string(kReleaseSeconds)}};
  if (bus_module) {
    ini["TRAMIX/TYP"] = "V3800";
    // The unit's rig has its sensor on COM8.
    ini["TRAMIX/COMPORT"] = "9";
  }
  return ini;
}

template <typename Rig>
void TheMantrapIsFreeAgainAtOnce(bool bus_module) {
  Rig rig(SiteIni(bus_module));
  rig.Start();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.Output(kFreeLamp); })) << "the empty mantrap is free";
  rig.PressButton();
  const kzv::Tick released = rig.clock_.Now();
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.Output(kFreeLamp); }));
  // The bus module has told KZV that the button is up again: a poll answered
  // before that, taken after the release ends, would latch the same press
  // once more. The step ends a release seconds later, never in that poll.
  if (bus_module) {
    const size_t polls = rig.uniio_sim_.PollCount();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.uniio_sim_.PollCount() > polls; }));
  }

  // Ended on the window's thread with the door closed, as the step ends it.
  rig.outer_.Unrelease();
  EXPECT_TRUE(rig.RunUntil([&] { return !rig.Output(kOuterLock) && rig.Output(kFreeLamp); }))
      << "the mantrap shows free again";
  EXPECT_FALSE(rig.outer_.IsBusy()) << "the release's timer ended with it";
  rig.PressButton();
  EXPECT_FALSE(kzv::ElapsedSeconds(released, rig.clock_.Now(), kReleaseSeconds))
      << "the next press is served before the ended release would have run out";
  rig.Shutdown();
}

TEST(ReleaseEndedElsewhereTest, ControlThreadWithTheCard) { TheMantrapIsFreeAgainAtOnce<OpticalRig>(false); }
TEST(ReleaseEndedElsewhereTest, ControlThreadWithTheBusModule) { TheMantrapIsFreeAgainAtOnce<OpticalRig>(true); }
TEST(ReleaseEndedElsewhereTest, AccessCycleWithTheCard) { TheMantrapIsFreeAgainAtOnce<UnitRig>(false); }
TEST(ReleaseEndedElsewhereTest, AccessCycleWithTheBusModule) { TheMantrapIsFreeAgainAtOnce<UnitRig>(true); }

}  // namespace
