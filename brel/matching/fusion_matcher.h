// The fusion matcher: the point matcher finds the best pair of pictures,
// the fusion pair search finds support pairs between them, and the
// correlation aligner lays the grey pictures over each other; the score
// is the correlation in percent.
#ifndef BREL_MATCHING_FUSION_MATCHER_H_
#define BREL_MATCHING_FUSION_MATCHER_H_

#include <memory>
#include <string>

#include "brel/matching/matcher.h"
#include "brel/matching/minutia_pairing.h"
#include "brel/records/image_records.h"

namespace brel {

enum FusionCode : int {
  kFusionNoBranchSamples = 7020,
  kFusionNotBranchSamples = 7016,
  kFusionNoGreyPicture = 7021,
  kFusionNoMaskedPicture = 7019,
  kFusionNotMaskedPicture = 7017,
  kAlignNoSvdConvergence = 7803,
  kAlignNoMinimum = 7804,
  kAlignTooFewPoints = 7805,
  kAlignWildWarp = 7806,
  kAlignNoOverlap = 7807,
};

// What the matcher needs of the image alignment; the correlation aligner
// is the one used in earnest.
class FusionAligner {
 public:
  virtual ~FusionAligner() = default;
  // Area breakpoint x and y and the list-preference exponent.
  virtual int SetParameters(float area_x, float area_y, float list_preference) = 0;
  // The correlation (nominally 0..1), or -1.0 with the code.
  virtual double Align(const MinutiaPairList& support_pairs, const MinutiaPairList& matcher_pairs,
                       const PixelImage* query_grey, const PixelImage* query_masked, const PixelImage* query_mask,
                       const PixelImage* reference_grey, const PixelImage* reference_masked,
                       const PixelImage* reference_mask, int* code) = 0;
  virtual int GetOverlap(int* area, int* query_percent, int* reference_percent) const = 0;
  virtual std::unique_ptr<GrayImage> BuildCombinedImage(int* code) = 0;
};

// The correlation aligner behind the interface above.
std::unique_ptr<FusionAligner> MakeCorrelationAligner();

class FusionMatcher : public Matcher {
 public:
  FusionMatcher();
  explicit FusionMatcher(std::unique_ptr<FusionAligner> aligner);

  int Run(FingerprintObjectSet& query, FingerprintObjectSet& reference) override;
  bool IsAccepted(int* error) override;
  // Refuses (7015) a block that is not a fusion block and (7007) values the
  // search or the weights cannot work with.
  int SetParams(MatchParams& params) override;
  int GetScore(int* score) override;
  int GetAlignment(int* rotation, int* dx, int* dy) override;
  int GetOverlap(int* query_percent, int* reference_percent) override;

  // A new picture of the aligned pair; the caller owns it.
  int GetCombinedImage(std::unique_ptr<GrayImage>* image);
  int GetQueryName(std::string* name);
  int GetReferenceName(std::string* name);
  int GetSupportCount(int* count);

  // The point matcher's values, which the settings give beside this
  // matcher's block (its accept threshold is this block's).
  int SetMinutiaParams(const MinutiaMatchParams& params);

  const FusionMatchParams& params() const { return params_; }
  bool fused() const { return fused_; }

 private:
  int Compare(FingerprintObjectSet& query, FingerprintObjectSet& reference);

  FusionMatchParams params_;
  MinutiaMatchParams minutia_params_;
  std::string query_name_;
  std::string reference_name_;
  std::unique_ptr<FusionAligner> aligner_;
  int fused_score_ = 0;
  int support_count_ = 0;
  bool fused_ = false;
};

}  // namespace brel

#endif  // BREL_MATCHING_FUSION_MATCHER_H_
