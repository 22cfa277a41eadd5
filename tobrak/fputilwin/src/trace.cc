/*
 * Keeps one process-wide current trace target and writes formatted lines to it. A target becomes
 * current only if it asks to own the slot and the slot is empty, and it frees the slot when
 * destroyed. TraceScope builds each line from a level tag, the chosen location parts and the text,
 * places it in the target's line buffer and passes it to WriteLine. TraceFile adds the local date
 * and time and flushes after every line.
 */
#include "tobrak/fputilwin/src/trace.h"

#include <algorithm>
#include <ctime>

namespace tobrak {
namespace {

// A function-local static is set up on first use, so the slot is ready whatever order static
// objects are built in.
TraceTarget*& CurrentSlot() {
  static TraceTarget* current = nullptr;
  return current;
}

}  // namespace

// Only the first owning target claims the slot; a later one has owner_ cleared, so it never clears
// a slot it does not hold.
TraceTarget::TraceTarget(uint32_t level_mask, bool owner) : level_mask_(level_mask), owner_(owner) {
  if (owner_ && CurrentSlot() == nullptr) {
    CurrentSlot() = this;
  } else {
    owner_ = false;
  }
}

// Checked against this, so a non-owner's destruction leaves the current target in place.
TraceTarget::~TraceTarget() {
  if (CurrentSlot() == this) CurrentSlot() = nullptr;
}

TraceTarget* TraceTarget::Current() { return CurrentSlot(); }

TraceFile::TraceFile(const char* name, uint32_t level_mask, bool owner) : TraceTarget(level_mask, owner) {
  if (name != nullptr && name[0] != '\0') file_ = std::fopen(name, "w");
}

TraceFile::~TraceFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void TraceFile::WriteLine(int, const std::string& line) {
  if (file_ == nullptr) return;
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%m/%d/%y|%H:%M:%S|", &tm);
  std::fputs(stamp, file_);
  std::fputs(line.c_str(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

void TraceFile::Flush() {
  if (file_ != nullptr) std::fflush(file_);
}

// With no current target the details default to 14, which is kShowFile, kShowMethod and kShowLine.
TraceScope::TraceScope()
    : target_(TraceTarget::Current()), details_(target_ ? target_->detail_flags() : 14), all_parts_(false) {}

TraceScope::TraceScope(TraceTarget* target, uint32_t details, bool all_parts)
    : target_(target), details_(details), all_parts_(all_parts) {}

TraceScope::~TraceScope() {
  if (target_ != nullptr) target_->Flush();
}

std::string TraceScope::BuildLine(int level, uint32_t details, bool all_parts, const char* facility,
                                  const char* file, const char* method, int line, const std::string& text) {
  std::string out;
  switch (level) {
    case kTraceError: out = "ERROR|"; break;
    case kTraceWarning: out = "WARN.|"; break;
    case kTraceInfo: out = "INFO |"; break;
    default: out = "UNKWN|"; break;
  }
  auto part = [&](uint32_t bit, const char* value) {
    if (value != nullptr && (all_parts || (details & bit) != 0)) {
      out += value;
      out += '|';
    }
  };
  part(kShowFacility, facility);
  part(kShowFile, file);
  part(kShowMethod, method);
  if (all_parts || (details & kShowLine) != 0) out += std::to_string(line) + "|";
  out += text;
  return out;
}

void TraceScope::Write(int level, const char* facility, const char* file, const char* method, int line,
                       const std::string& text) {
  // A level of zero or outside the target's mask is dropped before any text is built.
  if (target_ == nullptr || !target_->Accepts(level)) return;
  std::string& buffer = target_->LineBuffer();
  buffer = BuildLine(level, details_, all_parts_, facility, file, method, line, text);
  target_->WriteLine(level, buffer);
}

bool TraceWanted(int level) {
  TraceTarget* t = TraceTarget::Current();
  return t != nullptr && t->Stores() && t->Accepts(level);
}

void TraceInfo(const char* facility, const char* file, const char* method, const std::string& text,
               int line) {
  if (!TraceWanted(kTraceInfo)) return;
  TraceScope scope;
  scope.Write(kTraceInfo, facility, file, method, line, text);
}

std::string HexDump(const uint8_t* data, uint32_t length) {
  // Length is cut to its low 16 bits, then capped at 4096, so 0x10005 dumps 5 bytes.
  const uint32_t n = std::min<uint32_t>(length & 0xFFFF, 4096);
  if (data == nullptr || n == 0) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\n" + std::string(27, ' ') + "0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9\n";
  // A short last row pads its character column with spaces and gets no trailing newline; 25 bytes
  // give one full row and one row of 5.
  for (uint32_t row = 0; row < n; row += 20) {
    const uint32_t end = std::min<uint32_t>(row + 20, n);
    char offset[16];
    std::snprintf(offset, sizeof offset, "%4u ", row);
    out += offset;
    for (uint32_t i = row; i < row + 20; ++i) {
      if (i < end) {
        out += (data[i] >= 0x20 && data[i] < 0x7F) ? static_cast<char>(data[i]) : '.';
      } else {
        out += ' ';
      }
    }
    out += "  ";
    for (uint32_t i = row; i < end; ++i) {
      out += kHex[data[i] >> 4];
      out += kHex[data[i] & 0xF];
    }
    if (end - row == 20) out += '\n';
  }
  return out;
}

std::string Dec(int64_t v) { return std::to_string(v); }

std::string Hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

}  // namespace tobrak
