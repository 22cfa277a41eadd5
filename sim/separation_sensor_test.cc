// kzv-sim with a site's person-separation device and the card: the device
// the site names starts on its COM port and its control lines reach it.
#include "sim/separation_sensor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/serial_port.h"
#include "sim/control.h"
#include "sim/io_card_device.h"
#include "sim/scale.h"
#include "sim/sim_site.h"

namespace kzv::sim {
namespace {

namespace fs = std::filesystem;

// Fixture that gives every test its own site folder and shared-memory name, with all device kinds
// registered.
class SeparationSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and successive tests in one run from
    // sharing a kzv.ini.
    dir_ = fs::temp_directory_path() /
           ("kzv_sep_site_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Set before the site starts, so the I/O card on a PCI site gets a shared-memory name of its
    // own for each test process.
    setenv("KZV_TRAMIX_SHM", ("/kzv_sep_site_" + std::to_string(getpid())).c_str(), 1);
    RegisterDeviceKinds(registry_);
    // RegisterDeviceKinds already calls this. Because DeviceRegistry::Add replaces a kind with the
    // same slot key, each slot still has one kind.
    RegisterPersonSeparationKinds(registry_);
  }
  void TearDown() override {
    // The simulators are stopped before their folder and environment go away.
    site_.Stop();
    fs::remove_all(dir_);
    unsetenv("KZV_TRAMIX_SHM");
  }
  void StartSite(const std::string& kzv_ini) {
    std::ofstream(dir_ / "kzv.ini") << kzv_ini;
    std::string error;
    ASSERT_TRUE(site_.Start(dir_.string(), registry_, &error)) << error;
  }
  // Returns the pty path of the device bound to COMn, or "" when none is. A stopped PeerDevice
  // lists no ports.
  std::string PathOf(int com) {
    for (const auto& d : site_.devices()) {
      for (const PortBinding& p : d->Ports()) {
        if (p.com == com) return p.path;
      }
    }
    return "";
  }

  fs::path dir_;
  DeviceRegistry registry_;
  SimSite site_;
};

// Reads one CR-ended line from the port, within a few seconds.
std::string ReadLine(kzv::SerialPort& port) {
  // The CR is not included. On timeout the partial line is returned, so a missing answer fails the
  // checks that follow.
  std::string line;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    char c = 0;
    size_t got = 0;
    // Waits in 100 ms slices for one byte at a time, so the deadline is checked between waits.
    if (port.WaitReadable(100) && port.Read(&c, 1, &got) && got == 1) {
      if (c == '\r') return line;
      line.push_back(c);
    }
  }
  return line;
}

TEST_F(SeparationSiteTest, ScaleSiteRunsTheScaleAndTheCardUnderControl) {
  // Without [ALLGEMEIN] the separation slot defaults to the scale on COM5. RAVELOK's reader module
  // needs no port, and TYP=PCI gives the card.
  StartSite("[BIOMETRIE]\nSYSTEM=RAVELOK\n[WAAGE]\nCOMPORT=5\n[TRAMIX]\nTYP=PCI\n");
  Control control(site_);
  EXPECT_EQ(control.Execute("weight 83").rfind("ok", 0), 0u);
  EXPECT_EQ(control.Execute("weight heavy").rfind("error", 0), 0u);
  // Commands of a device kind the site does not run are refused.
  EXPECT_EQ(control.Execute("occupied 1").rfind("error", 0), 0u) << "no sensor on this site";
  EXPECT_EQ(control.Execute("door outer open").rfind("ok", 0), 0u);
  EXPECT_EQ(control.Execute("button down").rfind("ok", 0), 0u);
  EXPECT_NE(control.Execute("status").find("weight 83 kg"), std::string::npos);

  const std::string path = PathOf(5);
  ASSERT_FALSE(path.empty());
  kzv::SerialPort port;
  ASSERT_TRUE(port.Open(path));
  size_t written = 0;
  ASSERT_TRUE(port.Write("<A>", 3, &written));
  const std::string line = ReadLine(port);
  EXPECT_EQ(line.front(), 'U');
  EXPECT_GE(line.size(), 21u);
  EXPECT_LE(line.size(), 24u);
  EXPECT_NE(line.find("+83"), std::string::npos) << line;
}

TEST_F(SeparationSiteTest, SensorSiteRunsTheSensorUnderControl) {
  // VEREINZELUNGSTECHNIK=SENSOR replaces the scale slot with the sensor on COM4.
  StartSite("[BIOMETRIE]\nSYSTEM=RAVELOK\n[ALLGEMEIN]\nVEREINZELUNGSTECHNIK=SENSOR\n[SENSOR]\nCOMPORT=4\n");
  Control control(site_);
  EXPECT_EQ(control.Execute("sensor 100 50").rfind("ok", 0), 0u);
  // 300 cannot be a byte value, so the command is expected to fail.
  EXPECT_EQ(control.Execute("sensor 300 50").rfind("error", 0), 0u);
  EXPECT_EQ(control.Execute("occupied 1").rfind("ok", 0), 0u);
  EXPECT_EQ(control.Execute("sensor-message nomarker").rfind("ok", 0), 0u);
  EXPECT_EQ(control.Execute("sensor-message normal").rfind("ok", 0), 0u);
  EXPECT_EQ(control.Execute("weight 80").rfind("error", 0), 0u) << "no scale on this site";
  EXPECT_NE(control.Execute("status").find("occupied 1, values 100/50"), std::string::npos);
  EXPECT_FALSE(PathOf(4).empty());
}

TEST(SeparationSensorMessageTest, MeasurementBytesSitWhereTheReceiverLooks) {
  // Traced: 24 message bytes plus the 4-byte marker make 28. The last twelve message bytes start
  // at index 12, so the status is m[14], the first value m[18] and the second m[22].
  const auto m = SeparationSensorSim::BuildMessage(true, 0x72, 0x21);
  ASSERT_EQ(m.size(), 28u);
  EXPECT_EQ(m[11], 0x03);
  EXPECT_EQ(m[12 + 2] & 0x20, 0x20);
  EXPECT_EQ(m[12 + 6], 0x72);
  EXPECT_EQ(m[12 + 10], 0x21);
  EXPECT_EQ(std::string(m.end() - 4, m.end()), std::string("!\x04\x19r", 4));
  EXPECT_EQ(SeparationSensorSim::BuildMessage(false, 1, 2)[14] & 0x20, 0);
}

}  // namespace
}  // namespace kzv::sim
