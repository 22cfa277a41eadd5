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
// A time-out set in seconds: seconds x 1000 in 64 bits (a setting's seconds
// overflow 32 bits of milliseconds from 4294968 on); a negative setting is 0.
// One beyond the tick's range never runs out.
constexpr bool ElapsedSeconds(Tick start, Tick now, int64_t seconds) {
  const uint64_t ms = seconds > 0 ? static_cast<uint64_t>(seconds) * 1000u : 0u;
  return static_cast<uint64_t>(TicksBetween(start, now)) > ms;
}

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
