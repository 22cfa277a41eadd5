/*
 * Builds error records, puts the level into the code's top two bits, and reports each record to
 * one process-wide state: the last record, kept for LastError, and the installed sink, which by
 * default writes the record as a trace line. Report, InstallErrorSink and LastError all take that
 * state's mutex, so a sink swap and a report never interleave. ReportError is the one-call path:
 * SetLocation cuts the names to their field limits, SetError applies CodeWithLevel, and Report
 * copies the record and dispatches it.
 */
#include "tobrak/fputilwin/src/error_record.h"

#include <mutex>

#include "tobrak/fputilwin/src/trace.h"

namespace tobrak {
namespace {

// Null gives an empty string and longer text is truncated, so an 80-character method name keeps
// 63.
std::string Cut(const char* s, size_t max) {
  if (s == nullptr) return {};
  std::string out(s);
  if (out.size() > max) out.resize(max);
  return out;
}

// What the library holds from load to unload: its trace target without a
// file, the trace sink, and the last reported record.
struct LibraryState {
  // The trace target has no file, and the sink is the trace sink until InstallErrorSink replaces
  // it.
  LibraryState() : trace(nullptr, 7, true), sink(std::make_unique<TraceErrorSink>()) {}
  TraceFile trace;
  std::unique_ptr<ErrorSink> sink;
  ErrorRecord last;
  std::mutex mu;  // records may come from several callers' threads
};

LibraryState& State() {
  // A function-local static, built on first use and shared by every caller and thread.
  static LibraryState state;
  return state;
}

// Made at load so that the library's target is current before anyone else's.
const bool kLoaded = (State(), true);

}  // namespace

// Levels 1 and 2 clear the top two bits before setting 01 or 10. Level 0 returns the code
// unchanged, and level 3 or higher ORs in 11. For example, level 1 with 0xC0100101 gives
// 0x40100101.
uint32_t CodeWithLevel(uint32_t level, uint32_t code) {
  switch (level) {
    case 0: return code;
    case 1: return (code & 0x3FFFFFFF) | 0x40000000;
    case 2: return (code & 0x3FFFFFFF) | 0x80000000;
    default: return code | 0xC0000000;
  }
}

void ErrorRecord::Clear() { *this = ErrorRecord(); }

void ErrorRecord::SetLocation(const char* facility, const char* file, const char* cls, const char* method,
                              int32_t line) {
  facility_ = Cut(facility, 31);
  file_ = Cut(file, 31);
  class_ = Cut(cls, 31);
  method_ = Cut(method, 63);
  line_ = line;
}

void ErrorRecord::SetError(uint32_t level, uint32_t code, std::string message) {
  level_ = level;
  code_ = CodeWithLevel(level, code);
  message_ = std::move(message);
}

void ErrorRecord::Report() const {
  try {
    LibraryState& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    // The record is stored before the sink runs, so LastError has it even if the sink throws,
    // which is swallowed below.
    s.last = *this;
    if (s.sink) s.sink->Handle(*this);
  } catch (...) {
    // Reporting never changes the reporting function's result.
  }
}

// Levels 3 and 4 both trace as errors. Level 0 and unknown levels give 0, which Handle takes as
// "write nothing".
int TraceErrorSink::TraceLevelOf(uint32_t record_level) {
  switch (record_level) {
    case 1: return kTraceInfo;
    case 2: return kTraceWarning;
    case 3:
    case 4: return kTraceError;
    default: return 0;
  }
}

void TraceErrorSink::Handle(const ErrorRecord& r) {
  const int level = TraceLevelOf(r.level());
  if (level == 0) return;
  TraceScope scope;
  scope.Write(level, r.facility().c_str(), r.file().c_str(), r.method().c_str(), r.line(), r.message());
}

void InstallErrorSink(std::unique_ptr<ErrorSink> sink) {
  LibraryState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.sink = std::move(sink);
}

// Installing null leaves Report storing the last record with no sink called.
void RemoveErrorSink() { InstallErrorSink(nullptr); }

ErrorRecord LastError() {
  LibraryState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.last;
}

void ReportError(const char* facility, const char* file, const char* cls, const char* method, uint32_t level,
                 uint32_t code, std::string message, int line) {
  ErrorRecord r;
  r.SetLocation(facility, file, cls, method, line);
  r.SetError(level, code, std::move(message));
  r.Report();
}

}  // namespace tobrak
