// A one-shot timer for the capture time-out: it fires once the given
// number of seconds has passed since Start. Built on the injected clock so
// the long capture time-outs run in tests without waiting.
#pragma once

#include <cstdint>

#include "platform/tick.h"

class CWaitTimer {
 public:
  explicit CWaitTimer(const kzv::Clock& clock = kzv::Clock::System()) : clock_(clock) {}

  void Start(uint32_t seconds);
  // True once the due time has come; false before and while never started.
  bool IsExpired() const;

 private:
  const kzv::Clock& clock_;
  kzv::Tick start_ = 0;
  uint64_t due_ms_ = 0;
  bool started_ = false;
};
