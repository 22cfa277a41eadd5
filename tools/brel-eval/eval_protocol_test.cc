/*
 * Checks the pairing protocol on a 10 × 8 grid of names, the error figures against hand-worked
 * score sets, PGM reading and folder listing on scratch files, and that identify references really
 * differ from their template. All expected rates are percents.
 */
#include "tools/brel-eval/eval_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace brel::eval {
namespace {

TEST(BrelEvalProtocolTest, PairsOfTheCompetitionProtocol) {
  std::vector<ImageId> images;
  for (int f = 101; f <= 110; ++f)
    for (int i = 1; i <= 8; ++i) images.push_back({f, i, std::to_string(f) + "_" + std::to_string(i)});
  const ProtocolPairs p = MakeProtocolPairs(images);
  // 280 is 10 fingers × 28 pairs of 8 impressions, and 45 is the pairs of 10 first impressions.
  // 2880 is the 3160 pairs of 80 images minus the 280 genuine ones.
  EXPECT_EQ(p.genuine.size(), 280u);
  EXPECT_EQ(p.impostor_fvc.size(), 45u);
  EXPECT_EQ(p.impostor_all.size(), 2880u);
  for (const ComparisonPair& c : p.impostor_fvc) {
    EXPECT_EQ(images[c.a].impression, 1);
    EXPECT_EQ(images[c.b].impression, 1);
    EXPECT_NE(images[c.a].finger, images[c.b].finger);
  }
  for (const ComparisonPair& c : p.genuine) {
    EXPECT_EQ(images[c.a].finger, images[c.b].finger);
    EXPECT_LT(images[c.a].impression, images[c.b].impression);
  }
}

// Expands (score, count) runs so that large tie sets stay short to write.
std::vector<int> Repeat(std::vector<std::pair<int, int>> runs) {
  std::vector<int> out;
  for (const auto& [score, count] : runs) out.insert(out.end(), static_cast<size_t>(count), score);
  return out;
}

TEST(BrelEvalProtocolTest, ErrorRates) {
  const int refused = kRefusedPair;
  struct Case {
    const char* what;
    std::vector<int> genuine, impostor;
    double eer_interpolated, eer_midpoint, fmr100;
    double fmr_at_10, fnmr_at_10;  // accepted from a bar of 10 on
  } cases[] = {
      {"apart", {60, 70, 80, 90}, {0, 5, 10, 20}, 0.0, 0.0, 0.0, 50.0, 0.0},
      // One genuine below one impostor: at threshold 40 one of four
      // genuines fails and one of four impostors passes.
      {"one overlap", {30, 70, 80, 90}, {0, 5, 10, 40}, 25.0, 25.0, 25.0, 50.0, 0.0},
      {"all equal", {50, 50}, {50, 50}, 50.0, 50.0, 100.0, 100.0, 0.0},
      // A library that reads every pair below its bar as 0: 32 of 280
      // genuines and 2,863 of 2,880 impostors tie at 0. Only the threshold
      // 0 (all accepted) and 10 remain; the two conventions part.
      {"ties at the bar", Repeat({{0, 32}, {50, 248}}), Repeat({{0, 2863}, {10, 17}}),
       100.0 * (32.0 / 280) / (1 + 32.0 / 280 - 17.0 / 2880), (32.0 / 280 + 17.0 / 2880) / 2 * 100, 32.0 / 280 * 100,
       17.0 / 2880 * 100, 32.0 / 280 * 100},
      // A refused print's pairs never match: the genuine one fails at every
      // threshold, the impostor one never passes.
      {"refused", {refused, 70, 80, 90}, {refused, 5, 10, 20}, 25.0, 25.0, 25.0, 50.0, 25.0},
  };
  // In "apart", threshold 60 gives FNMR and FMR both 0. At bar 10 the impostors 10 and 20 pass (50
  // %) while every genuine passes. In "refused", the refused genuine fails at bar 10 (1 of 4, 25
  // %).
  for (const Case& c : cases) {
    const ErrorRates r = ComputeErrorRates(c.genuine, c.impostor);
    EXPECT_NEAR(r.eer_interpolated_percent, c.eer_interpolated, 1e-9) << c.what;
    EXPECT_NEAR(r.eer_fvc_percent, c.eer_midpoint, 1e-9) << c.what;
    EXPECT_NEAR(r.fmr100_percent, c.fmr100, 1e-9) << c.what;
    const RatesAtThreshold at = ComputeRatesAt(c.genuine, c.impostor, 10);
    EXPECT_NEAR(at.fmr_percent, c.fmr_at_10, 1e-9) << c.what;
    EXPECT_NEAR(at.fnmr_percent, c.fnmr_at_10, 1e-9) << c.what;
  }
  // Each side needs a non-refused score, because empty input returns before refusals are counted.
  const ErrorRates r = ComputeErrorRates({refused, refused, 50}, {refused, 0});
  EXPECT_EQ(r.genuine_refused, 2);
  EXPECT_EQ(r.impostor_refused, 1);
}

TEST(BrelEvalProtocolTest, ReadsTheSetsImagesAndRefusesOthers) {
  // The process id keeps concurrent runs from sharing a folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("brel_eval_pgm_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The streams close at the end of the block, so the files are complete before they are read.
    std::ofstream good(dir / "101_1.pgm", std::ios::binary);
    // The comment line exercises the header's comment skipping.
    good << "P5\n# made by hand\n3 2\n255\n";
    good.write("\x01\x02\x03\x04\x05\x06", 6);
    std::ofstream short_file(dir / "101_2.pgm", std::ios::binary);
    // It declares 3 × 2 pixels but holds one byte, so the read fails.
    short_file << "P5 3 2 255\n\x01";
    std::ofstream other(dir / "notes.txt");
  }
  const auto image = ReadPgm((dir / "101_1.pgm").string());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 3);
  EXPECT_EQ(image->height(), 2);
  // The last of the six bytes is the one at (2, 1).
  EXPECT_EQ(image->at(2, 1), 6);
  EXPECT_FALSE(ReadPgm((dir / "101_2.pgm").string()));
  EXPECT_FALSE(ReadPgm((dir / "notes.txt").string()));
  const std::vector<ImageId> listed = ListImages(dir.string());
  // notes.txt is not listed. 101_2 is listed although unreadable, since listing goes by name only.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].name, "101_2");
  std::filesystem::remove_all(dir);
}

TEST(BrelEvalProtocolTest, IdentifyReferencesAreMovedThinnedCopies) {
  std::vector<MinutiaRecord> t;
  for (int i = 0; i < 40; ++i) {
    MinutiaRecord m;
    m.Set(60 + (i % 8) * 13, 60 + (i / 8) * 30, i * 9 - 180, 3, 80, 1);
    t.push_back(m);
  }
  const auto refs = MakeIdentifyReferences({t}, 1000, 224, 288, 27);
  ASSERT_EQ(refs.size(), 1000u);
  int unchanged = 0;
  for (const auto& r : refs) {
    EXPECT_LE(r.size(), t.size());
    EXPECT_GE(r.size(), t.size() / 2);
    // A reference counts as unchanged only if nothing was dropped and the first minutia survived
    // its turn and shift unmoved.
    if (r.size() == t.size() && r[0] == t[0]) ++unchanged;
  }
  EXPECT_LT(unchanged, 10);
}

}  // namespace
}  // namespace brel::eval
