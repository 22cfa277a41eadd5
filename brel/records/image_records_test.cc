/*
 * Checks the BMP form of pictures byte by byte, the refusal of headers that do not fit their data,
 * the depth and size checks of the constructors, the palette, marker and neighbour helpers, and
 * saving and loading under the "bmp" and "b03" tags. Each test builds its own pictures; only the
 * last uses the file system, through a temporary directory.
 */
#include "brel/records/image_records.h"

#include <gtest/gtest.h>

#include <cstring>

#include "brel/records/bmp_format.h"
#include "brel/records/test_support.h"

namespace brel {
namespace {

using testing::CodeOf;

// Little-endian 32-bit read and write, used to inspect and corrupt header fields.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
void SetLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Runs ToRecord into a fresh record and expects it to succeed.
FingerprintObject BmpOf(GrayImage& img) {
  FingerprintObject plain;
  EXPECT_EQ(img.ToRecord(plain), 0);
  return plain;
}

TEST(ImageRecords, ThreeByTwoIsWrittenBottomRowFirstAndReadsBack) {
  const uint8_t px[6] = {1, 2, 3, 4, 5, 6};  // rows {1,2,3} and {4,5,6}
  GrayImage img(3, 2, 8, MemBlock(px, 6));
  img.set_name("4");
  FingerprintObject plain = BmpOf(img);
  // 54 header bytes, 1024 palette bytes and two rows padded from 3 to 4 bytes: 54 + 1024 + 8 =
  // 1086.
  ASSERT_EQ(plain.data().length(), 1086);
  const uint8_t* d = plain.data().bytes();
  EXPECT_EQ(d[0], 'B');
  EXPECT_EQ(d[1], 'M');
  // Offsets 2, 10, 14, 18, 22, 26, 28, 34, 38 and 46 hold file size, pixel offset, info size,
  // width, height, planes, bits, image size, pixels per metre and colours used.
  EXPECT_EQ(Le32(d + 2), 1086u);
  EXPECT_EQ(Le32(d + 10), 1078u);
  EXPECT_EQ(Le32(d + 14), 40u);
  EXPECT_EQ(Le32(d + 18), 3u);
  EXPECT_EQ(Le32(d + 22), 2u);
  EXPECT_EQ(d[26], 1);
  EXPECT_EQ(d[28], 8);
  EXPECT_EQ(Le32(d + 34), 8u);
  EXPECT_EQ(Le32(d + 38), 10000u);
  EXPECT_EQ(Le32(d + 46), 256u);
  // Entry 200 of the grey ramp has 200 in each colour byte.
  EXPECT_EQ(Le32(d + 54 + 4 * 200), 0x00c8c8c8u);
  // Bottom row first, each row followed by one zero padding byte.
  const uint8_t rows[8] = {4, 5, 6, 0, 1, 2, 3, 0};
  EXPECT_EQ(std::memcmp(d + 1078, rows, 8), 0);
  EXPECT_EQ(plain.name(), "4");

  GrayImage back;
  back.FromRecord(plain);
  EXPECT_EQ(back.width(), 3);
  EXPECT_EQ(back.height(), 2);
  EXPECT_EQ(back.pixel_block(), img.pixel_block());
  EXPECT_EQ(back.name(), "4");

  FingerprintObject shorter(plain);
  // Without the last byte the top row's padding lies outside the data, so the row check fails.
  shorter.set_data(MemBlock(plain.data().bytes(), plain.data().length() - 1));
  EXPECT_EQ(CodeOf([&] { back.FromRecord(shorter); }), code::kBadBmp);
}

TEST(ImageRecords, HeadersThatLieAreRefused) {
  GrayImage img(5, 3, 8, 9);
  const FingerprintObject good = BmpOf(img);
  struct Case {
    const char* what;
    int offset;  // -1: cut the data to `value` bytes
    uint32_t value;
    int code;
  };
  // The 5x3 picture's data is 54 + 1024 + 3 x 8 = 1102 bytes, so offset 5000 lies past the end,
  // and width 0x7fffffff times height 3 exceeds the 32-bit limit.
  const Case cases[] = {
      {"shorter than a header", -1, 53, code::kBadBmp},
      {"no signature", 0, 0x4d41, code::kBadBmp},
      {"pixel offset inside the header", 10, 40, code::kBadBmp},
      {"pixel offset past the end", 10, 5000, code::kBadBmp},
      {"zero width", 18, 0, code::kBadBmp},
      {"negative height", 22, 0xfffffffd, code::kBadBmp},
      {"huge width", 18, 0x7fffffff, code::kBadBmp},
      {"more colours than a palette", 46, 300, code::kBadBmp},
      {"compressed", 30, 1, code::kCompressed},
      {"24 bits", 28, 24, code::kBadBits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FingerprintObject bad(good);
    if (c.offset < 0) {
      bad.set_data(MemBlock(good.data().bytes(), c.value));
    } else if (c.offset == 0 || c.offset == 28) {
      // Offsets 0 and 28 are the 16-bit signature and bits fields, so only two bytes are written.
      bad.data().bytes()[c.offset] = uint8_t(c.value);
      bad.data().bytes()[c.offset + 1] = uint8_t(c.value >> 8);
    } else {
      SetLe32(bad.data().bytes() + c.offset, c.value);
    }
    GrayImage target;
    EXPECT_EQ(CodeOf([&] { target.FromRecord(bad); }), c.code);
    // FromRecord changes nothing before its checks pass, so the fresh target keeps width 0.
    EXPECT_EQ(target.width(), 0);  // nothing taken over
  }
}

TEST(ImageRecords, ConstructorsCheckBitsAndSizes) {
  EXPECT_EQ(CodeOf([] { GrayImage g(4, 4, 1, 0); }), code::kBitsUnsupported14);
  EXPECT_EQ(CodeOf([] { GrayImage g(4, 4, 4, 0); }), code::kBitsUnsupported14);
  EXPECT_EQ(CodeOf([] { GrayImage g(4, 4, 16, 0); }), code::kBitsNotSupported);
  EXPECT_EQ(CodeOf([] { GrayImage g(-1, 4, 8, 0); }), code::kBadSize);
  // 70000 x 70000 is about 4.9e9, above the 32-bit limit.
  EXPECT_EQ(CodeOf([] { GrayImage g(70000, 70000, 8, 0); }), code::kBadSize);
  // A 3x3 picture needs 9 bytes, not 8.
  EXPECT_EQ(CodeOf([] { GrayImage g(3, 3, 8, MemBlock(8)); }), code::kBadSize);
  GrayImage filled(2, 2, 8, 77);
  EXPECT_EQ(filled.at(1, 1), 77);
}

TEST(ImageRecords, PaletteMarkersRowsAndNeighbours) {
  GrayImage img(3, 2, 8, 0);
  img.at(1, 0) = 255;
  img.at(2, 0) = 128;
  // Indexes are clamped: -5 reads black entry 0, 300 reads white entry 255.
  EXPECT_EQ(img.PaletteColour(-5), 0u);
  EXPECT_EQ(img.PaletteColour(300), 0x00ffffffu);
  EXPECT_EQ(img.PaletteColour(16), 0x00101010u);
  // The nearest grey to r 18, g 17, b 16 is 17, at squared distance 2.
  EXPECT_EQ(img.NearestPaletteIndex(0x00101112), 17);

  // 0 rises to 1, 255 falls to 254 and 128 is kept; then entries 0 and 255 take the two marker
  // colours.
  img.SetMarkerColours(0x000000ff, 0x00ff0000);
  EXPECT_EQ(img.at(0, 0), 1);
  EXPECT_EQ(img.at(1, 0), 254);
  EXPECT_EQ(img.at(2, 0), 128);
  EXPECT_EQ(img.PaletteColour(0), 0x000000ffu);
  EXPECT_EQ(img.PaletteColour(255), 0x00ff0000u);

  MemBlock rows;
  // Width 3 is padded to 4, so two rows give 8 bytes; byte 4 is row 1's first pixel, 1 after the
  // clamping above.
  img.GetRowsAligned4(rows);
  EXPECT_EQ(rows.length(), 8);
  EXPECT_EQ(rows.bytes()[4], 1);
  // Width 3 rounded up to a multiple of 2 is also 4.
  img.GetRowsAligned2(rows);
  EXPECT_EQ(rows.length(), 8);

  GrayImage n(3, 3, 8, 255);
  // Zeros at indexes 0, 1, 2, 5 and 8 are all neighbours of the centre, listed in the helper's
  // neighbour order.
  for (int i : {0, 1, 2, 5, 8}) n.pixels()[i] = 0;
  std::vector<int32_t> out;
  EXPECT_EQ(n.UnlabelledNeighbours(1, 1, out), 5);
  EXPECT_EQ(out, (std::vector<int32_t>{5, 1, 8, 2, 0}));  // right, above, below-right, above-right, above-left
  auto ptrs = MakeRowPointers(&n);
  ASSERT_EQ(ptrs.size(), 3u);
  EXPECT_EQ(ptrs[2], n.pixels() + 6);
  EXPECT_TRUE(MakeRowPointers(nullptr).empty());
}

TEST(ImageRecords, PicturesSaveAndLoadUnderTheirTags) {
  testing::TempDir dir;
  GrayImage img(5, 4, 8, 3);
  img.set_name("9");
  // The loads below find the file under "p_9", the base with the picture's name appended.
  ASSERT_EQ(img.SaveToFile(dir / "p", nullptr), 0);
  B03Image b03(img);
  ASSERT_EQ(b03.SaveToFile(dir / "p", nullptr), 0);
  // GrayImage reads the "bmp" file, while B03Image below reads the "b03" one under the same base.
  GrayImage loaded(dir / "p_9", "bmp");
  EXPECT_EQ(loaded.name(), "9");
  EXPECT_EQ(loaded.pixel_block(), img.pixel_block());
  B03Image b;
  // LoadFromFile keeps the object's own tag rather than the record's.
  ASSERT_EQ(b.LoadFromFile(dir / "p_9", nullptr), 0);
  EXPECT_EQ(b.tag(), "b03");
  EXPECT_EQ(b.pixel_block(), img.pixel_block());
  EXPECT_TRUE(b.CastToB03Image());
  EXPECT_FALSE(b.CastToGrayImage());
  // Clone keeps the dynamic type.
  EXPECT_TRUE(b.Clone()->CastToB03Image());
}

}  // namespace
}  // namespace brel
