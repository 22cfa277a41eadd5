#include "platform/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/regular_file.h"

namespace kzv {
namespace {

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool Fail(std::string* error, const std::string& what) {
  const int saved = errno;
  if (error) *error = what + ": " + std::strerror(saved);
  errno = saved;
  return false;
}

// The process's umask as the kernel reports it. Setting it to find it out
// would leave every file another thread creates meanwhile open to all; when
// the report cannot be read the new file is the owner's alone.
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
  }
  return 077;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view data, std::string* error) {
  // The rename would only replace a link, never write through it; the link
  // is refused all the same, so that the write fails where it could be
  // seen instead of quietly dropping what someone put there.
  struct stat st {};
  const bool existed = ::lstat(path.c_str(), &st) == 0;
  if (existed && S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return Fail(error, path + " is a symbolic link");
  }
  if (existed && !S_ISREG(st.st_mode)) {
    errno = EISDIR;
    return Fail(error, path + " is not a regular file");
  }

  const std::string dir = DirectoryOf(path);
  std::string tmpl = path + ".tmp.XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Fail(error, "cannot create a temporary file beside " + path);
  const std::string tmp(name.data());

  mode_t mode = 0;
  if (existed) {
    mode = st.st_mode & 07777;
  } else {
    mode = 0666 & ~CurrentUmask();
  }
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, data) && ::fsync(fd) == 0;
  if (!ok) {
    Fail(error, "cannot write " + tmp);
    const int saved = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    errno = saved;
    return false;
  }
  if (::close(fd) != 0) {
    Fail(error, "cannot write " + tmp);
    const int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Fail(error, "cannot replace " + path);
    const int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    return false;
  }
  // The rename itself is only durable once the folder is flushed.
  SyncFolder(dir);
  return true;
}

bool ReplaceFileAt(int dir_fd, const std::string& name, std::string_view data, mode_t mode, bool exact_mode) {
  static std::atomic<unsigned> serial{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial++);
    fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  const bool written = (!exact_mode || ::fchmod(fd, mode) == 0) && WriteAll(fd, data) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(dir_fd, temp.c_str(), 0);
    errno = error;
    return false;
  }
  // The rename itself lasts only once the folder is flushed.
  ::fsync(dir_fd);
  return true;
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

namespace {

std::optional<std::string> ReadWholeFileOpenedWith(const std::string& path, int flags) {
  const int fd = OpenRegularFile(path, flags);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out = ReadOpenFile(fd);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return out;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) { return ReadWholeFileOpenedWith(path, O_RDONLY); }

std::optional<std::string> ReadWholeFileNoFollow(const std::string& path) {
  return ReadWholeFileOpenedWith(path, O_RDONLY | O_NOFOLLOW);
}

std::optional<std::string> ReadOpenFile(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace kzv
