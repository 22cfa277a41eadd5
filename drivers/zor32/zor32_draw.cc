/*
 * Maps each pixel of the clipped target rectangle back to one source pixel by truncating division,
 * then turns it into a colour with a grey or mono functor.
 */
#include "drivers/zor32/zor32_draw.h"

#include <algorithm>

#include "drivers/zor32/zor32_format.h"

namespace zor32 {
namespace {

constexpr int64_t kWidth = ZOR_GREY_WIDTH;
constexpr int64_t kHeight = ZOR_GREY_HEIGHT;
constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

bool ValidTarget(const ZOR_PIXEL_BUFFER* t) {
  return t != nullptr && t->pixels != nullptr && t->width > 0 && t->height > 0 && t->stride >= t->width;
}

template <class Pixel>
int32_t Draw(ZOR_PIXEL_BUFFER* t, int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* image,
             Pixel pixel) {
  if (!ValidTarget(t) || image == nullptr) return ZOR_INVALID_POINTER;
  // An empty or negative size draws nothing, which also keeps the scaling below from dividing by
  // zero.
  if (width <= 0 || height <= 0) return ZOR_OK;
  // 64-bit throughout: positions and sizes come from the caller.
  const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(int64_t{x} + width, t->width);
  const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(int64_t{y} + height, t->height);
  for (int64_t ty = y0; ty < y1; ++ty) {
    const int64_t sy = (ty - y) * kHeight / height;
    uint32_t* row = t->pixels + ty * t->stride;
    for (int64_t tx = x0; tx < x1; ++tx) {
      // tx - x runs from 0 to width - 1, so sx stays within 0 to 127; for example, width 32 and tx
      // - x = 1 give 1 * 128 / 32 = source column 4.
      const int64_t sx = (tx - x) * kWidth / width;
      row[tx] = pixel(image, sy * kWidth + sx);
    }
  }
  return ZOR_OK;
}

}  // namespace

int32_t DrawGrey(ZOR_PIXEL_BUFFER* target, int32_t x, int32_t y, int32_t width, int32_t height,
                 const uint8_t* image) {
  return Draw(target, x, y, width, height, image, [](const uint8_t* img, int64_t i) {
    const uint32_t g = img[i];
    // Copies the byte into red, green and blue under full alpha: 0x80 gives 0xFF808080.
    return kOpaque | (g << 16) | (g << 8) | g;
  });
}

int32_t DrawMono(ZOR_PIXEL_BUFFER* target, int32_t x, int32_t y, int32_t width, int32_t height,
                 const uint8_t* image) {
  return Draw(target, x, y, width, height, image, [](const uint8_t* img, int64_t i) {
    // Each row is 16 bytes: pixel (7, 1) is i = 135, which is byte 16, bit 7 - 7 = 0.
    const bool set = (img[i / 8] >> (7 - i % 8)) & 1;
    return set ? kBlack : kWhite;
  });
}

}  // namespace zor32
