/*
 * Answers whether the mantrap is occupied and whether a stored measurement matches the person now
 * inside. It uses the scale when one is set, otherwise the sensor, and answers false when neither
 * is.
 */
#include "kzv/core/person_separation.h"

#include "kzv/core/sensor_port.h"
#include "kzv/core/waage.h"

namespace {
long Distance(long a, long b) { return a > b ? a - b : b - a; }
}  // namespace

bool CPersonSeparation::IsOccupied() const {
  // Occupied only when the weight is strictly above the threshold; a weight equal to it counts as
  // empty.
  if (scale_ != nullptr) return scale_->GetWeight() > scale_->GetThreshold();
  if (sensor_ != nullptr) return sensor_->IsEnabled() && sensor_->IsOccupied();
  return false;
}

bool CPersonSeparation::CheckPerson(long weight, uint8_t sensor_value1, uint8_t sensor_value2) const {
  // weight is the stored reference, compared with the scale's current reading.
  if (scale_ != nullptr) return WeightMatches(weight, scale_->GetWeight(), scale_->GetTolerance());
  if (sensor_ != nullptr) return sensor_->CheckPerson(sensor_value1, sensor_value2);
  return false;
}

bool CPersonSeparation::WeightMatches(long stored, long current, long tolerance) {
  // Inclusive: stored 80, current 83 and tolerance 3 match, but current 84 does not.
  return Distance(stored, current) <= tolerance;
}

bool CPersonSeparation::SensorValuesMatch(uint8_t measured1, uint8_t measured2, uint8_t expected1,
                                          uint8_t expected2, uint8_t tolerance1, uint8_t tolerance2) {
  if (Distance(measured1, expected1) > tolerance1) return false;
  // An expected second value of 0 means only the first value is checked.
  if (expected2 == 0) return true;
  return Distance(measured2, expected2) <= tolerance2;
}
