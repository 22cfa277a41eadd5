#include "tools/brel-eval/extract_adapter.h"

#if __has_include("brel/extraction/extract_features.h")
#include "brel/extraction/extract_features.h"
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

#else

// This tree has no extraction pipeline yet.
bool ExtractionAvailable() { return false; }

int ExtractMinutiae(const GrayImage& image, MinutiaList* minutiae) {
  (void)image, (void)minutiae;
  return 3;
}

#endif

}  // namespace brel::eval
