/*
 * Plays the floor scale. Host bytes gather in input_ on the reader thread, and Process cuts the
 * three bracketed commands out of them. A poll answers with a FormatLine weight line through Send,
 * so the peer's faults apply. Zero copies the weight into tare_. Weight, tare, style and the
 * counters are atomics because other threads set and read them.
 */
#include "sim/scale.h"

#include <cstdio>

namespace kzv::sim {

namespace {

const std::string kWakeUp = "<1D><9D>";
const std::string kPoll = "<A>";
const std::string kZero = "<10><90>";

}  // namespace

ScaleSim::ScaleSim() : Peer("scale") {}

ScaleSim::~ScaleSim() { Stop(); }

std::string ScaleSim::FormatLine(int kg, LineStyle style) {
  // Status part, then the nine-character weight field "   +75 kg".
  char field[32];
  // %+6d pads to at least six characters, so the field is at least nine: 75 gives "   +75 kg".
  std::snprintf(field, sizeof(field), "%+6d kg", kg);
  std::string weight_field = field;
  // Keeping the last nine lets the head alone set the length: 13 + 9 = 22, 12 + 9 = 21, 16 + 9 =
  // 25.
  if (weight_field.size() > 9) weight_field = weight_field.substr(weight_field.size() - 9);
  std::string head;
  switch (style) {
    case LineStyle::kShortest: head = "UST,GS,0,0, "; break;         // 12
    case LineStyle::kLongest: head = "UST,GS,0,0,NET,"; break;       // 15
    case LineStyle::kTooShort: head = "UST,GS,0,0,"; break;          // 11
    case LineStyle::kTooLong: head = "UST,GS,0,0,NET, "; break;      // 16
    case LineStyle::kNoU: head = "SST,GS,0,0,NE"; break;             // 13
    default: head = "UST,GS,0,0,NE"; break;                          // 13
  }
  return head + weight_field;
}

void ScaleSim::SendWeightLine() {
  // Read once so that a style changed meanwhile cannot mix two styles in one line.
  const LineStyle style = style_;
  const std::string line = FormatLine(weight_ - tare_, style);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < line.size(); ++i) {
    if (style == LineStyle::kGarbage && i == 3) {
      for (uint8_t junk : {uint8_t{0x02}, uint8_t{0x0A}, uint8_t{0xB0}, uint8_t{0xFF}, uint8_t{0x1F}}) bytes.push_back(junk);
    }
    bytes.push_back(static_cast<uint8_t>(line[i]));
  }
  bytes.push_back('\r');
  if (style == LineStyle::kCrLf) bytes.push_back('\n');
  Send(bytes);
}

void ScaleSim::OnBytes(const uint8_t* data, size_t length) {
  input_.append(reinterpret_cast<const char*>(data), length);
  Process();
}

void ScaleSim::Process() {
  for (;;) {
    // With no '<' left, nothing in the buffer can begin a command, so all of it is dropped.
    const size_t start = input_.find('<');
    if (start == std::string::npos) {
      input_.clear();
      return;
    }
    input_.erase(0, start);
    bool matched = false;
    for (const std::string* command : {&kWakeUp, &kPoll, &kZero}) {
      // "<1D>" alone fails this compare but is a prefix of kWakeUp below, so it waits; "<B>" is a
      // prefix of none and loses its '<'.
      if (input_.compare(0, command->size(), *command) == 0) {
        input_.erase(0, command->size());
        if (command == &kWakeUp) {
          ++wake_ups_;
        } else if (command == &kPoll) {
          ++polls_;
          SendWeightLine();
        } else {
          ++zeros_;
          // At weight 80, lines show 0 from here on; SetWeight(85) then shows 5.
          tare_ = weight_.load();
        }
        matched = true;
        break;
      }
      // A command cut in the middle waits for its rest.
      if (command->compare(0, input_.size(), input_) == 0) return;
    }
    if (!matched) input_.erase(0, 1);  // unknown: skip to the next "<"
  }
}

}  // namespace kzv::sim
