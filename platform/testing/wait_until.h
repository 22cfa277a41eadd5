// Waits for what another thread or process brings about: looks every
// `every` until `done` holds or `limit` has passed, and says whether it
// held. A limit is only there so a broken run ends; it is no assertion.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kzv::test_support {

inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10),
                      std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace kzv::test_support
