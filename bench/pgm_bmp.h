// The development prints (binary PGM) as the 8-bit grey BMP files that brel
// reads, mapped into the sensor's grey range; shared by the benchmarks that
// feed brel from files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/sensor_grey.h"

namespace kzv::bench {

// An 8-bit grey BMP of a binary PGM (what brel reads from files), in the
// sensor's grey range.
inline bool PgmToBmp(const std::filesystem::path& pgm, const std::filesystem::path& bmp) {
  std::ifstream in(pgm, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  if (magic != "P5" || w <= 0 || h <= 0) return false;
  std::vector<unsigned char> px(static_cast<size_t>(w) * h);
  in.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()));
  kzv::sim::ToSensorGreyRange(px.data(), px.size());
  const int row = (w + 3) / 4 * 4;
  const uint32_t offset = 14 + 40 + 256 * 4;
  const uint32_t size = offset + static_cast<uint32_t>(row * h);
  std::vector<unsigned char> out(size, 0);
  auto put16 = [&](size_t at, uint32_t v) {
    out[at] = v & 0xFF;
    out[at + 1] = (v >> 8) & 0xFF;
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, size);
  put32(10, offset);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  put16(26, 1);
  put16(28, 8);
  put32(46, 256);
  for (uint32_t i = 0; i < 256; ++i)
    out[54 + i * 4] = out[55 + i * 4] = out[56 + i * 4] = static_cast<unsigned char>(i);
  for (int y = 0; y < h; ++y) {  // bottom-up rows
    std::copy(px.begin() + static_cast<std::ptrdiff_t>(y) * w, px.begin() + static_cast<std::ptrdiff_t>(y + 1) * w,
              out.begin() + offset + static_cast<size_t>(h - 1 - y) * row);
  }
  std::ofstream(bmp, std::ios::binary).write(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
  return true;
}

}  // namespace kzv::bench
