/*
 * Pairs an atomic flag with a non-blocking eventfd. Request sets the flag and adds one to the
 * counter, which makes the descriptor readable; Clear drops the flag, and its read empties the
 * counter. Without an eventfd only the flag works.
 */
#include "brel/device/capture_cancel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace brel {

CaptureCancel::CaptureCancel() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CaptureCancel::~CaptureCancel() {
  if (fd_ >= 0) ::close(fd_);
}

void CaptureCancel::Request() noexcept {
  requested_.store(true, std::memory_order_release);
  if (fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
  }
}

void CaptureCancel::Clear() noexcept {
  requested_.store(false, std::memory_order_release);
  if (fd_ >= 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
  }
}

}  // namespace brel
