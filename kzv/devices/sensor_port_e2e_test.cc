// The separation sensor against its simulator over a pseudo-terminal:
// measurement, the compare, occupancy, and the silent and late sensor.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kzv/devices/sensor_port.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/wait_until.h"
#include "platform/tick.h"
#include "sim/separation_sensor.h"

namespace {

using kzv::test_support::WaitUntil;

using namespace std::chrono_literals;

// clock_ is declared before sleeper_ because the sleeper is built from it. sensor_ is declared
// last, so it is destroyed before the sleeper and the log its constructor refers to.
class SensorE2eTest : public ::testing::Test {
 protected:
  SensorE2eTest()
      : sleeper_(clock_),
        sensor_(
            [this](const std::string& line) {
              std::lock_guard<std::mutex> lock(log_mu_);
              log_.push_back(line);
            },
            &sleeper_) {}

  // KZV_COM_MAP points COM4 at the simulator's pseudo-terminal, so opening port 4 reaches it.
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    setenv("KZV_COM_MAP", ("COM4=" + sim_.device_path()).c_str(), 1);
    sensor_.SetComPort(4);
    sensor_.SetBaudRate(38400);
    ASSERT_TRUE(sensor_.Open());
  }
  void TearDown() override {
    sensor_.ClosePort();
    unsetenv("KZV_COM_MAP");
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(log_mu_);
    return log_;
  }

  kzv::FakeClock clock_;
  kzv::FakeSleeper sleeper_;
  std::mutex log_mu_;
  std::vector<std::string> log_;
  kzv::sim::SeparationSensorSim sim_;
  CSensorPort sensor_;
};

TEST_F(SensorE2eTest, MeasuresComparesAndLogsTheValues) {
  sim_.SetValues(100, 50);
  sim_.SetOccupied(true);
  // 95/58 against 100/50 is 5 and 8 apart, within the default tolerance of 10. In the next two
  // checks, 111 is 11 away on value 1 and 39 is 11 away on value 2. The 500 ms pause is checked
  // after the first measurement only.
  EXPECT_TRUE(sensor_.CheckPerson(95, 58));
  EXPECT_EQ(sleeper_.TotalSleptMs(), 500u) << "the pause between measure and request";
  EXPECT_FALSE(sensor_.CheckPerson(111, 50));
  EXPECT_FALSE(sensor_.CheckPerson(100, 39));
  EXPECT_TRUE(sensor_.CheckPerson(100, 0)) << "no stored value 2: value 1 only";
  // Each CheckPerson runs a full measurement, so four checks send four measure commands.
  EXPECT_EQ(sim_.measure_commands(), 4);

  uint8_t v1 = 0, v2 = 0;
  sim_.SetValues(7, 255);
  EXPECT_TRUE(sensor_.MeasureAndLog(&v1, &v2));
  EXPECT_EQ(v1, 7);
  EXPECT_EQ(v2, 255);
  EXPECT_EQ(Log(), std::vector<std::string>{"Sensor Messwert1 7, Messwert2 255"});
  EXPECT_TRUE(sensor_.IsOccupiedBitSet());
  // ResetValues clears the occupied bit that the simulator's answer set.
  EXPECT_EQ(sensor_.ResetValues(), 0);
  EXPECT_FALSE(sensor_.IsOccupiedBitSet());
}

TEST_F(SensorE2eTest, OccupancyIsQueriedOnlyWhileEnabled) {
  sim_.SetOccupied(true);
  // The sensor starts disabled, so no request reaches the simulator.
  EXPECT_FALSE(sensor_.IsOccupied());
  EXPECT_EQ(sim_.requests(), 0);
  sensor_.SetEnabled(true);
  EXPECT_TRUE(sensor_.IsOccupied());
  EXPECT_EQ(sim_.measure_commands(), 0) << "a query sends only the request";
  sim_.SetOccupied(false);
  EXPECT_FALSE(sensor_.IsOccupied());
  sim_.SetOccupied(true);
  // MeasureOccupied reads the bit through a full measurement rather than a bare query.
  EXPECT_TRUE(sensor_.MeasureOccupied());
}

TEST_F(SensorE2eTest, SilentSensorIsLoggedAndNeverPassesTheCheck) {
  kzv::sim::Faults silent;
  silent.silent = true;
  sim_.SetFaults(silent);
  sim_.SetValues(0, 0);
  // The test measures the reply wait in real time, so the 2000 ms time-out really elapses. The
  // bounds leave room for timer slack and a slow machine.
  const auto start = std::chrono::steady_clock::now();
  // Stored values 0/0 used to match the 0/0 a failed measurement leaves.
  EXPECT_FALSE(sensor_.CheckPerson(0, 0));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 6000ms);
  EXPECT_EQ(Log(), std::vector<std::string>{"keine Antwort von Sensortechnik"});
  uint8_t v1 = 1, v2 = 1;
  sensor_.GetValues(&v1, &v2);
  EXPECT_EQ(v1, 0);
  EXPECT_EQ(v2, 0);
}

TEST_F(SensorE2eTest, LateReplyIsNotTakenForTheNextRequest) {
  sim_.SetValues(10, 10);
  kzv::sim::Faults late;
  // 2400 ms is past the 2000 ms reply time-out, so the answer arrives after the request has given
  // up. Setting once limits the delay to that first answer.
  late.delay_ms = 2400;
  late.once = true;
  sim_.SetFaults(late);
  uint8_t v1 = 0, v2 = 0;
  EXPECT_FALSE(sensor_.MeasureAndLog(&v1, &v2));
  // The late answer arrives, and is dropped, before the next request goes out.
  ASSERT_TRUE(WaitUntil([&] { return sensor_.LateAnswers() == 1; }));

  // The values change only now, so 20/30 can come only from the answer to this second request.
  sim_.SetValues(20, 30);
  ASSERT_TRUE(sensor_.MeasureAndLog(&v1, &v2));
  EXPECT_EQ(v1, 20);
  EXPECT_EQ(v2, 30);
}

TEST_F(SensorE2eTest, MessageShorterThanTwentyFourBytesIsNotEvaluated) {
  sim_.SetValues(10, 10);
  // kShort frames the message with fewer than 24 bytes before the marker, so it is never evaluated
  // and the measurement times out.
  sim_.SetMessageStyle(kzv::sim::SeparationSensorSim::MessageStyle::kShort);
  EXPECT_FALSE(sensor_.Measure());
  sim_.SetMessageStyle(kzv::sim::SeparationSensorSim::MessageStyle::kNormal);
  EXPECT_TRUE(sensor_.Measure());
}

}  // namespace
