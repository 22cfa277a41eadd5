// The optical board's transport: port set-up from "ov3com.ini", sending one
// request frame, receiving one reply against its deadline, and the chunked
// transfer of long replies. One board per process; callers serialise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/r8kovums/board_line.h"
#include "drivers/r8kovums/frame_reader.h"
#include "drivers/r8kovums/r8kovums_format.h"
#include "platform/tick.h"

namespace kzv::r8kovums {

inline constexpr char kIniFileName[] = "ov3com.ini";
inline constexpr char kIniSection[] = "Comms";
inline constexpr char kIniComPort[] = "Com_Port";
inline constexpr char kIniBaudRate[] = "Baud_Rate";

// The chunk number to expect after `chunk`: 255 is followed by 2.
constexpr uint16_t NextChunk(uint16_t chunk) { return chunk == 255 ? 2 : static_cast<uint16_t>(chunk + 1); }

// Decimal value of a baud-rate text: leading white space, one sign, digits up
// to the first non-digit.
int32_t ParseBaudText(const std::string& text);

class Transport {
 public:
  // `ini_folder` empty: the working directory at the time of the open.
  Transport(BoardLine& line, Clock& clock, Sleeper& sleeper, std::string ini_folder = "");

  bool OpenPort();
  bool ClosePort();
  bool IsOpen() const { return line_.IsOpen(); }

  bool HasReplyBuffer() const { return reply_ != nullptr; }
  bool AllocateReplyBuffer();  // zero-filled; false when it cannot be had
  void FreeReplyBuffer() { reply_.reset(); }
  const uint8_t* reply_data() const { return reply_.get(); }

  // Builds, stuffs and writes one request; input that arrived before it is
  // discarded. False when the port is closed, the stuffed frame would not
  // fit the frame buffer (then nothing is sent) or the write failed.
  bool SendFrame(uint8_t command, uint8_t parameter, const uint8_t* data, size_t length);

  // Waits for one reply frame. Returns `expected` when a valid reply with
  // that code and an acceptable chunk number came and its data fitted the
  // reply buffer at `position` (then `position` grew by their length and a
  // chunk byte 0 set `chunk` to 0); otherwise 0 and nothing changed. A
  // valid frame with another code or chunk number is the late reply of an
  // earlier request: it is dropped and the wait goes on to its deadline.
  uint8_t ReceiveReply(uint8_t expected, uint16_t* chunk, int32_t* position);

  // One request command and one reply code in chunks. True when the last
  // reception was valid; `total` is the length collected in the reply buffer.
  bool ChunkedTransfer(uint8_t command, uint8_t reply, const uint8_t* data, size_t length,
                       size_t* total);

  // Deadline of a reply in ticks of 10 ms.
  uint32_t DeadlineTicks(uint8_t expected) const;

  int16_t placement_timeout() const { return placement_timeout_; }
  void set_placement_timeout(int16_t seconds) { placement_timeout_ = seconds; }

  Clock& clock() { return clock_; }
  Sleeper& sleeper() { return sleeper_; }
  // Why the last reception failed, for tests and diagnostics.
  const char* last_error() const { return last_error_; }
  // The last SendFrame refused its request (too long for the frame buffer).
  bool last_send_refused() const { return last_send_refused_; }

 private:
  // One frame into `in_`, unless the deadline counted from `start` passes.
  bool ReceiveFrame(Tick start, uint32_t deadline_ticks);

  BoardLine& line_;
  Clock& clock_;
  Sleeper& sleeper_;
  std::string ini_folder_;
  std::unique_ptr<uint8_t[]> reply_;
  uint8_t out_[kFrameBufferSize];
  FrameAccumulator in_;
  std::vector<uint8_t> unread_;  // read after the end of the last frame taken
  int16_t placement_timeout_ = 0;
  const char* last_error_ = "";
  bool last_send_refused_ = false;
};

}  // namespace kzv::r8kovums
