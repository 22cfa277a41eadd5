// The bus module gets its output commands in the order they were made,
// whatever its silences: a command it did not confirm goes out again before
// any later one, so it never holds both door releases at once. A release
// whose off it has not confirmed still counts as on. Against the simulated
// module on its pseudo-terminal: "silent" takes a command and does not
// answer, "deaf" is a line that is down.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kzv/devices/io/io_bus_device.h"
#include "kzv/devices/io/io_points.h"
#include "platform/testing/fake_clock.h"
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
  // The module counts as silent: its last request timed out.
  void AwaitKnownSilent() {
    ASSERT_TRUE(WaitUntil(
        [&] {
          UniIOSlaveState slave;
          return device_.module()->SlaveSnapshot(1, &slave) && slave.timed_out;
        },
        std::chrono::seconds(30)));
  }
  std::vector<std::string> WritesSince(size_t count) const {
    const std::vector<std::string> writes = sim_.OutputWrites();
    return std::vector<std::string>(writes.begin() + static_cast<std::ptrdiff_t>(std::min(count, writes.size())),
                                    writes.end());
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
  // The lines the device writes to the text log, from now on.
  void CaptureTextLog() {
    device_.SetTextLog([this](const std::string& line) {
      std::lock_guard<std::mutex> guard(log_lock_);
      log_lines_.push_back(line);
    });
  }
  std::vector<std::string> Logged() {
    std::lock_guard<std::mutex> guard(log_lock_);
    return log_lines_;
  }
  // The module never held both releases (outputs 0 and 1) at once.
  void NeverBothReleased() {
    const std::vector<uint32_t> words = sim_.OutputWords();
    const std::vector<std::string> writes = sim_.OutputWrites();
    for (size_t i = 0; i < words.size(); ++i) {
      EXPECT_NE(words[i] & 3u, 3u) << "write " << i << " (" << writes[i] << ") left both doors released";
    }
  }

  std::mutex log_lock_;
  std::vector<std::string> log_lines_;
  UniIOSlaveSim sim_;
  kzv::FakeClock clock_;  // times the silences the text log names
  CIOBusDevice device_{kPort, kzv::uniio::kModuleBaud, &clock_};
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
    // Killed at the inner release; the module hears but does not answer at
    // the start.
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
    EXPECT_TRUE(WaitUntil(
        [&] {
          const std::vector<std::string> writes = sim.OutputWrites();
          return std::find(writes.begin(), writes.end(), "4:off") != writes.end();
        },
        std::chrono::seconds(30)))
        << "the oldest commands, the offs, go out while the module does not answer";
    EXPECT_EQ(sim.Outputs() & 0x1Fu, 0u);
    EXPECT_TRUE(inner.IsReleased()) << "still not confirmed";
    const std::vector<std::string> silent = sim.OutputWrites();
    const std::vector<std::string> offs = {"0:off", "1:off", "2:off", "3:off", "4:off"};
    for (size_t i = 0; i < silent.size(); ++i) EXPECT_EQ(silent[i], offs[i % offs.size()]) << "in order, again";

    device.module()->SetReplyTimeout(2000);
    sim.SetFault(UniIOSlaveSim::Fault::kNone);
    EXPECT_TRUE(WaitUntil([&] { return device.unconfirmed_outputs() == 0; }, std::chrono::seconds(30)))
        << "the poll hears the module and sends what waits";
    for (const uint32_t word : sim.OutputWords()) EXPECT_NE(word & 3u, 3u) << "both doors released";
    // Once it answers, the queue goes out from its first command again.
    const std::vector<std::string> all = sim.OutputWrites();
    const auto last_off = std::find(all.rbegin(), all.rend(), "4:off").base();
    for (auto it = all.begin(); it != last_off; ++it) {
      EXPECT_NE(std::find(offs.begin(), offs.end(), *it), offs.end()) << *it << " before the offs were through";
    }
    EXPECT_EQ(std::vector<std::string>(last_off, all.end()),
              (std::vector<std::string>{"3:on", "1:on", "4:on", "3:off"}))
        << "in the order made";
    std::vector<std::string> sent;
    for (const std::string& command : sim.Commands()) {
      if (command != "SI") sent.push_back(command);
    }
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "SO") << "asked before anything is written";
    EXPECT_FALSE(inner.IsReleased());

    // What it held is told once: the offs may have reached it before it
    // answered, so its answer tells only of the silent alarm, kept as it
    // stood.
    const std::optional<CIODevice::RestFinding> late = device.TakeLateRestFinding();
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->known, 0x20);
    EXPECT_EQ(late->found_on, c.left & 0x20);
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

// A module that hears but does not answer gets the off of a release while
// it is silent, also behind a lamp's off; the lamp switched on after the
// off waits until it answers.
TEST_F(ModuleOrderTest, PendingOffReachesAModuleThatHearsButDoesNotAnswer) {
  struct Case {
    const char* what;
    bool lamp_off_first;  // the outer lamp goes off before the release
  };
  const Case cases[] = {
      {"the release's off first", false},
      {"behind a lamp's off", true},
  };
  ASSERT_NO_FATAL_FAILURE(Open());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device_.module()->SetReplyTimeout(2000);
    device_.PutOutputsAtRest(kRestOff, kSilentAlarm);
    device_.SetOutput(4, 1);
    AwaitConfirmed();
    inner_.Release();
    ASSERT_EQ(sim_.Outputs() & 0x1Fu, 0x11u);
    const size_t before = sim_.OutputWrites().size();

    Silence(UniIOSlaveSim::Fault::kSilent);
    ASSERT_NO_FATAL_FAILURE(AwaitKnownSilent());
    if (c.lamp_off_first) device_.SetOutput(4, 0);
    inner_.Unrelease();
    device_.SetOutput(3, 1);  // the free lamp, made after the off
    EXPECT_TRUE(WaitUntil([&] { return (sim_.Outputs() & 1u) == 0; }, std::chrono::seconds(30)))
        << "the off reaches the module while it does not answer";
    EXPECT_TRUE(inner_.IsReleased()) << "its off is not confirmed: the release still counts as on";
    const std::vector<std::string> silent = WritesSince(before);
    const std::vector<std::string> pass =
        c.lamp_off_first ? std::vector<std::string>{"4:off", "0:off"} : std::vector<std::string>{"0:off"};
    for (size_t i = 0; i < silent.size(); ++i) EXPECT_EQ(silent[i], pass[i % pass.size()]) << "nothing overtakes";

    ASSERT_NO_FATAL_FAILURE(AnswerAgain());
    AwaitConfirmed();
    const std::vector<std::string> all = WritesSince(before);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "3:on");
    EXPECT_EQ(std::count(all.begin(), all.end(), "3:on"), 1);
    EXPECT_FALSE(inner_.IsReleased());
    NeverBothReleased();
  }
}

// A release sent as the line went down and switched off before the module
// confirmed it: once the line is back, the module gets the off alone.
TEST_F(ModuleOrderTest, ReleaseTakenBackBeforeItWasConfirmedGoesOutAsItsOffAlone) {
  ASSERT_NO_FATAL_FAILURE(Open());
  device_.module()->SetReplyTimeout(2000);
  device_.PutOutputsAtRest(kRestOff, kSilentAlarm);
  AwaitConfirmed();
  const size_t before = sim_.OutputWrites().size();

  sim_.SetFault(UniIOSlaveSim::Fault::kDeaf);
  inner_.Release();  // goes out and gets no answer
  EXPECT_TRUE(inner_.IsReleased());
  EXPECT_FALSE(device_.IsOutputConfirmed(0));
  inner_.Unrelease();
  ASSERT_NO_FATAL_FAILURE(AnswerAgain());
  AwaitConfirmed();
  EXPECT_EQ(WritesSince(before), std::vector<std::string>{"0:off"}) << "one write, the off";
  EXPECT_EQ(sim_.Outputs() & 3u, 0u);
  EXPECT_FALSE(inner_.IsReleased());
}

// The text log names the module's silence and the moment it answers again,
// once each, with the commands that waited for it.
TEST_F(ModuleOrderTest, TextLogNamesEachSilenceAndItsEndOnce) {
  struct Case {
    const char* what;
    UniIOSlaveSim::Fault fault;
  };
  const Case cases[] = {
      {"hears but does not answer", UniIOSlaveSim::Fault::kSilent},
      {"line down", UniIOSlaveSim::Fault::kDeaf},
  };
  CaptureTextLog();
  ASSERT_NO_FATAL_FAILURE(Open());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device_.module()->SetReplyTimeout(2000);
    device_.PutOutputsAtRest(kRestOff, kSilentAlarm);
    AwaitConfirmed();
    inner_.Release();
    ASSERT_TRUE(device_.IsOutputConfirmed(0));
    const size_t at = Logged().size();

    Silence(c.fault);
    ASSERT_NO_FATAL_FAILURE(AwaitKnownSilent());
    ASSERT_TRUE(WaitUntil([&] { return Logged().size() > at; }, std::chrono::seconds(30)));
    inner_.Unrelease();
    device_.SetOutput(3, 1);
    ASSERT_NO_FATAL_FAILURE(AnswerAgain());
    AwaitConfirmed();
    ASSERT_TRUE(WaitUntil([&] { return Logged().size() > at + 1; }, std::chrono::seconds(30)));
    // Polled a few times more: nothing further.
    const size_t polls = sim_.PollCount();
    ASSERT_TRUE(WaitUntil([&] { return sim_.PollCount() >= polls + 3; }, std::chrono::seconds(30)));
    const std::vector<std::string> all = Logged();
    ASSERT_EQ(all.size(), at + 2);
    EXPECT_EQ(all[at], "E/A-Modul an COM8 antwortet nicht");
    const std::string& back = all[at + 1];
    const std::string head = "E/A-Modul an COM8 antwortet wieder nach ";
    const std::string waited = " s, wartende Befehle: Türöffner innen aus, Anzeige Schleuse frei innen ein";
    EXPECT_EQ(back.compare(0, head.size(), head), 0) << back;
    ASSERT_GE(back.size(), waited.size()) << back;
    EXPECT_EQ(back.compare(back.size() - waited.size(), waited.size(), waited), 0) << back;
  }
}

// The module's silence is found out only when a request's reply time-out
// has run out; the text log gives its length from the module's last answer.
TEST_F(ModuleOrderTest, SilenceIsCountedFromTheLastAnswer) {
  struct Case {
    uint32_t found_out_ms;  // from the last answer until the time-out ran out
    uint32_t silent_ms;     // from the last answer until the next
    const char* logged;
  };
  const Case cases[] = {{3100, 8300, "8,3"}, {3100, 65100, "65,1"}};
  CaptureTextLog();
  ASSERT_NO_FATAL_FAILURE(Open());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    // Long enough that the clock moves before the silence is found out.
    device_.module()->SetReplyTimeout(2000);
    const size_t at = Logged().size();
    sim_.SetFault(UniIOSlaveSim::Fault::kSilent);
    const size_t heard = sim_.CommandCount();
    // A request the module took after its last answer and does not answer.
    ASSERT_TRUE(WaitUntil([&] { return sim_.CommandCount() > heard; }, std::chrono::seconds(30)));
    clock_.Advance(c.found_out_ms);
    ASSERT_TRUE(WaitUntil([&] { return Logged().size() > at; }, std::chrono::seconds(30)));
    clock_.Advance(c.silent_ms - c.found_out_ms);
    ASSERT_NO_FATAL_FAILURE(AnswerAgain());
    ASSERT_TRUE(WaitUntil([&] { return Logged().size() > at + 1; }, std::chrono::seconds(30)));
    const std::vector<std::string> all = Logged();
    EXPECT_EQ(all[at], "E/A-Modul an COM8 antwortet nicht");
    const std::string expected = std::string("E/A-Modul an COM8 antwortet wieder nach ") + c.logged + " s,";
    EXPECT_EQ(all[at + 1].compare(0, expected.size(), expected), 0) << all[at + 1];
  }
}

}  // namespace
