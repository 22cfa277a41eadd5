// The fusion matcher reaches the correlation aligner only through here.
#include "brel/matching/fusion_matcher.h"

#include "brel/matching/correlation_aligner.h"

namespace brel {
namespace {

// Adapts CorrelationAligner to FusionAligner by passing each call on unchanged. GetOverlap and
// BuildCombinedImage therefore read the same aligner_ that Align ran on.
class CorrelationFusionAligner : public FusionAligner {
 public:
  int SetParameters(float area_x, float area_y, float list_preference) override {
    return aligner_.SetParameters(area_x, area_y, list_preference);
  }
  double Align(const MinutiaPairList& support_pairs, const MinutiaPairList& matcher_pairs,
               const PixelImage* query_grey, const PixelImage* query_masked, const PixelImage* query_mask,
               const PixelImage* reference_grey, const PixelImage* reference_masked, const PixelImage* reference_mask,
               int* code) override {
    return aligner_.Align(support_pairs, matcher_pairs, query_grey, query_masked, query_mask, reference_grey,
                          reference_masked, reference_mask, code);
  }
  int GetOverlap(int* area, int* query_percent, int* reference_percent) const override {
    return aligner_.GetOverlap(area, query_percent, reference_percent);
  }
  std::unique_ptr<GrayImage> BuildCombinedImage(int* code) override { return aligner_.BuildCombinedImage(code); }

 private:
  CorrelationAligner aligner_;
};

}  // namespace

// Each call builds its own adapter, and each adapter holds its own CorrelationAligner, so two
// matchers made this way share no alignment state.
std::unique_ptr<FusionAligner> MakeCorrelationAligner() { return std::make_unique<CorrelationFusionAligner>(); }

}  // namespace brel
