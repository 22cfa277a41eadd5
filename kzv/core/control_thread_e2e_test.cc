// The mantrap in the optical configuration, end to end: the control thread
// and the supervision step with the real core objects against the
// simulated card, scale, input terminal and optical board, and a real
// SQLite file. Each scenario checks the card's output writes, the
// Protokoll rows, the text log and the terminal's display slots.
#include <gtest/gtest.h>

#include "kzv/core/control_thread_test_rig.h"

namespace {

using namespace kzv::testing;

const std::string kGrant12 = "Innentürfreigabe für Kassierer Meier (ID 12) erteilt";

// A registered cashier whose fingers are the board's "meier-1" and "meier-2".
void AddMeier(MantrapRig& rig, CashierRow row = {12, "Meier"}) {
  rig.AddCashier(row);
  rig.StoreFinger(row.id, 1, "meier-1");
  rig.StoreFinger(row.id, 2, "meier-2");
}

TEST(MantrapE2eTest, HappyPathReleasesTheInnerDoorUntilItOpens) {
  MantrapRig rig;
  AddMeier(rig);
  rig.Start();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.SlotShown(1); })) << "idle: Raum verlassen";
  ASSERT_TRUE(rig.RunUntil([&] { return rig.card_.Output(kFreeLamp); })) << "the empty mantrap is free";

  rig.PressButton();
  EXPECT_TRUE(rig.card_.Output(kOuterFreeLamp));
  EXPECT_FALSE(rig.card_.Output(kFreeLamp));
  rig.SetDoor(kOuterDoor, true);
  ASSERT_TRUE(rig.RunUntil([&] { return rig.SlotShown(3); })) << "Außentür offen";
  EXPECT_FALSE(rig.card_.Output(kOuterLock));
  rig.SetWeight(80);
  rig.SetDoor(kOuterDoor, false);
  ASSERT_TRUE(rig.RunUntil([&] { return rig.card_.Output(kBoardPower); })) << "occupied: the board is switched on";
  rig.Finger("meier-1");
  rig.Key("12");
  ASSERT_TRUE(rig.AwaitEvent(kGrant12));
  EXPECT_TRUE(rig.card_.Output(kInnerOpener));
  EXPECT_EQ(rig.terminal_sim_.ShownSlot(), 16u);
  EXPECT_TRUE(rig.control_->IsSequenceRunning());

  // The cashier goes in: the release ends, the attempt ends.
  rig.SetDoor(kInnerDoor, true);
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.card_.Output(kInnerOpener); }));
  rig.SetWeight(0);
  rig.SetDoor(kInnerDoor, false);
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.control_->IsSequenceRunning() && rig.card_.Output(kFreeLamp); }));
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.card_.Output(kBoardPower); })) << "empty again: board off";

  EXPECT_EQ(rig.Events(), std::vector<std::string>{kGrant12});
  const std::vector<std::string> expected_writes = {"1:on", "4:on", "3:off", "1:off", "4:off", "7:on", "0:on", "0:off"};
  auto j = rig.Journal();
  auto it = j.begin();
  for (const auto& w : expected_writes) {
    it = std::find(it, j.end(), w);
    EXPECT_NE(it, j.end()) << "missing or out of order: " << w;
  }
  const std::string log = rig.TextLog();
  EXPECT_NE(log.find("Einlasstaster wurde gedrückt"), std::string::npos);
  EXPECT_NE(log.find(kGrant12), std::string::npos);
  EXPECT_NE(log.find("Orvantik eingeschaltet"), std::string::npos);
  for (unsigned slot : {1u, 3u, 8u, 9u, 16u}) EXPECT_TRUE(rig.SlotShown(slot)) << slot;
  EXPECT_EQ(rig.terminal_sim_.LastEntryRequest(), "0504040101050000EF");
  EXPECT_FALSE(rig.HasEvent("Kassierer Meier (ID 12) nach Innentürfreigabe nicht eingetreten"));
  rig.Shutdown();
  EXPECT_TRUE(rig.stop_confirmed_);
}

}  // namespace
