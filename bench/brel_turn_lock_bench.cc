// The exports' lock under contention: 2 to 8 threads take it back to back
// around a few nanoseconds of work, so that (for the turn lock) every
// taking is a hand-over to the next thread in line. Beside it std::mutex,
// which lets the releasing thread take it again, and a turn lock that
// wakes every waiter at each hand-over (one condition variable for all),
// the form the exports' lock had before.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "brel/api/turn_lock.h"

namespace {

class NotifyAllTurnLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> guard(mu_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      const std::lock_guard<std::mutex> guard(mu_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

template <typename Lock>
Lock& Shared() {
  static Lock lock;
  return lock;
}

std::uint64_t counter = 0;

// About `units` x 10 ns of work on the thread's own data.
void Work(int units, std::uint64_t& x) {
  for (int i = 0; i < units * 8; ++i) benchmark::DoNotOptimize(x = x * 6364136223846793005u + 1);
}

// Arguments: the work inside the lock and the work between two takings,
// in units of about 10 ns. (0, 0) is the worst case of a fair lock: every
// taking is a hand-over across threads, where std::mutex lets the
// releasing thread take it again. (20, 20) is nearer the exports: about
// the shortest export inside (BRELGetErrorText), a caller that does
// something between its calls.
template <typename Lock>
void BM_ContendedTaking(benchmark::State& state) {
  Lock& lock = Shared<Lock>();
  const int inside = static_cast<int>(state.range(0));
  const int outside = static_cast<int>(state.range(1));
  std::uint64_t own = 1;
  for (auto _ : state) {
    {
      const std::lock_guard<Lock> hold(lock);
      ++counter;
      Work(inside, own);
    }
    Work(outside, own);
  }
  state.SetItemsProcessed(state.iterations());
}

#define BREL_CONTENDED(lock) \
  BENCHMARK_TEMPLATE(BM_ContendedTaking, lock)->Args({0, 0})->Args({20, 20})->ThreadRange(2, 8)->UseRealTime()
BREL_CONTENDED(brel::TurnLock);
BREL_CONTENDED(std::mutex);
BREL_CONTENDED(NotifyAllTurnLock);

// One thread alone: what the lock costs a caller nobody competes with.
template <typename Lock>
void BM_Uncontended(benchmark::State& state) {
  Lock lock;
  for (auto _ : state) {
    const std::lock_guard<Lock> hold(lock);
    benchmark::DoNotOptimize(++counter);
  }
}

BENCHMARK_TEMPLATE(BM_Uncontended, brel::TurnLock);
BENCHMARK_TEMPLATE(BM_Uncontended, std::mutex);

}  // namespace

BENCHMARK_MAIN();
