// Millisecond timer on the 32-bit tick count: measures spans or counts
// down, right across the wrap of the tick.
#pragma once

#include <cstdint>

#include "platform/tick.h"
#include "tobrak/fputilwin/src/factory_object.h"

namespace tobrak {

class Timer : public FactoryObject {
 public:
  enum Mode : int { kIdle = 0, kMeasuring = 1, kCountingDown = 2 };

  explicit Timer(const kzv::Clock& clock);
  int kind() const override { return kKindTimer; }
  bool IsTimer() const { return kind() == kKindTimer; }

  void StartMeasuring();
  void Stop();
  // Remaining ms while counting down (0 and idle once the end has passed),
  // else the measured span.
  uint32_t Read();
  // Returns the end tick.
  kzv::Tick StartCountdown(uint32_t ms);

  Mode mode() const { return mode_; }

 private:
  const kzv::Clock& clock_;
  Mode mode_ = kIdle;
  kzv::Tick start_;
  kzv::Tick end_;
};

}  // namespace tobrak
