// Rebuilding a reference from chosen pictures: the first picture alone, or
// pictures fused one after another into a combined picture.
#include <gtest/gtest.h>

#include "brel/ops/ops_test_support.h"
#include "brel/ops/picture_operations.h"
#include "brel/ops/verification_operations.h"

namespace brel {
namespace {

using testing::CodeOf;
using testing::kDb1;

// Impressions with their pictures and derived records, as the enrolment
// captures them.
FingerprintObjectSet Enrolled(int finger, std::initializer_list<int> impressions) {
  // Each impression of the finger from kDb1 is processed with the picture and derived records
  // switched on. All of its pictures are then copied into one set whose user ID is "R" followed by
  // the finger.
  FingerprintObjectSet set(testing::User("R" + std::to_string(finger)));
  ProcessFlags flags;
  flags.add_picture = flags.derived_records = true;
  for (int i : impressions) {
    auto one = testing::Process(kDb1, finger, i, testing::DevSettings(), flags);
    CopyAllPictures(set, *one);
  }
  return set;
}

// Returns the picture numbers in the order ListPictureNumbers reports them.
std::vector<int32_t> Pictures(FingerprintObjectSet& set) {
  PictureNumberList list;
  ListPictureNumbers(set, list);
  return list.numbers;
}

// Choosing the second of two pictures must leave exactly one picture. It must keep its proxy and
// all five companion records under its name, the original user ID, and a readable quality record.
TEST(RebuildReference, OneChosenPictureIsKeptWithItsRecords) {
  FingerprintObjectSet set = Enrolled(101, {1, 2});
  const std::vector<int32_t> before = Pictures(set);
  ASSERT_EQ(before.size(), 2u);
  PictureNumberList chosen;
  chosen.numbers = {before[1]};
  ASSERT_EQ(RebuildReference(testing::DevSettings(), set, chosen), 0);
  const std::vector<int32_t> after = Pictures(set);
  ASSERT_EQ(after.size(), 1u);
  const std::string name = std::to_string(after[0]);
  for (const char* tag : {"pxy", "bmp", "min", "bvv", "b03", "bfu"}) {
    EXPECT_NE(testing::FindRecord(set, tag, name), nullptr) << tag;
  }
  EXPECT_EQ(set.user_data().GetID(), "R101");
  // Still BioData-ready: the quality record came along.
  PictureQuality q;
  EXPECT_EQ(ReadPictureQuality(set, after[0], q), 0);
}

// An empty choice returns 0 with the record count unchanged. An unknown number (99) must surface
// as kNoSuchRecord and also leave the count unchanged.
TEST(RebuildReference, NothingChosenLeavesTheSet) {
  FingerprintObjectSet set = Enrolled(102, {1});
  const size_t records = set.size();
  EXPECT_EQ(RebuildReference(testing::DevSettings(), set, PictureNumberList()), 0);
  EXPECT_EQ(set.size(), records);
  PictureNumberList missing;
  missing.numbers = {99};
  // CodeOf gives the code carried by the thrown failure, since RebuildReference reports a missing
  // picture by failing rather than by returning.
  EXPECT_EQ(CodeOf([&] { RebuildReference(testing::DevSettings(), set, missing); }), code::kNoSuchRecord);
  EXPECT_EQ(set.size(), records);
}

#if __has_include("brel/matching/fusion_matcher.h")

// Runs only where the fusion matcher header exists. All three pictures must fuse into one, keep
// user ID R103, and still accept a fifth impression of the same finger at level 1 with at least
// MatchThreshold(1), which is 50.
TEST(RebuildReference, FusedPicturesGiveOneReferenceThatStillMatchesTheFinger) {
  FingerprintObjectSet set = Enrolled(103, {1, 2, 3});
  PictureNumberList chosen;
  chosen.numbers = Pictures(set);
  ASSERT_EQ(RebuildReference(testing::DevSettings(), set, chosen), 0);
  ASSERT_EQ(Pictures(set).size(), 1u);
  EXPECT_EQ(set.user_data().GetID(), "R103");
  int32_t score = 0;
  VerifyScore(testing::DevSettings(), 1, testing::Cached(kDb1, 103, 5), set, &score);
  EXPECT_GE(score, MatchThreshold(1));
}

#endif

}  // namespace
}  // namespace brel
