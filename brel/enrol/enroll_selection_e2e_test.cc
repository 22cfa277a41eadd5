// The selection with the built-in settings on the development sets: from
// the eight impressions of each finger it must choose a reference that
// recognises the impressions it left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "brel/enrol/enrol_test_support.h"
#include "brel/enrol/enroll_policy.h"
#include "brel/matching/minutia_matcher.h"

namespace brel {
namespace {

using testing::AddPicture;
using testing::ProcessedDevImage;
using testing::RecordPictureOperations;

constexpr int kFirstFinger = 101;
constexpr int kFingers = 10;
constexpr int kImpressions = 8;

// One matcher with the built-in settings over sets gathered once: each
// impression is compared with up to ten references, and gathering it anew
// for every comparison cost more than the comparison itself.
class Scorer {
 public:
  explicit Scorer(const SettingsRecord& settings) {
    MinutiaMatchParams params;
    settings.GetMinutiaMatchParams(params);
    EXPECT_EQ(matcher_.SetParams(params), 0);
  }
  void Prepare(FingerprintObjectSet& set, PreparedSet* out) const { EXPECT_EQ(matcher_.Prepare(set, out), 0); }
  int Score(const PreparedSet& query, const PreparedSet& reference) {
    if (matcher_.Run(query, reference) != 0) return 0;
    int score = 0;
    matcher_.GetScore(&score);
    return score;
  }

 private:
  MinutiaMatcher matcher_;
};

double Median(std::vector<int> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2.0;
}

class EnrollSelectionTest : public ::testing::TestWithParam<const char*> {};

TEST_P(EnrollSelectionTest, ChosenReferenceRecognisesTheImpressionsLeftOut) {
  const std::string db = GetParam();
  if (!testing::ReadPgm(testing::DevImagePath(db, kFirstFinger, 1))) GTEST_SKIP() << "development set missing";
  const SettingsRecord settings;  // the built-in enrolment values
  RecordPictureOperations ops;
  Scorer scorer(settings);

  // Every impression alone, as a query; the prepared forms point into the
  // sets, so neither vector grows after this.
  std::vector<FingerprintObjectSet> impressions(kFingers * kImpressions);
  std::vector<PreparedSet> queries(impressions.size());
  auto query = [&](int f, int i) -> const PreparedSet& {
    return queries[static_cast<size_t>(f * kImpressions + i - 1)];
  };
  for (int f = 0; f < kFingers; ++f) {
    for (int i = 1; i <= kImpressions; ++i) {
      const size_t at = static_cast<size_t>(f * kImpressions + i - 1);
      AddPicture(impressions[at], ProcessedDevImage(db, kFirstFinger + f, i));
      scorer.Prepare(impressions[at], &queries[at]);
    }
  }

  struct Finger {
    bool success = false;
    std::vector<int> left_out;  // impressions not chosen
    std::vector<int> genuine;   // reference against each of them
    FingerprintObjectSet reference;
    PreparedSet prepared;
  };
  std::vector<Finger> fingers(kFingers);
  for (int f = 0; f < kFingers; ++f) {
    Finger& finger = fingers[static_cast<size_t>(f)];
    FingerprintObjectSet set;
    std::vector<int32_t> numbers;
    for (int i = 1; i <= kImpressions; ++i)
      numbers.push_back(AddPicture(set, ProcessedDevImage(db, kFirstFinger + f, i)));
    EnrollPolicy policy(settings, ops);
    int missing = 0;
    std::unique_ptr<PictureNumberList> chosen;
    ASSERT_EQ(policy.Select(set, &missing, &finger.success, &chosen), 0);
    if (!finger.success || !chosen) continue;
    for (int i = 1; i <= kImpressions; ++i) {
      const int32_t n = numbers[static_cast<size_t>(i - 1)];
      if (std::find(chosen->numbers.begin(), chosen->numbers.end(), n) == chosen->numbers.end()) {
        finger.left_out.push_back(i);
      }
    }
    EXPECT_EQ(finger.left_out.size() + chosen->numbers.size(), static_cast<size_t>(kImpressions));
    finger.reference = set;
    scorer.Prepare(finger.reference, &finger.prepared);
    for (int i : finger.left_out) finger.genuine.push_back(scorer.Score(query(f, i), finger.prepared));
  }

  // Impostors: every chosen reference against every impression of the
  // other fingers.
  std::vector<int> impostor;
  for (int f = 0; f < kFingers; ++f) {
    Finger& finger = fingers[static_cast<size_t>(f)];
    if (!finger.success) continue;
    for (int g = 0; g < kFingers; ++g) {
      if (g == f) continue;
      for (int i = 1; i <= kImpressions; ++i) impostor.push_back(scorer.Score(query(g, i), finger.prepared));
    }
  }
  const double impostor_median = Median(impostor);

  int passed = 0;
  for (int f = 0; f < kFingers; ++f) {
    const Finger& finger = fingers[static_cast<size_t>(f)];
    const double genuine_median = Median(finger.genuine);
    const bool ok = finger.success && !finger.genuine.empty() && genuine_median > impostor_median;
    passed += ok ? 1 : 0;
    std::printf("%s finger %d: success %d, chosen %zu, genuine median %.1f (min %d)%s\n", db.c_str(), kFirstFinger + f,
                finger.success ? 1 : 0, kImpressions - finger.left_out.size(), genuine_median,
                finger.genuine.empty() ? -1 : *std::min_element(finger.genuine.begin(), finger.genuine.end()),
                ok ? "" : "  <- below");
  }
  std::printf("%s impostor median %.1f over %zu comparisons; %d of %d fingers above\n", db.c_str(), impostor_median,
              impostor.size(), passed, kFingers);
  EXPECT_GE(passed, 9);
}

INSTANTIATE_TEST_SUITE_P(DevelopmentSets, EnrollSelectionTest, ::testing::Values("fvc2000_db1b", "fvc2000_db3b"),
                         [](const auto& info) { return std::string(info.param).substr(8); });

}  // namespace
}  // namespace brel
