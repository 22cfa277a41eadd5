/*
 * Tests FusionMatcher using a FakeAligner that answers with a set correlation and code and records
 * in a shared Seen what it was handed. AddPicture puts a minutia list, branch samples, a grey
 * picture and a B03 picture into a set under one name. The cases cover score rounding and the
 * "cannot be aligned" codes, the choice of picture and the mask split, each missing or wrong-kind
 * record, the getters before a run, rejected settings, and one run with the built-in aligner.
 */
#include "brel/matching/fusion_matcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "brel/matching/fusion_test_support.h"
#include "brel/matching/matching_test_support.h"

namespace brel {
namespace {

using testing::SamplesOf;
using testing::Triplet;

// Answers a set correlation and code, and keeps what it was handed.
class FakeAligner : public FusionAligner {
 public:
  struct Seen {
    int calls = 0;
    // The -1 defaults remain when Align never ran or never wrote the field.
    int support = -1, matcher = -1;
    float area_x = 0, area_y = 0, preference = 0;
    int query_mask = -1, query_masked = -1, reference_grey_width = -1;
  };
  FakeAligner(double correlation, int code, Seen* seen) : correlation_(correlation), code_(code), seen_(seen) {}

  int SetParameters(float x, float y, float p) override {
    seen_->area_x = x, seen_->area_y = y, seen_->preference = p;
    return 0;
  }
  // Reads pixel (3, 4) of the masked picture and the mask to check Fetch's bit split. It returns
  // -1.0 whenever a code is set, as the interface describes.
  double Align(const MinutiaPairList& support, const MinutiaPairList& matcher, const PixelImage* query_grey,
               const PixelImage* query_masked, const PixelImage* query_mask, const PixelImage* reference_grey,
               const PixelImage*, const PixelImage*, int* code) override {
    (void)query_grey;
    ++seen_->calls;
    seen_->support = support.Count();
    seen_->matcher = matcher.Count();
    seen_->query_masked = query_masked->at(3, 4);
    seen_->query_mask = query_mask->at(3, 4);
    seen_->reference_grey_width = reference_grey->width();
    *code = code_;
    return code_ ? -1.0 : correlation_;
  }
  // Fixed figures of 61 and 72, so a test can tell a forwarded overlap apart from the matcher's
  // zeros.
  int GetOverlap(int* area, int* q, int* r) const override {
    *area = 5000, *q = 61, *r = 72;
    return 0;
  }
  std::unique_ptr<GrayImage> BuildCombinedImage(int* code) override {
    *code = 0;
    return std::make_unique<GrayImage>(4, 4, 8, 9);
  }

 private:
  double correlation_;
  int code_;
  Seen* seen_;
};

struct Finger {
  std::vector<MinutiaRecord> minutiae;
  std::vector<Triplet> lines;
};

// One picture of a set: minutiae, branch samples, grey and masked picture,
// all under the picture's number.
void AddPicture(FingerprintObjectSet* set, const std::string& name, const Finger& f, bool with_b03 = true) {
  // Every record is named with the picture's number, which is how Fetch finds them again.
  auto list = testing::ListOf(f.minutiae, name);
  set->Adopt(list, 2);
  auto samples = std::make_unique<BifuSamplesRecord>(SamplesOf(f.lines));
  samples->set_name(name);
  set->Adopt(samples, 2);
  auto grey = std::make_unique<GrayImage>(224, 288, 8, 128);
  grey->set_name(name);
  set->Adopt(grey, 2);
  if (with_b03) {
    GrayImage stored(224, 288, 8, 0x85);  // inside the print, grey value 0x0A
    auto b03 = std::make_unique<B03Image>(stored);
    b03->set_name(name);
    set->Adopt(b03, 2);
  }
}

Finger RandomFinger(std::mt19937* rng) {
  Finger f;
  // 35 random minutiae inside a 224 x 288 frame, the same size as the pictures.
  f.minutiae = testing::RandomMinutiae(rng, 35, 224, 288);
  f.lines = testing::RandomTriplets(rng, f.minutiae.size());
  return f;
}

class FusionMatcherTest : public ::testing::Test {
 protected:
  // Seeding with 122 in SetUp gives the same finger_ and other_ in every test.
  void SetUp() override {
    std::mt19937 rng(122);
    finger_ = RandomFinger(&rng);
    other_ = RandomFinger(&rng);
  }
  std::unique_ptr<FingerprintObjectSet> Set(const std::string& id) {
    return std::make_unique<FingerprintObjectSet>(UserDataObject(id, "", "", "", ""));
  }
  // Every matcher made here writes into the fixture's seen_.
  std::unique_ptr<FusionMatcher> Matcher(double correlation, int code = 0) {
    return std::make_unique<FusionMatcher>(std::make_unique<FakeAligner>(correlation, code, &seen_));
  }
  Finger finger_, other_;
  FakeAligner::Seen seen_;
};

TEST_F(FusionMatcherTest, ScoreIsTheCorrelationInPercent) {
  struct Case {
    double correlation;
    int code;
    int run_code;
    int score;
    bool fused;
  };
  // 0.995 rounds up to 100. -0.3 and NaN give a score of 0 while the result stays fused. Codes
  // 7803 to 7806 end the run with code 0 and no fusion. 7808 is not one of them, so Run returns
  // it.
  const Case cases[] = {
      {0.5, 0, 0, 50, true},
      {0.994, 0, 0, 99, true},
      {0.995, 0, 0, 100, true},
      {-0.3, 0, 0, 0, true},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, true},
      {0.8, 7803, 0, 0, false},
      {0.8, 7804, 0, 0, false},
      {0.8, 7805, 0, 0, false},
      {0.8, 7806, 0, 0, false},
      {0.8, 7808, 7808, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.correlation << " code " << c.code);
    auto query = Set("q"), reference = Set("r");
    AddPicture(query.get(), "1", finger_);
    AddPicture(reference.get(), "1", finger_);
    auto m = Matcher(c.correlation, c.code);
    FusionMatchParams params;
    params.accept_threshold = 50;
    ASSERT_EQ(m->SetParams(params), 0);
    ASSERT_EQ(m->Run(*query, *reference), c.run_code);
    int score = -1, error = -1, q = -1, r = -1, count = -1, rotation = 0, dx = 0, dy = 0;
    EXPECT_EQ(m->GetAlignment(&rotation, &dx, &dy), kMatchNoAlignment);
    // After a failed run, no result can be read.
    if (c.run_code != 0) {
      EXPECT_EQ(m->GetScore(&score), kMatchNoResult);
      continue;
    }
    EXPECT_EQ(m->GetScore(&score), 0);
    EXPECT_EQ(score, c.score);
    // Acceptance needs both fusion and a score of at least the threshold, 50.
    EXPECT_EQ(m->IsAccepted(&error), c.fused && c.score >= 50);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(m->GetOverlap(&q, &r), 0);
    EXPECT_EQ(q, c.fused ? 61 : 0);
    EXPECT_EQ(r, c.fused ? 72 : 0);
    EXPECT_EQ(m->GetSupportCount(&count), 0);
    // The same finger on both sides, so most minutiae should find support.
    if (c.fused)
      EXPECT_GE(count, 25) << "the same minutiae on both sides";
    else
      EXPECT_EQ(count, 0);
    std::unique_ptr<GrayImage> image;
    EXPECT_EQ(m->GetCombinedImage(&image), 0);
    EXPECT_EQ(image != nullptr, c.fused);
  }
}

TEST_F(FusionMatcherTest, TheBestPictureIsAlignedWithItsRecords) {
  auto query = Set("q"), reference = Set("r");
  // The query set holds other_ as "1" and finger_ as "2", so the point matcher should choose "2".
  AddPicture(query.get(), "1", other_);
  AddPicture(query.get(), "2", finger_);
  AddPicture(reference.get(), "1", finger_);
  auto m = Matcher(0.7);
  FusionMatchParams params;
  params.AreaWeightX = 0.3f, params.AreaWeightY = 0.8f, params.ListPreference = 2.0f;
  ASSERT_EQ(m->SetParams(params), 0);
  ASSERT_EQ(m->Run(*query, *reference), 0);
  std::string q, r;
  ASSERT_EQ(m->GetQueryName(&q), 0);
  ASSERT_EQ(m->GetReferenceName(&r), 0);
  EXPECT_EQ(q, "2");
  EXPECT_EQ(r, "1");
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_GE(seen_.support, 25);
  EXPECT_GE(seen_.matcher, 25);
  EXPECT_EQ(seen_.query_mask, 0x80) << "the mask is the top bit";
  // The stored 0x85 gives 0x0A once shifted left by one bit.
  EXPECT_EQ(seen_.query_masked, 0x0A) << "the grey value moves up a bit";
  EXPECT_EQ(seen_.reference_grey_width, 224);
  EXPECT_FLOAT_EQ(seen_.area_x, 0.3f);
  EXPECT_FLOAT_EQ(seen_.area_y, 0.8f);
  EXPECT_FLOAT_EQ(seen_.preference, 2.0f);
}

TEST_F(FusionMatcherTest, MissingOrWrongRecordsEndTheRun) {
  struct Case {
    const char* what;
    bool query_side;
    const char* tag;
    bool wrong_kind;
    int expect;
  };
  const Case cases[] = {
      {"query without a minutia list", true, "min", false, kNoQueryLists},
      {"reference without a minutia list", false, "min", false, kNoReferenceLists},
      {"query without branch samples", true, "bfu", false, kFusionNoBranchSamples},
      {"reference branch samples of another kind", false, "bfu", true, kFusionNotBranchSamples},
      {"query without a masked picture", true, "b03", false, kFusionNoMaskedPicture},
      {"reference masked picture of another kind", false, "b03", true, kFusionNotMaskedPicture},
      {"reference without a grey picture", false, "bmp", false, kFusionNoGreyPicture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto query = Set("q"), reference = Set("r");
    AddPicture(query.get(), "1", finger_);
    AddPicture(reference.get(), "1", finger_);
    FingerprintObjectSet& side = c.query_side ? *query : *reference;
    FingerprintObject key(c.tag, 0);
    key.set_name("1");
    int status = 0;
    ASSERT_TRUE(side.Remove(key, &status));
    // Without a grey picture, a ProxyRecord supplies the frame size so the point matcher still
    // runs and the failure comes from Fetch.
    if (std::string(c.tag) == "bmp") {
      // The point matcher still needs the frame size.
      auto proxy = std::make_unique<ProxyRecord>();
      proxy->XDim = 224, proxy->YDim = 288;
      proxy->set_name("1");
      side.Adopt(proxy, 2);
    }
    if (c.wrong_kind) {
      // A plain record carrying the tag, so the cast to the expected kind fails.
      auto impostor = std::make_unique<FingerprintObject>(c.tag, 4);
      impostor->set_name("1");
      side.Adopt(impostor, 2);
    }
    auto m = Matcher(0.9);
    EXPECT_EQ(m->Run(*query, *reference), c.expect);
    int score = 0, error = 0;
    EXPECT_EQ(m->GetScore(&score), kMatchNoResult);
    EXPECT_FALSE(m->IsAccepted(&error));
    EXPECT_EQ(error, kMatchNoResult);
    // Every failure happens before alignment, so Align is never called.
    EXPECT_EQ(seen_.calls, 0);
  }
}

TEST_F(FusionMatcherTest, BeforeARunAndBadSettings) {
  auto m = Matcher(0.9);
  int score = -1, q = 0, r = 0, count = -1, error = 0;
  std::string name;
  std::unique_ptr<GrayImage> image;
  EXPECT_EQ(m->GetScore(&score), kMatchNoResult);
  EXPECT_EQ(score, 0);
  EXPECT_EQ(m->GetOverlap(&q, &r), kMatchNoResult);
  EXPECT_EQ(m->GetSupportCount(&count), kMatchNoResult);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(m->GetCombinedImage(&image), kMatchNoResult);
  EXPECT_EQ(m->GetQueryName(&name), kMatchNoResult);
  EXPECT_EQ(m->GetReferenceName(&name), kMatchNoResult);
  EXPECT_FALSE(m->IsAccepted(&error));
  EXPECT_EQ(error, kMatchNoResult);

  MinutiaMatchParams minutia;
  // A minutia block is refused as not being a fusion block.
  EXPECT_EQ(m->SetParams(minutia), kMatchNotFusionParams);
  struct Case {
    const char* what;
    void (*spoil)(FusionMatchParams&);
  };
  const Case cases[] = {
      {"negative radius tolerance", [](FusionMatchParams& p) { p.MaxDeltaRadius = -1; }},
      {"local angle of a right angle", [](FusionMatchParams& p) { p.MaxDeltaAngleLocal = 90; }},
      {"sampling distance 0", [](FusionMatchParams& p) { p.SamplingRate = 0; }},
      {"negative seed count", [](FusionMatchParams& p) { p.MaxAlignPairs = -2; }},
      {"drift not a number", [](FusionMatchParams& p) { p.DriftingRate = std::numeric_limits<float>::quiet_NaN(); }},
      {"area breakpoint x 0", [](FusionMatchParams& p) { p.AreaWeightX = 0; }},
      {"area breakpoint y above 1", [](FusionMatchParams& p) { p.AreaWeightY = 1.5f; }},
      {"list preference 0", [](FusionMatchParams& p) { p.ListPreference = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FusionMatchParams p;
    p.accept_threshold = 77;
    c.spoil(p);
    EXPECT_EQ(m->SetParams(p), kBadScoreWeights);
    // Every spoiled block is refused, so the default threshold stays rather than 77.
    EXPECT_EQ(m->params().accept_threshold, 50) << "the held block stays";
  }
  // A negative radius is refused by the point matcher's own check.
  MinutiaMatchParams bad_point;
  bad_point.MaxRad = -3;
  EXPECT_EQ(m->SetMinutiaParams(bad_point), kBadScoreWeights);
}

TEST(FusionMatcher, WithoutAnyAlignmentTheRunStillEnds) {
  // The matcher as built, with whatever aligner this build has: a print
  // against itself runs to the end with code 0 and a score in 0..100.
  std::mt19937 rng(9);
  Finger f = RandomFinger(&rng);
  auto query = std::make_unique<FingerprintObjectSet>(UserDataObject("q", "", "", "", ""));
  auto reference = std::make_unique<FingerprintObjectSet>(UserDataObject("r", "", "", "", ""));
  AddPicture(query.get(), "1", f);
  AddPicture(reference.get(), "1", f);
  FusionMatcher m;
  const int rc = m.Run(*query, *reference);
  // The built-in aligner may also end with 7808, which Run passes on as an error.
  EXPECT_TRUE(rc == 0 || rc == 7808) << rc;
  int score = -1;
  if (rc == 0) {
    EXPECT_EQ(m.GetScore(&score), 0);
    EXPECT_GE(score, 0);
    EXPECT_LE(score, 100);
  }
}

}  // namespace
}  // namespace brel
