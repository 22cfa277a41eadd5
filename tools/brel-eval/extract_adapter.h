// The one place brel-eval reaches into the extraction, so that the tool
// follows the extraction's entry point (and later the exports) in one spot.
#ifndef TOOLS_BREL_EVAL_EXTRACT_ADAPTER_H_
#define TOOLS_BREL_EVAL_EXTRACT_ADAPTER_H_

#include "brel/records/image_records.h"
#include "brel/records/minutia_list.h"
#include "brel/records/record_set.h"

namespace brel::eval {

// False while this build has no extraction pipeline.
bool ExtractionAvailable();

// The minutiae of one grey picture: 0, or the extraction's code.
int ExtractMinutiae(const GrayImage& image, MinutiaList* minutiae);

// Everything the fusion matcher reads of one picture, added to set under
// name: the picture, its minutiae, branch samples and masked picture.
int ExtractPicture(const GrayImage& image, const std::string& name, FingerprintObjectSet* set);

}  // namespace brel::eval

#endif  // TOOLS_BREL_EVAL_EXTRACT_ADAPTER_H_
