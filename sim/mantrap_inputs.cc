/*
 * Turns control commands into changes of an I/O device's input byte, which it reaches only through
 * the three callbacks given to the constructor. Door and button changes pass through
 * HoldThenChange, which keeps the changes of each contact at least kMinHoldMs apart. A background
 * thread lets go of timed button presses: it sleeps on a condition variable until release_at_. All
 * timing state sits under mu_, and Stop must end that thread before the target of the callbacks
 * goes away.
 */
#include "sim/mantrap_inputs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kzv::sim {

namespace {

constexpr uint32_t kDefaultPressMs = 500;

// Accepts only a whole base-10 number within lo..hi. An empty string is refused first, and "12x"
// fails on the end check.
bool ParseInt(const std::string& s, long lo, long hi, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

MantrapInputs::MantrapInputs(SetBit set_bit, GetByte get_byte, SetByte set_byte, IoInputBits bits)
    : set_bit_(std::move(set_bit)), get_byte_(std::move(get_byte)), set_byte_(std::move(set_byte)), bits_(bits) {
  // The thread starts only after every member is set, because ReleaseLoop reads them at once.
  releaser_ = std::thread([this] { ReleaseLoop(); });
}

MantrapInputs::~MantrapInputs() { Stop(); }

// stopping_ is set under the lock before the notify, so the loop cannot miss it between its check
// and its wait. Calling Stop a second time only skips the join.
void MantrapInputs::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (releaser_.joinable()) releaser_.join();
}

void MantrapInputs::AddCommands(SimDevice& device) {
  device.AddCommand({"input", "input N on|off        set input N (0..7)", [this](const CommandArgs& a) { return Input(a); }});
  device.AddCommand({"inputs", "inputs [HEX]          show or set the whole input byte", [this](const CommandArgs& a) { return Inputs(a); }});
  device.AddCommand({"button", "button [MS|down|up]   press the entry button (500 ms)", [this](const CommandArgs& a) { return Button(a); }});
  device.AddCommand({"door", "door outer|inner open|closed|unlocked", [this](const CommandArgs& a) { return Door(a); }});
}

// Sleeps without holding the lock, so the release thread and other callers are not held up. For
// example, a door changed at t=0 and asked to change again at t=100 ms waits 300 ms.
void MantrapInputs::HoldThenChange(int which) {
  std::chrono::steady_clock::time_point earliest;
  {
    std::lock_guard<std::mutex> lock(mu_);
    earliest = changed_at_[which] + std::chrono::milliseconds(kMinHoldMs);
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < earliest) std::this_thread::sleep_for(earliest - now);
  std::lock_guard<std::mutex> lock(mu_);
  changed_at_[which] = std::chrono::steady_clock::now();
}

// Raises ms to at least 400. If the button is already down there is no wait and only the release
// time moves, so a second press lengthens the first.
void MantrapInputs::PressButton(uint32_t ms) {
  ms = std::max(ms, kMinHoldMs);
  if (get_byte_() & (1u << bits_.button)) {
    // Already down: the press just lasts longer.
  } else {
    HoldThenChange(2);
  }
  set_bit_(bits_.button, true);
  {
    std::lock_guard<std::mutex> lock(mu_);
    release_pending_ = true;
    release_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  }
  cv_.notify_all();
}

void MantrapInputs::CancelRelease() {
  std::lock_guard<std::mutex> lock(mu_);
  release_pending_ = false;
}

// wait_until also wakes for a new press or for Stop. The button is released only on a timeout with
// a release still pending and due, so a press that moved release_at_, or a CancelRelease in the
// meantime, is kept.
void MantrapInputs::ReleaseLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    if (!release_pending_) {
      cv_.wait(lock);
      continue;
    }
    if (cv_.wait_until(lock, release_at_) == std::cv_status::timeout && release_pending_ &&
        std::chrono::steady_clock::now() >= release_at_) {
      release_pending_ = false;
      set_bit_(bits_.button, false);
      // Noting the release time makes the next press wait out the minimum hold after it.
      changed_at_[2] = std::chrono::steady_clock::now();
    }
  }
}

ControlReply MantrapInputs::Reply() const {
  char buf[24];
  std::snprintf(buf, sizeof buf, "inputs 0x%02X", get_byte_());
  return ControlReply::Ok(buf);
}

ControlReply MantrapInputs::Input(const CommandArgs& a) {
  long bit;
  if (a.size() != 2 || !ParseInt(a[0], 0, 7, &bit) || (a[1] != "on" && a[1] != "off")) {
    return ControlReply::Error("usage: input N on|off (N 0..7)");
  }
  // Sets any of the eight bits directly, without the hold spacing that the door and button
  // commands keep.
  set_bit_(static_cast<int>(bit), a[1] == "on");
  return Reply();
}

ControlReply MantrapInputs::Inputs(const CommandArgs& a) {
  if (a.size() == 1) {
    char* end = nullptr;
    unsigned long v = std::strtoul(a[0].c_str(), &end, 16);
    // strtoul would wrap a negative value into range, so a leading '-' is refused.
    if (a[0].empty() || a[0][0] == '-' || *end != '\0' || v > 0xFF) {
      return ControlReply::Error("usage: inputs [HEX] (00..FF)");
    }
    set_byte_(static_cast<uint8_t>(v));
  } else if (!a.empty()) {
    return ControlReply::Error("usage: inputs [HEX]");
  }
  return Reply();
}

ControlReply MantrapInputs::Button(const CommandArgs& a) {
  if (a.empty()) {
    PressButton(kDefaultPressMs);
  } else if (a.size() == 1 && (a[0] == "down" || a[0] == "up")) {
    // A manual down or up first ends any timed press, so the release thread cannot undo it. The
    // wait applies only when the bit actually changes.
    CancelRelease();
    const bool down = a[0] == "down";
    if (((get_byte_() >> bits_.button) & 1u) != (down ? 1u : 0u)) HoldThenChange(2);
    set_bit_(bits_.button, down);
  } else {
    long ms;
    if (a.size() != 1 || !ParseInt(a[0], 1, 600000, &ms)) return ControlReply::Error("usage: button [MS|down|up]");
    PressButton(static_cast<uint32_t>(ms));
  }
  return Reply();
}

ControlReply MantrapInputs::Door(const CommandArgs& a) {
  if (a.size() != 2 || (a[0] != "outer" && a[0] != "inner") ||
      (a[1] != "open" && a[1] != "closed" && a[1] != "unlocked")) {
    return ControlReply::Error("usage: door outer|inner open|closed|unlocked");
  }
  const bool outer = a[0] == "outer";
  const int door_bit = outer ? bits_.outer_door : bits_.inner_door;
  const int lock_bit = outer ? bits_.outer_lock : bits_.inner_lock;
  const bool door_on = a[1] == "open";
  // "open" sets both contacts and "closed" clears both. "unlocked" clears the door contact and
  // sets the lock contact.
  const bool lock_on = a[1] != "closed";
  const uint8_t now = get_byte_();
  // The spacing is kept per door (0 outer, 1 inner) and only when either contact would change, so
  // repeating the current state replies at once.
  if (((now >> door_bit) & 1u) != (door_on ? 1u : 0u) || ((now >> lock_bit) & 1u) != (lock_on ? 1u : 0u)) {
    HoldThenChange(outer ? 0 : 1);
  }
  // An open door reports on both contacts; "unlocked" is a shut door whose
  // bolt is back, so only the lock contact reports.
  set_bit_(door_bit, door_on);
  set_bit_(lock_bit, lock_on);
  return Reply();
}

}  // namespace kzv::sim
