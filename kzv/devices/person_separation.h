// Person separation: makes sure only the cashier stands in the mantrap,
// with the floor scale or with the separation sensor, whichever the site
// has. Exactly one of the two is set.
#pragma once

#include <cstdint>

class CScalePort;
class CSensorPort;

class CPersonSeparation {
 public:
  CPersonSeparation() = default;
  CPersonSeparation(CScalePort* scale, CSensorPort* sensor) : scale_(scale), sensor_(sensor) {}
  void SetScale(CScalePort* scale) {
    scale_ = scale;
    sensor_ = nullptr;
  }
  void SetSensor(CSensorPort* sensor) {
    sensor_ = sensor;
    scale_ = nullptr;
  }

  bool UsesScale() const { return scale_ != nullptr; }
  bool UsesSensor() const { return sensor_ != nullptr; }
  CScalePort* Scale() const { return scale_; }
  CSensorPort* Sensor() const { return sensor_; }

  // Scale: weight strictly above the threshold. Sensor: its occupied bit,
  // only while it is enabled.
  bool IsOccupied() const;
  // Scale: |stored - current weight| <= tolerance. Sensor: its own check
  // against the two stored values. FALSE with no device.
  bool CheckPerson(long weight, uint8_t sensor_value1, uint8_t sensor_value2) const;

  // The scale's rule, on plain numbers.
  static bool WeightMatches(long stored, long current, long tolerance);
  // The sensor's rule, on plain numbers (value 2 is ignored when the
  // stored value 2 is 0).
  static bool SensorValuesMatch(uint8_t measured1, uint8_t measured2, uint8_t expected1, uint8_t expected2,
                                uint8_t tolerance1, uint8_t tolerance2);

 private:
  CScalePort* scale_ = nullptr;
  CSensorPort* sensor_ = nullptr;
};
