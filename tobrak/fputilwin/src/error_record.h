// One failure described: where it happened, its code, level and text.
// Reporting copies it into the library's last-error record and hands it to
// the installed error sink (the trace, in this library). Never throws.
#pragma once

#include <cstdint>
#include <memory>

#include <string>

namespace tobrak {

enum ErrorLevel : uint32_t { kLevelSuccess = 0, kLevelInfo = 1, kLevelWarning = 2, kLevelError = 3 };

// The code with the level in its two top bits.
uint32_t CodeWithLevel(uint32_t level, uint32_t code);

class ErrorRecord {
 public:
  void Clear();
  void SetLocation(const char* facility, const char* file, const char* cls, const char* method, int32_t line);
  void SetError(uint32_t level, uint32_t code, std::string message);
  void Report() const;

  const std::string& facility() const { return facility_; }
  const std::string& file() const { return file_; }
  const std::string& cls() const { return class_; }
  const std::string& method() const { return method_; }
  int32_t line() const { return line_; }
  uint32_t code() const { return code_; }
  uint32_t level() const { return level_; }
  const std::string& message() const { return message_; }

 private:
  std::string facility_;  // up to 31 characters, as the fields below
  std::string file_;
  std::string class_;
  std::string method_;  // up to 63
  int32_t line_ = 0;
  uint32_t code_ = 0;
  uint32_t level_ = 0;
  std::string message_;
};

class ErrorSink {
 public:
  virtual ~ErrorSink() = default;
  virtual void Handle(const ErrorRecord& record) = 0;
};

// Writes each record as a trace line.
class TraceErrorSink : public ErrorSink {
 public:
  void Handle(const ErrorRecord& record) override;
  static int TraceLevelOf(uint32_t record_level);
};

// Replaces (and destroys) the sink installed before; null removes it.
void InstallErrorSink(std::unique_ptr<ErrorSink> sink);
void RemoveErrorSink();
ErrorRecord LastError();

// Builds, fills and reports one record in a single call.
void ReportError(const char* facility, const char* file, const char* cls, const char* method, uint32_t level,
                 uint32_t code, std::string message, int line = __builtin_LINE());

}  // namespace tobrak
