// kzv-sim's start of the person-separation device from a site's kzv.ini
// and its control lines.
#include "sim/separation_sensor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <string>

#include "sim/scale.h"

namespace {

std::string WriteIni(const std::string& text) {
  char path[] = "/tmp/kzv-sim-ini-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << text;
  return path;
}

TEST(PersonSeparationSimTest, StartsTheScaleByDefaultAndTakesItsControlLines) {
  const std::string ini = WriteIni("[WAAGE]\nCOMPORT=5\n");
  auto device = kzv::sim::StartPersonSeparationSim(ini);
  ASSERT_NE(device.peer, nullptr);
  EXPECT_EQ(device.label, "Waage");
  EXPECT_EQ(device.com_number, 5);
  EXPECT_FALSE(device.peer->device_path().empty());
  auto* scale = dynamic_cast<kzv::sim::ScaleSim*>(device.peer.get());
  ASSERT_NE(scale, nullptr);

  std::string reply;
  EXPECT_TRUE(device.control("weight 81", &reply));
  EXPECT_EQ(reply, "OK");
  EXPECT_EQ(scale->weight(), 81);
  EXPECT_TRUE(device.control("weight many", &reply));
  EXPECT_EQ(reply.rfind("ERR", 0), 0u);
  EXPECT_TRUE(device.control("scale-fault late 300", &reply));
  EXPECT_EQ(scale->faults().delay_ms, 300u);
  EXPECT_TRUE(device.control("scale-line nou", &reply));
  EXPECT_EQ(reply, "OK");
  EXPECT_FALSE(device.control("occupied 1", &reply)) << "not a scale command";
  std::remove(ini.c_str());
}

TEST(PersonSeparationSimTest, StartsTheSensorWhenTheSiteSaysSo) {
  const std::string ini = WriteIni("[ALLGEMEIN]\nVEREINZELUNGSTECHNIK=SENSOR\n[SENSOR]\nCOMPORT=4\n");
  auto device = kzv::sim::StartPersonSeparationSim(ini);
  ASSERT_NE(device.peer, nullptr);
  EXPECT_EQ(device.label, "Sensorvereinzelung");
  EXPECT_EQ(device.com_number, 4);
  std::string reply;
  EXPECT_TRUE(device.control("sensor 100 50", &reply));
  EXPECT_EQ(reply, "OK");
  EXPECT_TRUE(device.control("sensor 300 50", &reply));
  EXPECT_EQ(reply.rfind("ERR", 0), 0u);
  EXPECT_TRUE(device.control("occupied 1", &reply));
  EXPECT_TRUE(device.control("sensor-fault silent", &reply));
  EXPECT_TRUE(device.peer->faults().silent);
  EXPECT_FALSE(device.control("weight 80", &reply));
  std::remove(ini.c_str());
}

}  // namespace
