// The mantrap's contacts and entry button as control commands, for
// whichever I/O device carries them (the I/O card, the bus I/O module):
// "input N on|off", "inputs [HEX]", "button [MS|down|up]",
// "door outer|inner open|closed|unlocked".
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "sim/sim_device.h"

namespace kzv::sim {

// Input bits of the I/O device (its built-in numbers).
struct IoInputBits {
  int outer_door = 0;  // TUERSTELLUNG_AUSSEN
  int outer_lock = 1;  // SCHLOSSSTELLUNG_AUSSEN
  int inner_door = 2;  // TUERSTELLUNG_INNEN
  int inner_lock = 3;  // SCHLOSSSTELLUNG_INNEN
  int button = 4;      // EINLASSTASTER
};

class MantrapInputs {
 public:
  // KZV reads the inputs every 200 ms: a contact held for less than two of
  // those reads can be missed, so no press or door change is shorter.
  static constexpr uint32_t kMinHoldMs = 400;

  using SetBit = std::function<void(int bit, bool on)>;
  using GetByte = std::function<uint8_t()>;
  using SetByte = std::function<void(uint8_t)>;

  MantrapInputs(SetBit set_bit, GetByte get_byte, SetByte set_byte, IoInputBits bits = {});
  MantrapInputs(const MantrapInputs&) = delete;
  MantrapInputs& operator=(const MantrapInputs&) = delete;
  ~MantrapInputs();

  // Registers the commands on `device`; this object must outlive it.
  void AddCommands(SimDevice& device);
  // Holds the entry button down for `ms`, then lets it go.
  void PressButton(uint32_t ms);
  // Ends the timed-press thread for good (before the inputs go away).
  void Stop();

  ControlReply Input(const CommandArgs& a);
  ControlReply Inputs(const CommandArgs& a);
  ControlReply Button(const CommandArgs& a);
  ControlReply Door(const CommandArgs& a);

 private:
  void ReleaseLoop();
  // Waits until the contact `which` (0 outer, 1 inner, 2 button) has held
  // its state for kMinHoldMs, then notes the change about to be made.
  void HoldThenChange(int which);
  void CancelRelease();
  ControlReply Reply() const;

  const SetBit set_bit_;
  const GetByte get_byte_;
  const SetByte set_byte_;
  const IoInputBits bits_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool release_pending_ = false;
  std::chrono::steady_clock::time_point release_at_{};
  // When each door's contacts last changed, and the button: a change comes
  // no sooner than kMinHoldMs after the one before.
  std::chrono::steady_clock::time_point changed_at_[3]{};
  std::thread releaser_;
};

}  // namespace kzv::sim
