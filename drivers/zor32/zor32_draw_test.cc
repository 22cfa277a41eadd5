/*
 * Tests the drawing entry points on a canvas prefilled with 0x12345678, so untouched pixels show.
 * The grey ramp holds twice the column number, so each colour tells which source column it came
 * from.
 */
#include <gtest/gtest.h>

#include <vector>

#include "drivers/zor32/zor32.h"

namespace {

struct Canvas {
  Canvas(int w, int h, int stride) : pixels(static_cast<size_t>(stride) * h + 1, 0x12345678u) {
    buffer = {pixels.data(), w, h, stride};
  }
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * buffer.stride + x]; }
  std::vector<uint32_t> pixels;  // one guard pixel past the end
  ZOR_PIXEL_BUFFER buffer{};
};

std::vector<uint8_t> GreyRamp() {
  std::vector<uint8_t> grey(ZOR_GREY_SIZE);
  for (int y = 0; y < ZOR_GREY_HEIGHT; ++y)
    for (int x = 0; x < ZOR_GREY_WIDTH; ++x) grey[y * ZOR_GREY_WIDTH + x] = static_cast<uint8_t>(x * 2);
  return grey;
}

TEST(Zor32Draw, GreyInItsOwnSizeAndScaledDown) {
  const std::vector<uint8_t> grey = GreyRamp();
  Canvas canvas(300, 300, 320);
  ASSERT_EQ(ZORDrawGreyDataEx(grey.data(), &canvas.buffer, 10, 20), ZOR_OK);
  EXPECT_EQ(canvas.at(10, 20), 0xFF000000u);
  // Column 127 holds 254, so the far corner is 0xFE on each channel.
  EXPECT_EQ(canvas.at(10 + 127, 20 + 255), 0xFFFEFEFEu);
  EXPECT_EQ(canvas.at(9, 20), 0x12345678u);
  EXPECT_EQ(canvas.at(10 + 128, 20), 0x12345678u);

  Canvas small(32, 64, 32);
  // Drawing 128 x 256 into 32 x 64 samples every fourth source column, so target column n shows
  // column 4n.
  ASSERT_EQ(ZORDrawGreyDataWin32(&small.buffer, 0, 0, 32, 64, grey.data()), ZOR_OK);
  EXPECT_EQ(small.at(1, 0), 0xFF080808u);  // source column 4
  EXPECT_EQ(small.at(31, 63), 0xFFF8F8F8u);  // source column 124
}

TEST(Zor32Draw, ClipsToTheBufferWhereverTheRectangleLies) {
  const std::vector<uint8_t> grey = GreyRamp();
  Canvas canvas(50, 50, 50);
  // With the rectangle at -100, buffer column 0 is rectangle offset 100, and 100 * 128 / 128 =
  // 100.
  EXPECT_EQ(ZORDrawGreyDataWin32(&canvas.buffer, -100, -100, 128, 256, grey.data()), ZOR_OK);
  EXPECT_EQ(canvas.at(0, 0), 0xFFC8C8C8u);  // source column 100
  // Here x + width passes INT32_MAX, which Draw handles with its 64-bit arithmetic; the next two
  // rectangles lie outside the buffer or are empty and draw nothing.
  EXPECT_EQ(ZORDrawGreyDataWin32(&canvas.buffer, 40, 40, 0x7FFFFFFF, 0x7FFFFFFF, grey.data()), ZOR_OK);
  EXPECT_EQ(ZORDrawGreyDataWin32(&canvas.buffer, 1000, 1000, 10, 10, grey.data()), ZOR_OK);
  EXPECT_EQ(ZORDrawGreyDataWin32(&canvas.buffer, 0, 0, -5, 10, grey.data()), ZOR_OK);
  // The guard pixel past the last row must still hold the fill value.
  EXPECT_EQ(canvas.pixels.back(), 0x12345678u);
}

TEST(Zor32Draw, MonoBitsMostSignificantFirst) {
  std::vector<uint8_t> mono(ZOR_MONO_SIZE, 0);
  mono[0] = 0x80;  // pixel (0, 0)
  mono[16] = 0x01;  // pixel (7, 1): row 1 starts at byte 16
  Canvas canvas(128, 256, 128);
  ASSERT_EQ(ZORDrawMonoDataEx(mono.data(), &canvas.buffer, 0, 0), ZOR_OK);
  EXPECT_EQ(canvas.at(0, 0), 0xFF000000u);
  EXPECT_EQ(canvas.at(1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(canvas.at(7, 1), 0xFF000000u);
  EXPECT_EQ(canvas.at(6, 1), 0xFFFFFFFFu);
}

TEST(Zor32Draw, RefusesMissingOrMalformedBuffers) {
  const std::vector<uint8_t> grey = GreyRamp();
  Canvas canvas(10, 10, 10);
  ZOR_PIXEL_BUFFER narrow = canvas.buffer;
  // A stride below the width is refused, just like the null pointers.
  narrow.stride = 5;
  ZOR_PIXEL_BUFFER empty = canvas.buffer;
  empty.pixels = nullptr;
  EXPECT_EQ(ZORDrawGreyDataWin32(nullptr, 0, 0, 10, 10, grey.data()), ZOR_INVALID_POINTER);
  EXPECT_EQ(ZORDrawGreyDataWin32(&narrow, 0, 0, 10, 10, grey.data()), ZOR_INVALID_POINTER);
  // The null pixel pointer is what fails here; the grey ramp only has to be non-null.
  EXPECT_EQ(ZORDrawMonoDataWin32(&empty, 0, 0, 10, 10, grey.data()), ZOR_INVALID_POINTER);
  EXPECT_EQ(ZORDrawMonoDataEx(nullptr, &canvas.buffer, 0, 0), ZOR_INVALID_POINTER);
}

}  // namespace
