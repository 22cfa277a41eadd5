// The test clock and sleeper: time moves only when a test says so, or when
// the fake sleeper sleeps, so long time-outs pass without waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "platform/tick.h"

namespace kzv {

// For tests: time moves only when told to (or when the FakeSleeper sleeps).
class FakeClock : public Clock {
 public:
  explicit FakeClock(Tick start = 0, std::time_t wall = 0) : tick_(start), wall_(wall) {}
  Tick Now() const override { return tick_.load(); }
  std::time_t WallNow() const override { return wall_.load(); }
  void Advance(uint32_t ms) {
    std::lock_guard<std::mutex> lock(advance_mu_);
    tick_.fetch_add(ms);  // unsigned: wraps like the real tick
    // Wall time follows in whole seconds; the remainder carries over.
    const uint64_t total = uint64_t{sub_second_ms_} + ms;
    sub_second_ms_ = static_cast<uint32_t>(total % 1000);
    wall_.fetch_add(static_cast<std::time_t>(total / 1000));
  }
  void SetTick(Tick t) { tick_.store(t); }
  void SetWall(std::time_t t) {
    std::lock_guard<std::mutex> lock(advance_mu_);
    wall_.store(t);
    sub_second_ms_ = 0;
  }

 private:
  std::atomic<Tick> tick_;
  std::atomic<std::time_t> wall_;
  std::mutex advance_mu_;  // keeps wall time and its remainder together
  uint32_t sub_second_ms_ = 0;
};

class FakeSleeper : public Sleeper {
 public:
  explicit FakeSleeper(FakeClock& clock) : clock_(clock) {}
  // Advances the clock and returns at once.
  void SleepMs(uint32_t ms) override {
    total_.fetch_add(ms);
    clock_.Advance(ms);
  }
  uint64_t TotalSleptMs() const { return total_; }

 private:
  FakeClock& clock_;
  std::atomic<uint64_t> total_{0};
};

}  // namespace kzv
