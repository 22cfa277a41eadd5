/*
 * Passes tasks from framework threads to the user-interface thread and blocks each caller until
 * the task has run or the window is detached. RunOnUiThread puts a shared Call on queue_, wakes
 * the host and waits on done_cv_. RunPending, on the UI thread, pops calls one at a time, runs
 * each without the lock and marks it done. DetachMainWindow cancels every call still queued, so
 * its waiter throws. All shared state is guarded by mu_, while a thread-local flag set by
 * FrameworkThreadScope decides whether a non-UI caller is marshalled.
 */
#include "kzv/base/main_window_bridge.h"

#include <algorithm>
#include <exception>

#include "platform/dao_error.h"

namespace kzv::db {

namespace {
// Per thread, so each thread's route depends only on whether it runs inside a
// FrameworkThreadScope.
thread_local bool t_framework_thread = false;
}

struct MainWindowBridge::Call {
  enum class State { kQueued, kRunning, kDone, kCancelled };
  // Points at the caller's std::function, which stays alive because the caller stays blocked in
  // RunOnUiThread until the call is done or cancelled.
  const std::function<void()>* task;
  State state = State::kQueued;
  std::exception_ptr error;
};

MainWindowBridge& MainWindowBridge::Instance() {
  static MainWindowBridge bridge;
  return bridge;
}

void MainWindowBridge::SetUiThread() {
  std::lock_guard lock(mu_);
  ui_thread_ = std::this_thread::get_id();
  has_ui_thread_ = true;
}

bool MainWindowBridge::HasUiThread() const {
  std::lock_guard lock(mu_);
  return has_ui_thread_;
}

bool MainWindowBridge::IsUiThread() const {
  std::lock_guard lock(mu_);
  return has_ui_thread_ && ui_thread_ == std::this_thread::get_id();
}

void MainWindowBridge::AttachMainWindow(UiThreadHost* host) {
  std::lock_guard lock(mu_);
  if (!has_ui_thread_) {
    ui_thread_ = std::this_thread::get_id();
    has_ui_thread_ = true;
  }
  host_ = host;
}

void MainWindowBridge::DetachMainWindow() {
  std::lock_guard lock(mu_);
  host_ = nullptr;
  // A call that RunPending has already popped is kRunning and no longer queued, so it still
  // finishes and its caller gets its result.
  for (auto& call : queue_) call->state = Call::State::kCancelled;
  queue_.clear();
  done_cv_.notify_all();
}

bool MainWindowBridge::HasMainWindow() const {
  std::lock_guard lock(mu_);
  return host_ != nullptr;
}

MainWindowBridge::Route MainWindowBridge::RouteForCaller() const {
  std::lock_guard lock(mu_);
  // With no UI thread set, every caller runs directly.
  if (!has_ui_thread_ || ui_thread_ == std::this_thread::get_id()) return Route::kDirect;
  return t_framework_thread ? Route::kMarshal : Route::kNoWindow;
}

void MainWindowBridge::RunOnUiThread(const std::function<void()>& task, const char* what) {
  // Shared so the Call outlives whichever of the caller and RunPending lets go of it first.
  auto call = std::make_shared<Call>();
  call->task = &task;
  std::unique_lock lock(mu_);
  if (!host_) {
    throw dao::DaoException(dao::kErrMainWindowGone, std::string(what) + ": the main window is gone");
  }
  queue_.push_back(call);
  host_->Wake();
  queued_cv_.notify_all();
  // done_cv_ is notified for every finished call, so each waiter checks its own call's state and
  // sleeps again if it is still queued or running.
  done_cv_.wait(lock, [&] { return call->state == Call::State::kDone || call->state == Call::State::kCancelled; });
  if (call->state == Call::State::kCancelled) {
    throw dao::DaoException(dao::kErrMainWindowGone, std::string(what) + ": the main window is gone");
  }
  lock.unlock();
  if (call->error) std::rethrow_exception(call->error);
}

size_t MainWindowBridge::RunPending() {
  size_t ran = 0;
  for (;;) {
    std::shared_ptr<Call> call;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return ran;
      call = queue_.front();
      queue_.pop_front();
      // Once kRunning, the call is out of the queue, so a detach from now on no longer cancels it.
      call->state = Call::State::kRunning;
    }
    // Run without mu_, so other threads can queue calls and the task itself may use the bridge.
    try {
      (*call->task)();
    } catch (...) {
      call->error = std::current_exception();
    }
    {
      std::lock_guard lock(mu_);
      call->state = Call::State::kDone;
      // The caller holds the last reference, so the exception it rethrows
      // is released on its own thread.
      call.reset();
    }
    done_cv_.notify_all();
    ++ran;
  }
}

// Example: with a 100 ms limit, each round runs what is queued, checks `done`, then sleeps at most
// 10 ms or until a call is queued; after 100 ms it returns false.
bool MainWindowBridge::ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    RunPending();
    if (done()) return true;
    std::unique_lock lock(mu_);
    if (std::chrono::steady_clock::now() >= end) return false;
    // Short slices: `done` may turn true without anything being queued.
    auto slice = std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    queued_cv_.wait_until(lock, slice, [&] { return !queue_.empty(); });
  }
}

void MainWindowBridge::ResetForTests() {
  // Detaching first cancels any waiting calls, so no caller is left blocked once the UI thread is
  // forgotten.
  DetachMainWindow();
  std::lock_guard lock(mu_);
  has_ui_thread_ = false;
  ui_thread_ = {};
}

FrameworkThreadScope::FrameworkThreadScope() : previous_(t_framework_thread) { t_framework_thread = true; }
FrameworkThreadScope::~FrameworkThreadScope() { t_framework_thread = previous_; }

bool IsFrameworkThread() { return t_framework_thread; }

std::thread StartFrameworkThread(std::function<void()> body) {
  return std::thread([body = std::move(body)] {
    // Set inside the new thread because the flag is thread-local.
    FrameworkThreadScope scope;
    body();
  });
}

}  // namespace kzv::db
