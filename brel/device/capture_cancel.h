// A request from another thread that the sensor's running work stop now:
// the capture loop looks at it between images, and a transport waiting for
// the sensor's reply wakes on its descriptor instead of waiting out its
// time-out. It stays raised until the owner of the sensor clears it.
#pragma once

#include <atomic>

namespace brel {

class CaptureCancel {
 public:
  CaptureCancel();
  ~CaptureCancel();
  CaptureCancel(const CaptureCancel&) = delete;
  CaptureCancel& operator=(const CaptureCancel&) = delete;

  // Safe from any thread, at any time.
  void Request() noexcept;
  void Clear() noexcept;
  bool requested() const noexcept { return requested_.load(std::memory_order_acquire); }
  // Readable while a request stands; -1 when none could be made (the flag
  // still works, a wait then only ends at its time-out).
  int fd() const noexcept { return fd_; }

 private:
  std::atomic<bool> requested_{false};
  int fd_ = -1;
};

}  // namespace brel
