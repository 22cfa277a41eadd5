/*
 * Switches the silent alarm's output on and off under one mutex, so a raise from the control
 * thread or the access cycle and the supervision step's timed end never interleave; without a
 * device only the state and the timer change.
 */
#include "kzv/mantrap/silent_alarm.h"

#include "kzv/devices/io/io_device.h"

void CSilentAlarm::Raise() {
  std::lock_guard<std::mutex> lock(mu_);
  start_ = clock_.Now();
  active_ = true;
  if (device_) device_->SetOutput(bit_, 1);
}

void CSilentAlarm::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  active_ = false;
  if (device_) device_->SetOutput(bit_, 0);
}

bool CSilentAlarm::EndIfTimedOut() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!active_ || !IsTimedOut()) return false;
  active_ = false;
  if (device_) device_->SetOutput(bit_, 0);
  return true;
}

bool CSilentAlarm::IsTimedOut() const { return kzv::ElapsedSeconds(start_, clock_.Now(), duration_s_); }

bool CSilentAlarm::IsSilentAlarmCode(const std::string& code) const {
  if (code.size() < 4) return false;
  const char digit = last_digit_;
  return digit == '*' || code[3] == digit;
}
