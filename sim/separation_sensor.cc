#include "sim/separation_sensor.h"

namespace kzv::sim {

SeparationSensorSim::SeparationSensorSim() : Peer("separation-sensor") {}

SeparationSensorSim::~SeparationSensorSim() { Stop(); }

std::vector<uint8_t> SeparationSensorSim::BuildMessage(bool occupied, uint8_t value1, uint8_t value2,
                                                       MessageStyle style) {
  // A header block of twelve bytes ending in 0x03, then the measurement
  // block of twelve. Filler bytes are chosen so they never form the marker.
  std::vector<uint8_t> m = {0x02, 'S', 'V', '1', 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
  if (style == MessageStyle::kNotMeasured) m[11] = 0x05;
  const uint8_t status = occupied ? 0x21 : 0x01;
  const std::vector<uint8_t> block = {0x4D, 0x30, status, 0x30, 0x30, 0x31, value1, 0x30, 0x30, 0x32, value2, 0x0D};
  m.insert(m.end(), block.begin(), block.end());
  // Byte 11 stays 0x03, but only 20 bytes come before the marker.
  if (style == MessageStyle::kShort) m.erase(m.begin() + 12, m.begin() + 16);
  if (style != MessageStyle::kNoMarker) {
    for (uint8_t b : {uint8_t{'!'}, uint8_t{0x04}, uint8_t{0x19}, uint8_t{'r'}}) m.push_back(b);
  }
  return m;
}

void SeparationSensorSim::OnBytes(const uint8_t* data, size_t length) {
  input_.append(reinterpret_cast<const char*>(data), length);
  size_t i = 0;
  while (i + 1 < input_.size()) {
    if (input_[i] == 'o' && input_[i + 1] == 'o') {
      ++measures_;
      measured1_ = live1_.load();
      measured2_ = live2_.load();
      i += 2;
    } else if (input_[i] == 'n' && input_[i + 1] == 'n') {
      ++requests_;
      Send(BuildMessage(occupied_, measured1_, measured2_, style_));
      i += 2;
    } else {
      ++i;
    }
  }
  input_.erase(0, i);
}

}  // namespace kzv::sim
