#include "brel/matching/minutia_matcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>

#include "brel/matching/matching_test_support.h"
#include "brel/records/image_records.h"

namespace brel {
namespace {

using testing::Minutia;
using testing::Moved;
using testing::RandomMinutiae;
using testing::SetOf;

constexpr int kW = 224, kH = 288;

void Configure(MinutiaMatcher& m, float max_rotation = 30, float step = 4) {
  MinutiaMatchParams p;
  p.max_rotation = max_rotation;
  p.rotation_step = step;
  EXPECT_EQ(m.SetParams(p), 0);
}

TEST(BrelMinutiaMatcherTest, FindsATurnedAndShiftedCopyAboveEveryImpostor) {
  std::mt19937 rng(27);
  const std::vector<MinutiaRecord> finger = RandomMinutiae(&rng, 40, kW, kH);
  const std::vector<MinutiaRecord> seen = Moved(finger, 20, 15, -10, kW, kH);
  auto reference = SetOf("ref", {finger});
  auto query = SetOf("probe", {seen});
  MinutiaMatcher matcher;
  Configure(matcher);
  ASSERT_EQ(matcher.Run(*query, *reference), 0);
  int rotation = 0, dx = 0, dy = 0, genuine = 0;
  ASSERT_EQ(matcher.GetAlignment(&rotation, &dx, &dy), 0);
  ASSERT_EQ(matcher.GetScore(&genuine), 0);
  // Turning the probe back by -20 degrees about the centre carries the
  // shift (15, -10) along.
  const double back = -20 * M_PI / 180;
  EXPECT_NEAR(rotation, -20, 4);
  EXPECT_NEAR(dx, 15 * std::cos(back) + 10 * std::sin(back), 3);
  EXPECT_NEAR(dy, 15 * std::sin(back) - 10 * std::cos(back), 3);
  MinutiaPairList pairs;
  ASSERT_EQ(matcher.GetPairs(&pairs), 0);
  EXPECT_GE(pairs.Count(), static_cast<int>(0.9 * seen.size()));
  // Every pair joins a minutia with its own moved copy.
  MinutiaRecord q, r;
  int correct = 0;
  for (int rc = pairs.First(&q, &r); rc == 0; rc = pairs.Next(&q, &r))
    for (size_t i = 0; i < finger.size(); ++i)
      if (finger[i] == r && std::abs(q.Angle - r.Angle - 20) % 360 <= 1) ++correct;
  EXPECT_GE(correct, pairs.Count() - 1);

  for (int impostor = 0; impostor < 30; ++impostor) {
    auto other = SetOf("other", {RandomMinutiae(&rng, 40, kW, kH)});
    MinutiaMatcher m;
  Configure(m);
    ASSERT_EQ(m.Run(*query, *other), 0);
    int score = 0;
    m.GetScore(&score);
    EXPECT_LT(score, genuine) << "impostor " << impostor;
  }
  EXPECT_GE(genuine, 50);
  int error = -1;
  EXPECT_TRUE(matcher.IsAccepted(&error));
  EXPECT_EQ(error, 0);
}

TEST(BrelMinutiaMatcherTest, PreparedSetsGiveTheSameResults) {
  // Mates and strangers, sets of one to three pictures, angles across the
  // half-turn seam: each comparison on prepared sets equals the plain one.
  std::mt19937 rng(31);
  std::vector<std::unique_ptr<FingerprintObjectSet>> sets;
  for (int person = 0; person < 6; ++person) {
    const std::vector<MinutiaRecord> finger = RandomMinutiae(&rng, 35, kW, kH);
    std::vector<std::vector<MinutiaRecord>> views{finger};
    for (int v = 1; v <= person % 3; ++v) views.push_back(Moved(finger, 7.0 * v - 10, 4 * v, -3 * v, kW, kH));
    sets.push_back(SetOf("p" + std::to_string(person), views));
  }
  sets.push_back(SetOf("empty", {}));
  MinutiaMatcher plain, prepared;
  Configure(plain, 15, 5);
  Configure(prepared, 15, 5);
  std::vector<PreparedSet> ready(sets.size());
  for (size_t i = 0; i < sets.size(); ++i) ASSERT_EQ(prepared.Prepare(*sets[i], &ready[i]), 0);
  for (size_t a = 0; a < sets.size(); ++a)
    for (size_t b = 0; b < sets.size(); ++b) {
      SCOPED_TRACE(::testing::Message() << a << " against " << b);
      const int rc = plain.Run(*sets[a], *sets[b]);
      ASSERT_EQ(prepared.Run(ready[a], ready[b]), rc);
      if (rc != 0) continue;
      int s1 = 0, s2 = 0, r1 = 0, r2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
      plain.GetScore(&s1), prepared.GetScore(&s2);
      plain.GetAlignment(&r1, &x1, &y1), prepared.GetAlignment(&r2, &x2, &y2);
      EXPECT_EQ(s1, s2);
      EXPECT_EQ(std::tie(r1, x1, y1), std::tie(r2, x2, y2));
      ASSERT_EQ(plain.results().size(), prepared.results().size());
      for (size_t k = 0; k < plain.results().size(); ++k) {
        EXPECT_EQ(plain.results()[k].score, prepared.results()[k].score);
        EXPECT_EQ(plain.results()[k].pair_count, prepared.results()[k].pair_count);
      }
    }
}

TEST(BrelMinutiaMatcherTest, ResultsCursorAndBestRule) {
  std::mt19937 rng(3);
  const std::vector<MinutiaRecord> finger = RandomMinutiae(&rng, 30, kW, kH);
  // The second and third reference views are the same print: equal best
  // scores go to the later one.
  auto reference = SetOf("ref", {RandomMinutiae(&rng, 30, kW, kH), finger, finger});
  auto query = SetOf("probe", {finger});
  MinutiaMatcher matcher;
  Configure(matcher, 0, 1);
  ASSERT_EQ(matcher.Run(*query, *reference), 0);
  ASSERT_EQ(matcher.results().size(), 3u);
  std::string name;
  ASSERT_EQ(matcher.GetReferenceName(&name), 0);
  EXPECT_EQ(name, "3");
  EXPECT_EQ(matcher.results()[1].score, matcher.results()[2].score);
  EXPECT_GT(matcher.results()[1].score, matcher.results()[0].score);
  EXPECT_EQ(matcher.First(), 0);
  EXPECT_EQ(matcher.Next(), 0);
  EXPECT_EQ(matcher.Next(), 0);
  EXPECT_EQ(matcher.Next(), kMatchCursorAtEnd);
  ASSERT_EQ(matcher.GetReferenceName(&name), 0);
  EXPECT_EQ(name, "3");
  ASSERT_EQ(matcher.GetQueryName(&name), 0);
  EXPECT_EQ(name, "1");
  // A matched print marks its minutiae in both sets' lists.
  EXPECT_EQ(matcher.results()[2].pair_count, 30);
}

TEST(BrelMinutiaMatcherTest, NoResultBeforeARunAndTheBaseProvidesNothing) {
  MinutiaMatcher matcher;
  int score = -5, error = -1, a = 0, b = 0, c = 0;
  EXPECT_EQ(matcher.GetScore(&score), kMatchNoResult);
  EXPECT_EQ(score, 0);
  EXPECT_FALSE(matcher.IsAccepted(&error));
  EXPECT_EQ(error, kMatchNoResult);
  EXPECT_EQ(matcher.GetAlignment(&a, &b, &c), kMatchNoResult);
  EXPECT_EQ(matcher.GetOverlap(&a, &b), kMatchNoResult);
  EXPECT_EQ(matcher.Next(), kMatchNoResult);
  FusionMatchParams fusion;
  EXPECT_EQ(matcher.SetParams(fusion), kMatchNotMinutiaParams);

  Matcher base;
  FingerprintObjectSet s;
  MinutiaMatchParams p;
  EXPECT_EQ(base.Run(s, s), kMatchNotProvided);
  EXPECT_FALSE(base.IsAccepted(&error));
  EXPECT_EQ(error, kMatchNotProvided);
  EXPECT_EQ(base.SetParams(p), kMatchNotProvided);
  EXPECT_EQ(base.GetScore(&score), kMatchNotProvided);
  EXPECT_EQ(base.GetAlignment(&a, &b, &c), kMatchNotProvided);
  EXPECT_EQ(base.GetOverlap(&a, &b), kMatchNotProvided);
}

TEST(BrelMinutiaMatcherTest, UnusableSettingsAreRefused) {
  const auto refuse = [](auto change) {
    MinutiaMatchParams p;
    change(p);
    MinutiaMatcher m;
    return m.SetParams(p);
  };
  EXPECT_EQ(refuse([](MinutiaMatchParams& p) { p.MatchMinTotal = p.MatchMinPossible = 0; }), kBadScoreWeights);
  EXPECT_EQ(refuse([](MinutiaMatchParams& p) { p.QualityDistance = 1.5f; }), kBadScoreWeights);
  EXPECT_EQ(refuse([](MinutiaMatchParams& p) { p.max_rotation = NAN; }), kBadScoreWeights);
  EXPECT_EQ(refuse([](MinutiaMatchParams& p) { p.rotation_step = 1e-6f; }), kBadScoreWeights);
  EXPECT_EQ(refuse([](MinutiaMatchParams& p) { p.MaxRad = -1; }), kBadScoreWeights);
  EXPECT_EQ(refuse([](MinutiaMatchParams& p) { p.rotation_step = 0; }), 0);  // searched in steps of 1
}

TEST(BrelMinutiaMatcherTest, GatheringErrors) {
  std::mt19937 rng(1);
  auto good = SetOf("a", {RandomMinutiae(&rng, 10, kW, kH)});
  FingerprintObjectSet empty(UserDataObject("b", "", "", "", ""));
  MinutiaMatcher m;
  Configure(m);
  EXPECT_EQ(m.Run(empty, *good), kNoQueryLists);
  EXPECT_FALSE(m.has_result());
  EXPECT_EQ(m.Run(*good, empty), kNoReferenceLists);

  // A list without a frame record, and frames of the wrong kind.
  struct Case {
    const char* tag;
    int want;
  };
  for (const Case& c : {Case{"none", kNoFrameRecord}, Case{"bmp", kFrameNotGrayImage}, Case{"pxy", kFrameNotProxy}}) {
    FingerprintObjectSet set(UserDataObject("c", "", "", "", ""));
    std::unique_ptr<MinutiaList> list = testing::ListOf({Minutia(10, 10, 0)}, "1");
    set.Adopt(list, 2);
    if (std::string(c.tag) != "none") {
      auto wrong = std::make_unique<FingerprintObject>(c.tag, 0);
      wrong->set_name("1");
      set.Adopt(wrong, 2);
    }
    EXPECT_EQ(m.Run(set, *good), c.want) << c.tag;
  }
  // A grey picture gives the frame size.
  FingerprintObjectSet pictured(UserDataObject("d", "", "", "", ""));
  std::unique_ptr<MinutiaList> list = testing::ListOf({Minutia(10, 10, 0)}, "1");
  pictured.Adopt(list, 2);
  auto picture = std::make_unique<GrayImage>(100, 50, 8, 0);
  picture->set_name("1");
  pictured.Adopt(picture, 2);
  std::vector<GatheredList> gathered;
  ASSERT_EQ(GatherMinutiaLists(pictured, &gathered), 0);
  ASSERT_EQ(gathered.size(), 1u);
  EXPECT_EQ(gathered[0].width, 100);
  EXPECT_EQ(gathered[0].height, 50);
}

TEST(BrelMinutiaMatcherTest, TrialAnglesAndTheirRounding) {
  // One rounding rule: the angle a minutia turns by is the angle reported.
  for (const auto& [angle, want] : {std::pair{-0.5f, -1}, {0.5f, 1}, {0.0f, 0}, {-2.4f, -2}, {2.5f, 3}}) {
    EXPECT_EQ(RoundTrialAngle(angle), want) << angle;
    std::vector<MinutiaRecord> list{Minutia(100, 100, 179)};
    RotateMinutiaList(&list, angle, 200, 200);
    int expected = 179 + want;
    if (expected > 180) expected -= 360;
    EXPECT_EQ(list[0].Angle, expected) << angle;
  }
  std::vector<MinutiaRecord> list{Minutia(150, 100, 0)};
  RotateMinutiaList(&list, 90, 200, 200);
  // cos 90 rounded to float is a hair below 0: positions truncate to 99.
  EXPECT_EQ(list[0].XPos, 99);
  EXPECT_EQ(list[0].YPos, 150);
}

TEST(BrelMinutiaMatcherTest, KneeFactor) {
  struct Case {
    double x, t, want;
  } cases[] = {{0.3, 0.0, 1.0}, {1.0, 1.0, 1.0}, {0.9, 1.0, 0.0}, {0.48, 0.48, 0.52}, {0.24, 0.48, 0.26},
               {1.0, 0.48, 1.0}, {0.0, 0.05, 0.0}, {0.74, 0.48, 0.76}};
  for (const Case& c : cases) EXPECT_NEAR(KneeFactor(c.x, c.t), c.want, 1e-9) << c.x << " " << c.t;
}

// A turn halfway between two trial angles leaves the far minutiae of a
// large print several pixels off under either; the refit after the
// search finds the turn between the steps and pairs them too, while an
// unrelated print gains nothing from it.
TEST(BrelMinutiaMatcherTest, RefitBetweenTrialAnglesPairsTheFarMinutiae) {
  constexpr int kBigW = 448, kBigH = 478;
  std::mt19937 rng(2712);
  const std::vector<MinutiaRecord> finger = RandomMinutiae(&rng, 60, kBigW, kBigH);
  const std::vector<MinutiaRecord> seen = Moved(finger, 12.5, 6, -4, kBigW, kBigH);
  auto reference = SetOf("ref", {finger}, kBigW, kBigH);
  auto query = SetOf("probe", {seen}, kBigW, kBigH);
  MinutiaMatcher matcher;
  MinutiaMatchParams p;  // the site's defaults: trial angles 5 degrees apart
  ASSERT_EQ(matcher.SetParams(p), 0);
  ASSERT_EQ(matcher.Run(*query, *reference), 0);
  int rotation = 0, dx = 0, dy = 0;
  ASSERT_EQ(matcher.GetAlignment(&rotation, &dx, &dy), 0);
  EXPECT_NEAR(rotation, -12.5, 1);
  MinutiaPairList pairs;
  ASSERT_EQ(matcher.GetPairs(&pairs), 0);
  EXPECT_GE(pairs.Count(), static_cast<int>(0.95 * seen.size()));
  MinutiaRecord q, r;
  for (int rc = pairs.First(&q, &r); rc == 0; rc = pairs.Next(&q, &r)) {
    bool own = false;
    for (const MinutiaRecord& f : finger) own = own || (f == r && std::abs(std::remainder(q.Angle - r.Angle - 12.5, 360.0)) <= 1);
    EXPECT_TRUE(own) << q.XPos << "," << q.YPos << " -> " << r.XPos << "," << r.YPos;
  }
  int genuine = 0;
  matcher.GetScore(&genuine);
  for (int impostor = 0; impostor < 20; ++impostor) {
    auto other = SetOf("other", {RandomMinutiae(&rng, 60, kBigW, kBigH)}, kBigW, kBigH);
    ASSERT_EQ(matcher.Run(*query, *other), 0);
    int score = 0;
    matcher.GetScore(&score);
    EXPECT_LT(score, genuine / 3) << "impostor " << impostor;
  }
}

// The same finger pressed down with a bend: each point turns about the
// bottom centre of the frame by an angle growing with the square of its
// distance from there, and each direction follows the skin around it (the
// warp's local derivative). Minutiae leaving the frame are lost.
std::vector<MinutiaRecord> Bent(const std::vector<MinutiaRecord>& in, double top_degrees, int w, int h) {
  const double px = w / 2.0, py = h;
  const auto warp = [&](double x, double y, double* ox, double* oy) {
    const double dx = x - px, dy = y - py;
    const double phi = top_degrees * M_PI / 180.0 * (dx * dx + dy * dy) / (static_cast<double>(h) * h);
    *ox = px + dx * std::cos(phi) - dy * std::sin(phi);
    *oy = py + dx * std::sin(phi) + dy * std::cos(phi);
  };
  std::vector<MinutiaRecord> out;
  for (MinutiaRecord m : in) {
    const double a = m.Angle * M_PI / 180.0;
    double x = 0, y = 0, ax = 0, ay = 0;
    warp(m.XPos, m.YPos, &x, &y);
    warp(m.XPos + std::cos(a), m.YPos + std::sin(a), &ax, &ay);
    m.XPos = static_cast<int>(std::lround(x));
    m.YPos = static_cast<int>(std::lround(y));
    m.Angle = static_cast<int>(std::lround(std::atan2(ay - y, ax - x) * 180.0 / M_PI));
    if (m.Angle > 180) m.Angle -= 360;
    if (m.XPos >= 0 && m.XPos < w && m.YPos >= 0 && m.YPos < h) out.push_back(m);
  }
  return out;
}

// A bent print leaves the minutiae far from where the best turn and shift
// hold a little off them, the farthest by more than the radius, and their
// directions turned more than the angle tolerance; around each, the paired
// minutiae show the same offset, so they are paired by it. Unrelated
// prints stay far below.
TEST(BrelMinutiaMatcherTest, BentPrintIsPairedByItsNeighboursOffsets) {
  constexpr double kBend = 9;  // degrees at the top edge: 45 px there
  std::mt19937 rng(2706);
  const std::vector<MinutiaRecord> finger = RandomMinutiae(&rng, 45, kW, kH);
  const std::vector<MinutiaRecord> seen = Bent(finger, kBend, kW, kH);
  auto reference = SetOf("ref", {finger});
  auto query = SetOf("probe", {seen});
  MinutiaMatcher matcher;
  MinutiaMatchParams p;  // the site's defaults
  ASSERT_EQ(matcher.SetParams(p), 0);
  ASSERT_EQ(matcher.Run(*query, *reference), 0);
  MinutiaPairList pairs;
  ASSERT_EQ(matcher.GetPairs(&pairs), 0);
  // The turn and shift alone pair 40 of them.
  EXPECT_GE(pairs.Count(), static_cast<int>(seen.size()) - 2);
  MinutiaRecord q, r;
  for (int rc = pairs.First(&q, &r); rc == 0; rc = pairs.Next(&q, &r)) {
    const std::vector<MinutiaRecord> own = Bent({r}, kBend, kW, kH);
    EXPECT_TRUE(!own.empty() && own[0] == q) << q.XPos << "," << q.YPos << " -> " << r.XPos << "," << r.YPos;
  }
  int genuine = 0;
  matcher.GetScore(&genuine);
  for (int impostor = 0; impostor < 20; ++impostor) {
    auto other = SetOf("other", {Bent(RandomMinutiae(&rng, 45, kW, kH), kBend, kW, kH)});
    ASSERT_EQ(matcher.Run(*query, *other), 0);
    int score = 0;
    matcher.GetScore(&score);
    EXPECT_LT(score, genuine / 3) << "impostor " << impostor;
  }
}

// Each figure the score multiplies stays within 0..1 where it is made, so a
// score never passes 100: qualities outside 0..100, a radius of 0 and
// frames so small that the rounded overlap area passes the frame's own.
TEST(BrelMinutiaMatcherTest, ScoreAndItsFiguresStayInRange) {
  struct Case {
    const char* what;
    int max_rad, quality, w, h;
    float max_rotation, quality_knee;
  } cases[] = {
      {"radius 0, qualities 255", 0, 255, kW, kH, 0, 0.9f},
      {"negative qualities", 12, -40, kW, kH, 0, 0.9f},
      {"frames of one pixel", 0, 80, 1, 1, 10, 0.05f},
      {"a turned frame of 2 x 3", 12, 80, 2, 3, 15, 0.05f},
  };
  for (const Case& c : cases) {
    std::vector<MinutiaRecord> list;
    for (int i = 0; i < 8; ++i) list.push_back(Minutia(i % c.w, (i / 2) % c.h, 10 * i, 1, c.quality));
    auto query = SetOf("Q", {list}, c.w, c.h);
    auto reference = SetOf("R", {list}, c.w, c.h);
    MinutiaMatchParams p;
    p.MaxRad = c.max_rad;
    p.max_rotation = c.max_rotation;
    p.QualityMinutia = c.quality_knee;
    p.QualityDistance = 0.9f;
    p.Fleachendeckung = 0.9f;
    MinutiaMatcher matcher;
    ASSERT_EQ(matcher.SetParams(p), 0) << c.what;
    ASSERT_EQ(matcher.Run(*query, *reference), 0) << c.what;
    for (const MatchResult& r : matcher.results()) {
      EXPECT_GE(r.score, 0) << c.what;
      EXPECT_LE(r.score, 100) << c.what;
      EXPECT_GE(r.residual_quality, 0.0f) << c.what;
      EXPECT_LE(r.residual_quality, 1.0f) << c.what;
      EXPECT_GE(r.residual_distance, 0.0f) << c.what;
      EXPECT_LE(r.residual_distance, 1.0f) << c.what;
      EXPECT_LE(r.query_overlap, 100) << c.what;
      EXPECT_LE(r.reference_overlap, 100) << c.what;
    }
  }
}

// Pairs one query minutia with one reference minutia: a candidate pairs.
int PairsOfOne(const MinutiaRecord& q, const MinutiaRecord& r, int typ_check) {
  MinutiaMatchParams p;
  p.TypPruefung = typ_check;
  MinutiaPairing pairing(p);
  MinutiaList source, reference;
  source.Append(q);
  reference.Append(r);
  MatchResult result;
  int best = -1;
  EXPECT_EQ(pairing.Pair(source.entries(), source, reference, 0, {kW, kH, kW, kH}, -1, &best, &result), 0);
  EXPECT_EQ(result.score, 0);  // below the fewest pairs
  return result.pair_count;
}

TEST(BrelMinutiaMatcherTest, CandidateRules) {
  struct Case {
    const char* what;
    MinutiaRecord q, r;
    int typ_check, pairs;
  } cases[] = {
      {"same type", Minutia(50, 50, 10, 1), Minutia(60, 40, 15, 1), 1, 1},
      {"type 2 pairs with type 0 though types are checked", Minutia(50, 50, 0, 2), Minutia(50, 50, 0, 0), 1, 1},
      {"types 1 and 0 differ", Minutia(50, 50, 0, 1), Minutia(50, 50, 0, 0), 1, 0},
      {"types unchecked", Minutia(50, 50, 0, 1), Minutia(50, 50, 0, 0), 0, 1},
      {"a core type never pairs with a point", Minutia(50, 50, 0, 6), Minutia(50, 50, 0, 1), 0, 0},
      {"350 degrees apart count as 10", Minutia(50, 50, 175, 1), Minutia(50, 50, -175, 1), 1, 1},
      {"11 degrees apart", Minutia(50, 50, 0, 1), Minutia(50, 50, 11, 1), 1, 0},
      {"-180 is 10 from 170", Minutia(50, 50, 170, 1), Minutia(50, 50, -180, 1), 1, 1},
      {"180 is 10 from -170", Minutia(50, 50, -170, 1), Minutia(50, 50, 180, 1), 1, 1},
      {"180 and -180 are one direction", Minutia(50, 50, 180, 1), Minutia(50, 50, -180, 1), 1, 1},
      {"-180 is 11 from 169", Minutia(50, 50, 169, 1), Minutia(50, 50, -180, 1), 1, 0},
      {"shift at the catch limit", Minutia(162, 194, 0, 1), Minutia(50, 50, 0, 1), 1, 1},
      {"shift beyond the catch limit", Minutia(163, 50, 0, 1), Minutia(50, 50, 0, 1), 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(PairsOfOne(c.q, c.r, c.typ_check), c.pairs) << c.what;
  // Other branch positions never pair.
  MinutiaRecord q = Minutia(50, 50, 0), r = q;
  r.PosOnBranch = 1;
  EXPECT_EQ(PairsOfOne(q, r, 1), 0);
}

TEST(BrelMinutiaMatcherTest, SeedAndPairListRules) {
  MinutiaMatchParams p;
  p.GewichtMinutie = 1.0f;  // quality decides between rivals
  MinutiaPairing pairing(p);
  MinutiaList source, reference;
  // Query 0..2 and reference 0..2 agree on the shift (5, 5); query 3 sits
  // on reference 2 again, at a shift 3 px off and with a better quality.
  for (int i = 0; i < 3; ++i) {
    source.Append(Minutia(40 + 50 * i, 60, 0, 1, 50));
    reference.Append(Minutia(35 + 50 * i, 55, 0, 1, 50));
  }
  source.Append(Minutia(138, 58, 0, 1, 100));
  MatchResult result;
  int best = -1;
  ASSERT_EQ(pairing.Pair(source.entries(), source, reference, 0, {kW, kH, kW, kH}, -1, &best, &result), 0);
  EXPECT_EQ(result.dx, 5);
  EXPECT_EQ(result.dy, 5);
  ASSERT_EQ(result.pairs.Count(), 3);
  // The later rival with the higher pair score took reference 2 over.
  EXPECT_EQ(result.pairs.query().entries()[2].XPos, 138);
  // The matched minutiae are marked in both lists, the unpaired one not.
  EXPECT_EQ(source.entries()[3].UserDefined, 1);
  EXPECT_EQ(source.entries()[2].UserDefined, 0);
  EXPECT_EQ(reference.entries()[0].UserDefined, 1);
  EXPECT_EQ(best, result.score);

  // An empty reference list: score -1, no error.
  MinutiaList none;
  ASSERT_EQ(pairing.Pair(source.entries(), source, none, 0, {kW, kH, kW, kH}, -1, &best, &result), 0);
  EXPECT_EQ(result.score, -1);
}

TEST(BrelMinutiaMatcherTest, NoMinutiaIsPairedTwice) {
  // Pairs B = (q1, r2) and A = (q2, r1) join the seed; the later rival
  // k = (q2, r2) outscores both and shares a minutia with each. It takes
  // B's place and A goes: no minutia may stand in two pairs.
  MinutiaMatchParams p;
  p.GewichtMinutie = 1.0f;
  MinutiaPairing pairing(p);
  MinutiaList source, reference;
  source.Append(Minutia(50, 50, 100, 1, 50));    // q0
  source.Append(Minutia(100, 60, -10, 1, 0));    // q1
  source.Append(Minutia(104, 60, 5, 1, 100));    // q2
  reference.Append(Minutia(50, 50, 100, 1, 50));  // r0
  reference.Append(Minutia(104, 60, 15, 1, 0));   // r1
  reference.Append(Minutia(100, 60, 0, 1, 100));  // r2
  MatchResult result;
  int best = -1;
  ASSERT_EQ(pairing.Pair(source.entries(), source, reference, 0, {kW, kH, kW, kH}, -1, &best, &result), 0);
  ASSERT_EQ(result.pairs.Count(), 2);
  EXPECT_EQ(result.pairs.query().entries()[1].XPos, 104);
  EXPECT_EQ(result.pairs.reference().entries()[1].XPos, 100);
}

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("brel_protocol_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_, old_;
};

TEST_F(ProtocolTest, NamedProtocolEqualsGoldenTextAndEmptyNameTouchesNothing) {
  auto query = SetOf("Q1", {{Minutia(10, 20, 30, 1, 80), Minutia(100, 100, -90, 2, 40), Minutia(5, 5, 0, 1, 60)}});
  auto reference = SetOf("R7", {{Minutia(12, 21, 33, 1, 70), Minutia(101, 103, -88, 2, 50)}});
  MinutiaMatchParams p;
  p.max_rotation = 0;
  p.MinMinutia = 2;
  MinutiaMatcher matcher;
  ASSERT_EQ(matcher.SetParams(p), 0);
  ASSERT_EQ(matcher.Run(*query, *reference), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));

  p.protocol_file = "match.txt";
  ASSERT_EQ(matcher.SetParams(p), 0);
  ASSERT_EQ(matcher.Run(*query, *reference), 0);
  std::ifstream in(dir_ / "match.txt");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // Both pairs support each other equally, so the later is the seed and
  // leads the list: shift (-1, -3); the first pair's shift (-2, -1) is
  // sqrt(5) away from it.
  const std::string golden =
      "MATCH of Q1 ID 1 and R7 ID 1\n"
      "Winkel: 0.000000\n"
      "Matchende Paare: 2\n"
      "Pos: 100/100 (100/100) Typ: 2 W:  -90 ( -90) Q:  40 <-> Pos: 101/103 Typ: 2 W:  -88 Q:  50 "
      "Abstand: 0.00 MatchQualitaetMin: 0.45MatchQualitaetDist: 1.00\n"
      "Pos: 010/020 (010/020) Typ: 1 W:   30 (  30) Q:  80 <-> Pos: 012/021 Typ: 1 W:   33 Q:  70 "
      "Abstand: 2.24 MatchQualitaetMin: 0.75MatchQualitaetDist: 0.97\n"
      "Nicht matchende Minutien aus FP 1: 1\n"
      "Pos: 005/005 (005/005) Typ: 1 W:    0 (   0) Q:  60 \n"
      "Nicht matchende Minutien aus FP 2: 0\n"
      "\n" +
      std::string(77, '-') + "\n";
  EXPECT_EQ(text, golden);
}

TEST_F(ProtocolTest, StepsOfTheRotationSearch) {
  auto set = SetOf("A", {{Minutia(10, 20, 30), Minutia(100, 100, -90)}});
  struct Case {
    float max_rotation, step;
    int angles;
  } cases[] = {{2, 0, 5}, {2, -3, 5}, {0, 5, 1}, {30, 4, 15}};
  for (const Case& c : cases) {
    MinutiaMatchParams p;
    p.max_rotation = c.max_rotation;
    p.rotation_step = c.step;
    p.protocol_file = "steps.txt";
    p.MaxWinkelDiff = 180;  // every angle finds candidates and is listed
    std::filesystem::remove(dir_ / "steps.txt");
    MinutiaMatcher matcher;
    ASSERT_EQ(matcher.SetParams(p), 0);
    ASSERT_EQ(matcher.Run(*set, *set), 0);
    std::ifstream in(dir_ / "steps.txt");
    std::string line, first, last;
    int angles = 0;
    while (std::getline(in, line))
      if (line.rfind("Winkel: ", 0) == 0) {
        if (angles++ == 0) first = line;
        last = line;
      }
    EXPECT_EQ(angles, c.angles) << c.max_rotation << " " << c.step;
    if (c.max_rotation == 30) {
      EXPECT_EQ(first, "Winkel: -28.000000");
      EXPECT_EQ(last, "Winkel: 28.000000");
    }
  }
}

}  // namespace
}  // namespace brel
