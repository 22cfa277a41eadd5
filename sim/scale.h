// Simulated floor scale. The host sends bracketed commands: "<1D><9D>"
// wakes the scale, "<A>" asks for the weight, "<10><90>" sets it to zero.
// A weight answer is one line that starts with "U", is 21 to 24
// characters long and carries the weight right-aligned with its sign in the
// last nine characters, ended by a carriage return.
#pragma once

#include <atomic>
#include <string>

#include "sim/peer.h"

namespace kzv::sim {

class ScaleSim : public Peer {
 public:
  // How the next weight lines look (fault injection for the line rules).
  enum class LineStyle {
    kNormal,      // 22 characters, CR
    kCrLf,        // 22 characters, CR LF
    kShortest,    // 21 characters
    kLongest,     // 24 characters
    kTooShort,    // 20 characters: not a weight line
    kTooLong,     // 25 characters: not a weight line
    kNoU,         // does not start with "U"
    kGarbage,     // control bytes and high bytes mixed into a normal line
  };

  ScaleSim();
  ~ScaleSim() override;

  // What the scale stands on, in kg (the zero command subtracts it).
  void SetWeight(int kg) { weight_ = kg; }
  int weight() const { return weight_; }
  void SetLineStyle(LineStyle style) { style_ = style; }
  // Sends a line now, unasked (a scale in continuous mode does this).
  void SendWeightLine();

  int wake_ups() const { return wake_ups_; }
  int polls() const { return polls_; }
  int zeros() const { return zeros_; }
  int shown_weight() const { return weight_ - tare_; }

  // The line for a weight in a style, without the end of line.
  static std::string FormatLine(int kg, LineStyle style);

 protected:
  void OnBytes(const uint8_t* data, size_t length) override;

 private:
  void Process();

  std::string input_;  // reader thread only
  std::atomic<int> weight_{0};
  std::atomic<int> tare_{0};
  std::atomic<LineStyle> style_{LineStyle::kNormal};
  std::atomic<int> wake_ups_{0};
  std::atomic<int> polls_{0};
  std::atomic<int> zeros_{0};
};

}  // namespace kzv::sim
