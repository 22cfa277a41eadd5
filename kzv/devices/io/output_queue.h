// The output commands an I/O device made and its hardware has not
// confirmed yet, oldest first. They go out in the order they were made:
// only the first may be on its way, and a later one waits until every one
// before it is confirmed, so the hardware never holds a combination of
// outputs that the device's own table never held.
//
// While the hardware does not answer, commands pile up. Two are merged only
// where that skips nothing but states the table itself passed through: a
// command that brings the outputs back to a state an earlier one already
// reached drops the round trip in between, a command for the same bit as
// the one just before (not yet sent) takes its place, and one that takes
// back the first command, sent but not confirmed, goes out in its place
// (a release switched off before the hardware confirmed it on gets the off
// alone). Every command after the first then ends in a state no other one
// ends in, which bounds the queue to kMost commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace kzv {

class OutputCommandQueue {
 public:
  struct Command {
    int bit = 0;    // 0..7
    int value = 0;  // 0 or 1
  };

  // Distinct (known bits, their values) pairs along a chain of growing bit
  // sets on eight outputs: 2 + 4 + ... + 256.
  static constexpr size_t kMost = 510;

  // A command made (bit 0..7; any value but 0 means on).
  void Add(int bit, int value);

  bool empty() const { return commands_.empty(); }
  size_t size() const { return commands_.size(); }
  const Command& front() const { return commands_.front(); }
  const std::deque<Command>& commands() const { return commands_; }
  // Changes whenever another command becomes the first, so that a sender
  // whose answer comes after the first was replaced does not confirm the
  // replacement.
  uint64_t front_id() const { return front_id_; }
  // The first command went out; its answer has not come. It is sent again
  // until confirmed; only a command that takes it back replaces it.
  void FrontSent() { MarkSent(1); }
  bool front_sent() const { return sent_ > 0; }
  // The first `count` commands may have gone out (a module that hears but
  // does not answer got them in order): none of them is merged away.
  void MarkSent(size_t count) { sent_ = count > sent_ ? count : sent_; }
  size_t sent() const { return sent_; }
  // The hardware confirmed the first command.
  void ConfirmFront();

  // How many commands, from the first, go out again and again while the
  // hardware does not answer: the first and the offs right behind it, up
  // to the first on, and, when the first is an on, up to an off of its
  // bit. Hardware that takes them in order, as often as they come, holds
  // what it held after the last of them; once it answers, the queue goes
  // out from the first again through states it already passed.
  size_t SilentRange() const;

  // Bits with a command in the queue (bit n = output n).
  uint8_t Pending() const;

 private:
  bool TakeBackFront(const Command& made);

  std::deque<Command> commands_;
  size_t sent_ = 0;
  uint64_t front_id_ = 0;
  // Outputs whose value the hardware confirmed, and those values.
  uint8_t known_ = 0;
  uint8_t confirmed_ = 0;
};

}  // namespace kzv
