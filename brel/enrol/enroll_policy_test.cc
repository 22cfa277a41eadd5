// The enrolment policies on real pictures: development impressions run
// through the extraction, matched by the point matcher, cut and merged
// through the picture operations.
#include "brel/enrol/enroll_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "brel/enrol/enrol_test_support.h"
#include "brel/matching/minutia_matcher.h"
#include "brel/records/failure.h"

namespace brel {
namespace {

using testing::DevFingerSet;
using testing::RecordPictureOperations;

// The development database every finger set below is drawn from; each test picks its own finger
// number within it.
const char kDb1[] = "fvc2000_db1b";

// Samples are named "1" to "n" in order, each with 0 as its second value. With one-character names
// the strings joined by Names identify a subset unambiguously, e.g. "13" is the first and third
// sample.
std::vector<EnrollSample> Samples(int n) {
  std::vector<EnrollSample> s;
  for (int i = 1; i <= n; ++i) s.push_back(EnrollSample{std::to_string(i), 0});
  return s;
}

// Joins the names with no separator, so a result is only readable for one-character names such as
// those of Samples(n) with n up to 9.
std::string Names(const SampleSubset& s) {
  std::string out;
  for (const auto& e : s.samples) out += e.name;
  return out;
}

// Listing goes through a fresh RecordPictureOperations, not the one a test hands to a policy; a
// failed listing is flagged by the EXPECT.
std::vector<int32_t> Numbers(FingerprintObjectSet& set) {
  RecordPictureOperations ops;
  PictureNumberList list;
  EXPECT_EQ(ops.ListPictureNumbers(set, &list), 0);
  return list.numbers;
}

// Minutia counts of the set's lists in set order: which pictures it holds.
std::vector<int> ListSizes(FingerprintObjectSet& set) {
  std::vector<int> out;
  for (size_t i = 0; i < set.size(); ++i) {
    if (auto* list = set.at(i).CastToMinutiaList()) out.push_back(list->Count());
  }
  return out;
}

// Settings that let every subset of the sizes through.
SettingsRecord Open(int min, int max) {
  SettingsRecord s;
  // min_pictures sets the smallest subset size and max_subset the largest: Open(3, 4) on five
  // pictures gives 10 subsets of three plus 5 of four, the 15 expected in
  // FivePicturesMinThreeMaxFourCutToTheCheapest.
  s.enroll.min_pictures = min;
  s.enroll.max_subset = max;
  s.enroll.min_pair_score = 0.0f;
  s.enroll.max_pair_score = 100.0f;
  return s;
}

// Every field starts at a value that Select must overwrite for most cases to pass: code and
// missing at -1, success false, no list.
struct Outcome {
  int code = -1;
  int missing = -1;
  bool success = false;
  std::unique_ptr<PictureNumberList> chosen;
};

// Select's return value becomes the code; missing, success and the chosen list come back through
// the out-parameters.
Outcome SelectWith(EnrollPolicyBase& policy, FingerprintObjectSet& set) {
  Outcome o;
  o.code = policy.Select(set, &o.missing, &o.success, &o.chosen);
  return o;
}

TEST(EnrollSubsetTest, GenerationOrderAndCounts) {
  std::vector<SampleSubset> subsets;
  // Three samples with sizes 2 to 3: the pairs come first, in the order 1-3, 2-3, 1-2, and the
  // single triple last.
  GenerateSubsets(Samples(3), 2, 3, &subsets);
  std::vector<std::string> names;
  for (const auto& s : subsets) names.push_back(Names(s));
  EXPECT_EQ(names, (std::vector<std::string>{"13", "23", "12", "123"}));

  struct Case {
    int n, a, b;
    size_t count;
  } cases[] = {{5, 3, 4, 10 + 5}, {5, 2, 2, 10}, {8, 2, 3, 28 + 56}, {4, 1, 1, 4}, {3, 4, 5, 0}};
  for (const auto& c : cases) {
    // The same vector is passed on every round, so the exact counts also show that GenerateSubsets
    // replaces what the vector held rather than appending to it.
    GenerateSubsets(Samples(c.n), c.a, c.b, &subsets);
    EXPECT_EQ(subsets.size(), c.count) << c.n << " " << c.a << ".." << c.b;
    std::vector<std::string> seen;
    for (const auto& s : subsets) {
      EXPECT_GE(static_cast<int>(s.samples.size()), c.a);
      EXPECT_LE(static_cast<int>(s.samples.size()), c.b);
      EXPECT_EQ(s.cost, kSubsetUnscored);
      seen.push_back(Names(s));
    }
    // Sorting puts equal names side by side, so std::unique moves the end only when some subset
    // was produced twice.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "a subset came twice";
  }
}

TEST(EnrollSubsetTest, CostOfHandMadePairTables) {
  EnrollSettings w;
  w.min_pair_score = 20;
  w.max_pair_score = 90;
  w.weight_mean_score = 1;
  w.weight_score_deviation = 10;
  w.weight_subset_size = 100;
  w.weight_position_spread = 0.01f;
  w.weight_pair_count = 2;
  w.weight_image_quality = 1000;
  auto pair = [](const char* a, const char* b, float score, float dx, float dy, int count) {
    return SamplePair{a, b, score, dx, dy, count, false};
  };
  // The second value of each sample enters the cost only as a mean times weight_image_quality, as
  // the expected sums show.
  SampleSubset s123{{{"1", 10}, {"2", 20}, {"3", 30}}, kSubsetUnscored};
  SampleSubset s12{{{"1", 10}, {"2", 20}}, kSubsetUnscored};
  SampleSubset s45{{{"4", 10}, {"5", 20}}, kSubsetUnscored};

  // Scores 30, 40, 50: mean 40, deviation sqrt(200) / 2, counts mean 6.
  // Positions: 2 at (10, -4) and 3 at (-6, 8) from 1 give x -6..10 and
  // y -4..8; 2-3 then anchors at 2, moving the bounds by (-10, 4): x
  // -16..0, y 0..12, spread 192.
  std::vector<SamplePair> table = {pair("1", "2", 30, 10, -4, 4), pair("1", "3", 40, -6, 8, 6),
                                   pair("2", "3", 50, -16, 12, 8)};
  // In order, the terms are: size 3 times 100; the mean of the second values 10, 20 and 30, which
  // is 20, times 1000; spread 192 times 0.01; the score deviation times 10; the mean match count 6
  // times 2; the mean score 40 times 1.
  const float expected = 3 * 100 + 20 * 1000 + 192 * 0.01f + std::sqrt(200.0f) / 2 * 10 + 6 * 2 + 40 * 1;
  EXPECT_NEAR(SubsetCost(s123, table, w), expected, 1e-2);
  // Only the pairs inside the subset count; one pair: no deviation.
  EXPECT_NEAR(SubsetCost(s12, table, w), 2 * 100 + 15 * 1000 + 40 * 0.01f + 4 * 2 + 30, 1e-3);

  // With zero offsets and counts the cost reduces to 200 for size, 15000 for the qualities and the
  // mean score. Bounds are inclusive at 20 and 90. A table with no pair inside the subset rejects
  // it. Of two entries for one pair only the first (30, not 80) counts. Pairs that do not chain
  // return kEnrollNoAnchor in place of a cost.
  struct Case {
    const char* what;
    std::vector<SamplePair> table;
    SampleSubset subset;
    float cost;
  } cases[] = {
      {"score on the lower bound counts", {pair("1", "2", 20, 0, 0, 0)}, s12, 200 + 15000 + 20},
      {"score on the upper bound counts", {pair("1", "2", 90, 0, 0, 0)}, s12, 200 + 15000 + 90},
      {"score below the bound", {pair("1", "2", 19.5f, 0, 0, 0)}, s12, kSubsetRejected},
      {"score above the bound", {pair("1", "2", 90.5f, 0, 0, 0)}, s12, kSubsetRejected},
      {"no pair of the subset matched", {pair("1", "2", 50, 0, 0, 0)}, s45, kSubsetRejected},
      {"a repeated entry counts once",
       {pair("1", "2", 30, 0, 0, 0), pair("1", "2", 80, 0, 0, 0)},
       s12,
       200 + 15000 + 30},
      // 3-4 shares no picture with 1-2: no entry can become the next
      // anchor.
      {"positions that do not chain",
       {pair("1", "2", 30, 0, 0, 0), pair("3", "4", 30, 0, 0, 0)},
       SampleSubset{{{"1", 0}, {"2", 0}, {"3", 0}, {"4", 0}}, kSubsetUnscored},
       static_cast<float>(kEnrollNoAnchor)},
  };
  for (auto& c : cases) EXPECT_NEAR(SubsetCost(c.subset, c.table, w), c.cost, 1e-3) << c.what;

  // A chain that needs a new anchor: 1-2, then 2-3 through 2. The bounds
  // move by the anchor pair's translation (x 0..5 -> -5..0, y 0..3 ->
  // -3..0); the entry that became the anchor adds no bound of its own.
  std::vector<SamplePair> chain = {pair("1", "2", 30, 5, 3, 0), pair("2", "3", 30, 7, -2, 0)};
  // With every weight but the spread at 0 the cost is the box area alone, 5 by 3 = 15, so any
  // other term leaking in would show.
  w.weight_subset_size = w.weight_image_quality = w.weight_mean_score = 0;
  w.weight_score_deviation = w.weight_pair_count = 0;
  w.weight_position_spread = 1;
  EXPECT_NEAR(SubsetCost(s123, chain, w), 3 * 5, 1e-4);
}

TEST(EnrollPolicyTest, BaseAnswersNotProvided) {
  // The base class performs neither step: Select and Update both answer kEnrollNotProvided.
  EnrollPolicyBase base;
  FingerprintObjectSet a, b;
  int missing = 0;
  bool flag = true;
  std::unique_ptr<PictureNumberList> chosen;
  EXPECT_EQ(base.Select(a, &missing, &flag, &chosen), kEnrollNotProvided);
  EXPECT_EQ(base.Update(a, b, &flag), kEnrollNotProvided);
}

TEST(EnrollPolicyTest, ThreePicturesMinThreeStayWholeOrAreRejected) {
  RecordPictureOperations ops;
  // With min and max both 3 the only subset is all three pictures, so a success must choose every
  // picture and leave the set as it was.
  SettingsRecord settings = Open(3, 3);
  FingerprintObjectSet set = DevFingerSet(kDb1, 101, {1, 2, 3});
  const auto all = Numbers(set);
  ASSERT_EQ(all.size(), 3u);
  EnrollPolicy policy(settings, ops);
  Outcome o = SelectWith(policy, set);
  ASSERT_EQ(o.code, 0);
  EXPECT_TRUE(o.success);
  EXPECT_EQ(o.missing, 0);
  ASSERT_TRUE(o.chosen);
  EXPECT_EQ(o.chosen->numbers, all);
  EXPECT_EQ(Numbers(set), all);
  EXPECT_EQ(ops.copies, 0) << "a set that stays whole is not rebuilt";
  // One entry per unordered pair of the three pictures, C(3,2) = 3, each with its names in
  // ascending string order.
  ASSERT_EQ(policy.pair_table().size(), 3u);
  float top = 0;
  for (const auto& p : policy.pair_table()) {
    EXPECT_LT(p.first, p.second);
    top = std::max(top, p.score);
  }
  // The strict run below lowers the upper bound to just under this highest score, so that score
  // must exist and be positive.
  ASSERT_GT(top, 0.0f);

  // The highest pair just out of bounds: the only subset goes.
  settings.enroll.max_pair_score = top - 0.25f;
  EnrollPolicy strict(settings, ops);
  o = SelectWith(strict, set);
  // A rejected subset is reported through success and an absent list, not through the code, and
  // the set keeps every picture.
  EXPECT_EQ(o.code, 0);
  EXPECT_FALSE(o.success);
  EXPECT_EQ(o.missing, 2);
  EXPECT_FALSE(o.chosen);
  EXPECT_EQ(Numbers(set), all);
}

TEST(EnrollPolicyTest, PairTableHoldsTheMeanOfBothDirections) {
  RecordPictureOperations ops;
  // Open(1, 2) on two pictures leaves the pair as the only subset and a single pair-table entry.
  SettingsRecord settings = Open(1, 2);
  FingerprintObjectSet set = DevFingerSet(kDb1, 102, {1, 2});
  EnrollPolicy policy(settings, ops);
  ASSERT_EQ(SelectWith(policy, set).code, 0);
  ASSERT_EQ(policy.pair_table().size(), 1u);

  MinutiaMatchParams params;
  settings.GetMinutiaMatchParams(params);
  MinutiaMatcher matcher;
  ASSERT_EQ(matcher.SetParams(params), 0);
  // Matching the set against itself gives results for both directions of each pair, found below by
  // query and reference name. A missing direction leaves -1 and stops the test.
  ASSERT_EQ(matcher.Run(set, set), 0);
  const std::string a = policy.pair_table()[0].first, b = policy.pair_table()[0].second;
  int one_way = -1, other_way = -1;
  for (const auto& r : matcher.results()) {
    if (r.query_name == a && r.reference_name == b) one_way = r.score;
    if (r.query_name == b && r.reference_name == a) other_way = r.score;
  }
  ASSERT_GE(one_way, 0);
  ASSERT_GE(other_way, 0);
  // With one_way 40 and other_way 45 the stored score is 42.5; the half is taken in float, so an
  // odd sum keeps its .5.
  EXPECT_FLOAT_EQ(policy.pair_table()[0].score, (one_way + other_way) * 0.5f);
}

TEST(EnrollPolicyTest, SmallSetsAndSettingsWithoutSubsets) {
  // The cases show that the policy builds no subset of fewer than two pictures: two pictures with
  // min 1 give only the pair, one picture succeeds with no subset and no list, and max 1 builds
  // none and fails. Too few pictures report min minus the picture count as missing (3 - 2 = 1, 2 -
  // 0 = 2).
  struct Case {
    const char* what;
    int pictures, min, max;
    int code, missing;
    bool success;
    size_t subsets;
    bool list;
  } cases[] = {
      {"two pictures, min 1: the one subset", 2, 1, 3, 0, 0, true, 1, true},
      {"one picture, min 1: at once, no list", 1, 1, 3, 0, 0, true, 0, false},
      {"too few pictures", 2, 3, 3, kEnrollTooFewPictures, 1, false, 0, false},
      {"no picture, min 2", 0, 2, 3, kEnrollTooFewPictures, 2, false, 0, false},
      {"largest below smallest", 4, 3, 2, 0, 2, false, 0, false},
      {"largest below 2", 3, 1, 1, 0, 0, false, 0, false},
  };
  for (const auto& c : cases) {
    RecordPictureOperations ops;
    const SettingsRecord settings = Open(c.min, c.max);
    std::vector<int> impressions;
    // Zero pictures pass an empty impression list and give an empty set.
    for (int i = 1; i <= c.pictures; ++i) impressions.push_back(i);
    FingerprintObjectSet set = DevFingerSet(kDb1, 103, impressions);
    const auto before = Numbers(set);
    EnrollPolicy policy(settings, ops);
    Outcome o = SelectWith(policy, set);
    EXPECT_EQ(o.code, c.code) << c.what;
    EXPECT_EQ(o.missing, c.missing) << c.what;
    EXPECT_EQ(o.success, c.success) << c.what;
    EXPECT_EQ(policy.subsets().size(), c.subsets) << c.what;
    EXPECT_EQ(static_cast<bool>(o.chosen), c.list) << c.what;
    // When a list comes back it holds every picture, since no case here cuts the set.
    if (o.chosen) {
      EXPECT_EQ(o.chosen->numbers, before) << c.what;
    }
    EXPECT_EQ(Numbers(set), before) << c.what;
  }
}

TEST(EnrollPolicyTest, FivePicturesMinThreeMaxFourCutToTheCheapest) {
  RecordPictureOperations ops;
  const SettingsRecord settings = Open(3, 4);
  FingerprintObjectSet set = DevFingerSet(kDb1, 104, {1, 2, 3, 4, 5});
  // Counts and numbers are taken before Select because a cut renumbers the pictures; the minutia
  // counts then identify which pictures survived.
  const std::vector<int> sizes = ListSizes(set);
  const auto all = Numbers(set);
  EnrollPolicy policy(settings, ops);
  Outcome o = SelectWith(policy, set);
  ASSERT_EQ(o.code, 0);
  ASSERT_TRUE(o.success);
  ASSERT_EQ(policy.subsets().size(), 15u);
  EXPECT_EQ(std::count_if(policy.subsets().begin(), policy.subsets().end(),
                          [](const SampleSubset& s) { return s.samples.size() == 3; }),
            10);
  // The chosen subset is the first of the cheapest.
  const SampleSubset* cheapest = nullptr;
  for (const auto& s : policy.subsets()) {
    EXPECT_NE(s.cost, kSubsetUnscored);
    // The strict less-than keeps the first of equal costs, and rejected subsets never win.
    if (s.cost != kSubsetRejected && (!cheapest || s.cost < cheapest->cost)) cheapest = &s;
  }
  ASSERT_TRUE(cheapest);
  ASSERT_TRUE(o.chosen);
  std::vector<int32_t> expected;
  // Sample names are the picture numbers in decimal, so they convert straight into the expected
  // list.
  for (const auto& e : cheapest->samples) expected.push_back(std::stoi(e.name));
  EXPECT_EQ(o.chosen->numbers, expected);

  // The set now holds the chosen pictures (renumbered), in chosen order.
  std::vector<int> kept;
  for (int32_t n : expected) {
    // The index of each chosen number in the listing taken before the cut picks that picture's
    // minutia count, giving the counts the cut set should hold in chosen order.
    kept.push_back(sizes[static_cast<size_t>(std::find(all.begin(), all.end(), n) - all.begin())]);
  }
  // With max 4 the chosen subset is smaller than the five pictures, so the set is cut with exactly
  // one copy.
  if (expected.size() < 5) {
    EXPECT_EQ(ListSizes(set), kept);
    EXPECT_EQ(Numbers(set).size(), expected.size());
    EXPECT_EQ(ops.copies, 1);
  }
}

TEST(EnrollPolicyTest, EqualCostsGoToTheEarlierSubset) {
  RecordPictureOperations ops;
  SettingsRecord settings = Open(3, 4);
  EnrollSettings& w = settings.enroll;
  // With every weight at 0 each accepted subset costs the same, so the choice falls to generation
  // order.
  w.weight_mean_score = w.weight_score_deviation = w.weight_subset_size = 0;
  w.weight_position_spread = w.weight_pair_count = w.weight_image_quality = 0;
  FingerprintObjectSet set = DevFingerSet(kDb1, 105, {1, 2, 3, 4, 5});
  const auto n = Numbers(set);
  EnrollPolicy policy(settings, ops);
  Outcome o = SelectWith(policy, set);
  ASSERT_EQ(o.code, 0);
  ASSERT_TRUE(o.chosen);
  // The first subset of three of five is the first, fourth and fifth.
  EXPECT_EQ(o.chosen->numbers, (std::vector<int32_t>{n[0], n[3], n[4]}));
  EXPECT_EQ(Numbers(set).size(), 3u);
}

TEST(EnrollPolicyTest, FailuresPassThroughAndLeaveTheSet) {
  struct Case {
    const char* what;
    // Each case breaks one step of Select, through the operations, the settings or the set, before
    // the policy is built.
    void (*arrange)(RecordPictureOperations&, SettingsRecord&, FingerprintObjectSet&);
    int code;
  } cases[] = {
      {"listing fails",
       [](RecordPictureOperations& ops, SettingsRecord&, FingerprintObjectSet&) {
         ops.list_fails = true;
         ops.list_code = kEnrollNoMemory;
       },
       kEnrollNoMemory},
      {"a picture without quality record",
       [](RecordPictureOperations&, SettingsRecord&, FingerprintObjectSet& set) {
         // Removing the "bvv" record named "2" leaves picture 2 without quality figures, so
         // reading them fails with the find code, code::kNoSuchRecord.
         BvvRecord key;
         key.set_name("2");
         int status = 0;
         set.Remove(key, &status);
       },
       code::kNoSuchRecord},
      {"matcher settings refused",
       [](RecordPictureOperations&, SettingsRecord& s, FingerprintObjectSet&) {
         s.minutia_match.MaxWinkelDiff = 400;
       },
       kBadScoreWeights},
      {"the cut's copy raises",
       [](RecordPictureOperations& ops, SettingsRecord&, FingerprintObjectSet&) {
         ops.copy_fails = true;
         ops.copy_code = code::kDuplicate;
       },
       code::kDuplicate},
  };
  for (const auto& c : cases) {
    RecordPictureOperations ops;
    // Open(2, 2) on three pictures makes every subset a pair, so a chosen subset is always a cut
    // and the copy case reaches CopyPictureRecords.
    SettingsRecord settings = Open(2, 2);
    FingerprintObjectSet set = DevFingerSet(kDb1, 106, {1, 2, 3});
    c.arrange(ops, settings, set);
    // Sizes are taken after arrange, so the check below compares the lists with the set as Select
    // received it.
    const std::vector<int> sizes = ListSizes(set);
    EnrollPolicy policy(settings, ops);
    Outcome o = SelectWith(policy, set);
    EXPECT_EQ(o.code, c.code) << c.what;
    EXPECT_FALSE(o.success) << c.what;
    EXPECT_FALSE(o.chosen) << c.what;
    EXPECT_EQ(ListSizes(set), sizes) << c.what;
  }
}

TEST(EnrollPolicyTest, UpdateReportsChangeAndRestoresOnFailure) {
  FingerprintObjectSet former = DevFingerSet(kDb1, 107, {1, 2});
  const std::vector<int32_t> former_numbers = Numbers(former);

  // Nothing new and the same two chosen again: no change.
  {
    RecordPictureOperations ops;
    const SettingsRecord settings = Open(1, 2);
    // Each block works on its own copy of former, so one block's changes cannot reach the next.
    FingerprintObjectSet reference = former;
    FingerprintObjectSet none;
    EnrollPolicy policy(settings, ops);
    bool changed = true;
    // With no new pictures and max 2, the one subset is the two pictures already present, so
    // changed comes back false.
    EXPECT_EQ(policy.Update(reference, none, &changed), 0);
    EXPECT_FALSE(changed);
    EXPECT_EQ(Numbers(reference), former_numbers);
  }
  // Two new pictures, subsets of four: the whole merged set is chosen.
  {
    RecordPictureOperations ops;
    // Open(4, 4) on the 2 + 2 pictures allows only the whole merged set, so the reference ends
    // with four pictures.
    SettingsRecord settings = Open(4, 4);
    FingerprintObjectSet reference = former;
    FingerprintObjectSet added = DevFingerSet(kDb1, 107, {3, 4});
    EnrollPolicy policy(settings, ops);
    bool changed = false;
    EXPECT_EQ(policy.Update(reference, added, &changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Numbers(reference).size(), 4u);
    EXPECT_EQ(ListSizes(reference).size(), 4u);
  }
  // Failed selections leave the reference as it was.
  struct Case {
    // min_pair_score 101 is above every pair score, so every subset is refused with code 0. min 9
    // exceeds the four merged pictures. min 2 with max 2 picks two of four, which forces a cut
    // whose copy raises.
    const char* what;
    int code;
    void (*arrange)(RecordPictureOperations&, SettingsRecord&);
  } cases[] = {
      {"every subset refused", 0, [](RecordPictureOperations&, SettingsRecord& s) { s.enroll.min_pair_score = 101; }},
      {"too few pictures", kEnrollTooFewPictures,
       [](RecordPictureOperations&, SettingsRecord& s) { s.enroll.min_pictures = 9; }},
      {"the cut's copy raises", code::kDuplicate,
       [](RecordPictureOperations& ops, SettingsRecord& s) {
         s.enroll.min_pictures = 2;  // picks 2 of 4: a cut
         ops.copy_fails = true;
         ops.copy_code = code::kDuplicate;
       }},
  };
  for (const auto& c : cases) {
    RecordPictureOperations ops;
    SettingsRecord settings = Open(1, 2);
    c.arrange(ops, settings);
    FingerprintObjectSet reference = former;
    FingerprintObjectSet added = DevFingerSet(kDb1, 107, {3, 4});
    EnrollPolicy policy(settings, ops);
    // changed starts true, so Update must clear it for the check below to pass.
    bool changed = true;
    EXPECT_EQ(policy.Update(reference, added, &changed), c.code) << c.what;
    EXPECT_FALSE(changed) << c.what;
    // Numbers, record count and minutia lists all match former: a failed selection leaves no
    // merged or cut pictures behind.
    EXPECT_EQ(Numbers(reference), former_numbers) << c.what;
    EXPECT_EQ(reference.size(), former.size()) << c.what;
    EXPECT_EQ(ListSizes(reference), ListSizes(former)) << c.what;
  }
}

TEST(UpdateEnrollPolicyTest, RebuildsFromTheChosenPictures) {
  // Every picture kept: still rebuilt.
  {
    RecordPictureOperations ops;
    const SettingsRecord settings = Open(3, 3);
    FingerprintObjectSet set = DevFingerSet(kDb1, 108, {1, 2, 3});
    const auto all = Numbers(set);
    // UpdateEnrollPolicy rebuilds even when every picture is kept, and it rebuilds from the chosen
    // numbers.
    UpdateEnrollPolicy policy(settings, ops);
    Outcome o = SelectWith(policy, set);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(o.success);
    EXPECT_EQ(ops.rebuilds, 1);
    EXPECT_EQ(ops.rebuilt_from, all);
  }
  // A cut set is rebuilt after the cut; a failing rebuild keeps the cut.
  for (int rebuild_code : {0, 7001}) {
    RecordPictureOperations ops;
    ops.rebuild_code = rebuild_code;
    const SettingsRecord settings = Open(2, 2);
    FingerprintObjectSet set = DevFingerSet(kDb1, 108, {1, 2, 3, 4});
    UpdateEnrollPolicy policy(settings, ops);
    Outcome o = SelectWith(policy, set);
    EXPECT_EQ(o.code, rebuild_code);
    EXPECT_EQ(o.success, rebuild_code == 0);
    EXPECT_EQ(ops.rebuilds, 1);
    EXPECT_EQ(Numbers(set).size(), 2u);
    EXPECT_EQ(ops.rebuilt_from, Numbers(set));
  }
  // One picture succeeds at once and is not merged; a refused selection
  // is not merged either.
  {
    RecordPictureOperations ops;
    SettingsRecord settings = Open(1, 3);
    FingerprintObjectSet one = DevFingerSet(kDb1, 108, {1});
    UpdateEnrollPolicy policy(settings, ops);
    Outcome o = SelectWith(policy, one);
    EXPECT_TRUE(o.success);
    // Raising min_pair_score above every score refuses all subsets of the three pictures.
    settings.enroll.min_pair_score = 101;
    FingerprintObjectSet three = DevFingerSet(kDb1, 108, {1, 2, 3});
    UpdateEnrollPolicy strict(settings, ops);
    o = SelectWith(strict, three);
    EXPECT_FALSE(o.success);
    // ops is shared by both policies, so a count of 0 covers both the one-picture success and the
    // refused selection.
    EXPECT_EQ(ops.rebuilds, 0);
  }
}

TEST(SingleEnrollPolicyTest, KeepsEveryPicture) {
  // SingleEnrollPolicy chooses every picture, even from an empty set, and never changes the set's
  // numbers.
  for (int pictures : {0, 1, 3}) {
    RecordPictureOperations ops;
    std::vector<int> impressions;
    for (int i = 1; i <= pictures; ++i) impressions.push_back(i);
    FingerprintObjectSet set = DevFingerSet(kDb1, 109, impressions);
    const auto before = Numbers(set);
    SingleEnrollPolicy policy(ops);
    Outcome o = SelectWith(policy, set);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(o.success);
    EXPECT_EQ(o.missing, 0);
    ASSERT_TRUE(o.chosen);
    EXPECT_EQ(o.chosen->numbers, before);
    EXPECT_EQ(Numbers(set), before);
  }
  // A listing that fails chose nothing.
  RecordPictureOperations ops;
  // The listing's failure code is returned, success stays false and no list comes back.
  ops.list_fails = true;
  ops.list_code = kEnrollNoMemory;
  FingerprintObjectSet set = DevFingerSet(kDb1, 109, {1});
  SingleEnrollPolicy policy(ops);
  Outcome o = SelectWith(policy, set);
  EXPECT_EQ(o.code, kEnrollNoMemory);
  EXPECT_FALSE(o.success);
  EXPECT_FALSE(o.chosen);
}

TEST(SingleEnrollPolicyTest, UpdateAddsEveryNewPicture) {
  RecordPictureOperations ops;
  FingerprintObjectSet reference = DevFingerSet(kDb1, 110, {1});
  FingerprintObjectSet added = DevFingerSet(kDb1, 110, {2, 3});
  SingleEnrollPolicy policy(ops);
  bool changed = false;
  // One reference picture plus two added ones gives three.
  EXPECT_EQ(policy.Update(reference, added, &changed), 0);
  EXPECT_TRUE(changed);
  EXPECT_EQ(ListSizes(reference).size(), 3u);
  EXPECT_EQ(Numbers(reference).size(), 3u);

  // With the copy raising, Update returns the raised code and reports no change.
  ops.copy_fails = true;
  ops.copy_code = code::kDuplicate;
  EXPECT_EQ(policy.Update(reference, added, &changed), code::kDuplicate);
  EXPECT_FALSE(changed);
}

}  // namespace
}  // namespace brel
