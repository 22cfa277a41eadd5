// The two compare rules of person separation, their boundaries, and how
// CPersonSeparation picks the device.
#include "kzv/devices/person_separation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kzv/devices/scale_port.h"
#include "kzv/devices/sensor_port.h"
#include "platform/ini_file.h"

namespace {

// Hands the scale one character at a time, as its receive path would, then the carriage return
// that closes the line and makes it parse.
void FeedLine(CScalePort& scale, const std::string& line) {
  for (char c : line) scale.OnReceiveChar(&scale, static_cast<unsigned char>(c));
  scale.OnReceiveChar(&scale, '\r');
}

// The tolerance is inclusive on both sides: 80 against 85 or 75 with tolerance 5 matches, while 86
// or 74 does not. -3 against 2 is a distance of exactly 5 and also matches.
TEST(PersonSeparationTest, WeightRuleAcceptsExactlyTheTolerance) {
  struct Case {
    long stored, current, tolerance;
    bool match;
  } cases[] = {
      {80, 80, 0, true},  {80, 85, 5, true}, {80, 75, 5, true}, {80, 86, 5, false},
      {80, 74, 5, false}, {0, 0, 0, true},   {-3, 2, 5, true},  {80, 81, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CPersonSeparation::WeightMatches(c.stored, c.current, c.tolerance), c.match)
        << c.stored << " vs " << c.current << " +-" << c.tolerance;
  }
}

// The distance is taken in int, so 255 against 245 is 10 and not a wrapped byte. With a stored
// value 2 of 0, a measured 200 still matches.
TEST(PersonSeparationTest, SensorRuleComparesValueTwoOnlyWhenStored) {
  struct Case {
    uint8_t m1, m2, e1, e2, t1, t2;
    bool match;
  } cases[] = {
      {100, 50, 100, 50, 10, 10, true},  {110, 50, 100, 50, 10, 10, true},  // value 1 at the edge
      {111, 50, 100, 50, 10, 10, false},                                    // one beyond
      {90, 60, 100, 50, 10, 10, true},                                      // both at the edge
      {100, 61, 100, 50, 10, 10, false}, {100, 200, 100, 0, 10, 10, true},  // stored value 2 of 0: value 1 only
      {89, 0, 100, 0, 10, 10, false},    {255, 0, 245, 0, 10, 0, true},     // byte range ends
      {0, 255, 0, 255, 0, 0, true},      {0, 254, 0, 255, 0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CPersonSeparation::SensorValuesMatch(c.m1, c.m2, c.e1, c.e2, c.t1, c.t2), c.match)
        << int{c.m1} << "/" << int{c.m2} << " vs " << int{c.e1} << "/" << int{c.e2};
  }
}

// A weight of 30 equals the threshold and is not occupied; 31 is. CheckPerson's first argument is
// the stored weight, compared against the current 31: 35 and 27 are 4 away and pass with tolerance
// 4, while 36 is 5 away and fails.
TEST(PersonSeparationTest, ScaleDecidesOccupancyStrictlyAboveTheThreshold) {
  CScalePortEx scale;
  scale.SetThreshold(30);
  scale.SetTolerance(4);
  CPersonSeparation separation;
  separation.SetScale(&scale);
  EXPECT_TRUE(separation.UsesScale());
  EXPECT_FALSE(separation.UsesSensor());

  FeedLine(scale, "UST,GS,0,0,NE   +30 kg");
  EXPECT_EQ(scale.GetWeight(), 30);
  EXPECT_FALSE(separation.IsOccupied()) << "a weight equal to the threshold is not occupied here";
  FeedLine(scale, "UST,GS,0,0,NE   +31 kg");
  EXPECT_TRUE(separation.IsOccupied());

  EXPECT_TRUE(separation.CheckPerson(35, 0, 0));
  EXPECT_TRUE(separation.CheckPerson(27, 0, 0));
  EXPECT_FALSE(separation.CheckPerson(36, 0, 0));
}

// A sensor starts disabled, so IsOccupied returns before any request. Nothing reaches its text
// log, not even the no-reply line.
TEST(PersonSeparationTest, NoDeviceOrDisabledSensorNeverReportsAPerson) {
  CPersonSeparation none;
  EXPECT_FALSE(none.IsOccupied());
  EXPECT_FALSE(none.CheckPerson(0, 0, 0));

  std::vector<std::string> log;
  CSensorPort sensor([&](const std::string& line) { log.push_back(line); });
  CPersonSeparation separation;
  separation.SetSensor(&sensor);
  EXPECT_TRUE(separation.UsesSensor());
  EXPECT_FALSE(separation.IsOccupied());
  EXPECT_TRUE(log.empty()) << "a disabled sensor is not asked";
}

TEST(PersonSeparationTest, DevicesTakeTheirIniKeysWithTheirDefaults) {
  kzv::IniFile empty;
  CScalePort scale;
  scale.SetThreshold(9);
  // The empty file overwrites the threshold of 9 set above, since a missing key reads as 0 rather
  // than leaving the old value.
  scale.ApplyConfig(empty);
  EXPECT_EQ(scale.GetComPort(), 0u);
  EXPECT_EQ(scale.GetThreshold(), 0) << "a missing number is 0";
  EXPECT_EQ(scale.GetTolerance(), 0);
  CSensorPort sensor;
  sensor.ApplyConfig(empty);
  EXPECT_EQ(sensor.GetBaudRate(), 38400u);
  EXPECT_EQ(sensor.Tolerance1(), 10);
  EXPECT_EQ(sensor.Tolerance2(), 10);

  kzv::IniFile site;
  // TOLERANZ_1=300 does not fit in a byte and keeps its low byte, 44. TOLERANZ_2=7x is expected to
  // read as 7.
  site.Parse(
      "[WAAGE]\nCOMPORT=2\nSCHWELLENWERT=30\nTOLERANZ=5\n"
      "[SENSOR]\nCOMPORT=6\nBAUD_RATE=9600\nTOLERANZ_1=300\nTOLERANZ_2=7x\n");
  scale.ApplyConfig(site);
  EXPECT_EQ(scale.GetComPort(), 2u);
  EXPECT_EQ(scale.GetThreshold(), 30);
  EXPECT_EQ(scale.GetTolerance(), 5);
  sensor.ApplyConfig(site);
  EXPECT_EQ(sensor.GetComPort(), 6u);
  EXPECT_EQ(sensor.GetBaudRate(), 9600u);
  EXPECT_EQ(sensor.Tolerance1(), 300 & 0xFF) << "kept in one byte";
  EXPECT_EQ(sensor.Tolerance2(), 7);
}

// Each line is 22 characters, and the weight comes from the last nine. '   +75 kg' gives 75,
// blanks followed by 'kg' give 0, ' 12 34 kg' stops at the blank after 12, and '+0000081x' gives
// 81. A lowercase first letter is refused.
TEST(PersonSeparationTest, ScaleLineFieldRules) {
  struct Case {
    const char* line;
    bool taken;
    int weight;
  } cases[] = {
      {"UST,GS,0,0,NE   +75 kg", true, 75}, {"UST,GS,0,0,NE   -12 kg", true, -12},
      {"UST,GS,0,0,NE      kg ", true, 0},   // no number: 0
      {"UST,GS,0,0,NE 12 34 kg", true, 12},  // stops at the blank
      {"UST,GS,0,0,NE+0000081x", true, 81}, {"ust,GS,0,0,NE   +75 kg", false, 0},
  };
  for (const Case& c : cases) {
    // Starting at -999 makes a parser that wrote nothing stand out.
    int weight = -999;
    EXPECT_EQ(CScalePort::ParseLine(c.line, &weight), c.taken) << c.line;
    if (c.taken) {
      EXPECT_EQ(weight, c.weight) << c.line;
    }
  }
}

}  // namespace
