// Handles and memory blocks in the caller's memory: their tags, the check
// every export runs on them, the library's own allocations (the only
// memory it ever frees), and the registry of device objects behind the
// 32-bit ids of device and archive handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tobrak/brel/src/tobrak_config.h"
#include "tobrak/fputilwin/src/data_block.h"
#include "tobrak/tobrak.h"

namespace tobrak {

enum class Tag {
  kOther,
  kDevice,
  kArchive,
  kPersonData,
  kPersonDataUser,
  kReference,
  kReferenceUser,
  kBiometric,
  kBiometricUser,
  kPerson,
  kPersonUser,
};

// The tag of a handle or block; never reads past its 12 bytes.
Tag TagOf(const void* block);
void SetTag(void* block, const char* name);
bool IsLibraryBlockTag(Tag t);

// Library memory handed out in blocks and serialized buffers.
uint8_t* LibraryAlloc(size_t size);
bool LibraryOwns(const void* p);
bool LibraryFree(void* p);  // false, and nothing freed, for memory not ours

// Device objects behind handle ids.
class DeviceRegistry {
 public:
  static DeviceRegistry& Instance();
  uint32_t Add(std::shared_ptr<TobrakConfig> device);  // 0 when it cannot be added
  std::shared_ptr<TobrakConfig> Find(uint32_t id) const;
  bool Remove(uint32_t id);

 private:
  DeviceRegistry() = default;
  struct Impl;
  Impl& impl() const;
};

// 0 or 0xC0509002 (TLSCheckHandle).
uint32_t CheckHandle(const void* block);
// A device or archive handle with a live id, or null.
std::shared_ptr<TobrakConfig> DeviceOf(const BRELDeviceHandle* handle);

// BRELFree's work, unmapped.
uint32_t FreeBlock(void* block);
// Marks a block "Invalid" with null pointers (a person block: both parts).
void InvalidateBlock(void* block, Tag as);

// Library blocks filled from bytes.
uint32_t FillPersonData(BRELPersonDataMemBlock* out, const DataBlock& data);
// TLSExtractBiometricData: count, then length and bytes per reference.
uint32_t ParseBiometric(const uint8_t* data, size_t length, BRELBiometricMemBlock* out);
// The first reference of biometric bytes into `out`.
uint32_t FirstReference(const uint8_t* data, size_t length, BRELReferenceMemBlock* out);
uint32_t FillPerson(BRELPersonMemBlock* out, const DataBlock& person_data, const DataBlock& biometric);

// The biometric layout of a block that passed the check.
uint32_t SerializeBiometric(const BRELBiometricMemBlock* block, DataBlock* out);
// BRELSerialize steps 1-6, unmapped; `out` is the buffer's content.
uint32_t SerializeBlock(const void* block, DataBlock* out);
// BRELDeserialize steps 2-5 into a block that failed the check.
uint32_t DeserializeBlock(const uint8_t* buffer, uint16_t length, void* block, uint32_t kind);

}  // namespace tobrak
