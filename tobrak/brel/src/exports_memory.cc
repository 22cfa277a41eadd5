// The exports that only manage memory, and the error texts.
#include <cstring>

#include "tobrak/brel/src/export_frame.h"
#include "tobrak/brel/src/handles.h"

using namespace tobrak;

extern "C" {

BRELResult BRELFree(void* block) {
  // The result of freeing the block passes through MapResult.
  return Guarded([&] { return MapResult(FreeBlock(block)); });
}

BRELResult BRELSerialize(void* block, uint8_t** buffer, uint16_t* length) {
  return Guarded([&]() -> uint32_t {
    if (block == nullptr) return kBadMemBlock;
    if (buffer == nullptr) return kBadSerializeData;
    if (length == nullptr) return kBadSerializeLength;
    DataBlock out;
    const uint32_t rc = SerializeBlock(block, &out);
    if (rc != 0) return rc;
    // The buffer comes from LibraryAlloc, so it must be returned through BRELFreeSerialized, whose
    // LibraryFree refuses any other buffer.
    uint8_t* p = LibraryAlloc(out.size());
    if (p == nullptr) return kNoMemory;
    // An empty result skips the copy. The caller still receives the allocated pointer, with length
    // 0.
    if (!out.empty()) std::memcpy(p, out.data(), out.size());
    *buffer = p;
    *length = static_cast<uint16_t>(out.size());
    return 0;
  });
}

BRELResult BRELDeserialize(const uint8_t* buffer, uint32_t length, void* block, uint32_t kind) {
  return Guarded([&]() -> uint32_t {
    if (block == nullptr) return kBadMemBlock;
    // The target block must be one that CheckHandle does not accept.
    if (CheckHandle(block) == 0) return kHandleStillValid;
    if (buffer == nullptr) return kBadSerializeData;
    const uint16_t n = static_cast<uint16_t>(length);  // only the low 16 bits count
    // A length of 65536 truncates to 0 and is refused here.
    if (n == 0) return kBadSerializeLength;
    if (kind > BREL_KIND_REFERENCE) return kBadBlockKind;
    const uint32_t rc = DeserializeBlock(buffer, n, block, kind);
    if (rc != 0) {
      // kind indexes this table in the order person, person data, biometric, reference. On
      // failure, the block is marked invalid under the tag for its kind.
      const Tag as[] = {Tag::kPerson, Tag::kPersonData, Tag::kBiometric, Tag::kReference};
      InvalidateBlock(block, as[kind]);
    }
    return MapResult(rc);
  });
}

BRELResult BRELFreeSerialized(uint8_t** buffer) {
  return Guarded([&]() -> uint32_t {
    if (buffer == nullptr || *buffer == nullptr) return kBadSerializeData;
    // Only a buffer this library handed out is freed.
    if (!LibraryFree(*buffer)) return kBadSerializeData;
    *buffer = nullptr;
    return 0;
  });
}

BRELResult BRELGetErrorText(BRELResult code, char* text) {
  return Guarded([&]() -> uint32_t {
    // A null text buffer is reported as kNoMemory.
    if (text == nullptr) return kNoMemory;
    const std::string t = ResultTextOrUnknown(static_cast<uint32_t>(code));
    // At most kLongestResultText characters are copied, plus a terminator, so the caller's buffer
    // needs kLongestResultText + 1 bytes.
    const size_t n = std::min(t.size(), kLongestResultText);
    std::memcpy(text, t.data(), n);
    text[n] = '\0';
    return 0;
  });
}

}  // extern "C"
