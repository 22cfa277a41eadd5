// The comparisons between the exports and the matchers: the minutia
// verification (optionally both ways), the quick minutia score and the
// fusion verification, and which matcher and threshold a security level
// asks for. Codes other than 0 and 3145 are thrown as Failure.
#pragma once

#include <cstdint>
#include <memory>

#include "brel/records/image_records.h"
#include "brel/records/record_set.h"
#include "brel/system/settings_record.h"

namespace brel {

// 14 words.
struct MinutiaVerifyResult {
  int32_t query_number = 0;  // the minutia lists' names read as numbers (0 when not one)
  int32_t reference_number = 0;
  int32_t score = 0;
  int32_t spare = 0;
  int32_t pair_count = 0;
  float residual_quality = 0.0f;
  float residual_distance = 0.0f;
  int32_t dx = 0;
  int32_t dy = 0;
  int32_t rotation = 0;
  int32_t query_count = 0;  // minutiae inside the common area
  int32_t reference_count = 0;
  int32_t query_overlap = 0;
  int32_t reference_overlap = 0;
};
static_assert(sizeof(MinutiaVerifyResult) == 14 * 4);

// 7 words.
struct FusionVerifyResult {
  int32_t query_number = 0;
  int32_t reference_number = 0;
  int32_t score = 0;
  int32_t spare = 0;
  int32_t support_count = 0;
  int32_t query_overlap = 0;
  int32_t reference_overlap = 0;
};
static_assert(sizeof(FusionVerifyResult) == 7 * 4);

// Accept threshold of a security level: 0 -> 10, 2 and 3 -> 90, else 50.
int MatchThreshold(int32_t security_level);
// Level 3 compares with the fusion matcher, the others with the point matcher.
bool UsesFusionMatcher(int32_t security_level);

// Both ways of a two-way match: the mean (rounded up) when the two
// alignments cancel within the block's limits (values 18 and 19), else 0.
struct TwoWayRun {
  int score = 0;
  int rotation = 0;
  int dx = 0;
  int dy = 0;
};
int CombineTwoWay(const TwoWayRun& forth, const TwoWayRun& back, int max_shift, int max_rotation);

// The score curve's code (0 or 3145); the mapped score is in result->score.
int MinutiaVerify(const SettingsRecord& settings, FingerprintObjectSet& query, FingerprintObjectSet& reference,
                  std::unique_ptr<MinutiaVerifyResult>& result);

// The raw score of a narrow, rotation-free search (-1 before the run); the
// matcher's code is returned, never thrown.
int QuickMinutiaScore(const SettingsRecord& settings, FingerprintObjectSet& query, FingerprintObjectSet& reference,
                      int* score);

// The score curve's code; `combined` gets the combined picture when asked
// for and the matcher has one, else stays null.
int FusionVerify(const SettingsRecord& settings, FingerprintObjectSet& query, FingerprintObjectSet& reference,
                 bool want_image, std::unique_ptr<FusionVerifyResult>& result, std::unique_ptr<GrayImage>& combined);

// The verification the security level names, reduced to its mapped score:
// what verify and identify compare with MatchThreshold. Throws like the two
// verifications.
int VerifyScore(const SettingsRecord& settings, int32_t security_level, FingerprintObjectSet& query,
                FingerprintObjectSet& reference, int32_t* score);

}  // namespace brel
