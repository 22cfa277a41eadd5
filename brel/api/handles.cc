/*
 * Keeps the tag and cell fields of the caller's handles. Tags are written zero-padded and compared
 * exactly, with the terminator included. A handle counts as live only with a nonzero cell (or
 * size, for a reference block) and one of the six live tags.
 */
#include "brel/api/handles.h"

#include <algorithm>
#include <cstring>

#include "brel/api/result_codes.h"

namespace brel {

namespace {

// A null tag leaves all 12 bytes zero, and a longer tag is cut to 11 bytes so a terminator always
// remains.
void WriteTag(char (&dest)[12], const char* tag) {
  std::memset(dest, 0, sizeof dest);
  const std::size_t n = tag == nullptr ? 0 : std::min(std::strlen(tag), sizeof dest - 1);
  if (n > 0) std::memcpy(dest, tag, n);
}

bool TagIs(const char (&field)[12], const char* tag) {
  const std::size_t n = std::strlen(tag);
  // Comparing n+1 bytes takes in the field's zero, so "RawDat" does not match "RawData", and a
  // field of 12 non-zero bytes never matches any tag.
  return n < sizeof field && std::memcmp(field, tag, n + 1) == 0;
}

bool LiveTag(const char (&field)[12]) {
  for (const char* t : {kTagRawData, kTagBiometric, kTagDevice, kTagArchive, kTagRawDataCm, kTagReference}) {
    if (TagIs(field, t)) return true;
  }
  return false;
}

}  // namespace

CellNumbers& CellNumbers::Library() {
  static CellNumbers numbers;
  return numbers;
}

void SetHandleTag(ApiHandle& handle, const char* tag) { WriteTag(handle.tag, tag); }
void SetHandleTag(ReferenceBlock& block, const char* tag) { WriteTag(block.tag, tag); }

void InvalidateHandle(ApiHandle& handle) {
  SetHandleTag(handle, kTagInvalid);
  handle.cell = 0;
}

int CheckHandle(const ApiHandle& handle) {
  if (handle.cell == 0) return kApiInvalidHandle;
  return LiveTag(handle.tag) ? 0 : kApiInvalidHandle;
}

// The block's size sits where a handle's cell sits, so a size of 0 plays the part of a null cell.
int CheckHandle(const ReferenceBlock& block) {
  if (block.size == 0) return kApiInvalidHandle;
  return LiveTag(block.tag) ? 0 : kApiInvalidHandle;
}

bool HandleHasTag(const ApiHandle& handle, const char* tag) { return TagIs(handle.tag, tag); }

}  // namespace brel
