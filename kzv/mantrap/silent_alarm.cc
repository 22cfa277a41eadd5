#include "kzv/mantrap/silent_alarm.h"

#include "kzv/devices/io/io_device.h"

void CSilentAlarm::Raise() {
  active_ = true;
  start_ = clock_.Now();
  if (device_) device_->SetOutput(bit_, 1);
}

void CSilentAlarm::Reset() {
  active_ = false;
  if (device_) device_->SetOutput(bit_, 0);
}

bool CSilentAlarm::IsTimedOut() const { return kzv::ElapsedSeconds(start_, clock_.Now(), duration_s_); }

bool CSilentAlarm::IsSilentAlarmCode(const std::string& code) const {
  if (code.size() < 4) return false;
  const char digit = last_digit_;
  return digit == '*' || code[3] == digit;
}
