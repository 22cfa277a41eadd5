// BioData bytes written and read: the documented byte cases, round trips,
// the views' records, and blocks whose counts do not describe their bytes.
#include "brel/enrol/bio_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brel/records/failure.h"

namespace brel {
namespace {

// Copies a block's bytes so they can be compared with `EXPECT_EQ`.
std::vector<uint8_t> Bytes(const MemBlock& b) { return {b.bytes(), b.bytes() + b.length()}; }
MemBlock Block(const std::vector<uint8_t>& v) { return MemBlock(v.data(), static_cast<int64_t>(v.size())); }

MinutiaRecord Minutia(int x, int y, int angle, int quality, int typ, int width) {
  MinutiaRecord m;
  m.XPos = x;
  m.YPos = y;
  m.Angle = angle;
  m.Quality = quality;
  m.Typ = typ;
  m.RidgeWidth = width;
  return m;
}

// Adds a view: a "min" list and its "bvv" quality record under one number.
void AddView(FingerprintObjectSet& set, const std::vector<MinutiaRecord>& minutiae, const std::string& quality) {
  // `Add` with (0, 0) gives the record its new number. The list below takes that name, making the
  // two records one view.
  BvvRecord bvv(quality);
  ASSERT_EQ(set.Add(&bvv, 0, 0), 0);
  MinutiaList list;
  for (const auto& m : minutiae) list.Append(m);
  list.set_name(bvv.name());
  ASSERT_EQ(set.Add(&list, 0, 1), 0);
}

std::string Quality(int h, int inv, int area, int tex, int n) {
  ViewQualityFigures q;
  q.HistogrammCharakteristik = h;
  q.InvalidPixel = inv;
  q.AreaCovered = area;
  q.TexturDichte = tex;
  q.MinutienAnzahl = n;
  // The trailing key checks that parsing stops after the five figures.
  return FormatQualityText(q) + ";FFTPicQuality: 40";
}

// Returns an empty vector when no minutia list of that name exists.
std::vector<MinutiaRecord> ReadMinutiae(FingerprintObjectSet& set, const std::string& name) {
  FingerprintObject key;
  key.set_tag("min");
  key.set_name(name);
  int st = 0;
  std::vector<MinutiaRecord> out;
  FingerprintObject* r = set.Find(key, 1, &st);
  if (!r || !r->CastToMinutiaList()) return out;
  MinutiaRecord m;
  for (int rc = r->CastToMinutiaList()->GetFirst(&m); rc == 0; rc = r->CastToMinutiaList()->GetNext(&m)) {
    out.push_back(m);
  }
  return out;
}

TEST(BioDataTest, QualityTextLayout) {
  ViewQualityFigures q;
  q.HistogrammCharakteristik = 7;
  q.Unused = 99;
  q.InvalidPixel = 1234;
  q.AreaCovered = 80;
  q.TexturDichte = 12;
  q.MinutienAnzahl = 3;
  const std::string text = FormatQualityText(q);
  // Fields are padded to widths 3, 5, 3, 3, 5, and `Unused` is not written.
  EXPECT_EQ(text, "HistogrammCharakteristik:  7;InvalidPixel: 1234;AreaCovered: 80;TexturDichte: 12;MinutienAnzahl:    3");
  const ViewQualityFigures back = ParseQualityText(text + ";AverageDeviation:  1.5");
  EXPECT_EQ(back.HistogrammCharakteristik, 7);
  EXPECT_EQ(back.InvalidPixel, 1234);
  EXPECT_EQ(back.AreaCovered, 80);
  EXPECT_EQ(back.TexturDichte, 12);
  EXPECT_EQ(back.MinutienAnzahl, 3);
  // Text without the keys parses to all zeros.
  const ViewQualityFigures none = ParseQualityText("no BVValues");
  EXPECT_EQ(none.HistogrammCharakteristik + none.InvalidPixel + none.AreaCovered + none.TexturDichte, 0);
}

TEST(BioDataTest, OneViewOfThreeMinutiaeByteForByte) {
  FingerprintObjectSet set;
  AddView(set,
          {Minutia(100, 200, -30, 80, 1, 3), Minutia(255, 511, 179, 50, 3, 15), Minutia(0, 0, -180, 51, 0, 0)},
          Quality(200, 0x1234, 66, 9, 3));
  MemBlock block;
  ASSERT_EQ(PackBioData(block, set), 0);
  // Minutia 1: x 100 is 0x64; -30 halves to -15 (0xF1); the word is 200 | 0x200 | 1<<10 | 3<<12 =
  // 0x36C8. Minutia 2: 179 halves to 89, and quality 50 is not above 50, so bit 9 is clear.
  // Minutia 3: -180 halves to -90 (0xA6), and quality 51 sets 0x200.
  EXPECT_EQ(Bytes(block), (std::vector<uint8_t>{0x01, 0x00, 0x09, 0x00,                    // 1 view, 18 / 2
                                                0x03, 200, 0x34, 0x12, 66, 9,              // view header
                                                0x64, 0xF1, 0xC8, 0x36,                    // the documented minutia
                                                0xFF, 89, 0xFF, 0xFD,                      // 511 | type 3 | width 15
                                                0x00, 0xA6, 0x00, 0x02}));                 // -180, quality 51
  FingerprintObjectSet back;
  ASSERT_EQ(UnpackBioData(back, block), 0);
  // "2" is the number the first view added to a fresh set is expected to get.
  const std::vector<MinutiaRecord> m = ReadMinutiae(back, "2");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ((std::vector<int>{m[0].XPos, m[0].YPos, m[0].Angle, m[0].Quality, m[0].Typ, m[0].RidgeWidth}),
            (std::vector<int>{100, 200, -30, 100, 1, 3}));
  // The odd angle 179 comes back as 178, and quality 50 comes back as 0.
  EXPECT_EQ((std::vector<int>{m[1].Angle, m[1].Quality, m[1].Typ, m[1].RidgeWidth}),
            (std::vector<int>{178, 0, 3, 15}));
  EXPECT_EQ(m[2].Angle, -180);
  EXPECT_EQ(m[2].Quality, 100);
}

TEST(BioDataTest, FieldsOutsideTheirRanges) {
  struct Case {
    MinutiaRecord in;
    std::vector<uint8_t> bytes;
    int angle, y, width, quality;
  } cases[] = {
      {Minutia(1, 2, -7, 0, 0, 0), {1, 0xFD, 2, 0x00}, -6, 2, 0, 0},
      {Minutia(1, 600, 0, 0, 0, 17), {1, 0, 88, 0x10}, 0, 88, 1, 0},
      {Minutia(300, 2, 1, 100, 0, 0), {44, 0, 2, 0x02}, 0, 2, 0, 100},
  };
  for (const Case& c : cases) {
    FingerprintObjectSet set;
    AddView(set, {c.in}, "no BVValues");
    MemBlock block;
    ASSERT_EQ(PackBioData(block, set), 0);
    const std::vector<uint8_t> b = Bytes(block);
    ASSERT_EQ(b.size(), 14u);
    // "no BVValues" parses to zeros, so the view header is the count 1 and five zero bytes.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 4, b.begin() + 10), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 10, b.end()), c.bytes);
    FingerprintObjectSet back;
    ASSERT_EQ(UnpackBioData(back, block), 0);
    const auto m = ReadMinutiae(back, "2");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].Angle, c.angle);
    EXPECT_EQ(m[0].YPos, c.y);
    EXPECT_EQ(m[0].RidgeWidth, c.width);
    EXPECT_EQ(m[0].Quality, c.quality);
  }
}

TEST(BioDataTest, RoundTripAndTheRecordsOfEachView) {
  FingerprintObjectSet set;
  for (int v = 0; v < 3; ++v) {
    std::vector<MinutiaRecord> ms;
    for (int i = 0; i < 20 + 20 * v; ++i) {
      // All angles are even, y is below 512, x below 256, width below 16 and quality 0 or 100, so
      // every field survives the round trip and the repack matches.
      ms.push_back(Minutia((i * 37 + v) % 256, (i * 53) % 512, (i * 24) % 360 - 180, i % 2 ? 100 : 0, i % 4, i % 16));
    }
    AddView(set, ms, Quality(10 * v, 300 + v, 50 + v, 5 + v, static_cast<int>(ms.size())));
  }
  AddView(set, {}, Quality(1, 2, 3, 4, 0));  // an empty view keeps its header
  MemBlock first;
  ASSERT_EQ(PackBioData(first, set), 0);
  // Four view headers, including the empty view, plus 120 minutiae of 4 bytes each: 508 bytes.
  EXPECT_EQ(first.length(), 4 + 4 * 6 + 4 * (20 + 40 + 60));

  FingerprintObjectSet back;
  const int before = back.user_data().MaxVariant;
  ASSERT_EQ(UnpackBioData(back, first), 0);
  // The 1 is the size expected of a set given no records, plus three records for each of four
  // views.
  EXPECT_EQ(back.size(), 1u + 4 * 3);
  for (int v = 0; v < 4; ++v) {
    const std::string name = std::to_string(before + 1 + v);
    for (const char* tag : {"bvv", "min", "pxy"}) {
      FingerprintObject key;
      key.set_tag(tag);
      key.set_name(name);
      int st = 0;
      FingerprintObject* r = back.Find(key, 1, &st);
      ASSERT_NE(r, nullptr) << tag << " " << name;
      if (ProxyRecord* p = r->CastToProxyRecord()) {
        EXPECT_EQ(p->XDim, 224);
        EXPECT_EQ(p->YDim, 288);
        EXPECT_EQ(p->PicVariant, "");
      }
    }
  }
  MemBlock second;
  ASSERT_EQ(PackBioData(second, back), 0);
  // A second pack of the unpacked set gives the same bytes, as the quality figures and minutiae
  // come back unchanged.
  EXPECT_EQ(Bytes(second), Bytes(first));

  FingerprintObjectSet empty;
  MemBlock none;
  ASSERT_EQ(PackBioData(none, empty), 0);
  // An empty set packs to a zero view count and zero length.
  EXPECT_EQ(Bytes(none), (std::vector<uint8_t>{0, 0, 0, 0}));
  ASSERT_EQ(UnpackBioData(empty, none), 0);
  EXPECT_EQ(empty.size(), 1u);
}

TEST(BioDataTest, AViewCarriesAtMost255Minutiae) {
  FingerprintObjectSet set;
  std::vector<MinutiaRecord> ms(300, Minutia(1, 2, 4, 0, 0, 0));
  AddView(set, ms, "no BVValues");
  MemBlock block;
  ASSERT_EQ(PackBioData(block, set), 0);
  // 300 minutiae are cut to 255: 4 + 6 + 1020 bytes.
  EXPECT_EQ(block.length(), 4 + 6 + 4 * 255);
  EXPECT_EQ(block.bytes()[4], 255);
  FingerprintObjectSet back;
  ASSERT_EQ(UnpackBioData(back, block), 0);
  EXPECT_EQ(ReadMinutiae(back, "2").size(), 255u);
}

TEST(BioDataTest, BlocksThatDoNotAddUpAddNothing) {
  FingerprintObjectSet set;
  AddView(set, {Minutia(1, 2, 4, 0, 0, 0), Minutia(3, 4, 6, 0, 0, 0)}, "no BVValues");
  AddView(set, {Minutia(5, 6, 8, 0, 0, 0)}, "no BVValues");
  MemBlock block;
  ASSERT_EQ(PackBioData(block, set), 0);
  std::vector<uint8_t> good = Bytes(block);
  std::vector<std::vector<uint8_t>> bad;
  // Every shorter prefix of the good block, down to zero bytes, must be refused.
  for (size_t n = 0; n < good.size(); ++n) bad.emplace_back(good.begin(), good.begin() + static_cast<long>(n));
  bad.push_back(good);
  bad.back().push_back(0);  // one byte too many
  bad.push_back(good);
  bad.back()[0] = 3;  // a view more than the bytes hold
  bad.push_back(good);
  bad.back()[4] = 9;  // more minutiae than the bytes hold
  for (const auto& b : bad) {
    FingerprintObjectSet back;
    EXPECT_EQ(UnpackBioData(back, Block(b)), kBioDataMalformed) << b.size();
    // A refused block must add no records at all.
    EXPECT_EQ(back.size(), 1u);
  }
}

TEST(BioDataTest, ViewsWithoutTheirRecords) {
  FingerprintObjectSet set;
  MinutiaList lonely;  // no "bvv" of its name
  lonely.Append(Minutia(1, 2, 4, 0, 0, 0));
  ASSERT_EQ(set.Add(&lonely, 0, 0), 0);
  MemBlock block;
  EXPECT_EQ(PackBioData(block, set), kBioDataNoView);
  // A failed pack leaves the passed block empty.
  EXPECT_EQ(block.length(), 0);

  // A proxy of the number the next view gets is already there.
  FingerprintObjectSet taken;
  ProxyRecord pxy;
  pxy.set_name("2");
  ASSERT_EQ(taken.Add(&pxy, 0, 1), 0);
  // With `MaxVariant` at 1, the next view unpacked is expected to be numbered "2", colliding with
  // the proxy.
  taken.user_data().MaxVariant = 1;
  FingerprintObjectSet one;
  AddView(one, {Minutia(1, 2, 4, 0, 0, 0)}, "no BVValues");
  ASSERT_EQ(PackBioData(block, one), 0);
  // The "pxy" add is the one that collides, so its duplicate code is returned.
  EXPECT_EQ(UnpackBioData(taken, block), code::kDuplicate);
}

}  // namespace
}  // namespace brel
