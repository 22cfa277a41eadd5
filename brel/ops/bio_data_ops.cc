// Kept apart from the settings: both layers name a struct QualityFigures.
#include "brel/enrol/bio_data.h"
#include "brel/ops/picture_operations.h"
#include "brel/records/failure.h"

namespace brel {

// The block is reset first, so a failed pack leaves no earlier contents behind. kUnknownTag is
// returned rather than passed to Fail.
int ExportBioData(FingerprintObjectSet& set, MemBlock& block) {
  block = MemBlock();
  const int rc = PackBioData(block, set);
  if (rc != 0 && rc != code::kUnknownTag) Fail(rc);
  return rc;
}

int ImportBioData(const uint8_t* data, int64_t size, const UserDataObject& user,
                  std::unique_ptr<FingerprintObjectSet>& set) {
  set.reset();
  // The set was emptied just above and is filled only after unpacking returns 0 or kUnknownTag, so
  // any failure leaves it empty.
  if (!data || size <= 0) Fail(kBioDataMalformed);
  auto imported = std::make_unique<FingerprintObjectSet>(user);
  const int rc = UnpackBioData(*imported, MemBlock(data, size));
  if (rc != 0 && rc != code::kUnknownTag) Fail(rc);
  set = std::move(imported);
  return rc;
}

}  // namespace brel
