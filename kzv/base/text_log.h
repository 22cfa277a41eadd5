// The text log "KZVLog.txt" in the "Log" folder: one line per diagnostic or
// event ("%d.%m.%Y %H:%M:%S", four blanks, the text, CR LF), and its nightly
// copy "KZVLog_%d_%m_%Y.txt" beside it, after which the log starts empty.
#pragma once

#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/tick.h"

namespace kzv {

// Local broken-down time of a clock's wall time.
std::tm LocalTime(const Clock& clock);
// strftime into a std::string.
std::string FormatTime(const std::tm& t, const char* format);

// The files here are the program's own: none of these functions follows a
// symbolic link in a file's place (an open refuses it, a rename is not
// made over it), so a link planted there leaves the file it names as it is.

// Writes `data` as the whole file `path` (created with `mode`), flushes it
// to disk and checks it by reading it back. False, and no file left under
// `path`, when that fails.
bool WriteFileDurably(const std::string& path, std::string_view data, unsigned mode);

// Writes `data` to a temporary file beside `path` (owner-only, as a log),
// flushes it to disk, checks it by reading it back and renames it over
// `path`. False (and
// `path` untouched) on any failure.
bool WriteFileAtomically(const std::string& path, std::string_view data);
// The whole file; false when it cannot be read or is a link (a missing
// file is "").
bool ReadWholeFile(const std::string& path, std::string* out, bool* existed = nullptr);
// The folder part of a path ("." for a bare name).
std::string DirOf(const std::string& path);
// Flushes a folder's entries (a rename into it) to disk.
void SyncDir(const std::string& dir);

class CTextLog {
 public:
  static constexpr const char* kFolder = "Log";
  static constexpr const char* kFileName = "KZVLog.txt";
  // Copies beyond this many in the folder: the oldest goes, one per night.
  static constexpr int kMaxCopies = 90;

  explicit CTextLog(const Clock& clock);
  CTextLog(const CTextLog&) = delete;
  CTextLog& operator=(const CTextLog&) = delete;
  ~CTextLog();

  // Opens the file for appending, created when missing. False when it cannot
  // be opened (a link in its place included); lines are then dropped.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const;
  const std::string& path() const { return path_; }

  // One line with the current local date and time. Never throws; a line
  // that cannot be written is lost.
  void WriteLine(std::string_view text);

  // The five-minute timer's check: copies once in the first tick at 23:00 or
  // later, and clears the done flag in hour 0. True when a copy ran now.
  bool OnTimerTick();
  bool copied_tonight() const { return copied_tonight_; }

  // The copy itself: prunes old copies, appends the log to today's copy
  // (a second copy the same night adds to it), verifies it and only then
  // empties the log. False when anything failed; the log then keeps its
  // lines, and a line names the failure (and a link that caused it).
  bool CopyTextLog();

  // "<dir>/KZVLog_%d_%m_%Y.txt" for the given day.
  std::string CopyPathFor(const std::tm& day) const;

 private:
  void PruneOldCopies(const std::string& dir);
  bool OpenLocked();
  void WriteRawLocked(std::string_view line);

  const Clock& clock_;
  mutable std::mutex mu_;  // the text-log lock: one line, or the whole copy
  std::string path_;
  int fd_ = -1;
  bool copied_tonight_ = false;  // touched only by the timer's thread
};

}  // namespace kzv
