// Builds ".bmp" file images field by field for the bitmap tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kzv::dib_testing {

// Describes one bitmap to build; width is taken from the first row, so every row is expected to
// have that many colours.
struct BmpSpec {
  int bits = 8;
  uint32_t compression = 0;  // 0 plain, 1 run-length (8 bits), 3 colour masks (16 bits, 5-5-5)
  bool top_down = false;
  bool image_size_field_zero = false;
  int64_t clr_used = -1;                    // -1: the whole table of the depth
  std::vector<std::vector<uint32_t>> rows;  // 0xAARRGGBB, top row first
};

// Appends `v` low byte first, as the format stores its fields; e.g. Put(out, 0x1234, 2) appends
// 0x34 then 0x12.
inline void Put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The colours in order of first use, the table of the depth filled with 0.
inline std::vector<uint32_t> PaletteOf(const BmpSpec& spec) {
  std::vector<uint32_t> palette;
  // Depths above 8 bits get no colour table, so the header offset counts no table bytes.
  if (spec.bits > 8) return palette;
  for (const auto& row : spec.rows) {
    for (uint32_t c : row) {
      if (std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
    }
  }
  // Pads with zero entries up to 2^bits; e.g. two colours at 4 bits give 16 entries, 14 of them 0.
  palette.resize(size_t{1} << spec.bits, 0);
  return palette;
}

inline uint32_t IndexOf(const std::vector<uint32_t>& palette, uint32_t c) {
  return static_cast<uint32_t>(std::find(palette.begin(), palette.end(), c) - palette.begin());
}

// Pixel `x` of colour `c` into the stored line.
inline void PutPixel(std::vector<uint8_t>& line, int bits, int x, uint32_t c, const std::vector<uint32_t>& palette) {
  const uint8_t red = static_cast<uint8_t>(c >> 16), green = static_cast<uint8_t>(c >> 8),
                blue = static_cast<uint8_t>(c);
  switch (bits) {
    case 1:
      // At 1 bit the leftmost pixel is the high bit; e.g. x = 10 lands in byte 1 shifted by 5. OR
      // works because the line starts zeroed.
      line[x / 8] |= static_cast<uint8_t>(IndexOf(palette, c) << (7 - x % 8));
      break;
    case 4:
      // At 4 bits an even x takes the high nibble and an odd x the low one.
      line[x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? IndexOf(palette, c) << 4 : IndexOf(palette, c));
      break;
    case 8:
      line[x] = static_cast<uint8_t>(IndexOf(palette, c));
      break;
    case 16: {
      // Keeps the top five bits of each channel, red highest; e.g. 0xFFFF8000 gives 31 << 10 | 16
      // << 5 = 0x7E00, stored as 0x00, 0x7E.
      const uint16_t v = static_cast<uint16_t>(((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3));
      line[2 * x] = static_cast<uint8_t>(v);
      line[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      break;
    }
    case 24:
    case 32:
      // Stored blue, green, red; at 32 bits the fourth byte stays 0, so alpha is not written.
      line[bits / 8 * x] = blue;
      line[bits / 8 * x + 1] = green;
      line[bits / 8 * x + 2] = red;
      break;
  }
}

// The pixel data as stored: bottom row first unless top-down, lines padded
// to four bytes, or one run per pixel with run-length coding.
inline std::vector<uint8_t> ImageOf(const BmpSpec& spec, const std::vector<uint32_t>& palette) {
  const int height = static_cast<int>(spec.rows.size());
  const int width = height > 0 ? static_cast<int>(spec.rows[0].size()) : 0;
  std::vector<uint8_t> image;
  // Bits per line rounded up to 32, in bytes; e.g. 3 pixels at 8 bits give 4 bytes, 5 pixels at 24
  // bits give 16.
  const size_t stride = ((static_cast<size_t>(width) * spec.bits + 31) / 32) * 4;
  for (int r = 0; r < height; ++r) {
    // Bottom-up files store the last row first.
    const auto& row = spec.rows[spec.top_down ? r : height - 1 - r];
    if (spec.compression == 1) {
      for (uint32_t c : row) {
        // Each pixel is its own run of length 1 followed by its index; these lines are not padded.
        image.push_back(1);
        image.push_back(static_cast<uint8_t>(IndexOf(palette, c)));
      }
      image.push_back(0);
      // Code 0 ends a line, code 1 ends the bitmap after the last row.
      image.push_back(r + 1 == height ? 1 : 0);
      continue;
    }
    // Zeroed so the sub-byte ORs start clean and the padding bytes are 0.
    std::vector<uint8_t> line(stride, 0);
    for (int x = 0; x < width; ++x) PutPixel(line, spec.bits, x, row[x], palette);
    image.insert(image.end(), line.begin(), line.end());
  }
  return image;
}

inline std::vector<uint8_t> MakeBmp(const BmpSpec& spec) {
  const int height = static_cast<int>(spec.rows.size());
  const int width = height > 0 ? static_cast<int>(spec.rows[0].size()) : 0;
  const std::vector<uint32_t> palette = PaletteOf(spec);
  const std::vector<uint8_t> image = ImageOf(spec, palette);
  const uint32_t masks = spec.compression == 3 ? 12 : 0;
  // 14-byte file header, 40-byte info header, optional masks, 4 bytes per table entry; e.g. 8 bits
  // gives 14 + 40 + 1024 = 1078.
  const uint32_t off_bits = 14 + 40 + masks + static_cast<uint32_t>(palette.size()) * 4;
  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  Put(out, off_bits + static_cast<uint32_t>(image.size()), 4);
  Put(out, 0, 4);
  Put(out, off_bits, 4);
  Put(out, 40, 4);
  Put(out, static_cast<uint32_t>(width), 4);
  // A negative height marks a top-down image.
  Put(out, static_cast<uint32_t>(spec.top_down ? -height : height), 4);
  Put(out, 1, 2);
  Put(out, static_cast<uint32_t>(spec.bits), 2);
  Put(out, spec.compression, 4);
  Put(out, spec.image_size_field_zero ? 0 : static_cast<uint32_t>(image.size()), 4);
  // Horizontal and vertical resolution in pixels per metre.
  Put(out, 2835, 4);
  Put(out, 2835, 4);
  // A given clr_used is written as is, so a test can state a count that differs from the table
  // written.
  Put(out, spec.clr_used >= 0 ? static_cast<uint32_t>(spec.clr_used) : static_cast<uint32_t>(palette.size()), 4);
  Put(out, 0, 4);
  if (masks != 0) {
    // Red, green and blue masks for 5-5-5, matching the packing in PutPixel.
    Put(out, 0x7C00, 4);
    Put(out, 0x03E0, 4);
    Put(out, 0x001F, 4);
  }
  // Written little-endian with the top byte cleared, each entry lands as blue, green, red, 0.
  for (uint32_t c : palette) Put(out, c & 0x00FFFFFF, 4);
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

}  // namespace kzv::dib_testing
