#include "brel/extraction/thinning.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace brel {

namespace {

using Table = std::array<uint8_t, 256>;

Table MakeTable(std::initializer_list<int> codes) {
  Table t{};
  for (int c : codes) t[static_cast<size_t>(c)] = 1;
  return t;
}

const Table kCleanTable = MakeTable({0,   1,   2,   3,   4,   6,   7,   8,   9,   12,  16,  17,  18,  20,  24,  28,
                                     32,  33,  34,  36,  38,  48,  50,  51,  64,  66,  68,  72,  85,  87,  93,  95,
                                     98,  112, 117, 119, 125, 128, 129, 136, 144, 192, 193, 213, 215, 221});

const Table kThinTable1 = MakeTable({3,   6,   7,   12,  14,  15,  24,  28,  30,  31,  48,  56,  60,  96,
                                     112, 120, 124, 129, 131, 135, 192, 193, 195, 199, 224, 225, 240, 241});

const Table kThinTable2 = MakeTable(
    {7,   10,  11,  14,  15,  26,  27,  28,  30,  31,  40,  42,  43,  44,  46,  47,  56,  58,  59,
     60,  62,  63,  91,  104, 106, 107, 108, 109, 110, 112, 120, 122, 124, 126, 130, 131, 134, 135,
     138, 139, 142, 143, 154, 155, 158, 159, 160, 161, 162, 163, 166, 167, 168, 169, 172, 173, 176,
     177, 178, 179, 181, 182, 184, 185, 188, 193, 194, 195, 198, 199, 202, 203, 206, 207, 214, 218,
     224, 225, 226, 227, 230, 231, 232, 233, 236, 240, 241, 242, 243, 248, 249, 252});

// Neighbour code of the pixels equal to `c` round p (clean coding: upper
// left 1, up 2, upper right 4, right 8, lower right 16, down 32, lower left
// 64, left 128).
inline int CleanCode(const uint8_t* p, ptrdiff_t w, uint8_t c) {
  return (p[-w - 1] == c) | (p[-w] == c) << 1 | (p[-w + 1] == c) << 2 | (p[1] == c) << 3 | (p[w + 1] == c) << 4 |
         (p[w] == c) << 5 | (p[w - 1] == c) << 6 | (p[-1] == c) << 7;
}

// Thin coding of the black neighbours: lower right 1, down 2, lower left 4,
// left 8, upper left 16, up 32, upper right 64, right 128.
inline int BlackCode(const uint8_t* p, ptrdiff_t w) {
  return (p[w + 1] == 0) | (p[w] == 0) << 1 | (p[w - 1] == 0) << 2 | (p[-1] == 0) << 3 | (p[-w - 1] == 0) << 4 |
         (p[-w] == 0) << 5 | (p[-w + 1] == 0) << 6 | (p[1] == 0) << 7;
}

bool CleanPass(GrayImage& image, int first, int last, uint8_t c, uint8_t o) {
  const int w = image.width();
  bool changed = false;
  for (int y = first; y <= last; ++y) {
    uint8_t* row = image.pixels() + static_cast<size_t>(y) * w;
    for (int x = 1; x <= w - 2; ++x) {
      uint8_t* p = row + x;
      if (*p == o) continue;
      if (kCleanTable[CleanCode(p, w, c)]) {
        *p = o;
        changed = true;
      }
    }
  }
  return changed;
}

bool ThinPass(GrayImage& image, int first, int last, const Table& table) {
  const int w = image.width();
  bool changed = false;
  for (int row_start = first; row_start <= first + 1; ++row_start) {
    for (int col_start = 1; col_start <= 2; ++col_start) {
      for (int y = row_start; y <= last; y += 2) {
        uint8_t* row = image.pixels() + static_cast<size_t>(y) * w;
        for (int x = col_start; x <= w - 2; x += 2) {
          uint8_t* p = row + x;
          if (*p != 0) continue;
          if (table[BlackCode(p, w)]) {
            *p = 255;
            changed = true;
          }
        }
      }
    }
  }
  return changed;
}

}  // namespace

int ThinCode(const GrayImage& image, int x, int y) {
  return BlackCode(image.pixels() + static_cast<size_t>(y) * image.width() + x, image.width());
}

void CleanBinaryImage(GrayImage& image, int32_t colour, int32_t band_end, int32_t band_step) {
  const int h = image.height();
  if (image.width() < 3 || h < 3 || image.bits() != 8) return;
  const uint8_t c = static_cast<uint8_t>(colour);
  const uint8_t o = colour == 0 ? 255 : (colour == 255 ? 0 : c);
  const int64_t s = band_step > 0 ? band_step : 1;
  int64_t e = (band_end >= 4 && band_end < h) ? int64_t{band_end} + 1 : h + s - 1;
  for (int64_t b = 1; e < h + s; b += s, e += s) {
    const int64_t end = std::min<int64_t>(e, h);
    while (CleanPass(image, static_cast<int>(b), static_cast<int>(end - 2), c, o)) {
    }
  }
}

void ThinBinaryImage(GrayImage& image, int32_t band_end, int32_t band_step) {
  const int h = image.height();
  if (image.width() < 3 || h < 3 || image.bits() != 8) return;
  const int64_t s = band_step > 0 ? band_step : 1;
  const int64_t first_end = (band_end > 7 && band_end < h) ? int64_t{band_end} : h + s - 1;
  for (const Table* table : {&kThinTable1, &kThinTable2}) {
    for (int64_t b = 1, e = first_end; e < h + s; b += s, e += s) {
      const int64_t end = std::min<int64_t>(e, h);
      while (ThinPass(image, static_cast<int>(b), static_cast<int>(end - 2), *table)) {
      }
    }
  }
}

}  // namespace brel
