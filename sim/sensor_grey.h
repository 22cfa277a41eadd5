// The sensor's valid grey range. Its frames never use the extremes; prints
// taken with other sensors (the public development sets, a technician's
// scans) fill 0..255, which the capture checks would count as hundreds of
// invalid pixels. Such a print is mapped linearly into the range before it
// stands in for one of this sensor's frames.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzv::sim {

inline constexpr int kSensorGreyLow = 30;
inline constexpr int kSensorGreyHigh = 230;

inline std::uint8_t ToSensorGrey(std::uint8_t v) {
  constexpr int span = kSensorGreyHigh - kSensorGreyLow;
  return static_cast<std::uint8_t>(kSensorGreyLow + (v * span + 127) / 255);
}

inline void ToSensorGreyRange(std::uint8_t* pixels, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) pixels[i] = ToSensorGrey(pixels[i]);
}

}  // namespace kzv::sim
