#include "platform/line_partner.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace kzv {

namespace {

// The counters of a line whose simulator runs in another process. Written
// is the host's count, the others the simulator's. The simulator holds an
// exclusive flock on the block for as long as it serves the line, and a
// write lock on its first byte while it takes bytes, which the host's flush
// takes too.
struct SharedCounters {
  std::atomic<uint64_t> magic;
  std::atomic<uint64_t> written;
  std::atomic<uint64_t> taken;
  std::atomic<uint64_t> handled;
  std::atomic<uint64_t> turns;
  std::atomic<uint64_t> gone;
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the counters are shared between processes");

// Set last by the simulator: a block without it is not complete yet.
constexpr uint64_t kSharedMagic = 0x314E494C565A4B00ull;
// The device numbers of pseudo-terminal slaves (Linux' UNIX98_PTY_SLAVE_MAJOR
// and the majors after it): only there can a simulator be on the other end.
constexpr unsigned kPtySlaveMajor = 136;
constexpr unsigned kPtySlaveMajors = 8;
// How often a host looks at a partner in another process while it waits.
constexpr auto kRemotePoll = std::chrono::milliseconds(1);

// A mapped block; unmapped (and, on the simulator's side, removed) with the
// last reference.
struct SharedBlock {
  int fd = -1;
  SharedCounters* counters = nullptr;
  std::string name;  // set on the simulator's side, which removes it

  SharedBlock() = default;
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;
  ~SharedBlock() {
    if (counters != nullptr) {
      if (!name.empty()) {
        counters->gone.store(1);
        ::shm_unlink(name.c_str());
      }
      ::munmap(counters, sizeof(SharedCounters));
    }
    if (fd >= 0) ::close(fd);  // drops the simulator's flock
  }
};

// The block's name for the terminal at `path`; empty for anything but a
// pseudo-terminal.
std::string SharedName(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
  const unsigned device_major = major(st.st_rdev);
  if (device_major < kPtySlaveMajor || device_major >= kPtySlaveMajor + kPtySlaveMajors) return {};
  return "/kzv_line_" + std::to_string(device_major) + "_" + std::to_string(minor(st.st_rdev));
}

// The write lock on the block's first byte (open file description locks,
// so that threads of one process exclude each other as well).
class TakeLock {
 public:
  explicit TakeLock(const SharedBlock* block) : fd_(block != nullptr ? block->fd : -1) { Set(F_WRLCK); }
  TakeLock(const TakeLock&) = delete;
  TakeLock& operator=(const TakeLock&) = delete;
  ~TakeLock() { Set(F_UNLCK); }

 private:
  void Set(short type) const {
    if (fd_ < 0) return;
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    while (::fcntl(fd_, F_OFD_SETLKW, &range) != 0 && errno == EINTR) {
    }
  }
  int fd_;
};

// The simulator's flock stands while it serves the line; a lock this side
// can take belongs to a simulator that has ended.
bool PartnerServes(const SharedBlock& block) {
  if (block.counters->gone.load() != 0) return false;
  if (::flock(block.fd, LOCK_SH | LOCK_NB) == 0) {
    ::flock(block.fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

std::shared_ptr<SharedBlock> Offer(const std::string& path) {
  const std::string name = SharedName(path);
  if (name.empty()) return nullptr;
  int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left by a simulator that was killed on a terminal of this number.
    ::shm_unlink(name.c_str());
    fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  if (fd < 0) return nullptr;
  auto block = std::make_shared<SharedBlock>();
  block->fd = fd;
  void* at = MAP_FAILED;
  if (::ftruncate(fd, sizeof(SharedCounters)) == 0) {
    at = ::mmap(nullptr, sizeof(SharedCounters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (at == MAP_FAILED || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (at != MAP_FAILED) ::munmap(at, sizeof(SharedCounters));
    ::shm_unlink(name.c_str());
    return nullptr;
  }
  block->counters = new (at) SharedCounters{};
  block->name = name;
  // Last: a host takes the block only once it is complete.
  block->counters->magic.store(kSharedMagic);
  return block;
}

// The block of a simulator in another process serving `path`, or null.
std::shared_ptr<SharedBlock> Find(const std::string& path) {
  const std::string name = SharedName(path);
  if (name.empty()) return nullptr;
  const int fd = ::shm_open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  auto block = std::make_shared<SharedBlock>();
  block->fd = fd;
  // Only a block of this account that nobody else can write counts: another
  // account's could hold this port's reads.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
      st.st_size < static_cast<off_t>(sizeof(SharedCounters))) {
    return nullptr;
  }
  void* at = ::mmap(nullptr, sizeof(SharedCounters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (at == MAP_FAILED) return nullptr;
  block->counters = static_cast<SharedCounters*>(at);
  if (block->counters->magic.load() != kSharedMagic || !PartnerServes(*block)) return nullptr;
  return block;
}

struct Line {
  size_t written = 0;
  size_t taken = 0;
  size_t handled = 0;
  uint64_t turns = 0;
  std::shared_ptr<SharedBlock> offered;  // the same counts for hosts in other processes
};

struct Lines {
  std::mutex mu;
  std::condition_variable handled_cv;
  std::map<std::string, Line> by_path;
  bool offer = false;
  // Host side: the partner in another process found for a port opened on
  // the path (null: none).
  std::map<std::string, std::shared_ptr<SharedBlock>> remote;
};

Lines& All() {
  static Lines* lines = new Lines;  // outlives every static port
  return *lines;
}

// The partner in another process behind `path`, looked up once per opening.
std::shared_ptr<SharedBlock> RemoteOf(Lines& l, const std::string& path, bool look_up) {
  auto it = l.remote.find(path);
  if (it != l.remote.end()) return it->second;
  if (!look_up) return nullptr;
  auto block = Find(path);
  l.remote[path] = block;
  return block;
}

}  // namespace

void LinePartners::OfferToOtherProcesses() {
  Lines& l = All();
  std::lock_guard<std::mutex> lock(l.mu);
  l.offer = true;
}

void LinePartners::Register(const std::string& path) {
  Lines& l = All();
  {
    std::lock_guard<std::mutex> lock(l.mu);
    // An earlier registration's block goes first: it takes its name along.
    l.by_path.erase(path);
    Line line{};
    if (l.offer) line.offered = Offer(path);
    l.by_path[path] = std::move(line);
  }
  l.handled_cv.notify_all();
}

void LinePartners::Unregister(const std::string& path) {
  Lines& l = All();
  {
    std::lock_guard<std::mutex> lock(l.mu);
    l.by_path.erase(path);
  }
  l.handled_cv.notify_all();
}

size_t LinePartners::Take(const std::string& path, const std::function<size_t()>& read) {
  Lines& l = All();
  std::lock_guard<std::mutex> lock(l.mu);
  auto it = l.by_path.find(path);
  const SharedBlock* offered = it != l.by_path.end() ? it->second.offered.get() : nullptr;
  const TakeLock across(offered);
  const size_t n = read();
  if (it != l.by_path.end()) it->second.taken += n;
  if (offered != nullptr) offered->counters->taken.fetch_add(n);
  return n;
}

void LinePartners::Handled(const std::string& path, size_t count) {
  Lines& l = All();
  {
    std::lock_guard<std::mutex> lock(l.mu);
    auto it = l.by_path.find(path);
    if (it == l.by_path.end()) return;
    it->second.handled += count;
    if (it->second.offered) it->second.offered->counters->handled.fetch_add(count);
  }
  l.handled_cv.notify_all();
}

void LinePartners::TurnDone(const std::string& path) {
  Lines& l = All();
  {
    std::lock_guard<std::mutex> lock(l.mu);
    auto it = l.by_path.find(path);
    if (it == l.by_path.end()) return;
    ++it->second.turns;
    if (it->second.offered) it->second.offered->counters->turns.fetch_add(1);
  }
  l.handled_cv.notify_all();
}

void LinePartners::Written(const std::string& path, size_t count) {
  Lines& l = All();
  std::lock_guard<std::mutex> lock(l.mu);
  auto it = l.by_path.find(path);
  if (it != l.by_path.end()) {
    it->second.written += count;
    return;
  }
  if (auto remote = RemoteOf(l, path, false)) remote->counters->written.fetch_add(count);
}

void LinePartners::Discard(const std::string& path, const std::function<void()>& flush) {
  Lines& l = All();
  std::lock_guard<std::mutex> lock(l.mu);
  auto it = l.by_path.find(path);
  if (it != l.by_path.end()) {
    flush();
    // What the partner took stays to be handled; the rest is gone.
    it->second.written = it->second.taken;
    return;
  }
  const std::shared_ptr<SharedBlock> remote = RemoteOf(l, path, true);
  const TakeLock across(remote.get());
  flush();
  if (remote) remote->counters->written.store(remote->counters->taken.load());
}

void LinePartners::AwaitHandled(const std::string& path) {
  Lines& l = All();
  std::unique_lock<std::mutex> lock(l.mu);
  auto it = l.by_path.find(path);
  if (it == l.by_path.end()) {
    const std::shared_ptr<SharedBlock> remote = RemoteOf(l, path, false);
    lock.unlock();
    if (!remote) return;
    SharedCounters& c = *remote->counters;
    const uint64_t from = c.turns.load();
    while (PartnerServes(*remote) && (c.handled.load() < c.written.load() || c.turns.load() == from)) {
      std::this_thread::sleep_for(kRemotePoll);
    }
    return;
  }
  const uint64_t from = it->second.turns;
  l.handled_cv.wait(lock, [&] {
    auto now = l.by_path.find(path);
    return now == l.by_path.end() || (now->second.handled >= now->second.written && now->second.turns > from);
  });
}

void LinePartners::Released(const std::string& path) {
  Lines& l = All();
  std::lock_guard<std::mutex> lock(l.mu);
  l.remote.erase(path);
}

}  // namespace kzv
