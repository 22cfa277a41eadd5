// One opening of an archive at a time, across threads and processes: the
// opening holds an exclusive lock on a lock file of the archive until it
// closes. The lock is the system's (flock): it belongs to the open file,
// so two openings in one process conflict too, and it goes with the
// process, so a killed holder never leaves the archive locked. A busy
// archive is refused at once; nothing waits for it.
#ifndef BREL_ARCHIVE_ARCHIVE_LOCK_H_
#define BREL_ARCHIVE_ARCHIVE_LOCK_H_

#include <string>

namespace brel {

namespace archive_code {
inline constexpr int kInUse = 3170;  // another opening holds the archive
}  // namespace archive_code

class ArchiveLock {
 public:
  ArchiveLock() = default;
  ArchiveLock(const ArchiveLock&) = delete;
  ArchiveLock& operator=(const ArchiveLock&) = delete;
  ~ArchiveLock() { Release(); }

  // Takes the lock on `file` (made owner-only when missing): 0 when held,
  // 3170 when another opening holds it, `failure` when the lock file is
  // something else than a file of ours. A place where the file can be
  // neither made nor opened (a folder nobody of this account may write,
  // or not there at all) is left unlocked with 0: the store's own open
  // answers for it.
  int Take(const std::string& file, int failure);
  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace brel

#endif  // BREL_ARCHIVE_ARCHIVE_LOCK_H_
