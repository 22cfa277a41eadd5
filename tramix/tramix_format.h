// Shared-memory image of the I/O card, as libTramix and the simulator both
// see it. Every field sits at a fixed offset and is accessed atomically; the
// image lives only on this host, so fields are in host byte order.
//
//   offset  size  field
//        0     4  magic "TRMX" (kMagic)
//        4     4  version (kVersion)
//        8     4  total size of the image in bytes
//       12     4  journal capacity, entries
//       16     4  input byte (bits 0..7 = inputs 0..7)
//       20     4  output byte (bits 0..7 = outputs 0..7)
//       24     8  journal head: number of entries ever written
//       32     .  journal ring, kEntrySize bytes per entry
//
// Journal entry (one per SetOutBit call, also when nothing changed):
//        0     8  sequence + 1 (0 = never written); stored last, so a
//                 reader knows the entry is complete
//        8     8  CLOCK_MONOTONIC nanoseconds of the call
//       16     4  bit number
//       20     4  new state (0/1)
//       24     4  output byte before the call
//       28     4  output byte after the call
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/fnv1a.h"

namespace tramix_format {

constexpr uint32_t kMagic = 0x584D5254u;  // "TRMX" in memory on little-endian hosts
constexpr uint32_t kVersion = 1;

constexpr size_t kMagicOffset = 0;
constexpr size_t kVersionOffset = 4;
constexpr size_t kSizeOffset = 8;
constexpr size_t kCapacityOffset = 12;
constexpr size_t kInputsOffset = 16;
constexpr size_t kOutputsOffset = 20;
constexpr size_t kHeadOffset = 24;
constexpr size_t kJournalOffset = 32;

constexpr size_t kEntrySize = 32;
constexpr size_t kEntrySeqOffset = 0;
constexpr size_t kEntryTimeOffset = 8;
constexpr size_t kEntryBitOffset = 16;
constexpr size_t kEntryStateOffset = 20;
constexpr size_t kEntryBeforeOffset = 24;
constexpr size_t kEntryAfterOffset = 28;

constexpr uint32_t kDefaultCapacity = 1024;
constexpr uint32_t kMaxCapacity = 1u << 20;
constexpr int kBits = 8;

constexpr const char* kNameVariable = "KZV_TRAMIX_SHM";
constexpr const char* kNamePrefix = "/kzv_tramix_";

// The POSIX shared-memory name when KZV_TRAMIX_SHM is not set, taken from
// the site folder (KZV's working folder, kzv-sim's --site) with symbolic
// links resolved: two sites on one host never share a card, and KZV finds
// the simulator's card without being told. FNV-1a over the path.
inline std::string SiteImageName(std::string_view site_dir) {
  const uint64_t hash = kzv::Fnv1a64(site_dir);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(kNamePrefix) + hex;
}

constexpr size_t ImageSize(uint32_t capacity) { return kJournalOffset + size_t{capacity} * kEntrySize; }

}  // namespace tramix_format
