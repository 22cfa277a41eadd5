#include "tools/brel-eval/variants.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "tools/brel-eval/eval_protocol.h"

namespace brel::eval {
namespace {

// Vertical ridges of period 8 in the middle of a flat light frame.
GrayImage Stripes() {
  GrayImage image(64, 80, 8, 200);
  for (int y = 20; y < 60; ++y)
    for (int x = 16; x < 48; ++x) image.at(x, y) = static_cast<uint8_t>(128 + 80 * std::cos(x * 2 * M_PI / 8));
  return image;
}

const Variant& Named(const std::string& name) {
  static const std::vector<Variant> all = AllVariants();
  for (const Variant& v : all)
    if (v.name == name) return v;
  ADD_FAILURE() << name;
  return all.front();
}

TEST(BrelEvalVariants, EveryFamilyIsBuiltOnceAndRepeatsItself) {
  std::set<std::string> names, families;
  for (const Variant& v : AllVariants()) {
    EXPECT_TRUE(names.insert(v.name).second) << v.name;
    families.insert(v.family);
    const GrayImage a = MakeVariant(Stripes(), v, "101_1"), b = MakeVariant(Stripes(), v, "101_1");
    EXPECT_EQ(a.width(), 64);
    EXPECT_EQ(a.height(), 80);
    EXPECT_TRUE(std::equal(a.pixels(), a.pixels() + 64 * 80, b.pixels())) << v.name;
  }
  EXPECT_EQ(families, (std::set<std::string>{"scale", "pad", "shift", "rotation", "contrast", "brightness", "blur",
                                             "noise", "background", "uneven"}));
}

TEST(BrelEvalVariants, WhatEachVariantDoesToThePrint) {
  const GrayImage in = Stripes();
  // A smaller finger: the ridge period shrinks, the frame's border grey fills the rest.
  const GrayImage small = MakeVariant(in, Named("scale0.8"), "x");
  EXPECT_EQ(small.at(2, 2), 200);
  EXPECT_EQ(small.at(32, 12), 200);  // above the shrunk print
  // Pale: the swing around the mean shrinks.
  const GrayImage pale = MakeVariant(in, Named("contrast0.5"), "x");
  EXPECT_LT(std::abs(pale.at(32, 40) - pale.at(36, 40)), std::abs(in.at(32, 40) - in.at(36, 40)));
  // Another background: the flat frame changes, the ridges keep their swing.
  const GrayImage bg = MakeVariant(in, Named("bg60"), "x");
  EXPECT_EQ(bg.at(2, 2), 60);
  EXPECT_GT(std::abs(bg.at(32, 40) - bg.at(36, 40)), 120);
  // A faint finger is still finger: its ridges are not painted over.
  GrayImage faint = Stripes();
  for (int y = 20; y < 60; ++y)
    for (int x = 16; x < 48; ++x) faint.at(x, y) = static_cast<uint8_t>(200 + 10 * std::cos(x * 2 * M_PI / 8));
  const GrayImage faint_bg = MakeVariant(faint, Named("bg60"), "x");
  EXPECT_EQ(faint_bg.at(2, 2), 60);
  EXPECT_EQ(faint_bg.at(32, 40), faint.at(32, 40));
  EXPECT_EQ(faint_bg.at(36, 40), faint.at(36, 40));
  // Pale in places: somewhere the ridges keep their depth, somewhere they
  // fade towards white, never darker.
  const GrayImage uneven = MakeVariant(in, Named("uneven0.25"), "x");
  int kept = 0, faded = 0;
  for (int y = 20; y < 60; ++y) {
    for (int x = 16; x < 48; ++x) {
      const int depth = 255 - uneven.at(x, y), original = 255 - in.at(x, y);
      EXPECT_LE(depth, original);
      if (original < 100) continue;
      kept += depth == original;
      faded += depth < original * 0.85;
    }
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(faded, 0);
  // Noise differs between prints, not between runs.
  const GrayImage n1 = MakeVariant(in, Named("noise10"), "101_1"), n2 = MakeVariant(in, Named("noise10"), "101_2");
  EXPECT_FALSE(std::equal(n1.pixels(), n1.pixels() + 64 * 80, n2.pixels()));
}

// A light frame with a darker ring along its border and a dark 5x5 mark
// 20 px right of the middle pixel (40, 40).
GrayImage Marked() {
  GrayImage image(81, 81, 8, 230);
  for (int k = 0; k < 81; ++k) image.at(k, 0) = image.at(k, 80) = image.at(0, k) = image.at(80, k) = 180;
  for (int y = 38; y <= 42; ++y)
    for (int x = 58; x <= 62; ++x) image.at(x, y) = 20;
  return image;
}

TEST(BrelEvalVariants, ATurnMovesThePrintAboutTheMiddleAndFillsWithTheBorderGrey) {
  const GrayImage in = Marked();
  struct Case {
    double degrees;
    int mark_x, mark_y;  // where the mark's centre lands
  };
  const Case cases[] = {{90, 40, 60}, {-90, 40, 20}, {30, 57, 50}, {-20, 59, 33}, {180, 20, 40}, {0, 60, 40}};
  for (const Case& c : cases) {
    const GrayImage out = Turned(in, c.degrees);
    ASSERT_EQ(out.width(), 81);
    ASSERT_EQ(out.height(), 81);
    EXPECT_LT(out.at(c.mark_x, c.mark_y), 40) << c.degrees;
    EXPECT_EQ(out.at(40, 40), 230) << c.degrees;
    if (c.degrees != 0) EXPECT_EQ(out.at(60, 40), 230) << c.degrees;  // the mark has left its place
    // A corner comes from outside the frame once the frame is turned:
    // it takes the border's grey, not the grey inside.
    if (std::fmod(c.degrees, 90) != 0) EXPECT_EQ(out.at(0, 0), 180) << c.degrees;
  }
}

TEST(BrelEvalVariants, EachPrintTurnsByItsOwnAngleWithinTheVariantsRange) {
  for (const char* name : {"rot10", "rot20", "rot30"}) {
    const Variant& v = Named(name);
    double widest = 0;
    std::set<double> angles;
    for (int finger = 101; finger <= 110; ++finger)
      for (int impression = 1; impression <= 8; ++impression) {
        const std::string print = std::to_string(finger) + "_" + std::to_string(impression);
        const double angle = TurnAngle(v, print);
        EXPECT_LE(std::abs(angle), v.value) << name << " " << print;
        EXPECT_EQ(angle, TurnAngle(v, print));
        angles.insert(angle);
        widest = std::max(widest, std::abs(angle));
      }
    EXPECT_EQ(angles.size(), 80u) << name;  // no two prints alike
    EXPECT_GT(widest, 0.9 * v.value) << name;
    const GrayImage in = Stripes(), made = MakeVariant(in, v, "103_4"), turned = Turned(in, TurnAngle(v, "103_4"));
    EXPECT_TRUE(std::equal(made.pixels(), made.pixels() + 64 * 80, turned.pixels())) << name;
  }
}

// A written variant is a fingerprint: owner-only whatever the umask, and it
// reads back as it was.
TEST(BrelEvalVariants, AWrittenVariantIsTheOwnersAlone) {
  char dir[] = "/tmp/variants_test_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/101_1.pgm";
  const mode_t old = ::umask(022);
  const GrayImage image = MakeVariant(Stripes(), Named("noise10"), "101_1");
  const bool written = WritePgm(image, path);
  ::umask(old);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto back = ReadPgm(path);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->width(), image.width());
  ASSERT_EQ(back->height(), image.height());
  EXPECT_TRUE(std::equal(image.pixels(), image.pixels() + 64 * 80, back->pixels()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brel::eval
