// The identification layer's own trace file ("Log\BelvarionLog.txt"):
// entries framed with their local time, source file and line, and a run of
// entries from one place collapsed into a repeat count.
//
//   error_log() << el_file(__FILE__) << el_line(__LINE__)
//               << "identify: " << code << el_end;
//
// No lock: only the module back end writes it, under its own lock.
#pragma once

#include <cstdio>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

struct el_file {
  explicit el_file(std::string_view f) : file(f) {}
  std::string file;
};
struct el_line {
  explicit el_line(int l) : line(l) {}
  int line;
};
struct el_end_t {};
inline constexpr el_end_t el_end{};

class error_log_file {
 public:
  static constexpr size_t kMaxText = 1024;
  // Where the module back end points it, relative to the working folder.
  static constexpr const char* kRelativePath = "Log\\BelvarionLog.txt";

  // `err` receives every entry's text; `local_time` gives the time written
  // in each entry's tail (the wall clock when empty).
  error_log_file();
  error_log_file(std::string default_name, std::ostream& err, std::function<std::time_t()> local_time = {});
  error_log_file(const error_log_file&) = delete;
  error_log_file& operator=(const error_log_file&) = delete;
  // A pending repeat notice and entry text are written before closing.
  ~error_log_file();

  // Closes any open file, then opens (and truncates) `path`.
  void open(const std::string& path);
  bool is_open() const { return file_ != nullptr; }
  bool fail() const { return fail_; }
  const std::string& default_name() const { return default_name_; }
  void set_suppression(bool on) { suppression_ = on; }
  unsigned repeat_count() const { return repeat_count_; }

  error_log_file& operator<<(std::string_view text);
  error_log_file& operator<<(const char* text) { return *this << std::string_view(text ? text : ""); }
  error_log_file& operator<<(const std::string& text) { return *this << std::string_view(text); }
  template <class T, class = std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, char>>>
  error_log_file& operator<<(T value) {
    return *this << std::string_view(std::to_string(value));
  }
  error_log_file& operator<<(char c) { return *this << std::string_view(&c, 1); }
  error_log_file& operator<<(const el_file& f);
  error_log_file& operator<<(const el_line& l);
  error_log_file& operator<<(el_end_t);

 private:
  bool Ready();
  // Text-mode output: "\n" goes to the file as CR LF.
  void Write(std::string_view text);
  void WriteRepeatNotice();
  void CloseFile();

  std::string default_name_;
  std::ostream& err_;
  std::function<std::time_t()> local_time_;
  std::FILE* file_ = nullptr;
  bool fail_ = false;
  std::string entry_;
  std::string current_file_;
  int current_line_ = 0;
  std::string previous_file_;
  int previous_line_ = 0;
  bool have_previous_ = false;
  unsigned repeat_count_ = 0;
  bool suppression_ = true;
};

// The one process-wide trace file, made on first use and closed at exit.
error_log_file& error_log();
