// Win32-style events: manual or auto reset, timed waits, and a process-wide
// registry that hands out 32-bit ids, so an event can cross a library
// boundary in an int the way a HANDLE did.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace kzv {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
 public:
  enum class ResetMode { kManual, kAuto };

  explicit Event(ResetMode mode = ResetMode::kAuto, bool initially_set = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event();

  void Set();
  void Reset();
  bool IsSet() const;
  // True when the event was (or became) set within timeout_ms; an auto-reset
  // event is consumed by the waiter that sees it. kInfinite waits forever.
  bool Wait(uint32_t timeout_ms = kInfinite);

  // Waits until one of the events is set. Returns the index of the first set
  // one (consuming it if auto reset) or -1 on time-out.
  static int WaitAny(std::span<Event* const> events, uint32_t timeout_ms);

 private:
  struct Waiter;
  bool TryConsumeLocked();
  void AddWaiter(Waiter* w);
  void RemoveWaiter(Waiter* w);

  const ResetMode mode_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool set_;
  Waiter* waiters_ = nullptr;  // WaitAny waiters, intrusive list
};

using EventId = uint32_t;  // 0 is never a valid id

// One registry per process, living in libkzvplatform.so, so every library
// that links the platform library sees the same ids.
class EventRegistry {
 public:
  static EventRegistry& Instance();

  EventId Create(Event::ResetMode mode, bool initially_set = false);
  // Registers an event owned elsewhere; the registry keeps it alive.
  EventId Add(std::shared_ptr<Event> event);
  std::shared_ptr<Event> Find(EventId id) const;  // null for unknown ids
  bool Set(EventId id);
  bool Reset(EventId id);
  bool Close(EventId id);  // false for unknown ids

 private:
  EventRegistry() = default;
  struct Impl;
  Impl& impl() const;
};

}  // namespace kzv
