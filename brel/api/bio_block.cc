#include "brel/api/bio_block.h"

#include "brel/api/result_codes.h"

#ifdef BREL_API_HAVE_OPS
#include "brel/ops/picture_operations.h"

namespace brel {

int PackReference(FingerprintObjectSet& set, MemBlock& out) { return ExportBioData(set, out); }

}  // namespace brel

#else

namespace brel {

// Until the operations layer is built the exports that need BioData fail
// cleanly.
int PackReference(FingerprintObjectSet&, MemBlock&) { return kInnerDeadCell; }

}  // namespace brel

#endif
