// The ".bmp" file layout the fingerprint readers write: a 14-byte file
// header and a 40-byte information header, both little-endian, then the
// colour table and the image rows (bottom row first, each padded to four
// bytes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzv::dib {

constexpr uint16_t kFileType = 0x4D42;  // "BM"
constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
constexpr size_t kColourEntryBytes = 4;  // blue, green, red, reserved

// Offsets in the file header.
constexpr size_t kOffType = 0;
constexpr size_t kOffFileSize = 2;
constexpr size_t kOffReserved1 = 6;
constexpr size_t kOffReserved2 = 8;
constexpr size_t kOffBits = 10;

// Offsets in the information header.
constexpr size_t kOffHeaderSize = 0;
constexpr size_t kOffWidth = 4;
constexpr size_t kOffHeight = 8;
constexpr size_t kOffPlanes = 12;
constexpr size_t kOffBitCount = 14;
constexpr size_t kOffCompression = 16;
constexpr size_t kOffSizeImage = 20;
constexpr size_t kOffXPelsPerMeter = 24;
constexpr size_t kOffYPelsPerMeter = 28;
constexpr size_t kOffClrUsed = 32;
constexpr size_t kOffClrImportant = 36;

// Compression values.
constexpr uint32_t kRgb = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitFields = 3;

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace kzv::dib
