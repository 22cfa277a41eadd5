// The enrolment operations on processed development prints.
#include "brel/ops/enrolment_operations.h"

#include <gtest/gtest.h>

#include "brel/ops/ops_test_support.h"
#include "brel/ops/picture_operations.h"

namespace brel {
namespace {

using testing::Cached;
using testing::CodeOf;
using testing::kDb1;

// Impressions of one finger in one set, as an enrolment collects them.
FingerprintObjectSet Collected(int finger, int count) {
  // The set's user ID is "E" plus the finger number (finger 103 gives "E103", which the selection
  // test checks survives), and every picture of impressions 1 to `count` is appended in order.
  FingerprintObjectSet set(testing::User("E" + std::to_string(finger)));
  for (int i = 1; i <= count; ++i) CopyAllPictures(set, Cached(kDb1, finger, i));
  return set;
}

TEST(Enrolment, AnUnknownPolicyIsRefusedBeforeAnythingChanges) {
  // Each of these policy values must be refused by both the initial and the update enrolment, with
  // the set's record count unchanged after each call.
  for (int32_t policy : {3, -1, 99}) {
    SettingsRecord settings = testing::DevSettings();
    settings.enroll_policy = policy;
    FingerprintObjectSet set = Collected(101, 3);
    const size_t records = set.size();
    int32_t missing = 7, success = 7, changed = 7;
    EXPECT_EQ(CodeOf([&] { RunEnrolment(settings, set, &missing, &success); }), kUnknownEnrollPolicy) << policy;
    EXPECT_EQ(set.size(), records);
    // Impression 4 is not among the three already collected, so the update is offered a new print.
    FingerprintObjectSet fresh(Cached(kDb1, 101, 4));
    EXPECT_EQ(CodeOf([&] { RunUpdateEnrolment(settings, set, fresh, &changed); }), kUnknownEnrollPolicy) << policy;
    EXPECT_EQ(set.size(), records);
  }
}

#if __has_include("brel/enrol/enroll_policy.h")

// Picture numbers in ListPictureNumbers order: proxies first, then pictures that have only pixels.
std::vector<int32_t> Pictures(FingerprintObjectSet& set) {
  PictureNumberList list;
  ListPictureNumbers(set, list);
  return list.numbers;
}

// Policy 0 must report one success, nothing missing, and leave the same picture numbers in the
// same order.
TEST(Enrolment, TheSinglePolicyKeepsEveryPicture) {
  SettingsRecord settings = testing::DevSettings();
  settings.enroll_policy = 0;
  FingerprintObjectSet set = Collected(102, 3);
  const std::vector<int32_t> before = Pictures(set);
  int32_t missing = -1, success = -1;
  EXPECT_TRUE(IsSuccess(RunEnrolment(settings, set, &missing, &success)));
  EXPECT_EQ(success, 1);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(Pictures(set), before);
}

// Policy 1 over five impressions must keep between one and `enroll.max_subset` pictures and leave
// the user ID as collected.
TEST(Enrolment, TheSelectionPolicyChoosesAReferenceThatMatchesTheFinger) {
  SettingsRecord settings = testing::DevSettings();
  settings.enroll_policy = 1;
  FingerprintObjectSet set = Collected(103, 5);
  int32_t missing = -1, success = -1;
  EXPECT_TRUE(IsSuccess(RunEnrolment(settings, set, &missing, &success)));
  ASSERT_EQ(success, 1);
  const std::vector<int32_t> chosen = Pictures(set);
  EXPECT_GE(chosen.size(), 1u);
  EXPECT_LE(chosen.size(), static_cast<size_t>(settings.enroll.max_subset));
  EXPECT_EQ(set.user_data().GetID(), "E103");
}

#endif

}  // namespace
}  // namespace brel
