// The bus module gets its output commands in the order they were made,
// whatever its silences: a command it did not confirm goes out again before
// any later one, so it never holds both door releases at once. A release
// whose off it has not confirmed still counts as on. Against the simulated
// module on its pseudo-terminal: "silent" takes a command and does not
// answer, "deaf" is a line that is down.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "kzv/devices/io/io_bus_device.h"
#include "kzv/devices/io/io_points.h"
#include "platform/testing/wait_until.h"
#include "sim/uniio_slave.h"

namespace {

using kzv::sim::UniIOSlaveSim;
using kzv::test_support::WaitUntil;

const std::vector<int> kRestOff = {0, 1, 2, 3, 4};
constexpr int kSilentAlarm = 5;
constexpr unsigned kPort = 8;

class ModuleOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    setenv("KZV_COM_MAP", ("COM8=" + sim_.device_path()).c_str(), 1);
  }
  void TearDown() override { unsetenv("KZV_COM_MAP"); }

  void Open() {
    ASSERT_TRUE(device_.Init());
    inner_.SetDevice(&device_);
    outer_.SetDevice(&device_);
  }
  // The module stops answering; a short reply time-out finds it out soon.
  void Silence(UniIOSlaveSim::Fault fault) {
    device_.module()->SetReplyTimeout(250);
    sim_.SetFault(fault);
  }
  // The module answers again and its poll has heard it. A reply on a
  // loaded machine may come late, so the time-out is long again.
  void AnswerAgain() {
    device_.module()->SetReplyTimeout(2000);
    sim_.SetFault(UniIOSlaveSim::Fault::kNone);
    ASSERT_TRUE(WaitUntil(
        [&] {
          UniIOSlaveState slave;
          return device_.module()->SlaveSnapshot(1, &slave) && slave.online;
        },
        std::chrono::seconds(30)));
  }
  void AwaitConfirmed() {
    EXPECT_TRUE(WaitUntil(
        [&] {
          device_.ReadInputs();
          return device_.unconfirmed_outputs() == 0;
        },
        std::chrono::seconds(30)))
        << "the module confirms every command";
  }
  // The module never held both releases (outputs 0 and 1) at once.
  void NeverBothReleased() {
    const std::vector<uint32_t> words = sim_.OutputWords();
    const std::vector<std::string> writes = sim_.OutputWrites();
    for (size_t i = 0; i < words.size(); ++i) {
      EXPECT_NE(words[i] & 3u, 3u) << "write " << i << " (" << writes[i] << ") left both doors released";
    }
  }

  UniIOSlaveSim sim_;
  CIOBusDevice device_{kPort};
  CInnentuer inner_;
  CAussentuer outer_;
};

TEST_F(ModuleOrderTest, ReleaseKeptFromTheRunBeforeGoesOffBeforeAnythingNew) {
  struct Case {
    const char* what;
    uint8_t left;  // what the run before left on
    bool held;     // the silent alarm among it
  };
  const Case cases[] = {
      {"inner release", 0x01, false},
      {"inner release and silent alarm", 0x21, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UniIOSlaveSim sim;
    ASSERT_TRUE(sim.Start());
    setenv("KZV_COM_MAP", ("COM8=" + sim.device_path()).c_str(), 1);
    // Killed at the inner release; the module does not answer at the start.
    sim.SetOutputs(c.left);
    sim.SetFault(UniIOSlaveSim::Fault::kSilent);
    CIOBusDevice device(kPort);
    ASSERT_TRUE(device.Init());
    CInnentuer inner;
    inner.SetDevice(&device);
    device.module()->SetReplyTimeout(250);
    const CIODevice::RestFinding at_start = device.PutOutputsAtRest(kRestOff, kSilentAlarm);
    EXPECT_EQ(at_start.known, 0) << "nothing answered";
    EXPECT_TRUE(inner.IsReleased()) << "its off is not confirmed: the release still counts as on";

    // What the steps make meanwhile: the free lamp, then an entry.
    device.SetOutput(3, 1);
    device.SetOutput(1, 1);
    device.SetOutput(4, 1);
    device.SetOutput(3, 0);
    EXPECT_EQ(sim.OutputWrites(), std::vector<std::string>{}) << "nothing goes to a module that does not answer";

    device.module()->SetReplyTimeout(2000);
    sim.SetFault(UniIOSlaveSim::Fault::kNone);
    EXPECT_TRUE(WaitUntil([&] { return device.unconfirmed_outputs() == 0; }, std::chrono::seconds(30)))
        << "the poll hears the module and sends what waits";
    for (const uint32_t word : sim.OutputWords()) EXPECT_NE(word & 3u, 3u) << "both doors released";
    EXPECT_EQ(sim.OutputWrites(),
              (std::vector<std::string>{"0:off", "1:off", "2:off", "3:off", "4:off", "3:on", "1:on", "4:on", "3:off"}))
        << "in the order made";
    std::vector<std::string> asked;
    for (const std::string& command : sim.Commands()) {
      if (command != "SI") asked.push_back(command);
    }
    // Once at the start and again once it answers; a poll's answer that
    // comes in between has the question asked once more.
    size_t questions = 0;
    while (questions < asked.size() && asked[questions] == "SO") ++questions;
    EXPECT_GE(questions, 2u) << "asked again first, once it answers";
    EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<std::ptrdiff_t>(questions), asked.end()),
              (std::vector<std::string>{"E00", "E10", "E20", "E30", "E40", "E31", "E11", "E41", "E30"}));
    EXPECT_FALSE(inner.IsReleased());

    // What it held is told once, as at a start where it answered.
    const std::optional<CIODevice::RestFinding> late = device.TakeLateRestFinding();
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->known, 0x3F);
    EXPECT_EQ(late->found_on, c.left);
    EXPECT_EQ(late->held_on, c.held);
    EXPECT_FALSE(device.TakeLateRestFinding().has_value());
    // The silent alarm is left as it stood, and the table knows it.
    EXPECT_EQ(sim.Outputs(), 0x12u | (c.left & 0x20u));
    EXPECT_EQ(device.GetOutput(kSilentAlarm), c.held ? 1 : 0);
  }
}

TEST_F(ModuleOrderTest, OffTheModuleMissedGoesOutBeforeTheOtherRelease) {
  struct Case {
    const char* what;
    UniIOSlaveSim::Fault fault;
    bool entry_while_down;  // else the entry comes right after it answers
  };
  const Case cases[] = {
      {"silent, entry after", UniIOSlaveSim::Fault::kSilent, false},
      {"line down, entry after", UniIOSlaveSim::Fault::kDeaf, false},
      {"line down, entry meanwhile", UniIOSlaveSim::Fault::kDeaf, true},
  };
  ASSERT_NO_FATAL_FAILURE(Open());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device_.module()->SetReplyTimeout(2000);
    device_.PutOutputsAtRest(kRestOff, kSilentAlarm);
    AwaitConfirmed();
    inner_.Release();
    ASSERT_EQ(sim_.Outputs() & 3u, 1u);

    // The release ends while the module does not answer.
    Silence(c.fault);
    inner_.Unrelease();
    EXPECT_TRUE(inner_.IsReleased()) << "its off is not confirmed: the release still counts as on";
    if (c.entry_while_down) outer_.Release();
    ASSERT_NO_FATAL_FAILURE(AnswerAgain());
    if (!c.entry_while_down) outer_.Release();
    AwaitConfirmed();
    NeverBothReleased();
    EXPECT_EQ(sim_.Outputs() & 3u, 2u);
    EXPECT_FALSE(inner_.IsReleased());
    EXPECT_TRUE(outer_.IsReleased());
  }
}

}  // namespace
