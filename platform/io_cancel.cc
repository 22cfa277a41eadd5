#include "platform/io_cancel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace kzv {
namespace {

thread_local IoCancel* t_current = nullptr;

}  // namespace

// A semaphore eventfd: readable while its counter is above 0, one read
// takes one off, so it mirrors the count of cancels in force.
IoCancel::IoCancel() : fd_(::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC)) {}

IoCancel::~IoCancel() {
  if (fd_ >= 0) ::close(fd_);
}

void IoCancel::Cancel() {
  count_.fetch_add(1);
  if (fd_ < 0) return;
  const uint64_t one = 1;
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void IoCancel::Withdraw() {
  uint32_t n = count_.load();
  while (n > 0 && !count_.compare_exchange_weak(n, n - 1)) {
  }
  if (n == 0 || fd_ < 0) return;
  uint64_t one = 0;
  while (::read(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

IoCancel::Scope::Scope(IoCancel& cancel) : previous_(t_current) { t_current = &cancel; }

IoCancel::Scope::~Scope() { t_current = previous_; }

IoCancel* IoCancel::Current() { return t_current; }

bool IoCancel::CurrentCancelled() { return t_current != nullptr && t_current->IsCancelled(); }

}  // namespace kzv
