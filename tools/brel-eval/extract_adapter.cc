#include "tools/brel-eval/extract_adapter.h"

#include <memory>
#include <string>

#if __has_include("brel/extraction/extract_features.h")
#include "brel/extraction/extract_features.h"
#include "brel/records/bifu_samples.h"
#include "brel/records/failure.h"
#define BREL_EVAL_HAS_EXTRACTION 1
#endif

namespace brel::eval {

#ifdef BREL_EVAL_HAS_EXTRACTION

bool ExtractionAvailable() { return true; }

int ExtractMinutiae(const GrayImage& image, MinutiaList* minutiae) {
  ExtractionContext context;
  context.keep_images = 0;  // no stage pictures: they cost time and nobody looks
  int32_t quality[6] = {};
  try {
    return ExtractFeatures(image, context, *minutiae, quality, nullptr);
  } catch (const Failure& failure) {
    return failure.code;
  }
}

int ExtractPicture(const GrayImage& image, const std::string& name, FingerprintObjectSet* set) {
  ExtractionContext context;
  context.keep_images = 1;  // the thinned lines and the masked picture are needed
  int32_t quality[6] = {};
  auto minutiae = std::make_unique<MinutiaList>();
  try {
    if (const int rc = ExtractFeatures(image, context, *minutiae, quality, nullptr); rc != 0) return rc;
  } catch (const Failure& failure) {
    return failure.code;
  }
  const GrayImage* ridges = context.GetStageImage(8);
  const GrayImage* valleys = context.GetStageImage(9);
  const GrayImage* masked = context.GetStageImage(3);
  if (!ridges || !valleys || !masked) return 2999;
  auto samples = std::make_unique<BifuSamplesRecord>(10);
  if (const int rc = samples->Compute(*minutiae, *ridges, *valleys); rc != 0) return rc;
  auto b03 = std::make_unique<B03Image>(*masked);
  auto grey = std::make_unique<GrayImage>(image);
  minutiae->set_name(name);
  samples->set_name(name);
  b03->set_name(name);
  grey->set_name(name);
  set->Adopt(minutiae, 2);
  set->Adopt(samples, 2);
  set->Adopt(b03, 2);
  set->Adopt(grey, 2);
  return 0;
}

#else

// This tree has no extraction pipeline yet.
bool ExtractionAvailable() { return false; }

int ExtractMinutiae(const GrayImage& image, MinutiaList* minutiae) {
  (void)image, (void)minutiae;
  return 3;
}

int ExtractPicture(const GrayImage& image, const std::string& name, FingerprintObjectSet* set) {
  (void)image, (void)name, (void)set;
  return 3;
}

#endif

}  // namespace brel::eval
