// Pictures the tests present on the simulated fingerprint sensor: a
// synthetic frame and the development prints, mapped into the sensor's
// grey range as its own frames would be. Header only, for test programs
// (they define KZV_TEST_SOURCE_ROOT).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/fingerprint_sensor.h"
#include "sim/sensor_grey.h"

#ifndef KZV_TEST_SOURCE_ROOT
#error "the test program names the tree (KZV_TEST_SOURCE_ROOT) the development prints lie beside"
#endif

namespace kzv::sim::test_images {

inline constexpr int kW = FingerprintSensorSim::kWidth;
inline constexpr int kH = FingerprintSensorSim::kHeight;

// A frame of grey values 1..254 in a diagonal pattern (no fingerprint):
// the marker colours 0 and 255 never occur in it.
inline std::vector<std::uint8_t> Picture() {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(kW) * kH);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(1 + (i * 7 + i / kW) % 254);
  return p;
}

// The development sets: $KZV_FINGERPRINT_DIR, else shared/ beside the tree
// (a test without them finds no print there and says so).
inline std::filesystem::path DevelopmentSets() {
  if (const char* dir = std::getenv("KZV_FINGERPRINT_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::path(KZV_TEST_SOURCE_ROOT) / "../shared/data/fingerprints";
}

// One development print's file, e.g. DevelopmentPrint("fvc2000_db1b", 102, 3).
inline std::filesystem::path DevelopmentPrint(const std::string& set, int finger, int impression) {
  return DevelopmentSets() / set / (std::to_string(finger) + "_" + std::to_string(impression) + ".pgm");
}

// The print's pixels in the sensor's grey range, as the sensor would
// deliver that finger; empty when the file is not an 8-bit PGM of the
// sensor's size.
inline std::vector<std::uint8_t> DevelopmentFrame(const std::string& set, int finger, int impression) {
  std::ifstream in(DevelopmentPrint(set, finger, impression), std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  if (!in || magic != "P5" || w != kW || h != kH || maxval != 255) return {};
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kW) * kH);
  in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  if (in.gcount() != static_cast<std::streamsize>(pixels.size())) return {};
  ToSensorGreyRange(pixels.data(), pixels.size());
  return pixels;
}

}  // namespace kzv::sim::test_images
