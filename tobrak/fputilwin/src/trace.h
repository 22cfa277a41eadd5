// The library's trace: levelled, time-stamped lines with an optional
// location, written to the one current trace target. The target the
// library makes at load time has no file, so lines are only written when a
// caller (or a test) makes a target with a file current.
#pragma once

#include <cstdint>
#include <cstdio>

#include <string>

namespace tobrak {

enum TraceLevel : int { kTraceError = 1, kTraceWarning = 2, kTraceInfo = 4 };

// Detail bits: which parts of the location a line shows.
enum TraceDetail : uint32_t { kShowFacility = 0x1, kShowFile = 0x2, kShowMethod = 0x4, kShowLine = 0x8 };

class TraceTarget {
 public:
  TraceTarget(uint32_t level_mask, bool owner);
  TraceTarget(const TraceTarget&) = delete;
  TraceTarget& operator=(const TraceTarget&) = delete;
  virtual ~TraceTarget();
  virtual void WriteLine(int level, const std::string& line) = 0;
  virtual void Flush() {}
  virtual std::string& LineBuffer() { return line_buffer_; }
  // False for a target that would drop every line (no file): callers then
  // skip building them.
  virtual bool Stores() const { return true; }

  bool Accepts(int level) const { return (static_cast<uint32_t>(level) & level_mask_) != 0 && level != 0; }
  uint32_t level_mask() const { return level_mask_; }
  bool owner() const { return owner_; }
  uint32_t detail_flags() const { return detail_flags_; }
  void set_detail_flags(uint32_t flags) { detail_flags_ = flags; }

  static TraceTarget* Current();

 private:
  uint32_t level_mask_;
  bool owner_;
  uint32_t detail_flags_ = 0;
  std::string line_buffer_;
};

class TraceFile : public TraceTarget {
 public:
  // A null or empty name makes a target without a file.
  TraceFile(const char* name, uint32_t level_mask, bool owner);
  ~TraceFile() override;
  void WriteLine(int level, const std::string& line) override;
  void Flush() override;
  bool Stores() const override { return file_ != nullptr; }

 private:
  std::FILE* file_ = nullptr;
};

class TraceScope {
 public:
  TraceScope();  // the current target
  TraceScope(TraceTarget* target, uint32_t details, bool all_parts = false);
  ~TraceScope();
  void Write(int level, const char* facility, const char* file, const char* method, int line,
             const std::string& text);

  // The line without date and time, as the target receives it.
  static std::string BuildLine(int level, uint32_t details, bool all_parts, const char* facility,
                               const char* file, const char* method, int line, const std::string& text);

 private:
  TraceTarget* target_;
  uint32_t details_;
  bool all_parts_;
};

// One INFO line of the current target, located at the caller.
void TraceInfo(const char* facility, const char* file, const char* method, const std::string& text,
               int line = __builtin_LINE());
// True when a line of this level would be stored (to skip expensive texts).
bool TraceWanted(int level);

// Packet dump: a ruler and rows of 20 bytes as characters and hex.
std::string HexDump(const uint8_t* data, uint32_t length);

// Decimal and hex helpers for trace texts.
std::string Dec(int64_t v);
std::string Hex32(uint32_t v);

}  // namespace tobrak
