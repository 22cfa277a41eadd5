#include "tobrak/fputilwin/src/timer.h"

namespace tobrak {

Timer::Timer(const kzv::Clock& clock) : clock_(clock) { start_ = end_ = clock_.Now(); }

void Timer::StartMeasuring() {
  start_ = end_ = clock_.Now();
  mode_ = kMeasuring;
}

void Timer::Stop() {
  const kzv::Tick now = clock_.Now();
  end_ = now;
  if (mode_ == kCountingDown) start_ = now;
  mode_ = kIdle;
}

kzv::Tick Timer::StartCountdown(uint32_t ms) {
  start_ = clock_.Now();
  end_ = start_ + ms;
  mode_ = kCountingDown;
  return end_;
}

uint32_t Timer::Read() {
  const kzv::Tick now = clock_.Now();
  switch (mode_) {
    case kCountingDown: {
      // Wrap-safe: the end has passed once the time since the start reaches
      // the length of the countdown.
      if (now - start_ >= end_ - start_) {
        start_ = end_ = now;
        mode_ = kIdle;
        return 0;
      }
      return end_ - now;
    }
    case kMeasuring: return now - start_;
    default: return end_ - start_;
  }
}

}  // namespace tobrak
