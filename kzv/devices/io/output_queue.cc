#include "kzv/devices/io/output_queue.h"

#include <algorithm>
#include <set>
#include <vector>

namespace kzv {

namespace {

// The hardware's outputs once every command up to one is confirmed: which
// bits are known, and their values there.
struct Reached {
  uint8_t known = 0;
  uint8_t values = 0;

  void Apply(const OutputCommandQueue::Command& c) {
    const auto mask = static_cast<uint8_t>(1u << c.bit);
    known |= mask;
    values = c.value != 0 ? static_cast<uint8_t>(values | mask) : static_cast<uint8_t>(values & ~mask);
  }
  bool operator==(const Reached& o) const { return known == o.known && (values & known) == (o.values & o.known); }
  uint16_t Key() const { return static_cast<uint16_t>((known << 8) | (values & known)); }
};

}  // namespace

void OutputCommandQueue::Add(int bit, int value) {
  const Command made{bit, value != 0 ? 1 : 0};
  if (commands_.empty()) ++front_id_;
  Reached last{known_, confirmed_};
  for (const Command& c : commands_) last.Apply(c);
  Reached next = last;
  next.Apply(made);

  // Back at a state reached after an earlier command: what came after it is
  // a round trip the hardware need not make. A bit set in between that was
  // not known there is no round trip (its earlier value is unknown), so
  // the known bits must be the same too. The first command, and every one
  // that went out, stays: the hardware may have it already.
  Reached at{known_, confirmed_};
  for (size_t i = 0; i < commands_.size(); ++i) {
    at.Apply(commands_[i]);
    if (i + 1 >= sent_ && at == next) {
      commands_.resize(i + 1);
      return;
    }
  }
  if (TakeBackFront(made)) return;
  // The same bit as the command before, which has not gone out: the new
  // value takes its place, skipping only the one state in between.
  if (!commands_.empty() && commands_.back().bit == bit && commands_.size() > sent_) {
    if (commands_.size() == 1) ++front_id_;
    commands_.back() = made;
    return;
  }
  commands_.push_back(made);
}

bool OutputCommandQueue::TakeBackFront(const Command& made) {
  // Only the first command, sent and not confirmed, and only by a command
  // for its bit with the other value that nothing in between touched.
  if (commands_.empty() || sent_ == 0) return false;
  const Command& first = commands_.front();
  if (first.bit != made.bit || first.value == made.value) return false;
  for (size_t i = 1; i < commands_.size(); ++i) {
    if (commands_[i].bit == made.bit) return false;
  }
  // The hardware may hold the first command already, and then gets the one
  // that takes it back, then the rest. Every state it passes through must
  // be one the table passed through (a state along the queue, or the one
  // the new command ends in, that agrees on every bit the hardware was
  // told), and each is reached once, which keeps the queue bounded.
  std::vector<Reached> table_held;
  Reached at{known_, confirmed_};
  table_held.push_back(at);
  for (const Command& c : commands_) {
    at.Apply(c);
    table_held.push_back(at);
  }
  at.Apply(made);
  table_held.push_back(at);
  auto held = [&table_held](const Reached& r) {
    return std::any_of(table_held.begin(), table_held.end(), [&r](const Reached& t) {
      return (t.known & r.known) == r.known && ((t.values ^ r.values) & r.known) == 0;
    });
  };
  std::set<uint16_t> passed;
  Reached instead{known_, confirmed_};
  for (size_t i = 0; i < commands_.size(); ++i) {
    instead.Apply(i == 0 ? made : commands_[i]);
    if (!held(instead) || !passed.insert(instead.Key()).second) return false;
  }
  // The ones after it that went out stay counted as sent: the hardware
  // gets them again after the new first one, which changes nothing there.
  commands_.front() = made;
  ++front_id_;
  return true;
}

void OutputCommandQueue::ConfirmFront() {
  if (commands_.empty()) return;
  Reached r{known_, confirmed_};
  r.Apply(commands_.front());
  known_ = r.known;
  confirmed_ = r.values;
  commands_.pop_front();
  if (sent_ > 0) --sent_;
  ++front_id_;
}

size_t OutputCommandQueue::SilentRange() const {
  size_t n = 0;
  for (const Command& c : commands_) {
    if (n > 0 && (c.value != 0 || (commands_.front().value != 0 && c.bit == commands_.front().bit))) break;
    ++n;
  }
  return n;
}

uint8_t OutputCommandQueue::Pending() const {
  uint8_t bits = 0;
  for (const Command& c : commands_) bits |= static_cast<uint8_t>(1u << c.bit);
  return bits;
}

}  // namespace kzv
