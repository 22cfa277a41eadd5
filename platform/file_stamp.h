// What identifies one state of a file, so a reader can tell whether a file
// it has read is still the same: where it is, which file it is, its size and
// its times. A file replaced by a rename is another file; a change of its
// contents, owner, mode or access list moves its change time.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace kzv {

struct FileStamp {
  std::string path;
  bool exists = false;
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = 0, modified_ns = 0, changed_ns = 0;
  // Why the file could not be looked at (errno); 0 when it was, or is not there.
  int error = 0;
  bool operator==(const FileStamp&) const = default;
};

inline std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline FileStamp StampOf(const std::string& path, const struct stat& st) {
  FileStamp stamp;
  stamp.path = path;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified_ns = Nanoseconds(st.st_mtim);
  stamp.changed_ns = Nanoseconds(st.st_ctim);
  return stamp;
}

// The file `path` names, a link followed (`follow`) or the link itself.
inline FileStamp StampOf(const std::string& path, bool follow = true) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    FileStamp stamp;
    stamp.path = path;
    if (errno != ENOENT && errno != ENOTDIR) stamp.error = errno;
    return stamp;
  }
  return StampOf(path, st);
}

}  // namespace kzv
