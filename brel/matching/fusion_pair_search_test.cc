/*
 * Checks the fusion pairing piece by piece and end to end. BranchDissimilarity and seed ranking
 * run on hand-made branch samples, and the join rule and cost of MergePairSets on built sets. The
 * mean cost of tiny grown sets is checked, and FindFusionPairs runs on synthetic prints.
 * SameFinger makes a second impression by rotating, shifting and jittering a random print and
 * records the true pairs; CountTrue maps the returned records back to indexes to score them. Fixed
 * std::mt19937 seeds keep the random cases repeatable.
 */
#include "brel/matching/fusion_pair_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "brel/matching/fusion_test_support.h"
#include "brel/matching/matching_test_support.h"

namespace brel {
namespace {

using testing::Minutia;
using testing::SamplesOf;
using testing::Triplet;

// A branch of count equal samples, so every compared difference is the same.
std::vector<float> Samples(int count, float value) { return std::vector<float>(static_cast<size_t>(count), value); }

TEST(FusionPairSearch, BranchDissimilarity) {
  // sin(0.5) * (1 + ... + 8) * 2 * 10 / 8 over the 8 samples compared.
  const float one_branch = std::sin(0.5f) * 720.0f / 8.0f / 8.0f;
  struct Case {
    const char* what;
    Triplet query, reference;
    float expect;
  };
  // In the second case only branch 0 counts (8 against 8): branch 1 has 7 on the query side,
  // branch 2 none. The third compares 8 of the query's 20 samples. Equal lines give sin(0) = 0.
  const Case cases[] = {
      {"every branch 7 samples", {Samples(7, 0.5f), Samples(7, 0.5f), Samples(7, 0.5f)},
       {Samples(7, 0), Samples(7, 0), Samples(7, 0)}, -1.0f},
      {"a 7-sample branch is skipped", {Samples(8, 0.5f), Samples(7, 0.5f), {}},
       {Samples(8, 0), Samples(20, 0), Samples(20, 0)}, one_branch},
      {"the shorter side sets the count", {Samples(20, 0.5f), {}, {}}, {Samples(8, 0), {}, {}}, one_branch},
      {"equal lines", {Samples(12, 0.3f), Samples(12, -0.2f), {}}, {Samples(12, 0.3f), Samples(12, -0.2f), {}}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BifuSamplesRecord q = SamplesOf({c.query}), r = SamplesOf({c.reference});
    EXPECT_NEAR(BranchDissimilarity(q, 0, r, 0, 10), c.expect, 1e-5);
  }
  const BifuSamplesRecord q = SamplesOf({{Samples(8, 0), {}, {}}});
  // Index 1 is past the single triplet, so -1 comes back.
  EXPECT_EQ(BranchDissimilarity(q, 1, q, 0, 10), -1.0f) << "a minutia without a triplet";
}

TEST(FusionPairSearch, SeedsKeepTheLowestDissimilarities) {
  // Query minutia 0 against five reference minutiae of its type, lines
  // turned more and more; one of another type and one too unlike.
  std::vector<Triplet> ref;
  MinutiaList query, reference;
  query.Append(Minutia(50, 50, 0, 1));
  // References 0 to 4 are type 1 with turns 0.004, 0.001, 0.003, 0 and 0.002, so the three lowest
  // are 3, 1 and 4; 5 is type 2 and 6 is turned 0.9.
  const float turns[] = {0.004f, 0.001f, 0.003f, 0.0f, 0.002f, 0.0f, 0.9f};
  const int types[] = {1, 1, 1, 1, 1, 2, 1};
  for (int k = 0; k < 7; ++k) {
    reference.Append(Minutia(10 * k, 20, 0, types[k]));
    ref.push_back({Samples(10, turns[k]), {}, {}});
  }
  const BifuSamplesRecord qs = SamplesOf({{Samples(10, 0), {}, {}}}), rs = SamplesOf(ref);
  FusionMatchParams params;
  params.MaxAlignPairs = 3;
  const std::vector<FusionSeed> seeds = FindFusionSeeds(qs, query, rs, reference, params);
  ASSERT_EQ(seeds.size(), 3u);
  EXPECT_EQ(seeds[0].reference, 3);
  EXPECT_EQ(seeds[1].reference, 1);
  EXPECT_EQ(seeds[2].reference, 4);
  params.MaxAlignPairs = 10;
  EXPECT_EQ(FindFusionSeeds(qs, query, rs, reference, params).size(), 5u) << "type 2 and the unlike one are no seeds";
  // A limit of 0 yields no seeds at all.
  params.MaxAlignPairs = 0;
  EXPECT_TRUE(FindFusionSeeds(qs, query, rs, reference, params).empty());
}

// count identical pairs (first + k, first + k) with the given mean cost.
FusionPairSet SetOf(int first, int count, float cost) {
  FusionPairSet s;
  for (int k = 0; k < count; ++k) s.pairs.emplace_back(first + k, first + k);
  s.mean_cost = cost;
  return s;
}

TEST(FusionPairSearch, MergeNeedsEnoughCommonPairsAndFewConflicts) {
  struct Case {
    int common, conflicts, extra;
    bool merged;
  };
  const Case cases[] = {
      {10, 2, 3, true},   // 2 <= round(1.5)
      {10, 3, 3, false},  // 3 > 2
      {5, 1, 2, true},    // round(0.75) = 1
      {4, 0, 3, false},   // fewer than 5 in common
      {10, 0, 0, false},  // nothing left to add
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.common << " common, " << c.conflicts << " conflicts");
    // best pairs 0 to 19 with themselves at cost 2; second repeats the first common of them at
    // cost 4, so those count as common.
    const FusionPairSet best = SetOf(0, 20, 2.0f);
    FusionPairSet second = SetOf(0, c.common, 4.0f);
    // Conflicts: the same query minutia paired elsewhere.
    for (int k = 0; k < c.conflicts; ++k) second.pairs.emplace_back(10 + k, 100 + k);
    // Pairs from 200 up share nothing with best, so they are what a merge adds.
    for (int k = 0; k < c.extra; ++k) second.pairs.emplace_back(200 + k, 200 + k);
    FusionPairSet rest = second;
    int common = 0, conflicts = 0;
    AgreePairSets(best, &rest, &common, &conflicts);
    EXPECT_EQ(common, c.common);
    EXPECT_EQ(conflicts, c.conflicts);
    EXPECT_EQ(rest.count(), c.extra);
    const FusionPairSet merged = MergePairSets(best, second);
    if (c.merged) {
      ASSERT_EQ(merged.count(), 20 + c.extra);
      EXPECT_EQ(merged.pairs.back(), std::make_pair(200 + c.extra - 1, 200 + c.extra - 1));
      // For 10 common, 2 conflicts and 3 extra: 3 * 3 * 4 / 10 + 2 = 5.6.
      EXPECT_FLOAT_EQ(merged.mean_cost, (c.conflicts + 1) * c.extra * 4.0f / c.common + 2.0f);
    } else {
      EXPECT_EQ(merged.count(), 20);
      EXPECT_FLOAT_EQ(merged.mean_cost, 2.0f);
    }
  }
}

TEST(FusionPairSearch, MeanCostOfSmallSets) {
  // Seed at (100, 100); the others lie on rays from it, their partners 2 px
  // further out: a radius error of 2 and a length error of 2, cost 4 with
  // PenaltyRadius 1; the third's partner is 1 px out, cost 2.
  const std::vector<MinutiaRecord> q = {Minutia(100, 100, 0), Minutia(140, 100, 0), Minutia(100, 140, 90)};
  std::vector<MinutiaRecord> r = {Minutia(100, 100, 0), Minutia(142, 100, 0), Minutia(100, 300, 90)};
  FusionMatchParams params;
  params.PenaltyAngle = 0;
  params.PenaltyDirection = 0;
  // A lone seed pair costs 0 and divides by 1.
  FusionPairSet one = GrowFusionPairSet({q[0]}, {r[0]}, {0, 0, 0}, params);
  EXPECT_EQ(one.count(), 1);
  EXPECT_FLOAT_EQ(one.mean_cost, 0.0f);
  // q[1] and q[2] are both 1600 squared px from the seed; q[1] comes first in the scan, and q[2],
  // whose partner is 160 px further out, stays unpaired.
  FusionPairSet two = GrowFusionPairSet(q, r, {0, 0, 0}, params);
  ASSERT_EQ(two.count(), 2);
  EXPECT_FLOAT_EQ(two.mean_cost, 4.0f) << "one pair beside the seed: the sum itself";
  // r[2] at 41 px from its seed gives q[2] radius and length errors of 1, cost 2; pairs come out
  // by reference index, so it is last.
  r[2] = Minutia(100, 141, 90);
  FusionPairSet three = GrowFusionPairSet(q, r, {0, 0, 0}, params);
  ASSERT_EQ(three.count(), 3);
  EXPECT_EQ(three.pairs[2], std::make_pair(2, 2));
  EXPECT_FLOAT_EQ(three.mean_cost, 3.0f) << "two pairs beside the seed: the sum over count - 1 = 2";
}

// truth holds (query index, reference index) for every minutia kept in the second impression.
struct Views {
  std::vector<MinutiaRecord> query, reference;
  std::vector<Triplet> query_lines, reference_lines;
  std::vector<std::pair<int, int>> truth;
};

// A print and the same print turned and shifted, with a few minutiae lost
// on either side and the lines a little noisy.
Views SameFinger(std::mt19937* rng, double angle, int sx, int sy) {
  Views v;
  const int w = 300, h = 400;
  v.query = testing::RandomMinutiae(rng, 40, w, h);
  v.query_lines = testing::RandomTriplets(rng, v.query.size());
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::uniform_int_distribution<int> jitter(-1, 1);
  // Each kept minutia turns about the image centre (150, 200), shifts by (sx, sy) and jitters by
  // up to 1 px per axis; its angle turns by the same amount.
  const double rad = angle * M_PI / 180.0;
  for (size_t i = 0; i < v.query.size(); ++i) {
    if (i % 9 == 4) continue;  // lost in the second impression
    MinutiaRecord m = v.query[i];
    const double dx = m.XPos - w / 2.0, dy = m.YPos - h / 2.0;
    m.XPos = static_cast<int>(std::lround(dx * std::cos(rad) - dy * std::sin(rad) + w / 2.0)) + sx + jitter(*rng);
    m.YPos = static_cast<int>(std::lround(dx * std::sin(rad) + dy * std::cos(rad) + h / 2.0)) + sy + jitter(*rng);
    m.Angle = static_cast<int>(std::lround(m.Angle + angle));
    if (m.Angle >= 180) m.Angle -= 360;
    // Reference indexes count only kept minutiae: of 40, indexes 4, 13, 22 and 31 are lost and 36
    // true pairs remain.
    v.truth.emplace_back(static_cast<int>(i), static_cast<int>(v.reference.size()));
    v.reference.push_back(m);
    // The lines are copied with Gaussian noise of 0.02 on every sample.
    Triplet t = v.query_lines[i];
    for (auto& branch : t)
      for (float& s : branch) s += noise(*rng);
    v.reference_lines.push_back(t);
  }
  return v;
}

// Maps each returned pair back to indexes by record equality, -1 when no record matches. It counts
// a pair right if the truth holds it and wrong otherwise.
int CountTrue(const MinutiaPairList& pairs, const Views& v, int* wrong) {
  std::set<std::pair<int, int>> truth(v.truth.begin(), v.truth.end());
  int right = 0;
  *wrong = 0;
  for (int k = 0; k < pairs.Count(); ++k) {
    const MinutiaRecord& q = pairs.query().entries()[k];
    const MinutiaRecord& r = pairs.reference().entries()[k];
    int qi = -1, ri = -1;
    for (size_t i = 0; i < v.query.size(); ++i)
      if (v.query[i] == q) qi = static_cast<int>(i);
    for (size_t i = 0; i < v.reference.size(); ++i)
      if (v.reference[i] == r) ri = static_cast<int>(i);
    (truth.count({qi, ri}) ? right : *wrong)++;
  }
  return right;
}

TEST(FusionPairSearch, FindsTheSameFingerTurnedAndShifted) {
  std::mt19937 rng(27);
  for (const double angle : {0.0, 20.0, -35.0}) {
    SCOPED_TRACE(angle);
    const Views v = SameFinger(&rng, angle, 15, -10);
    auto q = testing::ListOf(v.query, "1");
    auto r = testing::ListOf(v.reference, "1");
    const BifuSamplesRecord qs = SamplesOf(v.query_lines), rs = SamplesOf(v.reference_lines);
    int error = -1;
    const std::unique_ptr<MinutiaPairList> pairs = FindFusionPairs(qs, *q, rs, *r, FusionMatchParams(), &error);
    ASSERT_EQ(error, 0);
    ASSERT_TRUE(pairs);
    int wrong = 0;
    const int right = CountTrue(*pairs, v, &wrong);
    // At least 90 % of the true pairs: with 36 of them, 33 or more.
    EXPECT_GE(right * 10, static_cast<int>(v.truth.size()) * 9) << right << " of " << v.truth.size();
    EXPECT_EQ(wrong, 0);
    // Every minutia stands in one pair at most.
    std::set<int> xs;
    // Each query position folds into one integer key; a repeated key means a minutia used twice.
    for (const MinutiaRecord& m : pairs->query().entries()) EXPECT_TRUE(xs.insert(m.XPos * 1000 + m.YPos).second);
  }
}

TEST(FusionPairSearch, UnrelatedPrintsPairLittle) {
  std::mt19937 rng(5);
  int most = 0;
  for (int trial = 0; trial < 10; ++trial) {
    // a and b are independent random prints; the query comes from a, the reference from b.
    const Views a = SameFinger(&rng, 0, 0, 0), b = SameFinger(&rng, 0, 0, 0);
    auto q = testing::ListOf(a.query, "1");
    auto r = testing::ListOf(b.reference, "1");
    // Lines that look alike, so the seeds are there but the geometry is not.
    const BifuSamplesRecord qs = SamplesOf(a.query_lines), rs = SamplesOf(a.query_lines);
    int error = -1;
    const auto pairs = FindFusionPairs(qs, *q, rs, *r, FusionMatchParams(), &error);
    ASSERT_EQ(error, 0);
    most = std::max(most, pairs->Count());
  }
  // The largest count over all trials must stay at 8 or below, against the 36 true pairs a
  // matching print gives.
  EXPECT_LE(most, 8);
}

TEST(FusionPairSearch, EmptyAndDegenerateLists) {
  MinutiaList empty, same;
  for (int k = 0; k < 6; ++k) same.Append(Minutia(50, 50, 10 * k));  // all at one point
  std::vector<Triplet> lines(6, Triplet{Samples(10, 0), {}, {}});
  const BifuSamplesRecord none = SamplesOf({}), samples = SamplesOf(lines);
  int error = -1;
  // Empty lists give a non-null, empty list and error 0.
  auto pairs = FindFusionPairs(none, empty, none, empty, FusionMatchParams(), &error);
  ASSERT_TRUE(pairs);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(pairs->Count(), 0);
  // At one point no direction exists, so PairOfPairs rejects every pair beside the seed; the equal
  // lines still make seeds, so at least the seed pair comes back.
  pairs = FindFusionPairs(samples, same, samples, same, FusionMatchParams(), &error);
  ASSERT_TRUE(pairs);
  EXPECT_EQ(error, 0);
  EXPECT_GE(pairs->Count(), 1);
}

}  // namespace
}  // namespace brel
