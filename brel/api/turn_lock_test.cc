// The exports' lock: its holder takes it again without waiting, callers get
// their turns in the order they came, and each turn goes to the next in
// line only.
#include "brel/api/turn_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace brel {
namespace {

// Returns once `n` threads wait for their turn.
void AwaitWaiting(const TurnLock& lock, int n) {
  while (lock.waiting() != n) std::this_thread::yield();
}

class Events {
 public:
  void Add(int event) {
    const std::lock_guard<std::mutex> hold(mu_);
    events_.push_back(event);
  }
  std::vector<int> Get() {
    const std::lock_guard<std::mutex> hold(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<int> events_;
};

TEST(TurnLockTest, TheHolderTakesItAgainAndOthersWaitForTheLastRelease) {
  TurnLock lock;
  Events events;
  lock.lock();
  lock.lock();  // would never return if the holder waited for itself
  lock.lock();
  std::thread other([&] {
    lock.lock();
    events.Add(2);
    lock.unlock();
  });
  AwaitWaiting(lock, 1);
  lock.unlock();
  lock.unlock();
  // Still held once: the other thread is still in line.
  EXPECT_EQ(lock.waiting(), 1);
  events.Add(1);
  lock.unlock();
  other.join();
  EXPECT_EQ(events.Get(), (std::vector<int>{1, 2}));
  EXPECT_EQ(lock.waiting(), 0);
  // Free again, and taken at once.
  lock.lock();
  lock.unlock();
}

TEST(TurnLockTest, CallersAreServedInTheOrderTheyCame) {
  TurnLock lock;
  Events events;
  constexpr int kCallers = 6;
  lock.lock();
  std::vector<std::thread> callers;
  for (int i = 1; i <= kCallers; ++i) {
    callers.emplace_back([&, i] {
      lock.lock();
      events.Add(i);
      // A caller in its turn may call again: the recursion does not put it
      // back in line.
      lock.lock();
      lock.unlock();
      lock.unlock();
    });
    AwaitWaiting(lock, i);
  }
  // The holder, back to back, behind everybody that came before.
  lock.unlock();
  lock.lock();
  events.Add(0);
  lock.unlock();
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(events.Get(), (std::vector<int>{1, 2, 3, 4, 5, 6, 0}));
}

TEST(TurnLockTest, AHandOverLeavesTheOthersInLine) {
  TurnLock lock;
  std::atomic<int> inside{0};
  std::atomic<bool> release_first{false};
  lock.lock();
  std::thread first([&] {
    lock.lock();
    inside = 1;
    while (!release_first) std::this_thread::yield();
    lock.unlock();
  });
  AwaitWaiting(lock, 1);
  std::thread second([&] {
    lock.lock();
    inside = 2;
    lock.unlock();
  });
  AwaitWaiting(lock, 2);
  lock.unlock();
  while (inside != 1) std::this_thread::yield();
  // The first has its turn; the second still waits for it.
  EXPECT_EQ(lock.waiting(), 1);
  EXPECT_EQ(inside, 1);
  release_first = true;
  first.join();
  second.join();
  EXPECT_EQ(inside, 2);
}

TEST(TurnLockTest, ManyThreadsNeverOverlap) {
  TurnLock lock;
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  int inside = 0;
  int overlaps = 0;
  long total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        const std::lock_guard<TurnLock> hold(lock);
        if (++inside != 1) ++overlaps;
        ++total;
        --inside;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(total, static_cast<long>(kThreads) * kRounds);
}

}  // namespace
}  // namespace brel
