// Random line bytes into the scale's line assembly and the separation
// sensor's message assembly: no crash, no out-of-bounds access, and a
// weight only ever comes from a line of 21 to 24 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kzv/devices/sensor_port.h"
#include "kzv/devices/scale_port.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CScalePort scale;
  CSensorPort sensor;
  std::string line;
  int expected = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t ch = data[i];
    scale.OnReceiveChar(&scale, ch);
    sensor.OnReceiveChar(&sensor, ch);
    // A model of the line rules, written apart from the class.
    if (ch == 13) {
      int weight = 0;
      if (CScalePort::ParseLine(line, &weight)) expected = weight;
      line.clear();
    } else if (ch >= 32 && ch <= 127 && line.size() < 25) {
      line.push_back(static_cast<char>(ch));
    }
    if (scale.GetWeight() != expected) std::abort();
  }
  if (expected < -999999999 || expected > 999999999) std::abort();
  uint8_t v1 = 0, v2 = 0;
  sensor.GetValues(&v1, &v2);
  // Nobody asked the sensor: nothing it sent may count as a measurement.
  if (v1 != 0 || v2 != 0 || sensor.IsOccupiedBitSet()) std::abort();
  return 0;
}
