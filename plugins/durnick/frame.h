// Building bus frames and taking answers apart one byte at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace durnick {

// A whole frame, or an empty vector when the data is too long to send.
std::vector<uint8_t> BuildFrame(uint8_t address, uint8_t command, const std::vector<uint8_t>& data);

// The receive state machine. Bytes go in one at a time; a complete answer
// with a good checksum comes out through on_answer, everything refused
// through on_debug with the reason.
class FrameReceiver {
 public:
  struct Answer {
    int reader;  // index 0..count-1
    uint8_t address;
    uint8_t command;
    std::vector<uint8_t> data;
  };
  struct Hooks {
    // Reader index whose answer is awaited, or -1.
    std::function<int()> awaited;
    std::function<void(int reader, uint8_t command)> on_command;
    std::function<void(const Answer&)> on_answer;
    std::function<void(const std::string&, int level)> on_debug;
  };

  void SetReaderCount(int count) { count_ = count; }
  void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }
  void Reset() { state_ = 0; }
  void Feed(uint8_t byte);

 private:
  void Debug(const std::string& text, int level);

  Hooks hooks_;
  int count_ = 0;
  int state_ = 0;
  uint8_t sum_ = 0;
  int length_ = 0;
  int reader_ = -1;
  uint8_t address_ = 0;
  uint8_t command_ = 0;
  std::vector<uint8_t> data_;
};

}  // namespace durnick
