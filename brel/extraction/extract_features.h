// The extraction pipeline: one repaired grey picture in, the filtered
// minutiae and three quality figures out, every stage picture kept in the
// context for display.
#ifndef BREL_EXTRACTION_EXTRACT_FEATURES_H_
#define BREL_EXTRACTION_EXTRACT_FEATURES_H_

#include <cstdint>

#include "brel/extraction/extraction_context.h"
#include "brel/records/image_records.h"
#include "brel/records/minutia_list.h"

namespace brel {

// Writes quality[3] (area covered, percent), quality[4] (texture, percent
// of full strength) and quality[5] (entries in `minutiae`). Returns 0;
// a stage failure is thrown as its code (7808 when no mask could be built,
// 3 for a bad field setting).
int ExtractFeatures(const GrayImage& image, ExtractionContext& context, MinutiaList& minutiae, int32_t* quality,
                    void* unused);

}  // namespace brel

#endif  // BREL_EXTRACTION_EXTRACT_FEATURES_H_
