#include "kzv/devices/io/output_queue.h"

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
};

}  // namespace

void OutputCommandQueue::Add(int bit, int value) {
  const Command made{bit, value != 0 ? 1 : 0};
  Reached last{known_, confirmed_};
  for (const Command& c : commands_) last.Apply(c);
  Reached next = last;
  next.Apply(made);

  // Back at a state reached after an earlier command: what came after it is
  // a round trip the hardware need not make. A bit set in between that was
  // not known there is no round trip (its earlier value is unknown), so
  // the known bits must be the same too. The first command stays: the
  // hardware may have it already.
  Reached at{known_, confirmed_};
  for (size_t i = 0; i < commands_.size(); ++i) {
    at.Apply(commands_[i]);
    if (at == next) {
      commands_.resize(i + 1);
      return;
    }
  }
  // The same bit as the command before, which has not gone out: the new
  // value takes its place, skipping only the one state in between.
  if (!commands_.empty() && commands_.back().bit == bit && (commands_.size() > 1 || !front_sent_)) {
    commands_.back() = made;
    return;
  }
  commands_.push_back(made);
}

void OutputCommandQueue::ConfirmFront() {
  if (commands_.empty()) return;
  Reached r{known_, confirmed_};
  r.Apply(commands_.front());
  known_ = r.known;
  confirmed_ = r.values;
  commands_.pop_front();
  front_sent_ = false;
}

uint8_t OutputCommandQueue::Pending() const {
  uint8_t bits = 0;
  for (const Command& c : commands_) bits |= static_cast<uint8_t>(1u << c.bit);
  return bits;
}

}  // namespace kzv
