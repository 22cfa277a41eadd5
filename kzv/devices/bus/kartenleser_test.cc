// The terminal's operations where the bus fails them: refused sends, the
// exception of a terminal that is not attached, and the recovery that
// swallows it.
#include "kzv/devices/bus/kartenleser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kzv/devices/bus/line_key.h"

namespace {

// Collects log lines and serves made-up strings. The bus is never opened, so nothing reaches a
// terminal.
class KartenleserTest : public ::testing::Test {
 protected:
  KartenleserServices Services() {
    KartenleserServices s;
    s.text_log = [this](const std::string& line) { log_.push_back(line); };
    s.load_string = [](unsigned id) { return "Text " + std::to_string(id); };
    return s;
  }
  std::vector<std::string> log_;
  CStandardProtokoll bus_{9, 4800, kzv::bus::DefaultLineKey()};  // never opened
};

TEST_F(KartenleserTest, TerminalThatIsNotOnTheBusThrowsAndRecoverySwallowsIt) {
  CKartenleser terminal(Services());
  // Told index 4, but its address 5 was never registered with the bus.
  terminal.AttachToBus(&bus_, 4);
  // The throw leaves before any reply is awaited and before LoadText can log a failure.
  EXPECT_THROW(terminal.LoadTexts(), CStandardProtokollException);
  EXPECT_EQ(terminal.IsAwaitingReply(), 0u);

  // 0x48 is 0x40 plus the power-on bit. Recovery swallows the same throw, yet still resumes and
  // clears the status.
  terminal.OnBusMessage(std::string("10") + '1' + char(0x48));
  ASSERT_EQ(terminal.GetPowerOnStatus(), 1u);
  bool resumed = false;
  EXPECT_TRUE(terminal.RecoverAfterPowerOn(nullptr, [&] { resumed = true; }));
  EXPECT_TRUE(resumed);
  EXPECT_EQ(terminal.GetPowerOnStatus(), 0u);
  EXPECT_EQ(log_, (std::vector<std::string>{"Kartenleser hat PowerOn gemeldet", "Ablaufsteuerung wird angehalten",
                                            "Ablaufsteuerung wird wieder gestartet"}));
}

TEST_F(KartenleserTest, WithoutABusNothingIsAwaitedAndFailuresAreLogged) {
  CKartenleser terminal(Services());
  // Without a bus nothing is awaited, sends fail, and ShowText and LoadText each log their
  // failure.
  EXPECT_TRUE(terminal.WaitReply()) << "nothing awaited";
  EXPECT_FALSE(terminal.ShowText(3));
  EXPECT_FALSE(terminal.LoadText(3, "x"));
  EXPECT_EQ(log_, (std::vector<std::string>{"Kartenleser: TextAnzeigen fehlgeschlagen",
                                            "Kartenleser: TextLaden fehlgeschlagen"}));
  EXPECT_TRUE(terminal.ShowText(3)) << "slot 3 counts as shown: nothing is sent again";
  // The entry request fails but still records its prompt slot 4.
  EXPECT_FALSE(terminal.RequestInput(CKartenleser::kCashierNumberRequest));
  EXPECT_EQ(terminal.PromptSlot(), 4u);
  EXPECT_FALSE(terminal.RecoverAfterPowerOn(nullptr, nullptr)) << "no power-on reported";
}

TEST_F(KartenleserTest, AbortedWaitEndsAtOnce) {
  CKartenleser terminal(Services());
  // Once registered, the send succeeds and leaves the reply awaited. The abort then ends the wait
  // at once with FALSE and keeps the reply awaited.
  bus_.AttachDevice(1, &terminal);
  ASSERT_TRUE(terminal.SendShowText(2));  // goes nowhere: the port is closed
  terminal.AbortWaits(true);
  EXPECT_FALSE(terminal.WaitReply());
  EXPECT_EQ(terminal.IsAwaitingReply(), 1u);
}

}  // namespace
