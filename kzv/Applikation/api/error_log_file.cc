/*
 * Collects error messages streamed through error_log() into a log file and echoes each finished
 * entry to an error stream. Text goes to the file as it arrives, while a copy capped at kMaxText
 * is kept for the entry. el_file and el_line set the entry's origin, and el_end closes the entry
 * by appending local time, file and line. With suppression_ set, an entry from the same file and
 * line as the one before is counted instead of written, and one repeat notice follows later. The
 * file opens lazily under a per-process default name unless open() named another.
 */
#include "kzv/Applikation/api/error_log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <iostream>

#include "platform/regular_file.h"

namespace {

// Only a regular file takes the log: a FIFO under its name would hold the
// caller in open().
std::FILE* OpenLog(const std::string& path) {
  const int fd = kzv::OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return nullptr;
  // If fdopen fails, no FILE owns the descriptor yet, so it is closed here.
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) ::close(fd);
  return file;
}

std::string DefaultName() {
  char name[1024];
  // The process id keeps separate runs from truncating each other's log; pid 4711 gives
  // error_log_4711.txt.
  std::snprintf(name, sizeof name, "%s_%d.txt", "error_log", static_cast<int>(getpid()));
  return name;
}

}  // namespace

error_log_file::error_log_file() : error_log_file(DefaultName(), std::cerr) {}

error_log_file::error_log_file(std::string default_name, std::ostream& err, std::function<std::time_t()> local_time)
    : default_name_(std::move(default_name)), err_(err), local_time_(std::move(local_time)) {
  if (default_name_.size() > kMaxText) default_name_.resize(kMaxText);
}

error_log_file::~error_log_file() {
  if (file_ && repeat_count_ > 0) {
    WriteRepeatNotice();
    Write(entry_);
    Write("\n");
  }
  CloseFile();
}

void error_log_file::CloseFile() {
  if (!file_) return;
  if (std::fclose(file_) != 0) fail_ = true;
  file_ = nullptr;
}

void error_log_file::open(const std::string& path) {
  if (file_) CloseFile();
  file_ = OpenLog(path);
  fail_ = file_ == nullptr;
}

bool error_log_file::Ready() {
  // While a repeat run is being counted, nothing reaches the file; the text stays only in entry_.
  if (suppression_ && repeat_count_ > 0) return false;
  // The file opens on first use. After a failure file_ stays null, so every later write retries
  // and reports to err_ again.
  if (!file_) {
    file_ = OpenLog(default_name_);
    if (!file_) {
      fail_ = true;
      err_ << "unable to open error log file: " << default_name_ << std::endl;
      return false;
    }
  }
  return true;
}

void error_log_file::Write(std::string_view text) {
  if (!file_) return;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    // Line breaks are written as CR LF: "a\nb" becomes "a", "\r\n", "b". An empty segment, as
    // before a leading "\n", writes nothing.
    if (end > start && std::fwrite(text.data() + start, 1, end - start, file_) != end - start) fail_ = true;
    if (nl == std::string_view::npos) break;
    if (std::fwrite("\r\n", 1, 2, file_) != 2) fail_ = true;
    start = nl + 1;
  }
}

void error_log_file::WriteRepeatNotice() {
  Write("\n\t*** message repeats " + std::to_string(repeat_count_) + " times ***");
  Write("\n");
  std::fflush(file_);
}

error_log_file& error_log_file::operator<<(std::string_view text) {
  // The file still receives the full text when entry_ is already at its cap.
  if (entry_.size() < kMaxText) entry_.append(text.substr(0, kMaxText - entry_.size()));
  if (Ready()) Write(text);
  return *this;
}

error_log_file& error_log_file::operator<<(const el_file& f) {
  current_file_ = f.file;
  return *this;
}

error_log_file& error_log_file::operator<<(const el_line& l) {
  current_line_ = l.line;
  return *this;
}

error_log_file& error_log_file::operator<<(el_end_t) {
  err_ << entry_ << std::endl;
  // Only the origin is compared, not the text, so different messages from one line also count as
  // repeats.
  if (suppression_ && have_previous_ && current_file_ == previous_file_ && current_line_ == previous_line_) {
    entry_.clear();
    ++repeat_count_;
    return *this;
  }
  // The notice precedes the new, differing entry, whose text was held back from the file while the
  // run was counted.
  if (repeat_count_ > 0) {
    WriteRepeatNotice();
    Write(entry_);
    Write("\n");
    repeat_count_ = 0;
  }
  previous_file_ = current_file_;
  previous_line_ = current_line_;
  have_previous_ = true;
  entry_.clear();
  std::time_t now = local_time_ ? local_time_() : std::time(nullptr);
  char stamp[64] = "";
  // ctime_r needs at least 26 bytes of buffer. Its stamp supplies the line break after "local
  // time:".
  ctime_r(&now, stamp);  // ends in a line break
  Write("\n\tlocal time: ");
  Write(stamp);
  Write("\tfile: " + current_file_ + "\n\tline: " + std::to_string(current_line_) + "\n");
  Write("\n");
  if (file_) std::fflush(file_);
  return *this;
}

error_log_file& error_log() {
  static error_log_file instance;
  return instance;
}
