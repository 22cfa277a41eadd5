#include "kzv/base/text_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "platform/regular_file.h"

namespace kzv {
namespace {

// The logs name cashiers and supervisors and what they did: the account's
// alone, whatever umask the program was started with.
constexpr unsigned kLogFileMode = 0600;

// "KZVLog_07_03_2002.txt" gives 7 March 2002 as a day number for ordering.
bool ParseCopyName(const std::string& name, long* day_key) {
  int d = 0, m = 0, y = 0;
  char tail[8] = {};
  if (std::sscanf(name.c_str(), "KZVLog_%2d_%2d_%4d%7s", &d, &m, &y, tail) != 4) return false;
  if (std::strcmp(tail, ".txt") != 0 || d < 1 || d > 31 || m < 1 || m > 12) return false;
  *day_key = (static_cast<long>(y) * 12 + m) * 31 + d;
  return true;
}

}  // namespace

std::tm LocalTime(const Clock& clock) {
  const std::time_t now = clock.WallNow();
  std::tm t{};
  localtime_r(&now, &t);
  return t;
}

std::string FormatTime(const std::tm& t, const char* format) {
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, format, &t);
  return std::string(buf, n);
}

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

bool ReadWholeFile(const std::string& path, std::string* out, bool* existed) {
  out->clear();
  if (existed) *existed = false;
  // Only the program's own files are read here (the log, its copies, the
  // exports): a link in the place of one is not followed.
  const int fd = OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT;
  if (existed) *existed = true;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool WriteFileDurably(const std::string& path, std::string_view data, unsigned mode) {
  const int fd = OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) {
    std::string check;
    ok = ReadWholeFile(path, &check) && check == data;
  }
  if (!ok) ::unlink(path.c_str());
  return ok;
}

bool WriteFileAtomically(const std::string& path, std::string_view data) {
  // The rename would replace a link, not write through it; it is refused
  // all the same, so that the failure is seen and the link stays as found.
  if (IsSymbolicLink(path)) return false;
  const std::string tmp = path + ".tmp";
  if (!WriteFileDurably(tmp, data, kLogFileMode)) return false;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  SyncDir(DirOf(path));
  return true;
}

CTextLog::CTextLog(const Clock& clock) : clock_(clock) {}

CTextLog::~CTextLog() { Close(); }

bool CTextLog::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_ = path;
  return OpenLocked();
}

bool CTextLog::OpenLocked() {
  fd_ = OpenRegularFile(path_, O_WRONLY | O_CREAT | O_APPEND, kLogFileMode);
  return fd_ >= 0;
}

void CTextLog::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool CTextLog::IsOpen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fd_ >= 0;
}

void CTextLog::WriteRawLocked(std::string_view line) {
  if (fd_ < 0) return;
  WriteAll(fd_, line);  // a failed line is lost, by design
}

void CTextLog::WriteLine(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return;
  const std::tm now = LocalTime(clock_);
  std::string line = FormatTime(now, "%d.%m.%Y %H:%M:%S");
  line.append("    ");
  line.append(text);
  line.append("\r\n");
  // One write per line, so lines of several processes or a crash never
  // interleave inside a line.
  WriteRawLocked(line);
}

std::string CTextLog::CopyPathFor(const std::tm& day) const {
  return DirOf(path_) + "/" + FormatTime(day, "KZVLog_%d_%m_%Y.txt");
}

bool CTextLog::OnTimerTick() {
  const std::tm now = LocalTime(clock_);
  if (now.tm_hour == 0) {
    copied_tonight_ = false;
    return false;
  }
  if (now.tm_hour < 23 || copied_tonight_) return false;
  // A failed copy leaves the flag clear, so the next tick tries again.
  if (CopyTextLog()) copied_tonight_ = true;
  return true;
}

void CTextLog::PruneOldCopies(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  int copies = 0;
  long oldest_key = LONG_MAX;
  std::string oldest;
  while (const dirent* e = ::readdir(d)) {
    long key = 0;
    if (!ParseCopyName(e->d_name, &key)) continue;
    struct stat st;
    const std::string full = dir + "/" + e->d_name;
    if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ++copies;
    if (key < oldest_key) {
      oldest_key = key;
      oldest = full;
    }
  }
  ::closedir(d);
  if (copies >= kMaxCopies && !oldest.empty()) ::unlink(oldest.c_str());
}

bool CTextLog::CopyTextLog() {
  bool ok = false;
  std::string copy_path;
  {
    // The text-log lock is held for the whole copy: no line may land in the
    // log between reading it and emptying it.
    std::lock_guard<std::mutex> lock(mu_);
    if (path_.empty()) return false;
    PruneOldCopies(DirOf(path_));
    copy_path = CopyPathFor(LocalTime(clock_));

    std::string log, previous;
    bool existed = false;
    if (ReadWholeFile(path_, &log) && ReadWholeFile(copy_path, &previous, &existed)) {
      // A second copy the same night (a restart after 23:00) adds to the
      // first instead of replacing it.
      ok = WriteFileAtomically(copy_path, previous + log);
    }
    if (ok) {
      if (fd_ >= 0) {
        ok = ::ftruncate(fd_, 0) == 0;
      } else {
        const int fd = OpenRegularFile(path_, O_WRONLY | O_CREAT | O_TRUNC, kLogFileMode);
        ok = fd >= 0;
        if (fd >= 0) ::close(fd);
      }
    }
    // The log was not open (it failed at start): try again now.
    if (fd_ < 0) OpenLocked();
  }
  if (!ok) {
    WriteLine("Kopie der Logdatei nach " + copy_path + " fehlgeschlagen");
    for (const std::string& file : {path_, copy_path, copy_path + ".tmp"}) {
      if (IsSymbolicLink(file)) WriteLine(FormatStringId(text_id::kFileIsLink, {file}));
    }
  }
  return ok;
}

}  // namespace kzv
