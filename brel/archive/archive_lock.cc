#include "brel/archive/archive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brel {
namespace {

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool Unwritable(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

int ArchiveLock::Take(const std::string& file, int failure) {
  if (fd_ >= 0) return 0;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0600);
  // A lock on a file opened for reading excludes as well.
  if (fd < 0 && Unwritable(errno)) fd = ::open(file.c_str(), O_RDONLY | kOpenFlags);
  if (fd < 0) return errno == ENOENT || Unwritable(errno) ? 0 : failure;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return failure;
  }
  int rc = 0;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? archive_code::kInUse : failure;
  }
  // Held, but on a file that another hand has meanwhile put aside: the
  // archive's lock is the one its name leads to now.
  struct stat now {};
  if (::lstat(file.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
    ::close(fd);
    return archive_code::kInUse;
  }
  fd_ = fd;
  return 0;
}

void ArchiveLock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace brel
