// Arbitrary replies from the sensor's device: the reply parser, then the
// transports and the sensor device fed with whatever the parser lets
// through. Nothing may be read or written past a buffer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "brel/device/sensor_device.h"

namespace {

// Each request is answered with the next slice of the fuzz input, framed
// as a reply message and checked by the real parser.
struct FuzzChannel : brel::DeviceChannel {
  std::span<const std::uint8_t> data;
  bool Next(std::vector<std::uint8_t>& out) {
    out.clear();
    if (data.size() < 2) return false;
    const std::size_t n = std::min<std::size_t>(data[0] | data[1] << 8, data.size() - 2);
    const auto message = data.subspan(2, n);
    data = data.subspan(2 + n);
    return brel::ParseSensorReply(message, out);
  }
  bool Control(std::uint32_t, std::span<const std::uint8_t>, std::vector<std::uint8_t>& out) override {
    return Next(out);
  }
  bool Read(std::uint32_t, std::vector<std::uint8_t>& out) override { return Next(out); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool usb = (data[0] & 1) != 0;
  auto input = std::span<const std::uint8_t>(data + 1, size - 1);
  brel::SensorDevice device(8, 4, 8, [input](const std::string&) {
    auto c = std::make_unique<FuzzChannel>();
    c->data = input;
    return c;
  });
  if (device.Open(usb ? "USB" : "LPT1") != 0) return 0;
  std::vector<std::uint8_t> image(32);
  device.AcquireImage(image);
  device.AcquireImage(image);
  device.Close();
  return 0;
}
