// The exceptions of the identification layer. Every failure of a finger
// back end leaves its operation as one of these; the class alone says what
// happened, the text names the operation and the code is the device's.
#pragma once

#include <exception>
#include <string>
#include <utility>

class identify_exception : public std::exception {
 public:
  explicit identify_exception(std::string message, int code = -1) : message_(std::move(message)), code_(code) {}

  const char* what() const noexcept override { return message_.c_str(); }
  int code() const noexcept { return code_; }

 private:
  std::string message_;
  int code_;
};

// The device failed in a way a retry does not mend.
class identify_critical : public identify_exception {
 public:
  using identify_exception::identify_exception;
};

// The device refused one step but stays usable.
class identify_non_critical : public identify_exception {
 public:
  using identify_exception::identify_exception;
};

// No finger before the time-out, or the capture was aborted.
class identify_time_out : public identify_exception {
 public:
  using identify_exception::identify_exception;
};

// A port text that names no COM port, or a finger-record file that cannot
// be read or written or holds values out of range.
class identify_file_io : public identify_exception {
 public:
  using identify_exception::identify_exception;
};
