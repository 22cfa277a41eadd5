// 32-bit millisecond ticks like GetTickCount: compared only by unsigned
// difference, so a wrap after 49.7 days changes nothing. Clock and Sleeper
// are injected so tests need not wait out long time-outs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace kzv {

using Tick = uint32_t;

// Milliseconds elapsed from `start` to `now`, wrap-safe.
constexpr uint32_t TicksBetween(Tick start, Tick now) { return now - start; }
// A time-out of `ms` has run out once elapsed > ms.
constexpr bool Elapsed(Tick start, Tick now, uint32_t ms) { return TicksBetween(start, now) > ms; }

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Tick Now() const = 0;               // steady milliseconds, 32 bits
  virtual std::time_t WallNow() const = 0;    // seconds since the epoch
  // Local broken-down time of WallNow().
  std::tm LocalNow() const;

  static Clock& System();  // the real clock (immutable)
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void SleepMs(uint32_t ms) = 0;

  static Sleeper& System();  // the real one
};

}  // namespace kzv
