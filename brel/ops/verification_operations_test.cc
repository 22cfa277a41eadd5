// The comparisons on processed development prints.
#include "brel/ops/verification_operations.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "brel/ops/ops_test_support.h"
#include "brel/ops/picture_operations.h"
#include "brel/records/schema_records.h"

namespace brel {
namespace {

using testing::Cached;
using testing::kDb1;
using testing::kDb3;

// Levels -1 and 4 fall to the defaults, threshold 50 and the point matcher. Level 3 shares
// threshold 90 with level 2 and is the only one that uses fusion.
TEST(Verification, ThresholdAndMatcherBySecurityLevel) {
  struct Case {
    int32_t level;
    int threshold;
    bool fusion;
  } cases[] = {{0, 10, false}, {1, 50, false}, {2, 90, false}, {3, 90, true}, {-1, 50, false}, {4, 50, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(MatchThreshold(c.level), c.threshold) << c.level;
    EXPECT_EQ(UsesFusionMatcher(c.level), c.fusion) << c.level;
  }
}

TEST(Verification, TwoWayCombination) {
  struct Case {
    const char* what;
    TwoWayRun forth, back;
    int expected;
  } cases[] = {
      {"rotations +10 and -8 agree", {61, 10, 3, -4}, {58, -8, -3, 4}, 60},
      {"rotations that do not cancel", {61, 10, 0, 0}, {58, 10, 0, 0}, 0},
      {"rotation sum exactly at the limit", {40, 20, 0, 0}, {41, -5, 0, 0}, 41},
      {"shifts that add up to the limit", {70, 0, 30, 0}, {70, 0, 0, 40}, 70},
      {"shifts that add up beyond the limit", {70, 0, 30, 1}, {70, 0, 0, 40}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CombineTwoWay(c.forth, c.back, 50, 15), c.expected) << c.what;
}

// Impression 2 against impression 1 of finger 101 must reach the level-1 threshold of 50, and
// finger 102 against 101 must not.
TEST(Verification, GenuinePairsOutscoreImpostorsInBothSets) {
  SettingsRecord settings = testing::DevSettings();
  for (const char* db : {kDb1, kDb3}) {
    std::unique_ptr<MinutiaVerifyResult> genuine, impostor;
    EXPECT_TRUE(IsSuccess(MinutiaVerify(settings, Cached(db, 101, 2), Cached(db, 101, 1), genuine)));
    EXPECT_TRUE(IsSuccess(MinutiaVerify(settings, Cached(db, 102, 1), Cached(db, 101, 1), impostor)));
    ASSERT_TRUE(genuine && impostor);
    EXPECT_GE(genuine->score, MatchThreshold(1)) << db;
    EXPECT_LT(impostor->score, MatchThreshold(1)) << db;
    // The result names the two minutia lists and describes the alignment.
    EXPECT_EQ(genuine->query_number, std::stoi(testing::FirstPicture(Cached(db, 101, 2))));
    EXPECT_EQ(genuine->reference_number, std::stoi(testing::FirstPicture(Cached(db, 101, 1))));
    EXPECT_GT(genuine->pair_count, 0);
    EXPECT_GT(genuine->query_count, 0);
    EXPECT_GT(genuine->reference_overlap, 0);

    // Seeded with -1 so that a call that never writes the score cannot match genuine->score.
    int32_t score = -1;
    // Level 1 uses the point matcher, so its mapped score equals MinutiaVerify's.
    EXPECT_TRUE(IsSuccess(VerifyScore(settings, 1, Cached(db, 101, 2), Cached(db, 101, 1), &score)));
    EXPECT_EQ(score, genuine->score);
  }
}

TEST(Verification, TwoWayScoresLieBetweenTheTwoDirections) {
  SettingsRecord settings = testing::DevSettings();
  for (int impostor : {0, 1}) {
    FingerprintObjectSet& query = Cached(kDb1, impostor ? 104 : 103, 2);
    FingerprintObjectSet& reference = Cached(kDb1, 103, 1);
    std::unique_ptr<MinutiaVerifyResult> forth, back, both;
    MinutiaVerify(settings, query, reference, forth);
    MinutiaVerify(settings, reference, query, back);
    // two_way is set only for the third run and cleared again, so the next pass's one-way runs
    // stay one-way.
    settings.minutia_match.two_way = 1;
    MinutiaVerify(settings, query, reference, both);
    settings.minutia_match.two_way = 0;
    ASSERT_TRUE(forth && back && both);
    // The two-way result is the mean of the two directions, or 0, so it never exceeds the larger
    // of them.
    EXPECT_LE(both->score, std::max(forth->score, back->score)) << impostor;
    // The alignment reported is the query's onto the reference.
    EXPECT_EQ(both->rotation, forth->rotation);
    EXPECT_EQ(both->dx, forth->dx);
    // The lower bound is checked only for the genuine pair, because an impostor's two alignments
    // may not cancel and then the combined score is 0.
    if (!impostor) {
      EXPECT_GE(both->score, std::min(forth->score, back->score));
    }
  }
}

// A site stores the earlier impression as BioData and verifies the later
// one live; swapping the two roles must not change the score beyond what
// the matcher's own query/reference asymmetry gives on the two stored
// templates.
TEST(Verification, ALivePrintScoresAgainstBioDataAsItsOwnBioDataWould) {
  SettingsRecord settings = testing::DevSettings();
  // Stores a set as its own BioData would be: exported to bytes and imported again for user 10.
  const auto stored = [](FingerprintObjectSet& live) {
    MemBlock bytes;
    ExportBioData(live, bytes);
    std::unique_ptr<FingerprintObjectSet> imported;
    ImportBioData(bytes.bytes(), bytes.length(), testing::User("10"), imported);
    return imported;
  };
  struct Pair {
    const char* db;
    int finger, first, later;
  } const pairs[] = {{kDb1, 107, 1, 8}, {kDb1, 103, 2, 5}, {kDb3, 102, 1, 8}, {kDb3, 101, 1, 3}, {kDb1, 104, 1, 6}};
  for (const Pair& p : pairs) {
    FingerprintObjectSet& live_first = Cached(p.db, p.finger, p.first);
    FingerprintObjectSet& live_later = Cached(p.db, p.finger, p.later);
    std::unique_ptr<FingerprintObjectSet> first, later;
    // CodeOf gives 0 when nothing in the block threw.
    ASSERT_EQ(testing::CodeOf([&] { first = stored(live_first), later = stored(live_later); }), 0);
    ASSERT_TRUE(first && later);
    for (int32_t level : {0, 1}) {
      int32_t site = -1, reverse = -1, stored_forth = -1, stored_back = -1;
      ASSERT_EQ(testing::CodeOf([&] {
                  // The live later print goes against the stored first one, as at a site.
                  // stored_forth is the same pairing made from two stored templates, and the next
                  // two calls do the same with the roles swapped.
                  VerifyScore(settings, level, live_later, *first, &site);
                  VerifyScore(settings, level, live_first, *later, &reverse);
                  VerifyScore(settings, level, *later, *first, &stored_forth);
                  VerifyScore(settings, level, *first, *later, &stored_back);
                }),
                0)
          << p.db << " " << p.finger;
      EXPECT_EQ(site, stored_forth) << p.db << " " << p.finger;
      EXPECT_EQ(reverse, stored_back) << p.db << " " << p.finger;
    }
  }
}

TEST(Verification, AListNameThatIsNoNumberReadsAsZero) {
  SettingsRecord settings = testing::DevSettings();
  // The picture's records renamed: the matcher pairs a list with the
  // proxy of its name.
  FingerprintObjectSet& processed = Cached(kDb1, 101, 2);
  // The name of the first picture; the matcher pairs the min list with the pxy record of the same
  // name, so both copies are renamed alike.
  const std::string picture = testing::FirstPicture(processed);
  FingerprintObjectSet query(testing::User("10"));
  for (const char* tag : {"pxy", "min"}) {
    std::unique_ptr<FingerprintObject> copy = testing::FindRecord(processed, tag, picture)->Clone();
    copy->set_name("links");
    query.Add(copy.get(), 0, 2);
  }
  std::unique_ptr<MinutiaVerifyResult> result;
  ASSERT_EQ(testing::CodeOf([&] { MinutiaVerify(settings, query, Cached(kDb1, 101, 1), result); }), 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->query_number, 0);
  EXPECT_EQ(result->reference_number, std::stoi(testing::FirstPicture(Cached(kDb1, 101, 1))));
}

// Comparing an impression with itself must exceed low_variability_threshold, and another finger
// must stay at or under it.
TEST(Verification, QuickScoreIsHighOnlyForTheSamePrint) {
  SettingsRecord settings = testing::DevSettings();
  int same = -1, other_impression = -1, other_finger = -1;
  EXPECT_EQ(QuickMinutiaScore(settings, Cached(kDb1, 104, 1), Cached(kDb1, 104, 1), &same), 0);
  EXPECT_EQ(QuickMinutiaScore(settings, Cached(kDb1, 104, 2), Cached(kDb1, 104, 1), &other_impression), 0);
  EXPECT_EQ(QuickMinutiaScore(settings, Cached(kDb1, 105, 1), Cached(kDb1, 104, 1), &other_finger), 0);
  EXPECT_GT(same, settings.low_variability_threshold);
  EXPECT_LE(other_finger, settings.low_variability_threshold);
  EXPECT_LT(other_impression, same);
}

TEST(Verification, MatcherFailuresAreThrownAndTheQuickScoreReturnsThem) {
  SettingsRecord settings = testing::DevSettings();
  FingerprintObjectSet empty(testing::User("77"));
  std::unique_ptr<MinutiaVerifyResult> result;
  // An empty set makes the matcher fail. The code is thrown, and result stays null.
  const int thrown = testing::CodeOf([&] { MinutiaVerify(settings, empty, Cached(kDb1, 101, 1), result); });
  EXPECT_NE(thrown, 0);
  EXPECT_FALSE(result);
  // Seeded with 5 to show that a failed quick score still writes -1.
  int score = 5;
  EXPECT_EQ(QuickMinutiaScore(settings, empty, Cached(kDb1, 101, 1), &score), thrown);
  EXPECT_EQ(score, -1);

  // A negative MaxRad is refused even for a valid pair.
  settings.minutia_match.MaxRad = -1;
  int refused = testing::CodeOf([&] { MinutiaVerify(settings, Cached(kDb1, 101, 1), Cached(kDb1, 101, 1), result); });
  EXPECT_NE(refused, 0);
}

}  // namespace
}  // namespace brel
