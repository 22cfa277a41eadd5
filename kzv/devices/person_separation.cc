/*
 * Decides occupancy, and whether the stored person matches, by asking whichever device the object
 * points at. The scale is tried first when both pointers are set, and the answer is false when
 * neither is. The scale's rule is a plain tolerance on weight; the sensor's rule lives in
 * CSensorPort and is only forwarded.
 */
#include "kzv/devices/person_separation.h"

#include "kzv/devices/scale_port.h"
#include "kzv/devices/sensor_port.h"

namespace {
long Distance(long a, long b) { return a > b ? a - b : b - a; }
}  // namespace

bool CPersonSeparation::IsOccupied() const {
  if (scale_ != nullptr) return scale_->GetWeight() > scale_->GetThreshold();
  if (sensor_ != nullptr) return sensor_->IsEnabled() && sensor_->IsOccupied();
  return false;
}

bool CPersonSeparation::CheckPerson(long weight, uint8_t sensor_value1, uint8_t sensor_value2) const {
  // With the scale, the two sensor values go unused. With the sensor, the weight goes unused and
  // the call starts a measurement.
  if (scale_ != nullptr) return WeightMatches(weight, scale_->GetWeight(), scale_->GetTolerance());
  if (sensor_ != nullptr) return sensor_->CheckPerson(sensor_value1, sensor_value2);
  return false;
}

bool CPersonSeparation::WeightMatches(long stored, long current, long tolerance) {
  return Distance(stored, current) <= tolerance;
}

bool CPersonSeparation::SensorValuesMatch(uint8_t measured1, uint8_t measured2, uint8_t expected1, uint8_t expected2,
                                          uint8_t tolerance1, uint8_t tolerance2) {
  return CSensorPort::ValuesMatch(measured1, measured2, expected1, expected2, tolerance1, tolerance2);
}
