// One opening of an archive at a time, across threads and processes: the
// opening holds an exclusive lock on a lock file of the archive until it
// closes. The lock is the system's (flock): it belongs to the open file,
// so two openings in one process conflict too, and it goes with the
// process, so a killed holder never leaves the archive locked. An opening
// holds its lock or is refused at once; nothing waits for it, and nothing
// goes on without it.
//
// A child made by fork would share the lock file with its parent and keep
// the archive locked after the parent released it: the child's copy of
// every held lock file is closed as the child starts (the lock stays the
// parent's), and a release unlocks the file itself before it closes it,
// so a child that has not run yet still holds nothing once the parent
// released. The child must not use the parent's archive handles.
#ifndef BREL_ARCHIVE_ARCHIVE_LOCK_H_
#define BREL_ARCHIVE_ARCHIVE_LOCK_H_

#include <string>

#include "brel/archive/passing_fault.h"

namespace brel {

namespace archive_code {
inline constexpr int kInUse = 3170;       // another opening holds the archive
inline constexpr int kCannotLock = 3171;  // the lock cannot be taken at all
}  // namespace archive_code

class ArchiveLock {
 public:
  ArchiveLock() = default;
  ArchiveLock(const ArchiveLock&) = delete;
  ArchiveLock& operator=(const ArchiveLock&) = delete;
  ~ArchiveLock() { Release(); }

  // Takes the lock on `file` (made owner-only when missing): 0 when held;
  // 3170 when another opening holds it; `missing` when the folder of the
  // lock file is not there; 3172 for a passing fault (no file handle or
  // memory left, an I/O error); 3171 when it cannot be taken at all: a
  // lock file this account may not open (another account's), something
  // else than a file, or a file system without locks.
  int Take(const std::string& file, int missing);
  void Release();
  bool held() const { return fd_ >= 0; }

  // Tests stand in for the system's flock (a file system without locks).
  using LockCall = int (*)(int fd, int operation);
  static LockCall UseLockCallForTesting(LockCall call);

 private:
  int TakeHeld(const std::string& file, int missing);

  int fd_ = -1;
};

}  // namespace brel

#endif  // BREL_ARCHIVE_ARCHIVE_LOCK_H_
