#include "brel/api/turn_lock.h"

namespace brel {
namespace {

// Rounds of the next-in-line's spin before it sleeps: a few microseconds.
constexpr int kSpinRounds = 500;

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

void TurnLock::AwaitTurn(std::uint32_t ticket) {
  std::atomic<std::uint32_t>& word = words_[ticket % kWords].value;
  bool spun = false;
  for (;;) {
    // The word is read before the turn: a wake between the two changes
    // the word, and the wait then returns at once.
    const std::uint32_t seen = word.load();
    const std::uint32_t serving = serving_.load();
    if (serving == ticket) return;
    // Those further back sleep at once, or they would take the processor
    // from the ones whose turn comes first.
    if (ticket - serving == 1 && !spun) {
      spun = true;
      for (int round = 0; round < kSpinRounds; ++round) {
        if (serving_.load(std::memory_order_acquire) == ticket) return;
        CpuRelax();
      }
      continue;
    }
    word.wait(seen);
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
  if (next_ticket_.load() != next) Wake(next);
}

int TurnLock::waiting() const {
  const std::uint32_t next = next_ticket_.load();
  const std::uint32_t serving = serving_.load();
  return next == serving ? 0 : static_cast<int>(next - serving - 1);
}

}  // namespace brel
