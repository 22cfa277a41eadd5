// The UniIO bus master and the bus I/O device against the simulated module
// on a real pseudo-terminal: output commands, polls into door and button
// bits, the button latch, time-outs and the online state, and replies that
// must change nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kzv/devices/bus/uniio_protokoll.h"
#include "kzv/devices/io/io_bus_device.h"
#include "kzv/devices/io/io_points.h"
#include "platform/testing/wait_until.h"
#include "sim/uniio_slave.h"

namespace {

using kzv::sim::UniIOSlaveSim;
using Fault = UniIOSlaveSim::Fault;

constexpr unsigned kPort = 8;
constexpr uint32_t kNoPoll = 3600000;  // the test sends by hand
// A loaded machine may take long to schedule the module: requests that must
// be answered wait long, and only a reply that must not come waits briefly.
constexpr uint32_t kAnswerMs = 30000;
constexpr uint32_t kSilenceMs = 250;

using kzv::test_support::WaitUntil;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Counts the online and offline calls.
class WatchedBus : public CUniIOProtokoll {
 public:
  WatchedBus() : CUniIOProtokoll(kPort, 4800, kNoPoll) {}
  ~WatchedBus() override { Close(); }
  std::atomic<int> online{0};
  std::atomic<int> offline{0};

 protected:
  void OnSlaveOnline(CUniIOSlave&) override { ++online; }
  void OnSlaveOffline(CUniIOSlave&) override { ++offline; }
};

class UniIOBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    setenv("KZV_COM_MAP", ("COM8=" + sim_.device_path()).c_str(), 1);
  }
  void TearDown() override { unsetenv("KZV_COM_MAP"); }

  void OpenBus() {
    bus_.AddSlave(1);
    bus_.SetReplyTimeout(kAnswerMs);
    ASSERT_TRUE(bus_.Open());
  }
  UniIOSlaveState State() {
    UniIOSlaveState s;
    EXPECT_TRUE(bus_.SlaveSnapshot(1, &s));
    return s;
  }

  UniIOSlaveSim sim_;
  WatchedBus bus_;
};

TEST_F(UniIOBusTest, OutputCommandGoesOutWithItsCheckByteAndTheReplySetsTheOutputs) {
  OpenBus();
  EXPECT_EQ(bus_.SetOutput(1, 3, 1), CUniIOProtokoll::kReplied);
  EXPECT_EQ(sim_.ReceivedBytes(), (std::vector<uint8_t>{0x02, '1', 'E', '3', '1', 0x03, 0xF6}));
  EXPECT_EQ(State().outputs[7], 8);  // bit 3 is the eighth digit's top bit
  EXPECT_TRUE(State().online);
  EXPECT_EQ(bus_.online, 1);
  EXPECT_EQ(bus_.SetOutput(1, 3, 0), CUniIOProtokoll::kReplied);
  EXPECT_EQ(sim_.OutputWrites(), (std::vector<std::string>{"3:on", "3:off"}));

  // Nothing that the module could not take goes out.
  const size_t sent = sim_.CommandCount();
  for (int bit : {-1, 8, 10}) EXPECT_EQ(bus_.SetOutput(1, bit, 1), CUniIOProtokoll::kRefused) << bit;
  EXPECT_EQ(bus_.Send(uint16_t{1}, Bytes("S\x02I").data(), 3), CUniIOProtokoll::kRefused);
  EXPECT_EQ(bus_.Send(uint16_t{1}, std::vector<uint8_t>(100, 'A').data(), 100), CUniIOProtokoll::kRefused);
  EXPECT_EQ(bus_.Send(2u, "SI"), CUniIOProtokoll::kUnknownSlave);
  EXPECT_EQ(sim_.CommandCount(), sent);
}

TEST_F(UniIOBusTest, AllReplyLayoutsFillTheirGroups) {
  OpenBus();
  sim_.SetInputs(1, 0x1234ABCD);
  sim_.SetInputs(2, 0x00000010);
  sim_.SetStatus('7');
  ASSERT_EQ(bus_.SetOutput(1, 5, 1), CUniIOProtokoll::kReplied);
  ASSERT_EQ(bus_.Send(1u, "SA"), CUniIOProtokoll::kReplied);
  UniIOSlaveState s = State();
  EXPECT_EQ(s.inputs1, (std::array<uint8_t, 8>{1, 2, 3, 4, 10, 11, 12, 13}));
  EXPECT_EQ(s.inputs2, (std::array<uint8_t, 8>{0, 0, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(s.outputs, (std::array<uint8_t, 8>{0, 0, 0, 0, 0, 0, 2, 0}));
  EXPECT_EQ(s.status, '7');
  sim_.SetStatus('9');
  ASSERT_EQ(bus_.Send(1u, "SV"), CUniIOProtokoll::kReplied);
  EXPECT_EQ(State().status, '9');
  // An unknown command is answered "R": an answer, no group changes.
  ASSERT_EQ(bus_.Send(1u, "XY"), CUniIOProtokoll::kReplied);
  EXPECT_EQ(State().last_reply, "R");
  EXPECT_EQ(State().inputs1, s.inputs1);
}

TEST_F(UniIOBusTest, BadCheckByteTimesOutGoesOfflineAndComesBack) {
  OpenBus();
  ASSERT_EQ(bus_.Send(1u, "SI"), CUniIOProtokoll::kReplied);
  sim_.SetFault(Fault::kBadCheck);
  bus_.SetReplyTimeout(kSilenceMs);
  EXPECT_EQ(bus_.Send(1u, "SI"), CUniIOProtokoll::kTimedOut);
  EXPECT_FALSE(State().online);
  EXPECT_EQ(bus_.Send(1u, "SI"), CUniIOProtokoll::kTimedOut);
  EXPECT_EQ(bus_.offline, 1) << "reported once, when it went";
  sim_.SetFault(Fault::kNone);
  bus_.SetReplyTimeout(kAnswerMs);
  EXPECT_EQ(bus_.Send(1u, "SI"), CUniIOProtokoll::kReplied);
  EXPECT_TRUE(State().online);
  EXPECT_EQ(bus_.online, 2);
}

TEST_F(UniIOBusTest, RepliesThatDoNotFitChangeNothing) {
  OpenBus();
  sim_.SetInputs(1, 0x0000000F);
  sim_.SetInputs(2, 0x00000010);
  ASSERT_EQ(bus_.Send(1u, "SI"), CUniIOProtokoll::kReplied);
  const UniIOSlaveState before = State();
  sim_.SetInputs(1, 0x00000000);
  sim_.SetInputs(2, 0x00000000);
  bus_.SetReplyTimeout(kSilenceMs);
  for (Fault f : {Fault::kOverlong, Fault::kShort, Fault::kNonHex, Fault::kWrongAddress, Fault::kSilent}) {
    SCOPED_TRACE(static_cast<int>(f));
    sim_.SetFault(f);
    EXPECT_EQ(bus_.Send(1u, "SI"), CUniIOProtokoll::kTimedOut);
    const UniIOSlaveState after = State();
    EXPECT_EQ(after.inputs1, before.inputs1);
    EXPECT_EQ(after.inputs2, before.inputs2);
    EXPECT_EQ(after.last_reply, before.last_reply);
  }
  EXPECT_EQ(bus_.FindSlave(2), nullptr) << "a frame from address 2 made no record";
}

TEST_F(UniIOBusTest, LateReplyAnswersNothing) {
  // A second module on the line: its reply comes after the late one, so
  // once it is in, the bus has read the late reply too.
  sim_.AddAddress(2);
  bus_.AddSlave(2);
  OpenBus();
  sim_.SetInputs(1, 0x00000001);
  ASSERT_EQ(bus_.Send(1u, "SI"), CUniIOProtokoll::kReplied);
  // The module answers with the new contacts, but only after the time-out.
  sim_.SetInputs(1, 0x00000004);
  sim_.SetReplyDelay(600);
  bus_.SetReplyTimeout(kSilenceMs);
  EXPECT_EQ(bus_.Send(1u, "SI"), CUniIOProtokoll::kTimedOut);
  bus_.SetReplyTimeout(kAnswerMs);
  sim_.SetReplyDelay(0);
  ASSERT_EQ(bus_.Send(2u, "SI"), CUniIOProtokoll::kReplied);
  EXPECT_EQ(State().inputs1[7], 1) << "the late reply was not taken";
  EXPECT_FALSE(State().online);
  // The next request gets its own answer, not the stale one.
  sim_.SetInputs(1, 0x00000002);
  EXPECT_EQ(bus_.Send(1u, "SI"), CUniIOProtokoll::kReplied);
  EXPECT_EQ(State().inputs1[7], 2);
}

TEST_F(UniIOBusTest, PortThatDoesNotOpenThrowsWithItsText) {
  CUniIOProtokoll bus(9, 4800, kNoPoll);
  setenv("KZV_COM_MAP", "COM9=/nonexistent/tty", 1);
  try {
    bus.Open();
    FAIL() << "no exception";
  } catch (const CUniIOException& e) {
    EXPECT_EQ(e.Code(), CUniIOException::kPortNotOpened);
    EXPECT_EQ(e.Message(), "COM 9 konnte nicht geöffnet werden");
  }
}

// The bus I/O device with its own 100 ms poll.
class IoBusDeviceTest : public UniIOBusTest {
 protected:
  void SetUp() override {
    UniIOBusTest::SetUp();
    ASSERT_TRUE(device_.Init());
    button_.SetDevice(&device_);
    outer_.SetDevice(&device_);
    inner_.SetDevice(&device_);
  }
  bool Polled(size_t more) {
    const size_t at = sim_.PollCount();
    return WaitUntil([&] { return sim_.PollCount() >= at + more; });
  }

  CIOBusDevice device_{kPort};
  CEinlasstaster button_;
  CAussentuer outer_;
  CInnentuer inner_;
};

TEST_F(IoBusDeviceTest, PollsBringTheContactsIn) {
  EXPECT_TRUE(Polled(3)) << "the module is polled on its own";
  EXPECT_EQ(sim_.Commands().front(), "SI");
  // Outer lock and inner door contact: the eighth digit of group 1.
  sim_.SetInputs(1, 0x00000006);
  ASSERT_TRUE(Polled(2));
  EXPECT_EQ(device_.GetInput(0), 0);
  EXPECT_EQ(device_.GetInput(1), 2);
  EXPECT_EQ(device_.GetInput(2), 4);
  EXPECT_EQ(device_.GetInput(3), 0);
  EXPECT_TRUE(outer_.IsOpen()) << "the lock contact alone opens the door";
  EXPECT_TRUE(inner_.IsOpen());
  sim_.SetInputs(1, 0);
  ASSERT_TRUE(Polled(2));
  EXPECT_TRUE(outer_.IsClosed());
  EXPECT_TRUE(inner_.IsClosed());
  for (int bit : {-1, 8, 1000}) EXPECT_EQ(device_.GetInput(bit), 0);
}

TEST_F(IoBusDeviceTest, OutputsGoToSlaveOneAndBadBitsNowhere) {
  EXPECT_EQ(device_.SetOutput(3, 1), CUniIOProtokoll::kReplied);
  EXPECT_EQ(device_.GetOutput(3), 1);
  EXPECT_TRUE(WaitUntil([&] { return (sim_.Outputs() & 8u) != 0; }));
  const auto writes = sim_.OutputWrites();
  for (int bit : {-1, 8, 9, 100}) EXPECT_EQ(device_.SetOutput(bit, 1), -1);
  EXPECT_EQ(sim_.OutputWrites(), writes);
  EXPECT_EQ(device_.GetOutput(8), 0);
}

TEST_F(IoBusDeviceTest, ButtonLatchesUntilBlockOrClear) {
  // A short press between two polls still counts once seen.
  sim_.SetMantrapBit(4, true);
  ASSERT_TRUE(WaitUntil([&] { return button_.IsSet(); }));
  sim_.SetMantrapBit(4, false);
  ASSERT_TRUE(Polled(2));
  EXPECT_TRUE(button_.IsSet()) << "latched";

  button_.Block();
  EXPECT_FALSE(button_.IsSet());
  EXPECT_TRUE(button_.IsBlocked());
  sim_.SetMantrapBit(4, true);
  ASSERT_TRUE(Polled(2));
  EXPECT_FALSE(button_.IsSet()) << "a press while blocked is not latched";

  button_.Unblock();
  EXPECT_FALSE(device_.latch_disabled());
  ASSERT_TRUE(WaitUntil([&] { return button_.IsSet(); })) << "held down: latched again";
  sim_.SetMantrapBit(4, false);

  button_.Clear();
  EXPECT_FALSE(button_.IsSet());
  EXPECT_FALSE(button_.IsBlocked()) << "Clear leaves the blocked flag alone";
  EXPECT_TRUE(device_.latch_disabled());
}

}  // namespace
