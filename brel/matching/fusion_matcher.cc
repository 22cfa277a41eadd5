/*
 * Runs the fusion comparison. Run clears the result state and calls Compare. Compare lets the
 * minutia matcher pick the picture names and matched pairs, and Fetch loads each side's records
 * under those names. FindFusionPairs then builds support pairs, and the aligner's correlation
 * becomes the score in percent. Run uses whatever SetParams and SetMinutiaParams last accepted.
 * has_result_ and fused_ gate every getter: with no result they return kMatchNoResult, and with an
 * unfused result they report zeros.
 */
#include "brel/matching/fusion_matcher.h"

#include <cmath>
#include <new>

#include "brel/matching/fusion_pair_search.h"
#include "brel/matching/minutia_matcher.h"
#include "brel/records/bifu_samples.h"
#include "brel/records/failure.h"

namespace brel {
namespace {

bool Finite(float v) { return std::isfinite(v); }

// Finite is checked first, so NaN and infinities fail before the range test runs.
bool Unit(float v) { return Finite(v) && v >= 0.0f && v <= 1.0f; }

// Tolerances that are negative, an angle tolerance whose tangent has no
// meaning, a sampling distance of 0, weights that are not numbers.
bool Usable(const FusionMatchParams& p) {
  // The sampling distance must be above 0 and at most 1000.
  if (p.SamplingRate <= 0 || p.SamplingRate > 1000) return false;
  if (p.MaxDeltaRadius < 0 || p.MaxDeltaAngle < 0 || p.MaxDeltaDirection < 0) return false;
  // The local angle tolerance must lie in [0, 90).
  if (p.MaxDeltaAngleLocal < 0 || p.MaxDeltaAngleLocal >= 90) return false;
  if (p.MaxAlignPairs < 0 || p.MaxAlignPairs > 65535) return false;
  // Finiteness is tested before the sign tests below, because NaN fails every comparison and would
  // slip past a plain `< 0` check.
  for (float v : {p.DriftingRate, p.PenaltyRadius, p.PenaltyAngle, p.PenaltyDirection, p.MaxAlignScore})
    if (!Finite(v)) return false;
  if (p.PenaltyRadius < 0 || p.PenaltyAngle < 0 || p.PenaltyDirection < 0) return false;
  // AreaWeightX must lie in (0, 1] and AreaWeightY in [0, 1].
  if (!Unit(p.AreaWeightX) || p.AreaWeightX <= 0.0f || !Unit(p.AreaWeightY)) return false;
  return Finite(p.ListPreference) && p.ListPreference > 0.0f;
}

// These four codes end the comparison with a result, a score of 0 and fused_ false.
// kAlignNoOverlap and every other code are not in this list, so they end the run as errors.
bool PrintCannotBeAligned(int code) {
  return code == kAlignNoSvdConvergence || code == kAlignNoMinimum || code == kAlignTooFewPoints ||
         code == kAlignWildWarp;
}

// The records of one picture of a set, the masked picture split in two.
struct Side {
  // minutiae, samples and grey point at records found in the set; Fetch fills them in the same
  // order as it looks the records up.
  MinutiaList* minutiae = nullptr;
  BifuSamplesRecord* samples = nullptr;
  GrayImage* grey = nullptr;
  // masked and mask are pictures that Fetch builds, owned here, and alive for as long as this
  // Side, which covers the Align call.
  std::unique_ptr<GrayImage> masked;
  std::unique_ptr<GrayImage> mask;
};

// Builds a key with the given tag and the picture's name. Fetch treats a null result as a missing
// record.
FingerprintObject* Lookup(FingerprintObjectSet& set, const char* tag, const std::string& name) {
  FingerprintObject key(tag, 0);
  key.set_name(name);
  int status = 0;
  return set.Find(key, 1, &status);
}

// Looks up min, bfu, bmp and b03 in that order and returns the code for the first record that is
// missing or of the wrong kind. no_minutiae lets the caller pick the side-specific code for a
// missing minutia list.
int Fetch(FingerprintObjectSet& set, const std::string& name, int no_minutiae, Side* side) {
  FingerprintObject* record = Lookup(set, "min", name);
  if (!record) return no_minutiae;
  if (!(side->minutiae = record->CastToMinutiaList())) return kNotAMinutiaList;
  if (!(record = Lookup(set, "bfu", name))) return kFusionNoBranchSamples;
  if (!(side->samples = record->CastToBifuSamplesRecord())) return kFusionNotBranchSamples;
  if (!(record = Lookup(set, "bmp", name))) return kFusionNoGreyPicture;
  if (!(side->grey = record->CastToGrayImage())) return kFrameNotGrayImage;
  if (!(record = Lookup(set, "b03", name))) return kFusionNoMaskedPicture;
  const B03Image* stored = record->CastToB03Image();
  if (!stored) return kFusionNotMaskedPicture;
  // The top bit is the print's mask, the bits below it the grey value's
  // upper seven bits.
  const int w = stored->width(), h = stored->height();
  side->masked = std::make_unique<GrayImage>(w, h, 8, 0);
  side->mask = std::make_unique<GrayImage>(w, h, 8, 0);
  // The product is formed in size_t, so a large frame does not overflow int.
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  const uint8_t* in = stored->pixels();
  uint8_t* grey = side->masked->pixels();
  uint8_t* mask = side->mask->pixels();
  for (size_t i = 0; i < n; ++i) {
    // Example: a stored 0x85 gives a mask of 0x80 and a grey of 0x0A, because 0x85 << 1 is 0x10A,
    // cut to 8 bits.
    mask[i] = in[i] & 0x80;
    grey[i] = static_cast<uint8_t>(in[i] << 1);
  }
  return 0;
}

}  // namespace

FusionMatcher::FusionMatcher() : FusionMatcher(MakeCorrelationAligner()) {}

FusionMatcher::FusionMatcher(std::unique_ptr<FusionAligner> aligner) : aligner_(std::move(aligner)) {}

// When the block is refused, params_ keeps its earlier value.
int FusionMatcher::SetParams(MatchParams& params) {
  FusionMatchParams* p = params.AsFusionParams();
  if (!p) return kMatchNotFusionParams;
  if (!Usable(*p)) return kBadScoreWeights;
  params_ = *p;
  return 0;
}

// The values are checked by a throwaway MinutiaMatcher working on a copy, so what is stored is
// params exactly as given.
int FusionMatcher::SetMinutiaParams(const MinutiaMatchParams& params) {
  MinutiaMatcher check;
  MinutiaMatchParams copy = params;
  if (const int rc = check.SetParams(copy); rc != 0) return rc;
  minutia_params_ = params;
  return 0;
}

// The result state is cleared before any work, so a failed run never leaves an earlier result
// readable.
int FusionMatcher::Run(FingerprintObjectSet& query, FingerprintObjectSet& reference) {
  has_result_ = false;
  fused_ = false;
  fused_score_ = 0;
  support_count_ = 0;
  query.GetUserData(query_user_);
  reference.GetUserData(reference_user_);
  try {
    const int rc = Compare(query, reference);
    // Compare sets has_result_ before it can return an align code, so a non-zero code must clear
    // it again here.
    if (rc != 0) has_result_ = false;
    return rc;
  } catch (const std::bad_alloc&) {
    has_result_ = false;
    // An allocation failure anywhere in Compare becomes kFusionNoMemory.
    return kFusionNoMemory;
  } catch (const Failure& failure) {
    has_result_ = false;
    // A thrown Failure becomes its own code.
    return failure.code;
  }
}

int FusionMatcher::Compare(FingerprintObjectSet& query, FingerprintObjectSet& reference) {
  MinutiaMatcher point;
  MinutiaMatchParams point_params = minutia_params_;
  // The point matcher takes its values from SetMinutiaParams but its accept threshold from this
  // matcher's block.
  point_params.accept_threshold = params_.accept_threshold;
  if (const int rc = point.SetParams(point_params); rc != 0) return rc;
  // The point matcher chooses which pictures are compared; their names drive every Fetch below.
  if (const int rc = point.Run(query, reference); rc != 0) return rc;
  MinutiaPairList matcher_pairs;
  point.GetQueryName(&query_name_);
  point.GetReferenceName(&reference_name_);
  point.GetPairs(&matcher_pairs);

  Side q, r;
  // The query side is fetched first, so its errors are reported before the reference side's.
  if (const int rc = Fetch(query, query_name_, kNoQueryLists, &q); rc != 0) return rc;
  if (const int rc = Fetch(reference, reference_name_, kNoReferenceLists, &r); rc != 0) return rc;

  int code = 0;
  const std::unique_ptr<MinutiaPairList> support =
      FindFusionPairs(*q.samples, *q.minutiae, *r.samples, *r.minutiae, params_, &code);
  // A null list with code 0 is taken to mean memory ran out.
  if (!support) return code ? code : kFusionNoMemory;

  // The weights are handed to the aligner on every run, before Align.
  if (const int rc = aligner_->SetParameters(params_.AreaWeightX, params_.AreaWeightY, params_.ListPreference);
      rc != 0)
    return rc;
  double correlation = aligner_->Align(*support, matcher_pairs, q.grey, q.masked.get(), q.mask.get(), r.grey,
                                       r.masked.get(), r.mask.get(), &code);
  // Set before the code is sorted, so that codes meaning "cannot be aligned" still leave a
  // readable result with score 0.
  has_result_ = true;
  if (code == 0) {
    fused_ = true;
  } else if (PrintCannotBeAligned(code)) {
    // These prints cannot be laid over each other: no fused result, but
    // the comparison itself worked.
    correlation = 0.0;
  } else {
    return code;
  }
  // A correlation that is not a number is as good as none.
  if (!(correlation > 0.0)) correlation = 0.0;
  // Capped so the int cannot overflow, then rounded half up. Example: 0.5 gives 50.5, which
  // truncates to 50; 0.994 gives 99.9, which truncates to 99.
  fused_score_ = static_cast<int>(std::fmin(correlation, 1e6) * 100.0 + 0.5);
  // Recorded even when not fused; GetSupportCount then reports 0.
  support_count_ = support->Count();
  return 0;
}

// An unfused result is never accepted, whatever its score.
bool FusionMatcher::IsAccepted(int* error) {
  if (!has_result_) {
    *error = kMatchNoResult;
    return false;
  }
  *error = 0;
  return fused_ && fused_score_ >= params_.accept_threshold;
}

int FusionMatcher::GetScore(int* score) {
  *score = 0;
  if (!has_result_) return kMatchNoResult;
  if (fused_) *score = fused_score_;
  return 0;
}

// This matcher reports no rotation or shift, so the call always refuses.
int FusionMatcher::GetAlignment(int* rotation, int* dx, int* dy) {
  (void)rotation, (void)dx, (void)dy;
  return kMatchNoAlignment;
}

// When there is no result, the outputs are left untouched because the zeroing comes after the
// check. The aligner's area is dropped.
int FusionMatcher::GetOverlap(int* query_percent, int* reference_percent) {
  if (!has_result_) return kMatchNoResult;
  *query_percent = *reference_percent = 0;
  if (!fused_) return 0;
  int area = 0;
  return aligner_->GetOverlap(&area, query_percent, reference_percent);
}

int FusionMatcher::GetCombinedImage(std::unique_ptr<GrayImage>* image) {
  // Reset first, so a stale picture never stays behind. An unfused result returns code 0 with a
  // null image.
  image->reset();
  if (!has_result_) return kMatchNoResult;
  if (!fused_) return 0;
  int code = 0;
  *image = aligner_->BuildCombinedImage(&code);
  return code;
}

int FusionMatcher::GetQueryName(std::string* name) {
  if (!has_result_) return kMatchNoResult;
  *name = query_name_;
  return 0;
}

int FusionMatcher::GetReferenceName(std::string* name) {
  if (!has_result_) return kMatchNoResult;
  *name = reference_name_;
  return 0;
}

int FusionMatcher::GetSupportCount(int* count) {
  *count = 0;
  if (!has_result_) return kMatchNoResult;
  if (fused_) *count = support_count_;
  return 0;
}

}  // namespace brel
