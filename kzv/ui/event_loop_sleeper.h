// A sleeper for the user-interface thread: the wait goes on in short slices
// of the wrapped sleeper, and between them the thread's pending events run
// (timers, the database calls of the worker threads, a second start's
// hand-over, painting), so a long device wait never freezes the window.
// User input waits until the sleep ends, so no command starts in the middle
// of the sequence that sleeps. On any other thread it only sleeps.
#pragma once

#include <cstdint>

#include "platform/tick.h"

namespace kzv {

class EventLoopSleeper : public Sleeper {
 public:
  static constexpr uint32_t kSliceMs = 10;

  explicit EventLoopSleeper(Sleeper& inner) : inner_(inner) {}
  void SleepMs(uint32_t ms) override;

  // True while a sleep of the user-interface thread serves its events: what
  // would tear down the devices (the program's end) waits until it returns.
  static bool Serving() { return depth_ > 0; }

 private:
  static inline int depth_ = 0;  // user-interface thread only

  Sleeper& inner_;
};

}  // namespace kzv
