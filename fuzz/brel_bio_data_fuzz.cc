// Arbitrary blocks into the BioData reader: it reads nothing past the
// block, and a block it accepts packs back to the same bytes (but for the
// half-length field, which the reader never looks at).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "brel/enrol/bio_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brel::FingerprintObjectSet set;
  const brel::MemBlock block(data, static_cast<int64_t>(size));
  const std::size_t records = set.size();
  const int rc = brel::UnpackBioData(set, block);
  if (rc != 0) {
    if (rc == brel::kBioDataMalformed && set.size() != records) std::abort();
    return 0;
  }
  brel::MemBlock again;
  if (brel::PackBioData(again, set) != 0) std::abort();
  if (static_cast<std::size_t>(again.length()) != size || size < 4) std::abort();
  if (std::memcmp(again.bytes(), data, 2) != 0 || std::memcmp(again.bytes() + 4, data + 4, size - 4) != 0) {
    std::abort();
  }
  return 0;
}
