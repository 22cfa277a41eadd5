/*
 * Backs Clock::System and Sleeper::System with the steady clock, the C wall clock and a real
 * thread sleep, each a function-local static made on first use.
 */
#include "platform/tick.h"

#include <thread>

namespace kzv {
namespace {

class SystemClock final : public Clock {
 public:
  Tick Now() const override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // The count is cut to its low 32 bits, so the tick wraps every 2^32 ms, which TicksBetween
    // absorbs.
    return static_cast<Tick>(static_cast<uint64_t>(ms.count()));
  }
  std::time_t WallNow() const override { return std::time(nullptr); }
};

class SystemSleeper final : public Sleeper {
 public:
  void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

std::tm Clock::LocalNow() const {
  const std::time_t t = WallNow();
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

Clock& Clock::System() {
  static SystemClock clock;
  return clock;
}

Sleeper& Sleeper::System() {
  static SystemSleeper sleeper;
  return sleeper;
}

}  // namespace kzv
