// The reader module's event loop on a clock that only its own sleeps move:
// when the idle step (the entry button's service) runs.
#include "kzv/mantrap/module_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "kzv/devices/io/io_points.h"
#include "plugins/reader_module.h"

namespace kzv {
namespace {

// Each sleep moves the clock on by its length and no more.
class SteppedTime : public Clock, public Sleeper {
 public:
  Tick Now() const override { return now_.load(); }
  std::time_t WallNow() const override { return 0; }
  void SleepMs(uint32_t ms) override {
    now_ += ms;
    std::this_thread::yield();
  }

 private:
  std::atomic<Tick> now_{0};
};

// An entry button (an unlatched input) held down in the given spans.
class HeldButton : public CEinlasstaster {
 public:
  HeldButton(const Clock& clock, std::vector<std::pair<Tick, Tick>> presses)
      : clock_(clock), presses_(std::move(presses)) {}
  bool IsSet() const override {
    const Tick now = clock_.Now();
    for (const auto& [from, to] : presses_) {
      if (now >= from && now < to) return true;
    }
    return false;
  }

 private:
  const Clock& clock_;
  std::vector<std::pair<Tick, Tick>> presses_;
};

// Notes the time of every idle step instead of running it.
class IdleSteps : public CModuleReader {
 public:
  IdleSteps(ModuleReaderParts parts, ReaderModuleApi api, const Clock& clock)
      : CModuleReader(std::move(parts), std::move(api)), clock_(clock) {}
  ~IdleSteps() override { StopThread(kStopWaitMs); }
  std::vector<Tick> Times() {
    std::lock_guard<std::mutex> lock(mu_);
    return times_;
  }

 protected:
  void OnIdle() override {
    std::lock_guard<std::mutex> lock(mu_);
    times_.push_back(clock_.Now());
  }

 private:
  const Clock& clock_;
  std::mutex mu_;
  std::vector<Tick> times_;
};

// Presses of 400 ms (two input reads of the supervision step) away from the
// idle step's one-second beat are each served while the button is down;
// without a press the beat stays one second.
TEST(ModuleReaderLoop, ShortPressesAreServedAndTheIdleBeatStaysASecond) {
  const std::vector<std::pair<Tick, Tick>> presses = {{1100, 1500}, {2350, 2750}, {3560, 3960}, {5020, 5420}};
  SteppedTime time;
  HeldButton button(time, presses);
  ModuleReaderParts parts;
  parts.button = &button;
  parts.clock = &time;
  parts.sleeper = &time;
  ReaderModuleApi api{[](int, const char*, int) { return int{reader_module::kDone}; },
                      [](int, void*, int) { return char{0}; }, [] { return 0; }};
  IdleSteps reader(parts, api, time);
  ASSERT_TRUE(reader.Open());
  while (time.Now() < 10000) std::this_thread::yield();
  const std::vector<Tick> steps = reader.Times();
  for (const auto& [from, to] : presses) {
    bool served = false;
    for (Tick t : steps) served = served || (t >= from && t < to);
    EXPECT_TRUE(served) << "press " << from << "-" << to;
  }
  std::vector<Tick> quiet;
  for (Tick t : steps) {
    if (t > 6000 && t <= 10000) quiet.push_back(t);
  }
  ASSERT_GE(quiet.size(), 3u);
  for (size_t i = 1; i < quiet.size(); ++i) EXPECT_EQ(quiet[i] - quiet[i - 1], 1000u);
}

}  // namespace
}  // namespace kzv
