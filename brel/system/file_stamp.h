// What identifies one state of a file, so a reader can tell whether a file
// it has read is still the same: where it is, which file it is, its size and
// its times. A file replaced by a rename is another file.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "brel/archive/passing_fault.h"

namespace brel {

struct FileStamp {
  std::string path;
  bool exists = false;
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = 0, modified_ns = 0, changed_ns = 0;
  // The file could not be looked at now (no memory left).
  bool not_now = false;
  bool operator==(const FileStamp&) const = default;
};

inline FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  stamp.path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    stamp.not_now = IsPassingFault(errno);
    return stamp;
  }
  const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified_ns = ns(st.st_mtim);
  stamp.changed_ns = ns(st.st_ctim);
  return stamp;
}

}  // namespace brel
