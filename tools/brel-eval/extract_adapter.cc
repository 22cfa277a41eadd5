#include "tools/brel-eval/extract_adapter.h"

namespace brel::eval {

// The extraction pipeline has not reached this tree yet.
bool ExtractionAvailable() { return false; }

int ExtractMinutiae(const GrayImage& image, MinutiaList* minutiae) {
  (void)image, (void)minutiae;
  return 3;
}

}  // namespace brel::eval
