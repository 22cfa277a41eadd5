// What a ZOR_HANDLE stands for: the open port, the device lock that
// serialises every exchange, the asynchronous reads in flight, and the
// registry that maps handles and their 32-bit ids to live units.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "drivers/zor32/zor32.h"
#include "drivers/zor32/zor32_port.h"
#include "platform/tick.h"

namespace zor32 {

// A mutex with a timed wait on an injected clock. Waiters are served in
// arrival order, so a caller polling the unit in a tight loop cannot starve
// another thread into ZOR_BUSY. Any thread may release it.
class DeviceLock {
 public:
  bool Acquire(uint32_t timeout_ms, kzv::Clock& clock, kzv::Sleeper& sleeper);
  bool TryAcquire();
  void Release();
  bool HasWaiters();

 private:
  std::mutex mu_;
  bool held_ = false;
  uint64_t next_ticket_ = 0;
  std::deque<uint64_t> waiting_;
};

class Unit {
 public:
  Unit() = default;
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;
  ~Unit();

  UnitPort port;
  DeviceLock lock;
  // Injected by tests; the real ones otherwise.
  kzv::Clock* clock = &kzv::Clock::System();
  kzv::Sleeper* sleeper = &kzv::Sleeper::System();

  // Both only touched with the device lock held.
  ZOR_HANDLE* handle = nullptr;
  bool released = false;

  // Starts `job` on a thread of its own; false when the unit is being
  // released or no thread could be made.
  bool StartAsync(std::function<void()> job);
  // Refuses further reads and waits for the running ones. False when called
  // from one of them (its callback releasing the handle).
  bool BeginRelease();
  void CancelRelease();

 private:
  struct Job {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void ReapFinishedLocked();

  std::mutex jobs_mu_;
  bool releasing_ = false;
  std::list<Job> jobs_;
};

// Handles this library made and the ids inside them.
class Registry {
 public:
  static Registry& Instance();

  // A zero-filled handle with the tag, ids and port fields, or nullptr
  // when it cannot be allocated.
  ZOR_HANDLE* Add(const std::shared_ptr<Unit>& unit, int32_t port_type, int32_t port_number, uint32_t baud);
  // The unit of a live handle whose tag and ids are intact; nullptr for
  // anything else (never made here, released, overwritten). The pointer is
  // not dereferenced unless it is one of ours.
  std::shared_ptr<Unit> Find(const ZOR_HANDLE* handle);
  // Forgets the handle, zero-fills and frees it.
  void Remove(ZOR_HANDLE* handle);

 private:
  enum class Kind { kLock, kPort };
  struct IdEntry {
    Kind kind;
    std::weak_ptr<Unit> unit;
  };
  uint32_t NewIdLocked(Kind kind, const std::shared_ptr<Unit>& unit);

  std::mutex mu_;
  std::unordered_map<const ZOR_HANDLE*, std::shared_ptr<Unit>> handles_;
  std::unordered_map<uint32_t, IdEntry> ids_;
  uint32_t next_id_ = 1;
};

}  // namespace zor32
