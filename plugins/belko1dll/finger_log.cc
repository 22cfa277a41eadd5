#include "plugins/belko1dll/finger_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/regular_file.h"
#include "plugins/belko1dll/belko_format.h"

namespace belko {

namespace {

constexpr mode_t kLogMode = 0600;

}  // namespace

FingerLog::FingerLog(std::string folder, const kzv::Clock& clock) : folder_(std::move(folder)), clock_(clock) {}

std::string FingerLog::FilePath(int number) const {
  char name[32];
  std::snprintf(name, sizeof name, "Finger%02d.log", number);
  return folder_ + "/" + name;
}

void FingerLog::Write(const std::string& text) {
  const std::tm t = clock_.LocalNow();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d.%02d.%02d %02d:%02d:%02d  ", t.tm_mday, t.tm_mon + 1, t.tm_year % 100,
                t.tm_hour, t.tm_min, t.tm_sec);
  std::lock_guard<std::mutex> lock(mu_);
  const int fd = kzv::OpenRegularFile(FilePath(1), O_WRONLY | O_CREAT | O_APPEND, kLogMode);
  if (fd < 0) return;
  // The lines carry error texts and person names: the log is the owner's
  // alone whatever the host's umask, and one an older install left open to
  // others is closed.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != kLogMode) {
    ::fchmod(fd, kLogMode);
  }
  kzv::WriteAll(fd, stamp + text + "\n");
  const off_t size = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  if (size > kLogMaxBytes) Rotate();
}

void FingerLog::Rotate() {
  std::remove(FilePath(kLogFiles).c_str());
  for (int n = kLogFiles - 1; n >= 1; --n) std::rename(FilePath(n).c_str(), FilePath(n + 1).c_str());
}

}  // namespace belko
