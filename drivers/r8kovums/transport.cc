#include "drivers/r8kovums/transport.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "drivers/r8kovums/frame_writer.h"
#include "platform/ini_file.h"

namespace kzv::r8kovums {
namespace {

constexpr uint32_t kPauseAfterSendMs = 100;
constexpr size_t kComPortKept = 3;
constexpr size_t kBaudKept = 8;

std::string WorkingDirectory() {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr) return ".";
  return buffer;
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!std::isdigit(c)) return false;
  }
  return true;
}

}  // namespace

int32_t ParseBaudText(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT32_MAX) value = INT32_MAX;  // at most 8 characters reach us anyway
  }
  return static_cast<int32_t>(negative ? -value : value);
}

Transport::Transport(BoardLine& line, Clock& clock, Sleeper& sleeper, std::string ini_folder)
    : line_(line), clock_(clock), sleeper_(sleeper), ini_folder_(std::move(ini_folder)) {}

bool Transport::OpenPort() {
  if (line_.IsOpen()) return true;
  const std::string ini = (ini_folder_.empty() ? WorkingDirectory() : ini_folder_) + "/" + kIniFileName;
  // The file is written back below, which a link in its place refuses; it
  // is not read through one either. A missing file reads as the defaults.
  IniFile settings;
  if (!settings.LoadNoFollow(ini) && errno == ELOOP) return false;
  std::string port = settings.GetString(kIniSection, kIniComPort, "2").substr(0, kComPortKept);
  std::string baud_text = settings.GetString(kIniSection, kIniBaudRate, "19200").substr(0, kBaudKept);
  // Only a port number names a COM port; anything else could point the
  // open at an arbitrary path.
  if (!AllDigits(port)) return false;
  const int32_t baud = ParseBaudText(baud_text);
  if (baud <= 0) return false;
  if (!line_.Open("COM" + port, static_cast<uint32_t>(baud))) return false;
  if (!IniWriteString(ini, kIniSection, kIniComPort, port) ||
      !IniWriteString(ini, kIniSection, kIniBaudRate, std::to_string(baud))) {
    line_.Close();
    return false;
  }
  return true;
}

bool Transport::ClosePort() {
  return line_.Close();
}

bool Transport::AllocateReplyBuffer() {
  reply_.reset(new (std::nothrow) uint8_t[kReplyBufferSize]());
  return reply_ != nullptr;
}

bool Transport::SendFrame(uint8_t command, uint8_t parameter, const uint8_t* data, size_t length) {
  last_send_refused_ = false;
  if (!line_.IsOpen()) return false;
  const size_t n = EncodeRequest(command, parameter, data, length, out_, sizeof out_);
  if (n == 0) {
    last_send_refused_ = true;
    return false;
  }
  line_.WaitSent();
  // A late reply to an earlier request must never pass for this one's.
  line_.PurgeInput();
  unread_.clear();
  const bool written = line_.Write(out_, n);
  line_.WaitSent();
  sleeper_.SleepMs(kPauseAfterSendMs);
  return written;
}

uint32_t Transport::DeadlineTicks(uint8_t expected) const {
  switch (expected) {
    case kReplyEnrollPlace:
    case kReplyVerifyPlace:
      return placement_timeout_ > 0 ? static_cast<uint32_t>(placement_timeout_) * kTicksPerSecond : 0;
    case kReplyEnrollRemove:
    case kReplyVerifyRemove:
      return kRemoveDeadlineTicks;
    default:
      return kDefaultDeadlineTicks;
  }
}

bool Transport::ReceiveFrame(Tick start, uint32_t deadline_ticks) {
  in_.Reset();
  for (;;) {
    if (unread_.empty()) {
      uint8_t chunk[256];
      size_t got = 0;
      if (!line_.Read(chunk, sizeof chunk, &got)) {
        last_error_ = "read error";
        return false;
      }
      unread_.assign(chunk, chunk + got);
    }
    // What follows the end byte is the next frame's.
    const size_t used = in_.Push(unread_.data(), unread_.size());
    unread_.erase(unread_.begin(), unread_.begin() + static_cast<std::ptrdiff_t>(used));
    if (in_.state() != FrameAccumulator::State::kCollecting) break;
    if (TicksBetween(start, clock_.Now()) / kTickMs > deadline_ticks) {
      last_error_ = in_.size() == 0 ? "no reply" : "incomplete reply";
      return false;
    }
  }
  if (in_.state() == FrameAccumulator::State::kOverflow) {
    last_error_ = "frame longer than the frame buffer";
    return false;
  }
  return true;
}

uint8_t Transport::ReceiveReply(uint8_t expected, uint16_t* chunk, int32_t* position) {
  last_error_ = "";
  if (!reply_ || !line_.IsOpen()) {
    last_error_ = "not initialised";
    return 0;
  }
  const uint32_t deadline = DeadlineTicks(expected);
  const Tick start = clock_.Now();
  ReplyFrame frame;
  for (;;) {
    if (!ReceiveFrame(start, deadline)) return 0;
    const FrameError error = DecodeReply(in_.data(), in_.size(), &frame);
    if (error != FrameError::kNone) {
      last_error_ = FrameErrorName(error);
      return 0;
    }
    // The board answers every request; a reply meant for another one came
    // after its request was given up (the purge before this request was
    // too early for it), and this request's own reply is still to come.
    if (frame.code == expected && (frame.chunk == 0 || frame.chunk == *chunk)) break;
    last_error_ = "reply to another request";
    if (unread_.empty() && TicksBetween(start, clock_.Now()) / kTickMs > deadline) return 0;
  }
  if (frame.status != kStatusOk) {
    last_error_ = "status not 0";
    return 0;
  }
  if (*position < 0 || static_cast<size_t>(*position) > kReplyBufferSize ||
      frame.data_length > kReplyBufferSize - static_cast<size_t>(*position)) {
    last_error_ = "reply data beyond the reply buffer";
    return 0;
  }
  if (frame.chunk == 0) *chunk = 0;
  if (frame.data_length > 0) {
    std::memcpy(reply_.get() + *position, frame.data, frame.data_length);
    *position += static_cast<int32_t>(frame.data_length);
  }
  return expected;
}

bool Transport::ChunkedTransfer(uint8_t command, uint8_t reply, const uint8_t* data, size_t length,
                                size_t* total) {
  *total = 0;
  if (!SendFrame(command, 0, data, length)) return false;
  uint16_t chunk = 0;
  int32_t position = 0;
  int failures = 0;
  uint8_t last = 0;
  do {
    chunk = NextChunk(chunk);
    last = ReceiveReply(reply, &chunk, &position);
    if (last == 0) {
      chunk -= 1;  // ask for the same chunk again
      ++failures;
    } else if (chunk != 0) {
      failures = 0;
    }
    // Acknowledges the chunk just taken and asks for the next; 0 after the last.
    SendFrame(command, static_cast<uint8_t>(chunk & 0xFF), nullptr, 0);
  } while (chunk != 0 && failures < 3);
  if (last != reply) return false;
  *total = static_cast<size_t>(position);
  return true;
}

}  // namespace kzv::r8kovums
