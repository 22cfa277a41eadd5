/*
 * Manages the API's tagged handles and memory blocks, which live in the caller's memory. TagOf
 * reads the NUL-terminated name at the start of any block, and CheckHandle dispatches on that tag,
 * recursing into the two parts of a person. FreeBlock releases only pointers that LibraryAlloc
 * recorded in a mutex-guarded set of live allocations, so memory the caller built is left alone.
 * The parsers write the caller's block only after the whole parse has succeeded, freeing partial
 * allocations on every failure, and SerializeBlock writes the layout that DeserializeBlock reads.
 * DeviceRegistry maps the 32-bit id stored in device and archive handles to shared TobrakConfig
 * objects.
 */
#include "tobrak/brel/src/handles.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "tobrak/brel/src/result_codes.h"
#include "tobrak/fputilwin/src/trace.h"

namespace tobrak {
namespace {

// Pairs each recognised tag value with the exact text stored in a block's tag field.
struct TagName {
  Tag tag;
  const char* name;
};
// Any name not listed, including the "Invalid" that InvalidateBlock writes, maps to Tag::kOther,
// so an invalidated block fails CheckHandle.
constexpr TagName kTags[] = {
    {Tag::kDevice, "Device"},         {Tag::kArchive, "Archive"},          {Tag::kPersonData, "PersonData"},
    {Tag::kPersonDataUser, "PD-USERDEF"}, {Tag::kReference, "Reference"}, {Tag::kReferenceUser, "RF-USERDEF"},
    {Tag::kBiometric, "Biometric"},   {Tag::kBiometricUser, "BM-USERDEF"}, {Tag::kPerson, "Person"},
    {Tag::kPersonUser, "PN-USERDEF"},
};

// Every pointer LibraryAlloc has handed out and LibraryFree has not yet released; the mutex guards
// the set.
struct Allocations {
  std::mutex mu;
  std::unordered_set<const void*> live;
};
// The function-local static is built on first use, so allocation tracking works from any caller
// without a separate init call.
Allocations& Memory() {
  static Allocations a;
  return a;
}

// Formats the message only when info tracing is wanted; the pointer is printed in hex, padded to
// at least eight digits.
void TraceFree(const char* tag, const void* p) {
  if (!TraceWanted(kTraceInfo)) return;
  char text[96];
  std::snprintf(text, sizeof text, "free of tag: %s  pointer: 0x%08llx ", tag,
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  TraceInfo("CTRL", "brelapi", "BRELFree", text);
}

// Accepts both the library and the user reference tags, but only with a non-null data pointer; a
// zero-length reference still has data, because CopyOut never returns null on success.
uint32_t CheckReference(const BRELReferenceMemBlock* r) {
  const Tag t = TagOf(r);
  return (t == Tag::kReference || t == Tag::kReferenceUser) && r->data != nullptr ? 0 : kBadHandle;
}

// The array pointer must be non-null even for a count of 0, and each of the first length entries
// must pass CheckReference.
uint32_t CheckBiometric(const BRELBiometricMemBlock* b) {
  if (b->data == nullptr) return kBadHandle;
  for (uint16_t i = 0; i < b->length; ++i) {
    if (CheckReference(&b->data[i]) != 0) return kBadHandle;
  }
  return 0;
}

// A zero-length copy still allocates one byte, so the result is non-null and later handle checks,
// which require data, pass.
uint8_t* CopyOut(const uint8_t* data, size_t n) {
  uint8_t* p = LibraryAlloc(n == 0 ? 1 : n);
  if (p != nullptr && n > 0) std::memcpy(p, data, n);
  return p;
}

// Little-endian: p[0] is the low byte; for example {0x41, 0x00} gives 65.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Frees the data of the first length references, then the array, and nulls the array pointer;
// callers lower length to the number of filled entries first.
void FreeBiometricParts(BRELBiometricMemBlock* b) {
  if (b->data == nullptr) return;
  for (uint16_t i = 0; i < b->length; ++i) LibraryFree(b->data[i].data);
  LibraryFree(b->data);
  b->data = nullptr;
}

}  // namespace

// Returns kOther for null; otherwise the name must match a table entry exactly, so a longer name
// that merely starts with a known one is not matched.
Tag TagOf(const void* block) {
  if (block == nullptr) return Tag::kOther;
  const char* tag = static_cast<const char*>(block);
  const size_t n = strnlen(tag, BREL_TAG_SIZE);
  // strnlen stops at BREL_TAG_SIZE, so a full field with no NUL is never read beyond.
  if (n == BREL_TAG_SIZE) return Tag::kOther;  // not terminated inside its field
  for (const TagName& t : kTags) {
    if (std::strlen(t.name) == n && std::memcmp(t.name, tag, n) == 0) return t.tag;
  }
  return Tag::kOther;
}

// The field is zeroed first and at most BREL_TAG_SIZE - 1 bytes are copied, so the tag is always
// terminated with zero padding behind it.
void SetTag(void* block, const char* name) {
  char* tag = static_cast<char*>(block);
  std::memset(tag, 0, BREL_TAG_SIZE);
  std::strncpy(tag, name, BREL_TAG_SIZE - 1);
}

// Only the plain library tags; user-built blocks and device or archive handles are excluded, and
// FreeBlock relies on that to refuse them.
bool IsLibraryBlockTag(Tag t) {
  return t == Tag::kPersonData || t == Tag::kReference || t == Tag::kBiometric || t == Tag::kPerson;
}

// Memory comes zeroed from calloc, and a size of 0 still gets one byte, so every successful call
// returns a distinct non-null pointer.
uint8_t* LibraryAlloc(size_t size) {
  auto* p = static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
  if (p == nullptr) return nullptr;
  Allocations& a = Memory();
  std::lock_guard<std::mutex> lock(a.mu);
  // If recording the pointer throws, the memory is released again, so no untracked allocation ever
  // leaves this function.
  try {
    a.live.insert(p);
  } catch (...) {
    std::free(p);
    return nullptr;
  }
  return p;
}

bool LibraryOwns(const void* p) {
  Allocations& a = Memory();
  std::lock_guard<std::mutex> lock(a.mu);
  return p != nullptr && a.live.count(p) != 0;
}

// The pointer is erased under the lock and freed outside it; a second free of the same pointer
// finds nothing to erase and returns false.
bool LibraryFree(void* p) {
  if (p == nullptr) return false;
  Allocations& a = Memory();
  {
    std::lock_guard<std::mutex> lock(a.mu);
    if (a.live.erase(p) == 0) return false;
  }
  std::free(p);
  return true;
}

// Holds the id-to-device map and the next id to try; next starts at 1 because 0 is the failure
// value of Add.
struct DeviceRegistry::Impl {
  mutable std::mutex mu;
  std::unordered_map<uint32_t, std::shared_ptr<TobrakConfig>> devices;
  uint32_t next = 1;
};

DeviceRegistry& DeviceRegistry::Instance() {
  static DeviceRegistry registry;
  return registry;
}

// A single function-local Impl shared by every call, whatever instance it is called on.
DeviceRegistry::Impl& DeviceRegistry::impl() const {
  static Impl impl;
  return impl;
}

uint32_t DeviceRegistry::Add(std::shared_ptr<TobrakConfig> device) {
  Impl& i = impl();
  std::lock_guard<std::mutex> lock(i.mu);
  // Ids are not reused soon, so a stale handle finds nothing.
  while (i.next == 0 || i.devices.count(i.next) != 0) ++i.next;
  const uint32_t id = i.next++;
  try {
    i.devices[id] = std::move(device);
  } catch (...) {
    // The id has already been consumed by then, so a later Add does not retry it.
    return 0;
  }
  return id;
}

// Returns a copy of the shared pointer, so the device stays alive for the caller even if Remove
// runs afterwards.
std::shared_ptr<TobrakConfig> DeviceRegistry::Find(uint32_t id) const {
  Impl& i = impl();
  std::lock_guard<std::mutex> lock(i.mu);
  auto it = i.devices.find(id);
  return it == i.devices.end() ? nullptr : it->second;
}

bool DeviceRegistry::Remove(uint32_t id) {
  Impl& i = impl();
  std::lock_guard<std::mutex> lock(i.mu);
  return i.devices.erase(id) != 0;
}

// Any other tag yields null before the id field is read, so a memory block passed as a device is
// refused.
std::shared_ptr<TobrakConfig> DeviceOf(const BRELDeviceHandle* handle) {
  const Tag t = TagOf(handle);
  if (t != Tag::kDevice && t != Tag::kArchive) return nullptr;
  return DeviceRegistry::Instance().Find(handle->device);
}

// Returns 0 or kBadHandle. Device and archive handles need a live id; data blocks need non-null
// data; a person needs both of its embedded parts to pass on their own tags.
uint32_t CheckHandle(const void* block) {
  switch (TagOf(block)) {
    case Tag::kDevice:
    case Tag::kArchive: return DeviceOf(static_cast<const BRELDeviceHandle*>(block)) ? 0 : kBadHandle;
    case Tag::kPersonData:
    case Tag::kPersonDataUser:
      return static_cast<const BRELPersonDataMemBlock*>(block)->data != nullptr ? 0 : kBadHandle;
    case Tag::kReference:
    case Tag::kReferenceUser: return CheckReference(static_cast<const BRELReferenceMemBlock*>(block));
    case Tag::kBiometric:
    case Tag::kBiometricUser: return CheckBiometric(static_cast<const BRELBiometricMemBlock*>(block));
    case Tag::kPerson:
    case Tag::kPersonUser: {
      const auto* p = static_cast<const BRELPersonMemBlock*>(block);
      return CheckHandle(&p->personData) == 0 && CheckHandle(&p->biometric) == 0 ? 0 : kBadHandle;
    }
    default: return kBadHandle;
  }
}

// The nested switch uses the caller's tag: a person invalidates both parts, and any other tag
// nulls the data field through the person-data layout.
void InvalidateBlock(void* block, Tag as) {
  SetTag(block, "Invalid");
  switch (as) {
    case Tag::kPerson: {
      auto* p = static_cast<BRELPersonMemBlock*>(block);
      InvalidateBlock(&p->personData, Tag::kPersonData);
      InvalidateBlock(&p->biometric, Tag::kBiometric);
      break;
    }
    case Tag::kBiometric: static_cast<BRELBiometricMemBlock*>(block)->data = nullptr; break;
    default: static_cast<BRELPersonDataMemBlock*>(block)->data = nullptr; break;
  }
}

// Returns kBadHandle without changing anything for a block that fails the check or carries a
// non-library tag. For library blocks it frees only memory the library owns, then invalidates the
// block.
uint32_t FreeBlock(void* block) {
  const uint32_t check = CheckHandle(block);
  if (block == nullptr || check != 0) {
    if (TraceWanted(kTraceInfo)) TraceInfo("CTRL", "brelapi", "BRELFree", "TLSCheckHandle failed with error:" + Hex32(kBadHandle));
    return kBadHandle;
  }
  const Tag t = TagOf(block);
  // Caller-built blocks and device handles are never freed.
  if (!IsLibraryBlockTag(t)) return kBadHandle;
  uint32_t rc = 0;
  switch (t) {
    case Tag::kPersonData:
    case Tag::kReference: {
      auto* b = static_cast<BRELPersonDataMemBlock*>(block);
      TraceFree(t == Tag::kReference ? "Reference" : "PersonData", b->data);
      // A library tag on memory the library never handed out: not ours.
      if (!LibraryFree(b->data)) return kBadHandle;
      break;
    }
    case Tag::kBiometric: {
      auto* b = static_cast<BRELBiometricMemBlock*>(block);
      // Ownership of the array is checked before any reference inside it is read or freed.
      if (!LibraryOwns(b->data)) return kBadHandle;
      for (uint16_t i = 0; i < b->length; ++i) {
        // A caller-built reference inside is the caller's.
        if (TagOf(&b->data[i]) != Tag::kReference || !LibraryFree(b->data[i].data)) {
          if (rc == 0) rc = kBadHandle;
        }
      }
      TraceFree("Biometric", b->data);
      LibraryFree(b->data);
      break;
    }
    case Tag::kPerson: {
      auto* p = static_cast<BRELPersonMemBlock*>(block);
      // Each part is freed and invalidated on its own; a caller-built part
      // stays as the caller made it.
      const uint32_t first = FreeBlock(&p->personData);
      const uint32_t second = FreeBlock(&p->biometric);
      // The outer tag becomes "Invalid" whatever the parts returned; the first part's error takes
      // precedence in the result.
      SetTag(p, "Invalid");
      return first != 0 ? first : second;
    }
    default: return kBadHandle;
  }
  InvalidateBlock(block, t);
  return rc;
}

// Lengths above 0xFFFF are refused because the block's length field is 16 bits. The tag, length
// and data are written only after the copy succeeds, so out is untouched on failure.
uint32_t FillPersonData(BRELPersonDataMemBlock* out, const DataBlock& data) {
  if (data.size() > 0xFFFF) return kPersonCorrupt;
  uint8_t* p = CopyOut(data.data(), data.size());
  if (p == nullptr) return kNoMemory;
  SetTag(out, "PersonData");
  out->length = static_cast<uint16_t>(data.size());
  out->data = p;
  return 0;
}

// Expects a 16-bit count, then for each reference a 16-bit length and that many bytes. For
// example, {1,0, 3,0, a,b,c} gives one reference of three bytes.
uint32_t ParseBiometric(const uint8_t* data, size_t length, BRELBiometricMemBlock* out) {
  if (data == nullptr || length < 2) return kBadBiometric;
  const uint16_t count = Le16(data);
  // Every reference needs its length word: refuse a count the bytes cannot
  // hold before anything is allocated.
  if (size_t{count} * 2 > length - 2) return kBiometricCorrupt;
  // A count of 0 still allocates one entry, so the array pointer is non-null and the empty block
  // passes CheckBiometric.
  auto* refs = reinterpret_cast<BRELReferenceMemBlock*>(LibraryAlloc(sizeof(BRELReferenceMemBlock) * (count ? count : 1)));
  if (refs == nullptr) return kNoMemory;
  // The block is built locally and copied to out only at the end, so every failure path leaves out
  // as it was.
  BRELBiometricMemBlock block{};
  SetTag(&block, "Biometric");
  block.length = count;
  block.data = refs;
  size_t at = 2;
  for (uint16_t i = 0; i < count; ++i) {
    // For example, the bytes {2,0, 1,0, 1,1} pass the count test (4 <= 4), read one 1-byte
    // reference, then find no second length word at offset 5.
    if (at + 2 > length) {
      // Only the i references already filled get freed; the unfilled entries are zero from calloc
      // anyway.
      block.length = i;
      FreeBiometricParts(&block);
      return kBiometricCorrupt;
    }
    const uint16_t n = Le16(data + at);
    at += 2;
    // Compared as n > length - at instead of at + n > length; at never exceeds length here, so the
    // subtraction cannot wrap.
    if (n > length - at) {
      block.length = i;
      FreeBiometricParts(&block);
      return kBiometricCorrupt;
    }
    uint8_t* bytes = CopyOut(data + at, n);
    if (bytes == nullptr) {
      block.length = i;
      FreeBiometricParts(&block);
      return kNoMemory;
    }
    SetTag(&refs[i], "Reference");
    refs[i].length = n;
    refs[i].data = bytes;
    if (TraceWanted(kTraceInfo)) {
      TraceInfo("CTRL", "brelapi", "TLSExtractBiometricData",
                "reference data: /ref-index :" + Dec(i) + " /ref-len : " + Dec(n) + " /ref-hexdump: " + HexDump(bytes, n));
    }
    at += n;
  }
  *out = block;
  return 0;
}

// Parses the bytes as a whole biometric and keeps only reference 0. An empty biometric returns
// kNoReference after freeing its array.
uint32_t FirstReference(const uint8_t* data, size_t length, BRELReferenceMemBlock* out) {
  BRELBiometricMemBlock bio{};
  const uint32_t rc = ParseBiometric(data, length, &bio);
  if (rc != 0) return rc;
  if (bio.length == 0) {
    FreeBiometricParts(&bio);
    return kNoReference;
  }
  // The first reference moves out; the rest is freed.
  *out = bio.data[0];
  // Nulling the moved pointer makes FreeBiometricParts skip it, because LibraryFree ignores null,
  // so out keeps live data.
  bio.data[0].data = nullptr;
  FreeBiometricParts(&bio);
  return 0;
}

// Builds the person in a local and writes out only when both parts parsed. If the biometric part
// fails, the person data already copied is freed.
uint32_t FillPerson(BRELPersonMemBlock* out, const DataBlock& person_data, const DataBlock& biometric) {
  BRELPersonMemBlock p{};
  uint32_t rc = FillPersonData(&p.personData, person_data);
  if (rc != 0) return rc;
  rc = ParseBiometric(biometric.data(), biometric.size(), &p.biometric);
  if (rc != 0) {
    LibraryFree(p.personData.data);
    return rc;
  }
  SetTag(&p, "Person");
  *out = p;
  return 0;
}

// Writes the count, then each reference's length and bytes, in the layout ParseBiometric reads.
// Any failed append is reported as kNoMemory.
uint32_t SerializeBiometric(const BRELBiometricMemBlock* block, DataBlock* out) {
  out->Clear();
  uint32_t rc = out->AppendU16(block->length);
  for (uint16_t i = 0; rc == 0 && i < block->length; ++i) {
    rc = out->AppendU16(block->data[i].length);
    if (rc == 0) rc = out->Append(block->data[i].data, block->data[i].length);
  }
  return rc == 0 ? 0 : kNoMemory;
}

// Only the four library tags serialize; user-tagged blocks at the top level fall to kBadMemBlock,
// although the parts of a library person may be user-tagged. Person data and references are
// written as raw bytes, a person as L1, person data, L2, biometric.
uint32_t SerializeBlock(const void* block, DataBlock* out) {
  if (block == nullptr) return kBadMemBlock;
  out->Clear();
  uint32_t rc = 0;
  switch (TagOf(block)) {
    case Tag::kPersonData: {
      const auto* b = static_cast<const BRELPersonDataMemBlock*>(block);
      if (b->data == nullptr) return kBadPersonData;
      rc = out->Assign(b->data, b->length);
      break;
    }
    case Tag::kReference: {
      const auto* b = static_cast<const BRELReferenceMemBlock*>(block);
      if (b->data == nullptr) return kBadReferenceBlock;
      rc = out->Assign(b->data, b->length);
      break;
    }
    case Tag::kBiometric: {
      const auto* b = static_cast<const BRELBiometricMemBlock*>(block);
      // The check also rejects a reference of the wrong kind inside the array before
      // SerializeBiometric reads it.
      if (CheckHandle(b) != 0) return kBadBiometric;
      rc = SerializeBiometric(b, out);
      break;
    }
    case Tag::kPerson: {
      const auto* p = static_cast<const BRELPersonMemBlock*>(block);
      if (CheckHandle(&p->personData) != 0 || CheckHandle(&p->biometric) != 0) return kBadPersonBlock;
      DataBlock bio;
      rc = SerializeBiometric(&p->biometric, &bio);
      if (rc != 0) return rc;
      // Checked before the cast, so L2 is never truncated. For example, two 40000-byte references
      // give 2 + 2 × 40002 = 80006 bytes and are refused here.
      if (bio.size() > 0xFFFF) return kBadSerializeLength;
      rc = out->AppendU16(p->personData.length);
      if (rc == 0) rc = out->Append(p->personData.data, p->personData.length);
      if (rc == 0) rc = out->AppendU16(static_cast<uint16_t>(bio.size()));
      if (rc == 0) rc = out->Append(bio);
      break;
    }
    default: return kBadMemBlock;
  }
  if (rc != 0) return kNoMemory;
  // The buffer's length is a 16-bit field: a longer one is refused, not cut.
  return out->size() > 0xFFFF ? kBadSerializeLength : 0;
}

// Dispatches on kind. Each branch writes block only on success, using the same parsers as the
// other entry points.
uint32_t DeserializeBlock(const uint8_t* buffer, uint16_t length, void* block, uint32_t kind) {
  switch (kind) {
    case BREL_KIND_PERSON: {
      // Person buffers shorter than 132 bytes are refused. The second test also guarantees that L2
      // at offset 2 + L1 lies inside the buffer: with L1 = 120 and length 200, 124 <= 200.
      if (length < 132 || size_t{Le16(buffer)} + 4 > length) return kPersonCorrupt;
      const size_t l1 = Le16(buffer);
      const size_t l2 = Le16(buffer + 2 + l1);
      // The lengths must account for every byte. For example, L1 = 120 and L2 = 76 give 2 + 120 +
      // 2 + 76 = 200, and any other length is corrupt.
      if (l1 + 2 + l2 + 2 != length) return kPersonCorrupt;
      BRELPersonMemBlock p{};
      DataBlock pd(buffer + 2, l1);
      uint32_t rc = FillPersonData(&p.personData, pd);
      if (rc != 0) return rc;
      rc = ParseBiometric(buffer + 4 + l1, l2, &p.biometric);
      if (rc != 0) {
        LibraryFree(p.personData.data);
        return rc;
      }
      SetTag(&p, "Person");
      *static_cast<BRELPersonMemBlock*>(block) = p;
      return 0;
    }
    case BREL_KIND_PERSON_DATA:
      return FillPersonData(static_cast<BRELPersonDataMemBlock*>(block), DataBlock(buffer, length));
    case BREL_KIND_BIOMETRIC: return ParseBiometric(buffer, length, static_cast<BRELBiometricMemBlock*>(block));
    case BREL_KIND_REFERENCE: {
      DataBlock wrapped;
      // Wraps the raw bytes as a one-reference biometric, so {3,0,9,9,9} becomes {1,0, 5,0,
      // 3,0,9,9,9} and yields one 5-byte reference; SerializeBlock returns those raw bytes
      // unchanged.
      if (wrapped.AppendU16(1) != 0 || wrapped.AppendU16(length) != 0 || wrapped.Append(buffer, length) != 0) {
        return kNoMemory;
      }
      return FirstReference(wrapped.data(), wrapped.size(), static_cast<BRELReferenceMemBlock*>(block));
    }
    default: return kBadBlockKind;
  }
}

}  // namespace tobrak
