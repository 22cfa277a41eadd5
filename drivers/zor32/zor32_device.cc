/*
 * Backs each handle with a Unit: a first-come device lock polled on an injected clock, a list of
 * asynchronous read threads that a release must drain, and a process-wide registry that ties each
 * handle pointer and its two 32-bit ids to a shared Unit. The registry, the lock and the job list
 * each guard their state with their own mutex.
 */
#include "drivers/zor32/zor32_device.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace zor32 {

namespace {
constexpr char kMagic[4] = {'Z', 'O', 'R', 'S'};
constexpr uint32_t kLockPollMs = 1;
}  // namespace

bool DeviceLock::Acquire(uint32_t timeout_ms, kzv::Clock& clock, kzv::Sleeper& sleeper) {
  std::unique_lock<std::mutex> lk(mu_);
  // A free lock is taken at once only when nobody is queued; otherwise it goes to the oldest
  // waiter.
  if (!held_ && waiting_.empty()) {
    held_ = true;
    return true;
  }
  const uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  const kzv::Tick start = clock.Now();
  for (;;) {
    if (!held_ && waiting_.front() == ticket) {
      waiting_.pop_front();
      held_ = true;
      return true;
    }
    // On timeout the ticket leaves the queue, so the waiter behind it becomes the front.
    if (kzv::Elapsed(start, clock.Now(), timeout_ms)) {
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
      return false;
    }
    // Release never signals, so waiters poll every kLockPollMs and drop the mutex while asleep,
    // which lets Release and newcomers get in.
    lk.unlock();
    sleeper.SleepMs(kLockPollMs);
    lk.lock();
  }
}

bool DeviceLock::TryAcquire() {
  std::lock_guard<std::mutex> lk(mu_);
  if (held_ || !waiting_.empty()) return false;
  held_ = true;
  return true;
}

bool DeviceLock::HasWaiters() {
  std::lock_guard<std::mutex> lk(mu_);
  return !waiting_.empty();
}

void DeviceLock::Release() {
  std::lock_guard<std::mutex> lk(mu_);
  held_ = false;
}

Unit::~Unit() {
  const auto self = std::this_thread::get_id();
  for (Job& job : jobs_) {
    if (!job.thread.joinable()) continue;
    // When the last reference drops on a job's own thread, joining would mean the thread joining
    // itself, so that thread is detached instead.
    if (job.thread.get_id() == self) {
      job.thread.detach();  // the last reference dropped on its own thread
    } else {
      job.thread.join();
    }
  }
  port.Close();
}

// The caller holds jobs_mu_; only finished jobs are joined, so this never waits on a running read.
void Unit::ReapFinishedLocked() {
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (it->done.load() && it->thread.joinable()) {
      it->thread.join();
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
}

bool Unit::StartAsync(std::function<void()> job) {
  std::lock_guard<std::mutex> lk(jobs_mu_);
  if (releasing_) return false;
  ReapFinishedLocked();
  // std::list keeps nodes in place, so the slot reference the thread captures survives later
  // inserts and erasures of other jobs.
  Job& slot = jobs_.emplace_back();
  try {
    slot.thread = std::thread([&slot, job = std::move(job)] {
      job();
      slot.done.store(true);
    });
  } catch (const std::system_error&) {
    jobs_.pop_back();
    return false;
  }
  return true;
}

bool Unit::BeginRelease() {
  std::list<Job> running;
  {
    std::lock_guard<std::mutex> lk(jobs_mu_);
    const auto self = std::this_thread::get_id();
    for (const Job& job : jobs_) {
      if (job.thread.get_id() == self && !job.done.load()) return false;
    }
    releasing_ = true;
    // Jobs are moved out under jobs_mu_ and joined after it is dropped, so a job that calls
    // StartAsync meanwhile gets false instead of blocking on the mutex.
    running.splice(running.end(), jobs_);
  }
  for (Job& job : running) {
    if (job.thread.joinable()) job.thread.join();
  }
  return true;
}

// Undoes releasing_ after a failed lock wait; the jobs BeginRelease moved out are already joined.
void Unit::CancelRelease() {
  std::lock_guard<std::mutex> lk(jobs_mu_);
  releasing_ = false;
}

Registry& Registry::Instance() {
  static Registry* registry = new Registry;  // outlives every static user
  return *registry;
}

// Skips 0 and ids in use; after 0xFFFFFFFF, next_id_ wraps to 0 and moves on to 1 or the next free
// id, so no handle ever holds id 0.
uint32_t Registry::NewIdLocked(Kind kind, const std::shared_ptr<Unit>& unit) {
  while (next_id_ == 0 || ids_.count(next_id_) != 0) ++next_id_;
  const uint32_t id = next_id_++;
  ids_.emplace(id, IdEntry{kind, unit});
  return id;
}

ZOR_HANDLE* Registry::Add(const std::shared_ptr<Unit>& unit, int32_t port_type, int32_t port_number,
                          uint32_t baud) {
  // If an insert below throws bad_alloc, the unique_ptr frees the handle before the exception
  // reaches the caller.
  std::unique_ptr<ZOR_HANDLE> made(new (std::nothrow) ZOR_HANDLE{});
  if (!made) return nullptr;
  ZOR_HANDLE* handle = made.get();
  std::memcpy(handle->magic, kMagic, sizeof kMagic);
  handle->port_type = port_type;
  handle->port_number = port_number;
  handle->baud_rate = static_cast<int32_t>(baud);
  handle->encryption = 0;
  handle->state = 1;
  handle->sequence = 0;
  std::lock_guard<std::mutex> lk(mu_);
  handle->device_lock = NewIdLocked(Kind::kLock, unit);
  handle->port = NewIdLocked(Kind::kPort, unit);
  handles_.emplace(handle, unit);
  unit->handle = handle;
  return made.release();
}

std::shared_ptr<Unit> Registry::Find(const ZOR_HANDLE* handle) {
  if (handle == nullptr) return nullptr;
  std::lock_guard<std::mutex> lk(mu_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return nullptr;
  // The ids must exist, be of the right kind and point at this handle's unit, so swapped ids or
  // ids copied from another handle are rejected.
  if (std::memcmp(handle->magic, kMagic, sizeof kMagic) != 0) return nullptr;
  auto lock_it = ids_.find(handle->device_lock);
  auto port_it = ids_.find(handle->port);
  if (lock_it == ids_.end() || port_it == ids_.end()) return nullptr;
  if (lock_it->second.kind != Kind::kLock || port_it->second.kind != Kind::kPort) return nullptr;
  if (lock_it->second.unit.lock() != it->second || port_it->second.unit.lock() != it->second) return nullptr;
  return it->second;
}

void Registry::Remove(ZOR_HANDLE* handle) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return;
  // Ids are dropped whatever the caller may have scribbled over them.
  for (auto id = ids_.begin(); id != ids_.end();) {
    if (id->second.unit.lock() == it->second || id->second.unit.expired()) {
      id = ids_.erase(id);
    } else {
      ++id;
    }
  }
  handles_.erase(it);
  std::memset(static_cast<void*>(handle), 0, sizeof *handle);
  delete handle;
}

}  // namespace zor32
