// Simulated separation sensor electronics. The host sends "oo" to start a
// measurement and "nn" to ask for the result. The answer is a message of
// 24 bytes followed by the end marker "!", 0x04, 0x19, "r": byte 11 is 0x03
// (a measurement), and of the last twelve bytes byte 2 is the status (0x20 =
// occupied), byte 6 the first and byte 10 the second measured value.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/peer.h"
#include "sim/sim_device.h"
#include "sim/sim_site.h"

namespace kzv::sim {

class SeparationSensorSim : public Peer {
 public:
  enum class MessageStyle {
    kNormal,
    kShort,        // only 20 bytes before the marker: not evaluated
    kNotMeasured,  // byte 11 is not 0x03: no measurement
    kNoMarker,     // the marker never comes
  };

  SeparationSensorSim();
  ~SeparationSensorSim() override;

  // What the sensor sees now; "oo" takes these as the measured values.
  void SetValues(uint8_t value1, uint8_t value2) {
    live1_ = value1;
    live2_ = value2;
  }
  void SetOccupied(bool occupied) { occupied_ = occupied; }
  void SetMessageStyle(MessageStyle style) { style_ = style; }

  bool occupied() const { return occupied_; }
  uint8_t value1() const { return live1_; }
  uint8_t value2() const { return live2_; }
  int measure_commands() const { return measures_; }
  int requests() const { return requests_; }

  // The answer for these values, marker included.
  static std::vector<uint8_t> BuildMessage(bool occupied, uint8_t value1, uint8_t value2,
                                           MessageStyle style = MessageStyle::kNormal);

 protected:
  void OnBytes(const uint8_t* data, size_t length) override;

 private:
  std::string input_;  // reader thread only
  std::atomic<uint8_t> live1_{0}, live2_{0};
  std::atomic<uint8_t> measured1_{0}, measured2_{0};
  std::atomic<bool> occupied_{false};
  std::atomic<MessageStyle> style_{MessageStyle::kNormal};
  std::atomic<int> measures_{0};
  std::atomic<int> requests_{0};
};

// kzv-sim's devices for the slots [WAAGE] and [SENSOR]. Control lines:
//   weight <kg>                 scale-line normal|crlf|short|long|tooshort|toolong|nou|garbage
//   occupied 0|1                sensor <value1> <value2>
//   sensor-message normal|short|notmeasured|nomarker
// Silence and late replies go through kzv-sim's generic "fault" command.
std::unique_ptr<SimDevice> MakeScaleDevice(const DeviceSlot& slot, const SiteConfig& site);
std::unique_ptr<SimDevice> MakeSeparationSensorDevice(const DeviceSlot& slot, const SiteConfig& site);
// Adds both kinds to kzv-sim's registry.
void RegisterPersonSeparationKinds(DeviceRegistry& registry);

}  // namespace kzv::sim
