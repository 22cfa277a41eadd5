#include "platform/event.h"

#include <chrono>
#include <unordered_map>
#include <vector>

namespace kzv {

namespace {

// A WaitAny caller parked on several events. Lock order: an event's mutex
// before the group's.
struct WaitGroup {
  std::mutex mu;
  std::condition_variable cv;
  bool poked = false;
};

}  // namespace

// One link per watched event, since each event keeps its own list.
struct Event::Waiter {
  WaitGroup* group = nullptr;
  Waiter* next = nullptr;
};

namespace {

using SteadyClock = std::chrono::steady_clock;

SteadyClock::time_point DeadlineAfter(uint32_t timeout_ms) {
  return SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
}

}  // namespace

Event::Event(ResetMode mode, bool initially_set) : mode_(mode), set_(initially_set) {}

Event::~Event() = default;

void Event::Set() {
  std::lock_guard<std::mutex> lock(mu_);
  set_ = true;
  // All waiters look; with auto reset the first one consumes and the rest
  // wait on. Waking just one could pick a waiter that is timing out.
  cv_.notify_all();
  for (Waiter* w = waiters_; w != nullptr; w = w->next) {
    std::lock_guard<std::mutex> wl(w->group->mu);
    w->group->poked = true;
    w->group->cv.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(mu_);
  return set_;
}

bool Event::TryConsumeLocked() {
  if (!set_) return false;
  if (mode_ == ResetMode::kAuto) set_ = false;
  return true;
}

bool Event::Wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  if (timeout_ms == kInfinite) {
    cv_.wait(lock, [this] { return set_; });
  } else if (!cv_.wait_until(lock, DeadlineAfter(timeout_ms), [this] { return set_; })) {
    return false;
  }
  TryConsumeLocked();
  return true;
}

void Event::AddWaiter(Waiter* w) {
  std::lock_guard<std::mutex> lock(mu_);
  w->next = waiters_;
  waiters_ = w;
}

void Event::RemoveWaiter(Waiter* w) {
  std::lock_guard<std::mutex> lock(mu_);
  for (Waiter** p = &waiters_; *p != nullptr; p = &(*p)->next) {
    if (*p == w) {
      *p = w->next;
      return;
    }
  }
}

int Event::WaitAny(std::span<Event* const> events, uint32_t timeout_ms) {
  const auto deadline = DeadlineAfter(timeout_ms == kInfinite ? 0 : timeout_ms);
  WaitGroup group;
  std::vector<Waiter> links(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    links[i].group = &group;
    if (events[i] != nullptr) events[i]->AddWaiter(&links[i]);
  }
  int result = -1;
  for (;;) {
    {
      // Cleared before the scan: a Set after the scan leaves it true.
      std::lock_guard<std::mutex> lock(group.mu);
      group.poked = false;
    }
    for (std::size_t i = 0; i < events.size() && result < 0; ++i) {
      if (events[i] == nullptr) continue;
      std::lock_guard<std::mutex> lock(events[i]->mu_);
      if (events[i]->TryConsumeLocked()) result = static_cast<int>(i);
    }
    if (result >= 0) break;
    std::unique_lock<std::mutex> lock(group.mu);
    if (timeout_ms == kInfinite) {
      group.cv.wait(lock, [&] { return group.poked; });
    } else if (!group.cv.wait_until(lock, deadline, [&] { return group.poked; })) {
      break;
    }
  }
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i] != nullptr) events[i]->RemoveWaiter(&links[i]);
  }
  return result;
}

}  // namespace kzv

namespace kzv {

struct EventRegistry::Impl {
  mutable std::mutex mu;
  std::unordered_map<EventId, std::shared_ptr<Event>> events;
  // Ids count up and skip 0 and live ids, so a stale id is not handed out
  // again soon and rather finds nothing than somebody else's event.
  EventId next = 1;

  EventId Insert(std::shared_ptr<Event> event) {
    std::lock_guard<std::mutex> lock(mu);
    while (next == 0 || events.count(next) != 0) ++next;
    const EventId id = next++;
    events.emplace(id, std::move(event));
    return id;
  }
};

EventRegistry& EventRegistry::Instance() {
  static EventRegistry registry;
  return registry;
}

EventRegistry::Impl& EventRegistry::impl() const {
  // Never destroyed: libraries may close their events from static
  // destructors that run after ours.
  static Impl* impl = new Impl;
  return *impl;
}

EventId EventRegistry::Create(Event::ResetMode mode, bool initially_set) {
  return impl().Insert(std::make_shared<Event>(mode, initially_set));
}

EventId EventRegistry::Add(std::shared_ptr<Event> event) {
  if (!event) return 0;
  return impl().Insert(std::move(event));
}

std::shared_ptr<Event> EventRegistry::Find(EventId id) const {
  std::lock_guard<std::mutex> lock(impl().mu);
  const auto it = impl().events.find(id);
  return it == impl().events.end() ? nullptr : it->second;
}

bool EventRegistry::Set(EventId id) {
  const auto event = Find(id);
  if (event) event->Set();
  return event != nullptr;
}

bool EventRegistry::Reset(EventId id) {
  const auto event = Find(id);
  if (event) event->Reset();
  return event != nullptr;
}

bool EventRegistry::Close(EventId id) {
  std::shared_ptr<Event> doomed;  // released outside the lock
  std::lock_guard<std::mutex> lock(impl().mu);
  const auto it = impl().events.find(id);
  if (it == impl().events.end()) return false;
  doomed = std::move(it->second);
  impl().events.erase(it);
  return true;
}

}  // namespace kzv
