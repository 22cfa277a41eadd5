// The lock the exports take: one caller at a time, served in the order
// they came, and taken again by its holder without waiting (exports call
// exports, and an enrolment's callback may call them too). Each waiter
// watches for its turn a few tens of microseconds, so the turns of short
// calls pass without a wake-up, and then sleeps on a word of its own, so a
// hand-over wakes the next in line (and the one after it, so that it
// watches while the next one holds) and nobody else.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace brel {

class TurnLock {
 public:
  TurnLock() = default;
  TurnLock(const TurnLock&) = delete;
  TurnLock& operator=(const TurnLock&) = delete;

  void lock();
  void unlock();

  // Threads that wait for their turn (the holder not counted).
  int waiting() const;

 private:
  // Waiters beyond this many share words; they are then woken together
  // and all but one wait again.
  static constexpr std::uint32_t kWords = 64;
  struct alignas(64) Word {
    std::atomic<std::uint32_t> value{0};
  };

  void AwaitTurn(std::uint32_t ticket);
  bool SpinForTurn(std::uint32_t ticket) const;
  void Wake(std::uint32_t ticket);

  std::atomic<std::uint32_t> next_ticket_{0};
  std::atomic<std::uint32_t> serving_{0};
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // touched by the holder only
  Word words_[kWords];
};

}  // namespace brel
