#include "brel/archive/archive_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>

namespace brel {
namespace {

using namespace archive_code;

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::atomic<ArchiveLock::LockCall> lock_call{&::flock};

// The locks this process holds. A fork waits until no lock is being taken
// or given up (prepare), and the child closes its copies before anything
// else runs in it.
struct HeldLocks {
  std::mutex mu;
  std::set<int*> fds;  // the holders' descriptors
};

HeldLocks& Held() {
  // Never destroyed: a lock may be given up while the process ends.
  static HeldLocks* const held = new HeldLocks;
  return *held;
}

void BeforeFork() { Held().mu.lock(); }
void AfterForkInParent() { Held().mu.unlock(); }
void AfterForkInChild() {
  HeldLocks& held = Held();
  for (int* fd : held.fds) {
    // Only closed: unlocking here would free the parent's lock.
    ::close(*fd);
    *fd = -1;
  }
  held.fds.clear();
  held.mu.unlock();
}

void WatchForks() {
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild); });
}

int OpenLockFile(const std::string& file) {
  for (;;) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0600);
    // A lock on a file opened for reading excludes as well.
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      fd = ::open(file.c_str(), O_RDONLY | kOpenFlags);
    }
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

ArchiveLock::LockCall ArchiveLock::UseLockCallForTesting(LockCall call) {
  return lock_call.exchange(call != nullptr ? call : &::flock);
}

int ArchiveLock::Take(const std::string& file, int missing) {
  if (fd_ >= 0) return 0;
  WatchForks();
  const std::lock_guard<std::mutex> hold(Held().mu);
  return TakeHeld(file, missing);
}

int ArchiveLock::TakeHeld(const std::string& file, int missing) {
  const int fd = OpenLockFile(file);
  if (fd < 0) {
    if (errno == ENOENT) return missing;
    return IsPassingFault(errno) ? kUnreadableNow : kCannotLock;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return IsPassingFault(error) ? kUnreadableNow : kCannotLock;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return kCannotLock;
  }
  const LockCall call = lock_call.load();
  int rc = 0;
  while ((rc = call(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return kInUse;
    // A file system without locks (ENOLCK, EOPNOTSUPP, EINVAL...) can
    // guard nothing: the archive is not opened without its lock.
    return IsPassingFault(error) ? kUnreadableNow : kCannotLock;
  }
  // Held, but on a file that another hand has meanwhile put aside: the
  // archive's lock is the one its name leads to now.
  struct stat now {};
  if (::lstat(file.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
    ::close(fd);
    return kInUse;
  }
  fd_ = fd;
  Held().fds.insert(&fd_);
  return 0;
}

void ArchiveLock::Release() {
  const std::lock_guard<std::mutex> hold(Held().mu);
  if (fd_ < 0) return;
  Held().fds.erase(&fd_);
  // The lock is the open file's, and a child made by fork shares that
  // until its fork handler has run, which may be long after the fork on a
  // busy machine (or never, for a child made without the handlers). A
  // close would free the lock only with the last copy; given up on the
  // file itself, it is free at once.
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace brel
