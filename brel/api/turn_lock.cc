#include "brel/api/turn_lock.h"

#include <chrono>

namespace brel {
namespace {

// How long a waiter watches for its turn before it sleeps. Turns of short
// calls pass within it without a wake-up; a waiter behind a long call
// (a capture, an identification) sleeps after it and costs nothing more.
constexpr std::chrono::microseconds kSpinFor{50};
// Pause rounds between two looks at the clock.
constexpr int kRoundsPerLook = 64;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

void TurnLock::lock() {
  const std::thread::id self = std::this_thread::get_id();
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++depth_;
    return;
  }
  const std::uint32_t ticket = next_ticket_.fetch_add(1);
  if (serving_.load() != ticket) AwaitTurn(ticket);
  owner_.store(self, std::memory_order_relaxed);
  depth_ = 1;
}

bool TurnLock::SpinForTurn(std::uint32_t ticket) const {
  std::chrono::steady_clock::time_point until{};
  for (;;) {
    for (int round = 0; round < kRoundsPerLook; ++round) {
      if (serving_.load(std::memory_order_acquire) == ticket) return true;
      CpuRelax();
    }
    // The clock only once a turn is not there at the first look.
    const auto now = std::chrono::steady_clock::now();
    if (until == std::chrono::steady_clock::time_point{}) {
      until = now + kSpinFor;
    } else if (now >= until) {
      return false;
    }
  }
}

void TurnLock::AwaitTurn(std::uint32_t ticket) {
  std::atomic<std::uint32_t>& word = words_[ticket % kWords].value;
  while (!SpinForTurn(ticket)) {
    // The word is read before the turn: a hand-over between the two
    // changes the word, and the wait then returns at once. A waiter woken
    // before its turn (the one after next) watches again, then sleeps.
    const std::uint32_t seen = word.load();
    if (serving_.load() != ticket) word.wait(seen);
  }
}

void TurnLock::Wake(std::uint32_t ticket) {
  std::atomic<std::uint32_t>& word = words_[ticket % kWords].value;
  word.fetch_add(1);
  word.notify_all();
}

void TurnLock::unlock() {
  if (--depth_ > 0) return;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  const std::uint32_t next = serving_.load(std::memory_order_relaxed) + 1;
  serving_.store(next);
  // Nobody in line: a caller that comes later finds its turn already.
  const std::uint32_t in_line = next_ticket_.load() - next;
  if (in_line == 0) return;
  Wake(next);
  // The one after it starts watching now, while the next one holds: a turn
  // that has to wait for a wake-up stalls everybody behind it.
  if (in_line > 1) Wake(next + 1);
}

int TurnLock::waiting() const {
  const std::uint32_t next = next_ticket_.load();
  const std::uint32_t serving = serving_.load();
  return next == serving ? 0 : static_cast<int>(next - serving - 1);
}

}  // namespace brel
