// The I/O card device and its points through libTramix against the card
// image that the simulator side drives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "kzv/devices/io/io_points.h"
#include "kzv/devices/io/tramix_device.h"
#include "sim/io_card.h"

namespace {

// Each test gets its own simulated card. The card is created before the device's Init, which finds
// it through KZV_TRAMIX_SHM, and all seven points are bound to that one device.
class TramixDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps this shared-memory name apart from other test processes that run at the
    // same time.
    const std::string name = "/kzv_tramix_io_scale_" + std::to_string(getpid());
    setenv("KZV_TRAMIX_SHM", name.c_str(), 1);
    // The order matters: without a card under that name, Init returns false, as the no-card test
    // shows.
    ASSERT_TRUE(card_.Create(name));
    ASSERT_TRUE(device_.Init());
    for (CIoPoint* p :
         std::initializer_list<CIoPoint*>{&outer_, &inner_, &button_, &buzzer_, &free_, &outer_free_, &silent_}) {
      p->SetDevice(&device_);
    }
  }
  void TearDown() override {
    // The device lets go of the card before the card itself is destroyed.
    device_.DeInit();
    card_.Destroy();
    unsetenv("KZV_TRAMIX_SHM");
  }

  kzv::sim::IoCard card_;
  CTramixDevice device_;
  CAussentuer outer_;
  CInnentuer inner_;
  CEinlasstaster button_;
  CAlarmsummer buzzer_;
  CAnzeigeSchleuseFrei free_;
  CAnzeigeAussenFrei outer_free_;
  CStillerAlarm silent_;
};

TEST_F(TramixDeviceTest, InputsReachThePointsAsMaskedBits) {
  card_.SetInputs(0);
  EXPECT_EQ(device_.ReadInputs(), 0u);
  EXPECT_TRUE(outer_.IsClosed());
  EXPECT_TRUE(inner_.IsClosed());
  EXPECT_FALSE(button_.IsSet());

  card_.SetInput(1, true);  // outer lock contact alone
  card_.SetInput(4, true);
  card_.SetInput(7, true);  // not wired to a point
  // Bits 1, 4 and 7 give 0x02 + 0x10 + 0x80 = 0x92. The raw word keeps the unwired bit 7, while
  // the per-point table reports 0 for it.
  EXPECT_EQ(device_.ReadInputs(), 0x92u);
  // The outer door reads open from its lock contact alone, and the inner door still reads closed.
  EXPECT_TRUE(outer_.IsOpen());
  EXPECT_TRUE(inner_.IsClosed());
  EXPECT_TRUE(button_.IsSet());
  EXPECT_EQ(device_.GetInput(4), 0x10) << "the table keeps the masked bit";
  EXPECT_EQ(device_.GetInput(7), 0);
}

TEST_F(TramixDeviceTest, InputHeldForAQuarterSecondIsSeenByThe200MsPoll) {
  // The supervision step reads the card every 200 ms. Whatever the phase,
  // a press held 250 ms spans one of those reads.
  for (int phase_ms : {1, 50, 120, 199}) {
    SCOPED_TRACE(phase_ms);
    card_.SetInputs(0);
    enum Kind { kPoll, kPress, kRelease };
    // For every phase, the press and the release bracket at least one poll. Phase 1 is seen by the
    // 200 ms poll and released at 251; phase 199 is pressed at 199 and seen at 200. If a poll fell
    // on the same millisecond as a press, sorting by Kind would put the poll first, but none
    // coincide here.
    std::vector<std::pair<int, Kind>> timeline = {{phase_ms, kPress}, {phase_ms + 250, kRelease}};
    for (int t = 0; t <= 800; t += 200) timeline.emplace_back(t, kPoll);
    std::sort(timeline.begin(), timeline.end());
    int seen = 0;
    for (const auto& [at, kind] : timeline) {
      if (kind == kPress) card_.SetInput(4, true);
      if (kind == kRelease) card_.SetInput(4, false);
      if (kind == kPoll) {
        device_.ReadInputs();
        seen += button_.IsSet() ? 1 : 0;
      }
    }
    EXPECT_GE(seen, 1);
    EXPECT_FALSE(button_.IsSet()) << "released again";
  }
}

TEST_F(TramixDeviceTest, MatchingLampAndDoorStatesWriteNothingTheBuzzerAlways) {
  // Counting from here leaves out anything journaled before the test.
  const uint64_t start = card_.JournalCount();
  free_.Off();
  outer_free_.Off();
  silent_.Off();
  outer_.Unrelease();
  inner_.Unrelease();
  EXPECT_EQ(card_.JournalCount(), start) << "nothing to change, nothing written";

  buzzer_.Off();
  EXPECT_EQ(card_.JournalCount(), start + 1) << "the buzzer always writes";

  // From start + 1, the first free_.On, the first inner_.Release and silent_.On add one write
  // each, and their repeats add nothing. The buzzer adds two more, giving start + 6.
  free_.On();
  free_.On();
  inner_.Release();
  inner_.Release();
  silent_.On();
  buzzer_.On();
  buzzer_.On();
  EXPECT_EQ(card_.JournalCount(), start + 6);
  EXPECT_TRUE(card_.Output(3));
  EXPECT_TRUE(card_.Output(0));
  EXPECT_TRUE(card_.Output(5));
  EXPECT_TRUE(card_.Output(2));
  EXPECT_FALSE(card_.Output(1));
  EXPECT_TRUE(inner_.IsReleased());
  EXPECT_TRUE(buzzer_.IsOn());

  // Journal(start) returns the entries from that count on. The buzzer's writes that matched the
  // old state are journaled as unchanged.
  const auto journal = card_.Journal(start);
  ASSERT_EQ(journal.size(), 6u);
  EXPECT_FALSE(journal[0].changed());  // buzzer off while off
  EXPECT_FALSE(journal[5].changed());  // buzzer on while on
}

TEST(TramixDeviceNoCardTest, WithoutACardInputsReadZeroAndOutputsAreRefused) {
  // No card was created under this name, so Init has nothing to attach to. The device must still
  // answer reads with 0, refuse outputs and accept DeInit.
  setenv("KZV_TRAMIX_SHM", ("/kzv_tramix_none_" + std::to_string(getpid())).c_str(), 1);
  CTramixDevice device;
  EXPECT_FALSE(device.Init());
  EXPECT_EQ(device.ReadInputs(), 0u);
  EXPECT_NE(device.SetOutput(2, 1), CTramix::kOk);
  device.DeInit();
  unsetenv("KZV_TRAMIX_SHM");
}

}  // namespace
