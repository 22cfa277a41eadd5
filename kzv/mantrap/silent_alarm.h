// The silent alarm of the mantrap: the output a cashier's duress code
// switches on, held for its configured time. The control thread and the
// access cycle raise it; the supervision step ends it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/tick.h"

class CIODevice;

// The silent alarm: an output held on for DAUER_STILLER_ALARM seconds.
class CSilentAlarm {
 public:
  explicit CSilentAlarm(const kzv::Clock& clock) : clock_(clock), start_(clock.Now()) {}

  void SetDevice(CIODevice* device) { device_ = device; }
  void SetOutputBit(int bit) { bit_ = bit; }
  void SetDurationSeconds(uint32_t s) { duration_s_ = s; }
  void SetLastDigit(char c) { last_digit_ = c; }

  // On, with its timer restarted.
  void Raise();
  void Reset();
  // Off when its time has run out; the check and the switching are one
  // step, so a raise from another thread is never switched off unseen.
  bool EndIfTimedOut();
  bool IsActive() const { return active_; }
  bool IsTimedOut() const;
  // At least four characters and the fourth equals the last digit (any
  // fourth character when that is "*"). Whether codes are enabled at all
  // is the caller's test.
  bool IsSilentAlarmCode(const std::string& code) const;

 private:
  const kzv::Clock& clock_;
  CIODevice* device_ = nullptr;
  std::atomic<int> bit_{5};
  std::atomic<uint32_t> duration_s_{10};
  std::atomic<char> last_digit_{'*'};
  std::atomic<bool> active_{false};
  std::atomic<kzv::Tick> start_;
  // Raise (control thread, access cycle) against the end (supervision).
  std::mutex mu_;
};
