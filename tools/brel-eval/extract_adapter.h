// The one place brel-eval reaches into the processing: a print goes
// through the Process operation with the site's settings (the record's
// defaults), exactly as the exports run it, so the direct path and --api
// measure the same thing.
#ifndef TOOLS_BREL_EVAL_EXTRACT_ADAPTER_H_
#define TOOLS_BREL_EVAL_EXTRACT_ADAPTER_H_

#include "brel/records/image_records.h"
#include "brel/records/minutia_list.h"
#include "brel/records/record_set.h"

namespace brel::eval {

// The minutiae of one grey picture: 0, or the operation's code (a capture
// check's rejection or a failure).
int ExtractMinutiae(const GrayImage& image, MinutiaList* minutiae);

// Everything the fusion matcher reads of one picture, added to set under
// name: the picture, its minutiae, branch samples and masked picture.
int ExtractPicture(const GrayImage& image, const std::string& name, FingerprintObjectSet* set);

}  // namespace brel::eval

#endif  // TOOLS_BREL_EVAL_EXTRACT_ADAPTER_H_
