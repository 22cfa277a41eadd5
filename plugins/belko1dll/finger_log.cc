#include "plugins/belko1dll/finger_log.h"

#include <cstdio>
#include <ctime>

#include "plugins/belko1dll/belko_format.h"

namespace belko {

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
  std::FILE* f = std::fopen(FilePath(1).c_str(), "a");
  if (f == nullptr) return;
  std::fputs(stamp, f);
  std::fputs(text.c_str(), f);
  std::fputc('\n', f);
  const long size = std::ftell(f);
  std::fclose(f);
  if (size > kLogMaxBytes) Rotate();
}

void FingerLog::Rotate() {
  std::remove(FilePath(kLogFiles).c_str());
  for (int n = kLogFiles - 1; n >= 1; --n) std::rename(FilePath(n).c_str(), FilePath(n + 1).c_str());
}

}  // namespace belko
