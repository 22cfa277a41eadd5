// Pictures for the extraction tests: synthetic ridge patterns and the
// development sets on disk.
#ifndef BREL_EXTRACTION_EXTRACTION_TEST_SUPPORT_H_
#define BREL_EXTRACTION_EXTRACTION_TEST_SUPPORT_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "brel/records/image_records.h"

namespace brel::testing {

// The development sets: $KZV_FINGERPRINT_DIR (ctest sets it to the folder
// the build found), else shared/ beside the source tree.
inline std::string FingerprintRoot() {
  if (const char* dir = std::getenv("KZV_FINGERPRINT_DIR"); dir != nullptr && *dir != '\0') return dir;
#ifdef KZV_TEST_SOURCE_ROOT
  return std::string(KZV_TEST_SOURCE_ROOT) + "/../shared/data/fingerprints";
#else
  return "../shared/data/fingerprints";
#endif
}

// Binary 8-bit PGM ("P5"); nothing when the file is missing or malformed.
inline std::optional<GrayImage> ReadPgm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  if (!(in >> magic >> w >> h >> maxval) || magic != "P5" || maxval != 255 || w <= 0 || h <= 0) return std::nullopt;
  in.get();
  GrayImage image(w, h, 8, 0);
  if (!in.read(reinterpret_cast<char*>(image.pixels()), static_cast<std::streamsize>(w) * h)) return std::nullopt;
  return image;
}

inline std::string DevImagePath(const std::string& set, int finger, int impression) {
  std::ostringstream s;
  s << FingerprintRoot() << '/' << set << '/' << finger << '_' << impression << ".pgm";
  return s.str();
}

// Straight ridges of the given period inside an ellipse (half axes rx, ry)
// centred at (cx, cy); a flat grey outside.
inline GrayImage RidgeEllipse(int w, int h, double cx, double cy, double rx, double ry, double period = 9.0,
                              uint8_t background = 200) {
  GrayImage image(w, h, 8, background);
  constexpr double kPi = 3.14159265358979323846;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double ex = (x - cx) / rx, ey = (y - cy) / ry;
      if (ex * ex + ey * ey > 1.0) continue;
      const double phase = 2.0 * kPi * (0.8 * x + 0.6 * y) / period;
      image.at(x, y) = static_cast<uint8_t>(128.0 + 90.0 * std::cos(phase));
    }
  }
  return image;
}

// Ridges of period `period` running along `degrees` (image axes, y down)
// over the whole picture, with a ridge bifurcation at `fork` and a ridge
// ending `distance` further along the ridges (and half a period across).
// The fork opens towards the ending, the ending's ridge runs back towards
// the fork: in our angle convention the fork points at `degrees`, the
// ending at `degrees` + 180.
struct EndingAndFork {
  GrayImage image;
  double fork_x, fork_y, end_x, end_y;
};

inline EndingAndFork RidgeEndingAndFork(int w, int h, double fork_x, double fork_y, double degrees, double distance,
                                        double period = 9.0) {
  constexpr double kPi = 3.14159265358979323846;
  const double t = degrees * kPi / 180.0, c = std::cos(t), s = std::sin(t);
  EndingAndFork out{GrayImage(w, h, 8, 0), fork_x, fork_y, fork_x + distance * c - period / 2 * s,
                    fork_y + distance * s + period / 2 * c};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double across = -(x - fork_x) * s + (y - fork_y) * c;
      const double phase = 2.0 * kPi * across / period + std::atan2(y - fork_y, x - fork_x) -
                           std::atan2(y - out.end_y, x - out.end_x);
      out.image.at(x, y) = static_cast<uint8_t>(128.0 - 90.0 * std::cos(phase));
    }
  }
  return out;
}

// The print shrunk to `scale` of its size about the frame's centre, the
// rest of the frame its border's grey: a smaller finger, whole.
inline GrayImage SmallerFinger(const GrayImage& image, double scale) {
  const int w = image.width(), h = image.height();
  std::vector<uint8_t> border;
  for (int x = 0; x < w; ++x) border.push_back(image.at(x, 0)), border.push_back(image.at(x, h - 1));
  std::nth_element(border.begin(), border.begin() + static_cast<long>(border.size() / 2), border.end());
  GrayImage out(w, h, 8, border[border.size() / 2]);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double sx = (x - w / 2.0) / scale + w / 2.0, sy = (y - h / 2.0) / scale + h / 2.0;
      const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
      if (x0 < 0 || y0 < 0 || x0 + 1 >= w || y0 + 1 >= h) continue;
      const double fx = sx - x0, fy = sy - y0;
      const double v = (image.at(x0, y0) * (1 - fx) + image.at(x0 + 1, y0) * fx) * (1 - fy) +
                       (image.at(x0, y0 + 1) * (1 - fx) + image.at(x0 + 1, y0 + 1) * fx) * fy;
      out.at(x, y) = static_cast<uint8_t>(std::lround(v));
    }
  }
  return out;
}

}  // namespace brel::testing

#endif  // BREL_EXTRACTION_EXTRACTION_TEST_SUPPORT_H_
