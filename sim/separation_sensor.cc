/*
 * Simulates the separation sensor and registers it and the floor scale with the simulator. On the
 * reader thread, OnBytes scans for two-byte commands. "oo" copies the live values into the
 * measured pair. "nn" sends a BuildMessage message from the occupancy, that measured pair and the
 * chosen style. The registration half wraps each simulator in a PeerDevice, adds control commands
 * whose arguments ParseInt and SetStyle check, adds a status line, and enters both kinds into the
 * registry.
 */
#include "sim/separation_sensor.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <utility>

#include "sim/scale.h"

namespace kzv::sim {

SeparationSensorSim::SeparationSensorSim() : Peer("separation-sensor") {}

SeparationSensorSim::~SeparationSensorSim() { Stop(); }

std::vector<uint8_t> SeparationSensorSim::BuildMessage(bool occupied, uint8_t value1, uint8_t value2,
                                                       MessageStyle style) {
  // A header block of twelve bytes ending in 0x03, then the measurement
  // block of twelve. Filler bytes are chosen so they never form the marker.
  std::vector<uint8_t> m = {0x02, 'S', 'V', '1', 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
  // A message marked not measured differs only in the last header byte: 0x05 in place of 0x03.
  if (style == MessageStyle::kNotMeasured) m[11] = 0x05;
  // The two status values differ only in bit 0x20.
  const uint8_t status = occupied ? 0x21 : 0x01;
  const std::vector<uint8_t> block = {0x4D, 0x30, status, 0x30, 0x30, 0x31, value1, 0x30, 0x30, 0x32, value2, 0x0D};
  // Twelve plus twelve makes 24 bytes before the four-byte marker, so 28 in all for kNormal.
  m.insert(m.end(), block.begin(), block.end());
  // Byte 11 stays 0x03, but only 20 bytes come before the marker.
  if (style == MessageStyle::kShort) m.erase(m.begin() + 12, m.begin() + 16);
  // kNoMarker leaves the message at its 24 bytes; kShort has 20 bytes plus the marker.
  if (style != MessageStyle::kNoMarker) {
    for (uint8_t b : {uint8_t{'!'}, uint8_t{0x04}, uint8_t{0x19}, uint8_t{'r'}}) m.push_back(b);
  }
  return m;
}

void SeparationSensorSim::OnBytes(const uint8_t* data, size_t length) {
  input_.append(reinterpret_cast<const char*>(data), length);
  // Pairs are matched left to right, and the loop stops with one byte left so that a command split
  // across chunks still matches. "ono" keeps "o", and a following "o" makes "oo".
  size_t i = 0;
  while (i + 1 < input_.size()) {
    if (input_[i] == 'o' && input_[i + 1] == 'o') {
      ++measures_;
      // A request answers with this snapshot, so values set after "oo" stay unreported until the
      // next "oo".
      measured1_ = live1_.load();
      measured2_ = live2_.load();
      i += 2;
    } else if (input_[i] == 'n' && input_[i + 1] == 'n') {
      ++requests_;
      // Occupancy and style are taken at request time, not at measure time.
      Send(BuildMessage(occupied_, measured1_, measured2_, style_));
      i += 2;
    } else {
      ++i;
    }
  }
  // Drops what was scanned; at most one byte stays.
  input_.erase(0, i);
}

}  // namespace kzv::sim

// ---- kzv-sim registration ----

namespace kzv::sim {

namespace {

// Accepts only a whole base-10 number in [low, high]. "12x" fails on end, and overflow fails on
// errno, which is reset first because strtol only sets it on error. Empty text is checked apart
// because strtol would give 0 with end at the terminator. *out is left untouched on failure.
bool ParseInt(const std::string& text, long low, long high, long* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high) return false;
  *out = v;
  return true;
}

// Needs exactly one argument naming a style; anything else gets the names joined by '|', as in
// "expected one of normal|short|notmeasured|nomarker".
template <typename Style>
ControlReply SetStyle(const CommandArgs& a, std::initializer_list<std::pair<const char*, Style>> styles,
                      const std::function<void(Style)>& apply) {
  if (a.size() == 1) {
    for (const auto& [name, style] : styles) {
      if (a[0] == name) {
        apply(style);
        return ControlReply::Ok();
      }
    }
  }
  std::string names;
  for (const auto& entry : styles) names += std::string(names.empty() ? "" : "|") + entry.first;
  return ControlReply::Error("expected one of " + names);
}

}  // namespace

std::unique_ptr<SimDevice> MakeScaleDevice(const DeviceSlot& slot, const SiteConfig&) {
  auto device = std::make_unique<PeerDevice<ScaleSim>>(kSlotScale, "scale", slot.com);
  // The command and status lambdas reach the scale through this pointer into the device's own
  // simulator.
  ScaleSim* scale = &device->sim();
  device->AddCommand({"weight", "weight <kg>", [scale](const CommandArgs& a) {
                        long kg = 0;
                        // ±99999 is as wide as %+6d stays at six characters, so the weight field
                        // is never trimmed: -99999 gives "-99999 kg".
                        if (a.size() != 1 || !ParseInt(a[0], -99999, 99999, &kg)) {
                          return ControlReply::Error("usage: weight <kg>");
                        }
                        scale->SetWeight(static_cast<int>(kg));
                        return ControlReply::Ok();
                      }});
  using LineStyle = ScaleSim::LineStyle;
  device->AddCommand(
      {"scale-line", "scale-line normal|crlf|short|long|tooshort|toolong|nou|garbage",
       [scale](const CommandArgs& a) {
         return SetStyle<LineStyle>(a,
                                    {{"normal", LineStyle::kNormal},
                                     {"crlf", LineStyle::kCrLf},
                                     {"short", LineStyle::kShortest},
                                     {"long", LineStyle::kLongest},
                                     {"tooshort", LineStyle::kTooShort},
                                     {"toolong", LineStyle::kTooLong},
                                     {"nou", LineStyle::kNoU},
                                     {"garbage", LineStyle::kGarbage}},
                                    [scale](LineStyle s) { scale->SetLineStyle(s); });
       }});
  // For example: "weight 80 kg, shown 75 kg, polls 3, wake-ups 1, zeros 1".
  device->SetStatus([scale] {
    return "weight " + std::to_string(scale->weight()) + " kg, shown " + std::to_string(scale->shown_weight()) +
           " kg, polls " + std::to_string(scale->polls()) + ", wake-ups " + std::to_string(scale->wake_ups()) +
           ", zeros " + std::to_string(scale->zeros());
  });
  return device;
}

std::unique_ptr<SimDevice> MakeSeparationSensorDevice(const DeviceSlot& slot, const SiteConfig&) {
  auto device = std::make_unique<PeerDevice<SeparationSensorSim>>(kSlotSensor, "sensor", slot.com);
  SeparationSensorSim* sensor = &device->sim();
  device->AddCommand({"occupied", "occupied 0|1", [sensor](const CommandArgs& a) {
                        long on = 0;
                        // Only 0 or 1 is accepted; "2" or "on" gets the usage text.
                        if (a.size() != 1 || !ParseInt(a[0], 0, 1, &on)) {
                          return ControlReply::Error("usage: occupied 0|1");
                        }
                        sensor->SetOccupied(on == 1);
                        return ControlReply::Ok();
                      }});
  device->AddCommand({"sensor", "sensor <value1 0..255> <value2 0..255>", [sensor](const CommandArgs& a) {
                        long v1 = 0, v2 = 0;
                        // Both values are checked before SetValues, so one bad value changes
                        // neither.
                        if (a.size() != 2 || !ParseInt(a[0], 0, 255, &v1) || !ParseInt(a[1], 0, 255, &v2)) {
                          return ControlReply::Error("usage: sensor <0..255> <0..255>");
                        }
                        sensor->SetValues(static_cast<uint8_t>(v1), static_cast<uint8_t>(v2));
                        return ControlReply::Ok();
                      }});
  using Style = SeparationSensorSim::MessageStyle;
  device->AddCommand({"sensor-message", "sensor-message normal|short|notmeasured|nomarker",
                      [sensor](const CommandArgs& a) {
                        return SetStyle<Style>(a,
                                               {{"normal", Style::kNormal},
                                                {"short", Style::kShort},
                                                {"notmeasured", Style::kNotMeasured},
                                                {"nomarker", Style::kNoMarker}},
                                               [sensor](Style s) { sensor->SetMessageStyle(s); });
                      }});
  device->SetStatus([sensor] {
    return "occupied " + std::string(sensor->occupied() ? "1" : "0") + ", values " +
           std::to_string(sensor->value1()) + "/" + std::to_string(sensor->value2()) + ", measures " +
           std::to_string(sensor->measure_commands()) + ", requests " + std::to_string(sensor->requests());
  });
  return device;
}

// Both kinds go in under their slot constants, each with a display name and its factory.
void RegisterPersonSeparationKinds(DeviceRegistry& registry) {
  registry.Add({kSlotScale, "floor scale", MakeScaleDevice});
  registry.Add({kSlotSensor, "separation sensor", MakeSeparationSensorDevice});
}

}  // namespace kzv::sim
