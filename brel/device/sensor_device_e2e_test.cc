// The sensor device and both transports against the simulated sensor over
// its sockets: start-up requests, captures, faults and the recovery path.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "brel/device/capture_cancel.h"
#include "brel/device/sensor_device.h"
#include "sim/fingerprint_sensor.h"

namespace brel {
namespace {

// The logs' "read 64800" is the full frame's raw size: 224 x 288 = 64512 pixels plus 288 line
// marks.
constexpr int kW = kzv::sim::FingerprintSensorSim::kWidth;
constexpr int kH = kzv::sim::FingerprintSensorSim::kHeight;

// A fixed pattern, x*3 + y*7 wrapped to a byte, that varies along rows and columns, so a reversed
// or shifted capture does not match.
std::vector<std::uint8_t> Picture() {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) p[static_cast<std::size_t>(y) * kW + x] = static_cast<std::uint8_t>(x * 3 + y * 7);
  }
  return p;
}

class SensorE2eTest : public ::testing::Test {
 protected:
  // A per-process directory keeps concurrent runs apart, and clearing it first drops leftover
  // sockets. The variable points the default SocketChannelOpener at the simulator, and a finger
  // carrying the pattern is on from the start.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kzv-sensor-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(sim_.Start(dir_.string()));
    ::setenv("KZV_SENSOR_DIR", dir_.c_str(), 1);
    sim_.FingerOn(Picture());
  }
  void TearDown() override {
    sim_.Stop();
    std::filesystem::remove_all(dir_);
  }
  std::vector<std::string> LogWithout(const std::string& prefix) {
    std::vector<std::string> log = sim_.Log();
    // rfind at position 0 only matches a prefix, so entries that begin with prefix are dropped.
    std::erase_if(log, [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    return log;
  }

  std::filesystem::path dir_;
  kzv::sim::FingerprintSensorSim sim_;
};

TEST_F(SensorE2eTest, ParallelStartSendsTheFourSetUpRequestsInOrder) {
  SensorDevice device(kW, kH, 8);
  ASSERT_EQ(device.Open("lpt2:"), 0);
  // The port digit from "lpt2:" reaches the first set-up request. Close then sets the control
  // lines idle (0x20) before sending the two stop requests.
  EXPECT_EQ(sim_.Log(),
            (std::vector<std::string>{"ctl 0x162010 port 2 1", "ctl 0x162018", "ctl 0x162008 32", "ctl 0x162020"}));
  sim_.ClearLog();
  EXPECT_EQ(device.Close(), 0);
  EXPECT_EQ(sim_.Log(), (std::vector<std::string>{"ctl 0x162058 control 0x20", "ctl 0x16201C", "ctl 0x162014"}));
}

TEST_F(SensorE2eTest, EachSetUpAndStopStepReportsItsBadStatus) {
  struct Case {
    std::uint32_t code;
    int result;
  };
  // Each set-up step has its own failure code and leaves the device closed.
  for (const Case c : {Case{0x162010, 4812}, Case{0x162018, 4813}, Case{0x162008, 4816}, Case{0x162020, 4817}}) {
    sim_.SetBadStatusOn(c.code);
    SensorDevice device(kW, kH, 8);
    EXPECT_EQ(device.Open("LPT1"), c.result) << std::hex << c.code;
    EXPECT_FALSE(device.is_open());
  }
  // The stop steps are driven on a bare ParDriver. After a failed stop, a second stop with the
  // fault gone succeeds.
  for (const Case c : {Case{0x16201C, 4822}, Case{0x162014, 4824}}) {
    sim_.ClearFaults();
    ParDriver driver(SocketChannelOpener());
    ASSERT_EQ(driver.start(PortDescriptor{"LPT1"}), 0);
    sim_.SetBadStatusOn(c.code);
    EXPECT_EQ(driver.stop(), c.result);
    sim_.ClearFaults();
    EXPECT_EQ(driver.stop(), 0);
  }
}

TEST_F(SensorE2eTest, UnreachableDevicesAndNames) {
  SensorDevice device(kW, kH, 8);
  ::setenv("KZV_SENSOR_DIR", "/nonexistent-kzv-sensor", 1);
  // The variable now names a missing directory, so both transports fail to open.
  EXPECT_EQ(device.Open("LPT1"), kDrvNoDriverFile);
  EXPECT_EQ(device.Open("usb"), kDrvUsbOpen);
  EXPECT_FALSE(device.is_open());
  ParDriver par(SocketChannelOpener());
  // Name checks come before any socket: an empty name or the other transport's name is refused.
  EXPECT_EQ(par.start(PortDescriptor{}), kDrvParNoName);
  EXPECT_EQ(par.start(PortDescriptor{"COM1"}), kDrvWrongPortName);
  USBDriver usb(SocketChannelOpener());
  EXPECT_EQ(usb.start(PortDescriptor{}), kDrvUsbNoName);
  EXPECT_EQ(usb.start(PortDescriptor{"LPT1"}), kDrvWrongPortName);
  std::uint32_t got = 9;
  std::vector<std::uint8_t> buf(4);
  EXPECT_EQ(usb.Read(buf, 4, got), kDrvNotStarted);
  EXPECT_EQ(par.SetMode(2, nullptr), kDrvNotStarted);
}

TEST_F(SensorE2eTest, CaptureCycleOnEitherTransportDeliversThePicture) {
  for (const char* port : {"LPT1", "USB"}) {
    SCOPED_TRACE(port);
    SensorDevice device(kW, kH, 8);
    ASSERT_EQ(device.Open(port), 0);
    sim_.ClearLog();
    std::vector<std::uint8_t> image(static_cast<std::size_t>(kW) * kH);
    ASSERT_EQ(device.AcquireImage(image), 0);
    EXPECT_EQ(image, Picture());
    if (std::string(port) == "LPT1") {
      // Mode 3 raises the initialise line (0x24), one read fetches the whole raw frame, the status
      // request is the end-status check, and mode 2 returns to idle (0x20).
      EXPECT_EQ(sim_.Log(), (std::vector<std::string>{"ctl 0x162058 control 0x24", "read 64800", "ctl 0x162054 status",
                                                      "ctl 0x162058 control 0x20"}));
    } else {
      // The USB device reads in pieces of at most 4096 bytes.
      const auto log = sim_.Log();
      EXPECT_EQ(log.front(), "read 4096");
      // 64800 = 15 x 4096 + 3360, and the end-status check is the last request.
      EXPECT_EQ(log[log.size() - 2], "read 3360");
      EXPECT_EQ(log.back(), "usb 0x222008");
    }
    EXPECT_EQ(device.Close(), 0);
  }
}

TEST_F(SensorE2eTest, ResetPulseWhenConfiguredAndNoFingerGivesABlankFrame) {
  SensorDevice device(kW, kH, 8);
  ASSERT_EQ(device.Open("LPT1"), 0);
  SensorParameters p;
  ASSERT_EQ(device.AccessParameters(p, "r"), 0);
  p.reset_before_capture = 1;
  ASSERT_EQ(device.AccessParameters(p, "w"), 0);
  sim_.FingerOff();
  sim_.ClearLog();
  std::vector<std::uint8_t> image(static_cast<std::size_t>(kW) * kH, 0);
  ASSERT_EQ(device.AcquireImage(image), 0);
  EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0xFF; }));
  // The reset shows as an idle and capture pair between mode 3 and the read; with no finger every
  // pixel is 0xFF.
  EXPECT_EQ(sim_.Log(), (std::vector<std::string>{"ctl 0x162058 control 0x24", "ctl 0x162058 control 0x20",
                                                  "ctl 0x162058 control 0x24", "read 64800", "ctl 0x162054 status",
                                                  "ctl 0x162058 control 0x20"}));
}

TEST_F(SensorE2eTest, FaultsGiveTheirCodes) {
  SensorDevice device(kW, kH, 8);
  ASSERT_EQ(device.Open("LPT1"), 0);
  std::vector<std::uint8_t> image(static_cast<std::size_t>(kW) * kH);

  sim_.SetBadMark(5, 0x77);
  EXPECT_EQ(device.AcquireImage(image), kSensorBadLineMark);
  sim_.ClearFaults();
  sim_.SetInvalidEndStatus(true);
  EXPECT_EQ(device.AcquireImage(image), kSensorImageInvalid);
  sim_.ClearFaults();

  // A short read (a reply of the wrong length) whose probe answers: the
  // first code, after two resets.
  sim_.SetShortReadOnce(100);
  sim_.ClearLog();
  EXPECT_EQ(device.AcquireImage(image), kDrvRequestFailed);
  const auto log = sim_.Log();
  // In order: [0] mode 3, [1] the short read, [2] and [3] the reset pulse, [4] the 1-pixel probe,
  // [5] the drain, then the end status, the second reset and mode 2.
  EXPECT_EQ(std::count(log.begin(), log.end(), "ctl 0x162058 control 0x20"), 3);  // two pulses and idle
  EXPECT_EQ(log[2], "ctl 0x162058 control 0x20");
  EXPECT_EQ(log[4], "read 1");
  EXPECT_EQ(log[5], "read 64799");

  sim_.SetBadStatusOn(0x16203C);
  EXPECT_EQ(device.AcquireImage(image), kSensorNoAnswer);  // the probe fails as well
  sim_.ClearFaults();
  sim_.SetSilent(true);
  EXPECT_EQ(device.AcquireImage(image), kSensorNoAnswer);
  sim_.ClearFaults();
  // After each fault the same open device captures normally again.
  EXPECT_EQ(device.AcquireImage(image), 0);
  EXPECT_EQ(image, Picture());
}

TEST_F(SensorE2eTest, ParallelReadStatusAndUsbModes) {
  ParDriver par(SocketChannelOpener());
  ASSERT_EQ(par.start(PortDescriptor{"LPT1"}), 0);
  sim_.SetBadStatusOn(0x16203C);
  std::vector<std::uint8_t> buf(16);
  std::uint32_t got = 5;
  // A failed status in the read reply gives kDrvReadStatus and sets got from 5 to 0.
  EXPECT_EQ(par.Read(buf, 16, got), kDrvReadStatus);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(par.SetMode(7, nullptr), kDrvUnknownMode);
  sim_.ClearFaults();

  USBDriver usb(SocketChannelOpener());
  ASSERT_EQ(usb.start(PortDescriptor{"usb"}), 0);
  sim_.ClearLog();
  EXPECT_EQ(usb.SetMode(2, nullptr), 0);
  EXPECT_EQ(usb.SetMode(3, nullptr), 0);
  // USB modes 2 and 3 send nothing to the sensor.
  EXPECT_TRUE(sim_.Log().empty());
  std::vector<std::uint8_t> big(10000);
  ASSERT_EQ(usb.Read(big, 10000, got), 0);
  // A 10000-byte read goes out in pieces: 4096 + 4096 + 1808.
  EXPECT_EQ(sim_.Log(), (std::vector<std::string>{"read 4096", "read 4096", "read 1808"}));
  sim_.SetShortReadOnce(1);
  // A reply of the wrong length fails the whole read, and got reports nothing.
  EXPECT_EQ(usb.Read(big, 100, got), kDrvRequestFailed);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(usb.SetMode(9, nullptr), kDrvUnknownMode);
}

// A sensor that does not answer: the transport's wait for its reply ends
// when the cancel is raised, not at the reply time-out (an hour, longer than
// any test may run, so a wait that ignored the cancel cannot pass; nothing
// is timed); the answer that comes later is not taken for the next
// request's.
TEST_F(SensorE2eTest, CancelEndsTheWaitForAReplyThatDoesNotCome) {
  for (const char* port : {"lpt1", "usb"}) {
    SCOPED_TRACE(port);
    std::mutex mu;
    std::condition_variable cv;
    bool armed = false, held = false, go_on = false;
    // The hook runs before the simulator serves a request. Once armed, it holds one request,
    // signals held and waits for go_on, so the transport waits for a reply that is not coming.
    sim_.SetBeforeRequest([&] {
      std::unique_lock<std::mutex> l(mu);
      if (!armed) return;
      armed = false;
      held = true;
      cv.notify_all();
      cv.wait(l, [&] { return go_on; });
    });
    CaptureCancel cancel;
    // Replaces the default opener so that the channels get the long reply time-out.
    SensorDevice device(kW, kH, 8, [](const std::string& name) { return OpenSocketChannel(name, 3600000); });
    // Set before Open so that the transport Open creates watches the cancel.
    device.WatchCancel(&cancel);
    ASSERT_EQ(device.Open(port), 0);
    {
      std::lock_guard<std::mutex> l(mu);
      // Armed only after Open, so the start-up requests pass through.
      armed = true;
    }
    std::vector<std::uint8_t> image(static_cast<std::size_t>(kW) * kH);
    int captured = -1;
    std::thread capture([&] { captured = device.AcquireImage(image); });
    {
      std::unique_lock<std::mutex> l(mu);
      // Waiting for held makes the cancel land while the transport is waiting for a reply.
      cv.wait(l, [&] { return held; });
    }
    cancel.Request();
    // join returning at all shows that the wait ended on the cancel.
    capture.join();
    EXPECT_NE(captured, 0);
    // Down again, the sensor answers: the late reply is dropped, and after
    // a reset (the USB sensor's stream ran on by the cut read) the device
    // captures and closes as ever.
    cancel.Clear();
    {
      // The cancel is cleared before the held request is released; otherwise every later request
      // would fail at once.
      std::lock_guard<std::mutex> l(mu);
      go_on = true;
    }
    cv.notify_all();
    EXPECT_EQ(device.SetMode0(), 0);
    EXPECT_EQ(device.AcquireImage(image), 0);
    EXPECT_EQ(image, Picture());
    EXPECT_EQ(device.Close(), 0);
    // The hook captures this iteration's mutex, condition variable and flags by reference, so it
    // is removed before they go out of scope.
    sim_.SetBeforeRequest({});
  }
}

}  // namespace
}  // namespace brel
