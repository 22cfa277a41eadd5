// The "Reference" data of the exports: a user's templates in the BioData
// byte form, packed from and unpacked into fingerprint object sets.
#pragma once

#include "brel/records/mem_block.h"
#include "brel/records/record_set.h"

namespace brel {

// The set as BioData: 0 or an inner code (raised or returned).
int PackReference(FingerprintObjectSet& set, MemBlock& out);

}  // namespace brel
