#include "brel/api/bio_block.h"

#include "brel/api/result_codes.h"

namespace brel {

// The BioData layer cannot be linked beside the settings layer yet (both
// define the quality figures under one name): until then the exports that
// need it fail cleanly.
int PackReference(FingerprintObjectSet&, MemBlock&) { return kInnerDeadCell; }

int UnpackReference(const MemBlock&, FingerprintObjectSet&) { return kInnerDeadCell; }

}  // namespace brel
