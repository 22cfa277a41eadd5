// The capture loops over scripted sensor steps and an injected clock: what
// each loop captures, when it stops and what it answers.
#include "brel/api/capture_loops.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace brel {
namespace {

// One scripted image: what the checks say about it.
struct Shot {
  int capture = 0;   // CaptureImage's answer
  int check = 0;     // CheckImage's answer
  int contrast = 0;  // EvaluateContrast value 0: the state; value 1: bad when non-zero
  bool finger = true;
};

class ScriptedSteps : public CaptureSteps {
 public:
  ScriptedSteps(std::deque<Shot> shots, kzv::Tick* now, std::uint32_t ms_per_capture)
      : shots_(std::move(shots)), now_(now), ms_per_capture_(ms_per_capture) {}
  int ContrastStep(int value) override {
    log += "C" + std::to_string(value);
    return contrast_step_answer;
  }
  int CaptureImage(std::unique_ptr<GrayImage>& image) override {
    *now_ += ms_per_capture_;
    current_ = shots_.empty() ? last_ : shots_.front();
    if (!shots_.empty()) shots_.pop_front();
    last_ = current_;
    log += "I";
    ++captures;
    if (current_.capture != 0) return current_.capture;
    image = std::make_unique<GrayImage>(4, 4, 8, 128);
    return 0;
  }
  int CheckImage(const GrayImage&) override { return current_.check; }
  int EvaluateContrast(const GrayImage&, int value, int* state) override {
    log += "E" + std::to_string(value);
    *state = value == 0 ? current_.contrast : (current_.contrast != 0 ? 1 : 0);
    return 0;
  }
  int FingerPresence(const GrayImage&, int* first, int* second) override {
    *first = current_.finger ? 40 : -1;
    *second = current_.finger ? 35 : 12;
    return 0;
  }
  // Raised after this many captures (0: never).
  bool Cancelled() override { return cancel_after > 0 && captures >= cancel_after; }

  int cancel_after = 0;
  std::string log;
  int captures = 0;
  int contrast_step_answer = 0;

 private:
  std::deque<Shot> shots_;
  Shot current_;
  Shot last_;
  kzv::Tick* now_;
  std::uint32_t ms_per_capture_;
};

class FakeClock : public kzv::Clock {
 public:
  kzv::Tick Now() const override { return now; }
  std::time_t WallNow() const override { return 0; }
  kzv::Tick now = 1000;
};

class CountingSleeper : public kzv::Sleeper {
 public:
  explicit CountingSleeper(kzv::Tick* now) : now_(now) {}
  void SleepMs(std::uint32_t ms) override {
    slept += ms;
    *now_ += ms;
  }
  std::uint32_t slept = 0;

 private:
  kzv::Tick* now_;
};

TEST(CaptureLoops, SingleCaptureKeepsACheckedImageOnly) {
  struct Case {
    Shot shot;
    int result;
    bool kept;
  } const cases[] = {
      {{0, 0, 0, true}, 0, true},
      {{14502, 0, 0, true}, 14502, false},
      {{0, 14503, 0, true}, 14503, false},
  };
  for (const Case& c : cases) {
    kzv::Tick now = 0;
    ScriptedSteps steps({c.shot}, &now, 0);
    std::unique_ptr<GrayImage> cell = std::make_unique<GrayImage>(2, 2, 8, 0);
    EXPECT_EQ(SingleCapture(steps, cell), c.result);
    EXPECT_EQ(cell != nullptr, c.kept);
  }
}

TEST(CaptureLoops, ContrastCaptureTakesAtMostTwoImages) {
  struct Case {
    std::deque<Shot> shots;
    int result;
    const char* log;
  } const cases[] = {
      {{{0, 0, 0, true}}, 0, "C0IE0"},
      // A flat or poor first image: raise the contrast, the second one is taken as it is.
      {{{0, 0, 12800, true}, {0, 0, 12800, true}}, 0, "C0IE0C1I"},
      {{{0, 0, 12804, true}, {0, 0, 0, true}}, 0, "C0IE0C1I"},
      // Any other state ends the capture with it.
      {{{0, 0, 12801, true}}, 12801, "C0IE0"},
      {{{14501, 0, 0, true}}, 14501, "C0I"},
      {{{0, 0, 12800, true}, {14502, 0, 0, true}}, 14502, "C0IE0C1I"},
  };
  for (const Case& c : cases) {
    kzv::Tick now = 0;
    ScriptedSteps steps(c.shots, &now, 0);
    std::unique_ptr<GrayImage> cell;
    EXPECT_EQ(ContrastCapture(steps, cell), c.result) << c.log;
    EXPECT_EQ(steps.log, c.log);
    EXPECT_EQ(cell != nullptr, c.result == 0) << c.log;
  }
  kzv::Tick now = 0;
  ScriptedSteps failing({{}}, &now, 0);
  failing.contrast_step_answer = 14400;
  std::unique_ptr<GrayImage> cell;
  EXPECT_EQ(ContrastCapture(failing, cell), 14400);
  EXPECT_EQ(failing.captures, 0);
}

TEST(CaptureLoops, TriggerCaptureWaitsForTwoGoodImagesInARow) {
  FakeClock clock;
  CountingSleeper sleeper(&clock.now);
  ScriptedSteps steps({{0, 0, 0, false}, {0, 0, 0, true}, {0, 0, 1, true}, {0, 0, 0, true}, {0, 0, 0, true}},
                      &clock.now, 50);
  std::unique_ptr<GrayImage> cell;
  EXPECT_EQ(TriggerCapture(steps, false, 10, clock, sleeper, cell), 0);
  EXPECT_NE(cell, nullptr);
  EXPECT_EQ(steps.captures, 5);
  // A pause before each image that follows a good one.
  EXPECT_EQ(sleeper.slept, 2 * kTriggerPauseMs);
}

TEST(CaptureLoops, TriggerCaptureTimesOut) {
  struct Case {
    Shot shot;
    std::int32_t timeout;
    int result;
  } const cases[] = {
      {{0, 0, 0, false}, 3, kCaptureNoFinger},  // nobody put a finger on
      {{0, 0, 1, true}, 3, kCaptureBadImage},   // every image judged bad
      {{0, 0, 0, false}, 0, kCaptureNoFinger},  // one round at least
  };
  for (const Case& c : cases) {
    FakeClock clock;
    CountingSleeper sleeper(&clock.now);
    ScriptedSteps steps({c.shot}, &clock.now, 100);
    std::unique_ptr<GrayImage> cell;
    EXPECT_EQ(TriggerCapture(steps, false, c.timeout, clock, sleeper, cell), c.result);
    EXPECT_EQ(cell, nullptr);
    // Whole seconds: the loop stops once Timeout seconds have passed.
    EXPECT_EQ(steps.captures, c.timeout == 0 ? 1 : c.timeout * 10);
  }
}

TEST(CaptureLoops, TriggerCaptureErrors) {
  FakeClock clock;
  CountingSleeper sleeper(&clock.now);
  // A capture error before any checked image is the result...
  ScriptedSteps failing({{14501, 0, 0, true}}, &clock.now, 10);
  std::unique_ptr<GrayImage> cell;
  EXPECT_EQ(TriggerCapture(failing, false, 5, clock, sleeper, cell), 14501);
  // ...after a checked image it reads as a bad image.
  ScriptedSteps later({{0, 0, 1, true}, {14502, 0, 0, true}}, &clock.now, 10);
  EXPECT_EQ(TriggerCapture(later, false, 5, clock, sleeper, cell), kCaptureBadImage);
  EXPECT_EQ(later.captures, 2);
  // With contrast handling every round is a contrast capture.
  ScriptedSteps contrast({{0, 0, 0, true}}, &clock.now, 10);
  EXPECT_EQ(TriggerCapture(contrast, true, 5, clock, sleeper, cell), 0);
  EXPECT_EQ(contrast.log, "C0IE0E1C0IE0E1");
}

// A release from another thread ends the wait for a finger at once, with
// the code of a capture that saw no finger, also when the cancel cut the
// capture itself short.
TEST(CaptureLoops, TriggerCaptureStopsOnCancel) {
  const struct {
    const char* what;
    Shot shot;
  } cases[] = {
      {"no finger", {0, 0, 0, false}},
      {"capture cut short", {4823, 0, 0, true}},
      {"bad images", {0, 0, 1, true}},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    CountingSleeper sleeper(&clock.now);
    ScriptedSteps steps({c.shot}, &clock.now, 100);
    steps.cancel_after = 3;
    if (c.shot.capture != 0) steps.cancel_after = 1;
    std::unique_ptr<GrayImage> cell;
    EXPECT_EQ(TriggerCapture(steps, false, 10, clock, sleeper, cell), kCaptureNoFinger) << c.what;
    EXPECT_EQ(cell, nullptr) << c.what;
    EXPECT_EQ(steps.captures, steps.cancel_after) << c.what;
  }
}

}  // namespace
}  // namespace brel
