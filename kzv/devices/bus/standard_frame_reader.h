// Byte-wise receiver of "Standard-Protokoll" frames: control bytes, frame
// assembly with unescaping and unscrambling, check byte, repeated-frame
// detection and the body parser that splits a body into slave messages.
// Pure state machine: what it wants sent or delivered goes to the sink.
#pragma once

#include <cstdint>
#include <string>

namespace kzv::bus {

class FrameReaderSink {
 public:
  virtual ~FrameReaderSink() = default;
  // The peer acknowledged `sequence` (the byte after an ACK).
  virtual void OnAckReceived(uint8_t sequence) = 0;
  virtual void OnNakReceived() = 0;
  virtual void OnFlowControl(uint8_t byte) { (void)byte; }
  // The reader answers a frame: ACK with its sequence, or NAK.
  virtual void SendAck(uint8_t sequence) = 0;
  virtual void SendNak() = 0;
  // One message of an accepted frame, from bus address `source`.
  virtual void OnMessage(unsigned source, const std::string& text) = 0;
  // An accepted frame has been parsed completely.
  virtual void OnFrameParsed() {}
};

class StandardFrameReader {
 public:
  enum State : uint32_t {
    kIdle = 0,
    kSequence = 1,
    kCheckHigh = 2,
    kCheckLow = 3,
    kData = 4,
    kRepeated = 5,
  };

  StandardFrameReader(std::string key, FrameReaderSink* sink);

  void Feed(uint8_t byte);
  void Feed(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) Feed(data[i]);
  }

  uint32_t state() const { return state_; }
  uint8_t flow_control() const { return flow_control_; }
  // 255 until the first frame has been accepted.
  uint8_t last_accepted_sequence() const { return last_accepted_; }
  uint64_t frames_accepted() const { return frames_accepted_; }
  uint64_t frames_rejected() const { return frames_rejected_; }

 private:
  // STX, ETX, ACK, flow control, NAK and SYN: true when `byte` was one.
  bool FeedControl(uint8_t byte);
  void FeedFrameByte(uint8_t byte);
  void HandleDataByte(uint8_t byte);
  void FinishFrame();
  void ParseBody();

  const std::string key_;
  FrameReaderSink* const sink_;

  uint32_t state_ = kIdle;
  bool ack_seen_ = false;
  bool escape_ = false;
  bool overrun_ = false;
  uint8_t check_ = 0;
  uint8_t assembled_check_ = 0;
  bool check_digits_valid_ = true;
  uint8_t flow_control_ = 0x14;
  uint8_t last_accepted_ = 255;
  uint8_t frame_sequence_ = 0;
  int position_ = -1;
  std::string frame_;
  uint64_t frames_accepted_ = 0;
  uint64_t frames_rejected_ = 0;
};

}  // namespace kzv::bus
