// The "Reference" data of the exports: a user's templates in the BioData
// byte form, packed from and unpacked into fingerprint object sets.
#pragma once

#include "brel/records/mem_block.h"
#include "brel/records/record_set.h"

namespace brel {

// The set as BioData (`out` passed empty): 0 or an inner code.
int PackReference(FingerprintObjectSet& set, MemBlock& out);
// Views of a BioData block into `set`: 0 or an inner code (3017 for a
// block whose counts do not describe its bytes).
int UnpackReference(const MemBlock& block, FingerprintObjectSet& set);

}  // namespace brel
