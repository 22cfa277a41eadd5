#include "platform/tick.h"

#include <thread>

namespace kzv {
namespace {

class SystemClock final : public Clock {
 public:
  Tick Now() const override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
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

Tick FakeClock::Now() const { return tick_.load(); }

std::time_t FakeClock::WallNow() const { return wall_.load(); }

void FakeClock::Advance(uint32_t ms) {
  std::lock_guard<std::mutex> lock(advance_mu_);
  tick_.fetch_add(ms);  // unsigned: wraps like the real tick
  // Wall time follows in whole seconds; the remainder carries over.
  const uint64_t total = uint64_t{sub_second_ms_} + ms;
  sub_second_ms_ = static_cast<uint32_t>(total % 1000);
  wall_.fetch_add(static_cast<std::time_t>(total / 1000));
}

void FakeClock::SetTick(Tick t) { tick_.store(t); }

void FakeClock::SetWall(std::time_t t) {
  std::lock_guard<std::mutex> lock(advance_mu_);
  wall_.store(t);
  sub_second_ms_ = 0;
}

void FakeSleeper::SleepMs(uint32_t ms) {
  total_.fetch_add(ms);
  clock_.Advance(ms);
}

}  // namespace kzv
