// The card and the bus module keep their outputs when the program that
// drove them ends or dies. The next start writes every output it drives to
// its rest state, learns what was on, and leaves the table and the hardware
// in agreement; the silent alarm is the one output kept on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kzv/devices/io/io_bus_device.h"
#include "kzv/devices/io/io_points.h"
#include "kzv/devices/io/tramix_device.h"
#include "platform/testing/wait_until.h"
#include "sim/io_card.h"
#include "sim/uniio_slave.h"
#include "tramix/tramix.h"

namespace {

// The site's built-in wiring: opener, motor lock, buzzer, two lamps; the
// silent alarm on 5.
const std::vector<int> kRestOff = {0, 1, 2, 3, 4};
constexpr int kSilentAlarm = 5;

using kzv::test_support::WaitUntil;

class CardAtRestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "/kzv_rest_card_" + std::to_string(::getpid());
    setenv("KZV_TRAMIX_SHM", name_.c_str(), 1);
    ASSERT_TRUE(card_.Create(name_));
  }
  void TearDown() override {
    card_.Destroy();
    unsetenv("KZV_TRAMIX_SHM");
  }
  // What the program before left on the card.
  void LeaveOn(uint8_t outputs) {
    CTramix earlier;
    earlier.Init();
    ASSERT_TRUE(earlier.IsOpen());
    for (int bit = 0; bit < 8; ++bit) earlier.SetOutBit(bit, ((outputs >> bit) & 1u) != 0);
  }

  std::string name_;
  kzv::sim::IoCard card_;
};

TEST_F(CardAtRestTest, ReleasesLeftOnGoOffAndTheTableAgrees) {
  struct Case {
    const char* what;
    uint8_t left;
    uint8_t found_on;
    bool held;
    uint8_t after;
  };
  const Case cases[] = {
      {"inner release and outer lamp", 0x11, 0x11, false, 0x00},
      {"both releases, lamps and buzzer", 0x1F, 0x1F, false, 0x00},
      {"silent alarm kept with the opener", 0x21, 0x21, true, 0x20},
      {"nothing on", 0x00, 0x00, false, 0x00},
      {"an output the site does not drive is left alone", 0x81, 0x01, false, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LeaveOn(c.left);
    CTramixDevice device;
    ASSERT_TRUE(device.Init());
    // A fresh start's table says off everywhere, whatever the card holds.
    for (int bit = 0; bit < 8; ++bit) EXPECT_EQ(device.GetOutput(bit), 0);
    const CIODevice::RestFinding found = device.PutOutputsAtRest(kRestOff, kSilentAlarm);
    EXPECT_EQ(found.found_on, c.found_on);
    EXPECT_EQ(found.known, 0x3F) << "the card tells on every write";
    EXPECT_EQ(found.held_on, c.held);
    EXPECT_EQ(card_.Outputs(), c.after);
    for (int bit = 0; bit < 6; ++bit) EXPECT_EQ(device.GetOutput(bit) != 0, card_.Output(bit)) << bit;

    // A door point now writes what it is told: the release goes on and off.
    CInnentuer inner;
    inner.SetDevice(&device);
    inner.Release();
    EXPECT_TRUE(card_.Output(0));
    inner.Unrelease();
    EXPECT_FALSE(card_.Output(0));
  }
}

TEST_F(CardAtRestTest, SilentAlarmFoundOnIsWrittenOnAgainAtOnce) {
  LeaveOn(0x20);
  const uint64_t from = card_.JournalCount();
  CTramixDevice device;
  ASSERT_TRUE(device.Init());
  device.PutOutputsAtRest(kRestOff, kSilentAlarm);
  // The card cannot be read, only told: off, and on again with the next
  // call, where the answer said it was on.
  const std::vector<kzv::sim::OutputWrite> journal = card_.Journal(from);
  ASSERT_GE(journal.size(), 2u);
  EXPECT_EQ(journal[journal.size() - 2].bit, kSilentAlarm);
  EXPECT_FALSE(journal[journal.size() - 2].state);
  EXPECT_EQ(journal.back().bit, kSilentAlarm);
  EXPECT_TRUE(journal.back().state);
  EXPECT_TRUE(card_.Output(kSilentAlarm));
  EXPECT_EQ(device.GetOutput(kSilentAlarm), 1);
}

class ModuleAtRestTest : public ::testing::Test {
 protected:
  static constexpr unsigned kPort = 8;
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    setenv("KZV_COM_MAP", ("COM8=" + sim_.device_path()).c_str(), 1);
  }
  void TearDown() override { unsetenv("KZV_COM_MAP"); }

  // The module answers again. A poll sent while it was silent still waits
  // out its time-out, and a reply on a loaded machine may come late; the
  // supervision step's reads send what is unconfirmed again each time
  // until the module has confirmed every output.
  void AnswerAgain(CIOBusDevice& device) {
    device.module()->SetReplyTimeout(2000);
    sim_.SetFault(kzv::sim::UniIOSlaveSim::Fault::kNone);
    EXPECT_TRUE(WaitUntil(
        [&] {
          device.ReadInputs();
          return device.unconfirmed_outputs() == 0;
        },
        std::chrono::seconds(30)))
        << "the module confirms every output it missed";
  }

  // The commands the module got, its polls ("SI") left out.
  std::vector<std::string> CommandsBesidesPolls() const {
    std::vector<std::string> sent;
    for (const std::string& c : sim_.Commands()) {
      if (c != "SI") sent.push_back(c);
    }
    return sent;
  }

  kzv::sim::UniIOSlaveSim sim_;
};

TEST_F(ModuleAtRestTest, ModuleIsAskedForItsOutputsAndPutAtRest) {
  // The module kept the inner release, the outer lamp and the silent alarm.
  sim_.SetOutputs(0x31);
  CIOBusDevice device(kPort);
  ASSERT_TRUE(device.Init());
  const CIODevice::RestFinding found = device.PutOutputsAtRest(kRestOff, kSilentAlarm);
  EXPECT_EQ(found.known, 0x3F) << "read back: every output written is known";
  EXPECT_EQ(found.found_on, 0x31);
  EXPECT_TRUE(found.held_on);
  EXPECT_EQ(sim_.Outputs(), 0x20u);
  for (int bit = 0; bit < 6; ++bit) EXPECT_EQ(device.GetOutput(bit) != 0, ((sim_.Outputs() >> bit) & 1u) != 0) << bit;
  // Asked first, then written; the silent alarm is written as it stands.
  EXPECT_EQ(CommandsBesidesPolls(), (std::vector<std::string>{"SO", "E00", "E10", "E20", "E30", "E40", "E51"}));
}

TEST_F(ModuleAtRestTest, AnOffCommandTheModuleMissedGoesOutOnceItAnswers) {
  CIOBusDevice device(kPort);
  ASSERT_TRUE(device.Init());
  device.module()->SetReplyTimeout(30000);
  ASSERT_EQ(device.SetOutput(0, 1), CUniIOProtokoll::kReplied);
  ASSERT_EQ(sim_.Outputs() & 1u, 1u);

  // The line is down as the off goes out; the module is taken offline.
  sim_.SetFault(kzv::sim::UniIOSlaveSim::Fault::kDeaf);
  device.module()->SetReplyTimeout(250);
  CInnentuer inner;
  inner.SetDevice(&device);
  inner.Unrelease();
  EXPECT_EQ(device.unconfirmed_outputs(), 0x01);
  device.ReadInputs();
  EXPECT_EQ(sim_.Outputs() & 1u, 1u) << "the module heard nothing: the release is still on";

  AnswerAgain(device);
  EXPECT_EQ(sim_.Outputs() & 1u, 0u) << "the release goes off once the module answers";
}

TEST_F(ModuleAtRestTest, ModuleSilentAtTheStartIsPutAtRestOnceItAnswers) {
  sim_.SetOutputs(0x23);  // both releases and the silent alarm
  sim_.SetFault(kzv::sim::UniIOSlaveSim::Fault::kSilent);
  CIOBusDevice device(kPort);
  ASSERT_TRUE(device.Init());
  device.module()->SetReplyTimeout(250);
  const CIODevice::RestFinding found = device.PutOutputsAtRest(kRestOff, kSilentAlarm);
  EXPECT_EQ(found.known, 0) << "nothing answered";
  EXPECT_FALSE(found.held_on);
  // The question first; then, while the module does not answer, the offs
  // go out again and again in order, and a module that hears takes them.
  EXPECT_TRUE(WaitUntil([&] { return sim_.Outputs() == 0x20u; }, std::chrono::seconds(30)));
  const std::vector<std::string> sent = CommandsBesidesPolls();
  EXPECT_EQ(sent.front(), "SO");
  const std::vector<std::string> known = {"SO", "E00", "E10", "E20", "E30", "E40"};
  for (const std::string& command : sent) {
    EXPECT_NE(std::find(known.begin(), known.end(), command), known.end()) << command;
  }
  EXPECT_EQ(device.unconfirmed_outputs(), 0x1F);

  AnswerAgain(device);
  EXPECT_EQ(sim_.Outputs(), 0x20u) << "releases off; the silent alarm, unknown at the start, untouched";
}

}  // namespace
