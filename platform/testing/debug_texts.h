// The debug window of a test: takes every text from the debug socket on a
// thread of its own, as they come.
//
// The sink drops a text when the socket's queue (a few datagrams, not
// bytes) is full, and on a loaded machine this thread may not run for a
// while. A test that looks for one text therefore calls Settle() before the
// step that sends it: then the queue is empty and holds the few texts that
// step sends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_sink.h"
#include "platform/testing/test_steps.h"

namespace kzv::test_support {

class DebugTexts {
 public:
  explicit DebugTexts(const std::string& socket_path) : listener_(std::make_unique<DebugListener>(socket_path)) {
    if (listener_->ok()) thread_ = std::thread([this] { Collect(); });
  }
  ~DebugTexts() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  DebugTexts(const DebugTexts&) = delete;
  DebugTexts& operator=(const DebugTexts&) = delete;

  bool ok() const { return listener_->ok(); }

  // Returns once the queue has been seen empty after the call: every text
  // sent before it has been taken.
  bool Settle(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const TestStep step("debug texts: taking every text sent so far");
    std::unique_lock<std::mutex> lock(mu_);
    // The first empty look may have begun before the call.
    const uint64_t target = empty_looks_ + 2;
    return seen_.wait_for(lock, limit, [&] { return empty_looks_ >= target; });
  }

  // Whether a text containing `text` came within `limit`; `each` runs
  // before every look (a test that takes the line in by hand). A failure
  // lists what came instead.
  ::testing::AssertionResult Saw(const std::string& text, const std::function<void()>& each = {},
                                 std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const TestStep step("debug texts: waiting for \"" + text + "\"");
    const auto end = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      for (const std::string& t : texts_) {
        if (t.find(text) != std::string::npos) return ::testing::AssertionSuccess();
      }
      if (std::chrono::steady_clock::now() >= end) break;
      if (each) {
        lock.unlock();
        each();
        lock.lock();
        seen_.wait_for(lock, std::chrono::milliseconds(10));
      } else {
        seen_.wait_until(lock, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
      }
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "no debug text \"" << text << "\" within " << limit.count() << " ms; " << texts_.size()
            << " came, the last ones:";
    for (size_t i = texts_.size() > 20 ? texts_.size() - 20 : 0; i < texts_.size(); ++i) failure << "\n  " << texts_[i];
    return failure;
  }

  std::vector<std::string> Texts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return texts_;
  }

 private:
  void Collect() {
    while (!stop_) {
      auto text = listener_->Receive(5);
      std::lock_guard<std::mutex> lock(mu_);
      if (text) {
        texts_.push_back(std::move(*text));
      } else {
        ++empty_looks_;
      }
      seen_.notify_all();
    }
  }

  std::unique_ptr<DebugListener> listener_;
  mutable std::mutex mu_;
  std::condition_variable seen_;
  std::vector<std::string> texts_;
  uint64_t empty_looks_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kzv::test_support
