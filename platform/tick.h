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

// For tests: time moves only when told to (or when the FakeSleeper sleeps).
class FakeClock : public Clock {
 public:
  explicit FakeClock(Tick start = 0, std::time_t wall = 0) : tick_(start), wall_(wall) {}
  Tick Now() const override;
  std::time_t WallNow() const override;
  void Advance(uint32_t ms);
  void SetTick(Tick t);
  void SetWall(std::time_t t);

 private:
  std::atomic<Tick> tick_;
  std::atomic<std::time_t> wall_;
  std::mutex advance_mu_;  // keeps wall time and its remainder together
  uint32_t sub_second_ms_ = 0;
};

class FakeSleeper : public Sleeper {
 public:
  explicit FakeSleeper(FakeClock& clock) : clock_(clock) {}
  void SleepMs(uint32_t ms) override;  // advances the clock, returns at once
  uint64_t TotalSleptMs() const { return total_; }

 private:
  FakeClock& clock_;
  std::atomic<uint64_t> total_{0};
};

}  // namespace kzv
