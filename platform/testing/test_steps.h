// What a test is waiting for, in the log: a wait names its step
// (`TestStep`), a failure inside it carries the step like SCOPED_TRACE,
// and a test that hangs says which step it hung in before ctest ends it.
//
// The watchdog: ctest passes each test program its time limit in
// KZV_TEST_TIMEOUT (seconds). Shortly before that limit a test still
// running prints the steps in progress and the last one ended, the stacks
// of all threads when gdb is at hand, and aborts; a killed test prints
// nothing. Without KZV_TEST_TIMEOUT (a test run by hand) there is no
// watchdog.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace kzv::test_support {

class TestSteps {
 public:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::string what;
    Clock::time_point since;
  };

  static TestSteps& Instance() {
    static TestSteps* steps = new TestSteps;  // outlives every thread that may still report
    return *steps;
  }

  std::list<Entry>::iterator Begin(std::string what) {
    std::lock_guard<std::mutex> lock(mu_);
    active_.push_back(Entry{std::move(what), Clock::now()});
    return std::prev(active_.end());
  }
  void End(std::list<Entry>::iterator it) {
    std::lock_guard<std::mutex> lock(mu_);
    last_ended_ = it->what + " (took " + Seconds(Clock::now() - it->since) + ")";
    active_.erase(it);
  }
  // A step reached that has no scope of its own (a callback that ran).
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    last_ended_ = what + " (" + Seconds(Clock::now() - test_start_) + " into the test)";
  }

  // What the test is at, for a message of its own (a failed wait).
  std::string Describe() {
    std::lock_guard<std::mutex> lock(mu_);
    return DescribeLocked();
  }

  void TestStarted(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    test_ = name;
    test_start_ = Clock::now();
    last_ended_.clear();
    fired_ = false;
    if (!watchdog_.joinable() && LimitFromEnvironment() > std::chrono::seconds(0)) {
      watchdog_ = std::thread([this] { Watch(); });
      watchdog_.detach();
    }
  }
  void TestEnded() {
    std::lock_guard<std::mutex> lock(mu_);
    test_.clear();
  }

 private:
  static std::string Seconds(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
    return text;
  }
  // The limit ctest gives, less the time to print and look at the stacks.
  static std::chrono::seconds LimitFromEnvironment() {
    const char* text = std::getenv("KZV_TEST_TIMEOUT");
    const long limit = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    if (limit <= 0) return std::chrono::seconds(0);
    return std::chrono::seconds(limit - std::max(8L, std::min(20L, limit / 10)));
  }

  std::string DescribeLocked() const {
    std::string text;
    if (active_.empty()) text += "no step in progress";
    for (const Entry& e : active_) {
      if (!text.empty()) text += "\n";
      text += "in step: " + e.what + " (for " + Seconds(Clock::now() - e.since) + ")";
    }
    text += "\nlast step ended: " + (last_ended_.empty() ? std::string("none") : last_ended_);
    return text;
  }

  void Watch() {
    const auto limit = LimitFromEnvironment();
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      wake_.wait_for(lock, std::chrono::seconds(1));
      if (test_.empty() || fired_ || Clock::now() - test_start_ < limit) continue;
      fired_ = true;
      std::fprintf(stderr, "\n[watchdog] %s still runs after %s, close to its limit of %s s:\n%s\n", test_.c_str(),
                   Seconds(Clock::now() - test_start_).c_str(), std::getenv("KZV_TEST_TIMEOUT"),
                   DescribeLocked().c_str());
      std::fflush(stderr);
      lock.unlock();
      PrintStacks();
      std::fprintf(stderr, "[watchdog] aborting %s\n", test_.c_str());
      std::fflush(stderr);
      std::abort();
    }
  }

  // gdb's view of every thread, when gdb is installed; bounded in time.
  static void PrintStacks() {
    const std::string pid = std::to_string(::getpid());
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const char* argv[] = {
        "gdb",  "-p", pid.c_str(), "-batch", "-nx", "-ex", "set pagination off", "-ex", "thread apply all bt 30",
        nullptr};
    pid_t child = -1;
    if (::posix_spawnp(&child, "gdb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      std::fprintf(stderr, "[watchdog] no gdb for the threads' stacks\n");
      return;
    }
    for (int i = 0; i < 150; ++i) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::list<Entry> active_;
  std::string last_ended_;
  std::string test_;
  Clock::time_point test_start_ = Clock::now();
  bool fired_ = false;
  std::thread watchdog_;
};

// Names what the code in its scope waits for: in the watchdog's report and
// in every failure inside the scope. Made and ended on one thread.
class TestStep {
 public:
  explicit TestStep(const std::string& what, const char* file = __builtin_FILE(), int line = __builtin_LINE())
      : trace_(file, line, "step: " + what), it_(TestSteps::Instance().Begin(what)) {}
  ~TestStep() { TestSteps::Instance().End(it_); }
  TestStep(const TestStep&) = delete;
  TestStep& operator=(const TestStep&) = delete;

 private:
  ::testing::ScopedTrace trace_;
  std::list<TestSteps::Entry>::iterator it_;
};

inline void NoteStep(const std::string& what) { TestSteps::Instance().Note(what); }

namespace internal {

class TestStepListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    TestSteps::Instance().TestStarted(std::string(info.test_suite_name()) + "." + info.name());
  }
  void OnTestEnd(const ::testing::TestInfo&) override { TestSteps::Instance().TestEnded(); }
};

// Every test program that includes this header has the watchdog.
inline const bool kTestStepListenerInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TestStepListener);
  return true;
}();

}  // namespace internal

}  // namespace kzv::test_support
