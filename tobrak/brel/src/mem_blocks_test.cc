// Handles and memory blocks: the check, BRELFree, serialize and
// deserialize, on exactly sized buffers so that the sanitizers see any
// read past an end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tobrak/brel/src/handles.h"
#include "tobrak/brel/src/result_codes.h"
#include "tobrak/tobrak.h"

namespace tobrak {
namespace {

// Casts a result code to BRELResult so that it compares directly with what the exported functions
// return.
constexpr BRELResult R(uint32_t code) { return static_cast<BRELResult>(code); }

// Each word becomes two bytes, low byte first: Le({0xFFFF, 1}) gives FF FF 01 00.
std::vector<uint8_t> Le(std::initializer_list<uint16_t> words) {
  std::vector<uint8_t> out;
  for (uint16_t w : words) {
    out.push_back(static_cast<uint8_t>(w));
    out.push_back(static_cast<uint8_t>(w >> 8));
  }
  return out;
}

// A person of `data_bytes` person data and references of the given sizes.
std::vector<uint8_t> PersonBuffer(uint16_t data_bytes, std::vector<uint16_t> refs) {
  // Lays out L1, person data, L2, then count, length and bytes per reference. PersonBuffer(58,
  // {65}) comes to 2 + 58 + 2 + 2 + 2 + 65 = 131 bytes, and PersonBuffer(120, {65, 3, 0}) to 200.
  std::vector<uint8_t> pd(data_bytes, 0x11);
  if (data_bytes >= 2) pd[0] = 7, pd[1] = 0;
  std::vector<uint8_t> bio = Le({static_cast<uint16_t>(refs.size())});
  for (size_t i = 0; i < refs.size(); ++i) {
    const std::vector<uint8_t> len = Le({refs[i]});
    bio.insert(bio.end(), len.begin(), len.end());
    // Each reference gets distinct bytes, so a round trip that swapped or shifted references would
    // not compare equal.
    for (uint16_t j = 0; j < refs[i]; ++j) bio.push_back(static_cast<uint8_t>(i * 16 + j));
  }
  std::vector<uint8_t> out = Le({data_bytes});
  out.insert(out.end(), pd.begin(), pd.end());
  const std::vector<uint8_t> l2 = Le({static_cast<uint16_t>(bio.size())});
  out.insert(out.end(), l2.begin(), l2.end());
  out.insert(out.end(), bio.begin(), bio.end());
  return out;
}

// The bytes on the heap, exactly as long as they are.
std::unique_ptr<uint8_t[]> Heap(const std::vector<uint8_t>& v) {
  // Copied into an array of exactly v.size() bytes, because a vector's capacity may extend past
  // its size and hide an overrun.
  auto p = std::make_unique<uint8_t[]>(v.size());
  std::memcpy(p.get(), v.data(), v.size());
  return p;
}

TEST(MemBlockTest, PersonRoundTrip) {
  // Includes a zero-length reference, which must survive the round trip as a reference of length
  // 0.
  const std::vector<uint8_t> in = PersonBuffer(120, {65, 3, 0});
  BRELPersonMemBlock person{};
  ASSERT_EQ(BRELDeserialize(in.data(), static_cast<uint32_t>(in.size()), &person, BREL_KIND_PERSON), 0);
  EXPECT_STREQ(person.tag, "Person");
  EXPECT_STREQ(person.personData.tag, "PersonData");
  EXPECT_EQ(person.personData.length, 120);
  ASSERT_EQ(person.biometric.length, 3);
  EXPECT_STREQ(person.biometric.data[1].tag, "Reference");
  EXPECT_EQ(person.biometric.data[1].length, 3);
  uint8_t* out = nullptr;
  uint16_t length = 0;
  ASSERT_EQ(BRELSerialize(&person, &out, &length), 0);
  // Serializing the parsed person must reproduce the input byte for byte.
  EXPECT_EQ(std::vector<uint8_t>(out, out + length), in);
  // Into a block that still holds library data: refused.
  EXPECT_EQ(BRELDeserialize(out, length, &person, BREL_KIND_PERSON), R(kHandleStillValid));
  EXPECT_EQ(BRELFreeSerialized(&out), 0);
  EXPECT_EQ(out, nullptr);
  // BRELFreeSerialized nulled the pointer, so a second call has nothing to free.
  EXPECT_EQ(BRELFreeSerialized(&out), R(kBadSerializeData));
  EXPECT_EQ(BRELFree(&person), 0);
  EXPECT_STREQ(person.tag, "Invalid");
  EXPECT_EQ(person.personData.data, nullptr);
  // The block now carries the tag "Invalid", so the check refuses a second free.
  EXPECT_EQ(BRELFree(&person), R(kBadHandle));
}

TEST(MemBlockTest, DeserializeRefusesWhatDoesNotAddUp) {
  // Each case gives a buffer, an optional length override, a kind and the expected result code.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t length;  // 0: the vector's size
    uint32_t kind;
    uint32_t code;
  } cases[] = {
      {"person of 131 bytes whose lengths add up", PersonBuffer(58, {65}), 0, 0, kPersonCorrupt},
      {"person L1 past the end", Le({0xFFFF, 1, 2}), 0, 0, kPersonCorrupt},
      {"person lengths one short", [] { auto v = PersonBuffer(120, {65}); v.pop_back(); return v; }(), 0, 0,
       kPersonCorrupt},
      {"length 0x10000 counts as 0", Le({0, 0}), 0x10000, 2, kBadSerializeLength},
      {"kind 4", Le({0}), 0, 4, kBadBlockKind},
      {"biometric of one byte", {0x01}, 0, 2, kBadBiometric},
      {"count larger than the bytes", Le({3, 0}), 0, 2, kBiometricCorrupt},
      {"count of 65535 in 4 bytes", Le({0xFFFF, 0}), 0, 2, kBiometricCorrupt},
      {"reference length past the end", Le({1, 9, 1, 2}), 0, 2, kBiometricCorrupt},
      {"second length word missing", Le({2, 1, 0x0101}), 0, 2, kBiometricCorrupt},
      {"person whose biometric part overruns", [] {
         // Starts from a person of 2 + 130 + 2 + 5 = 139 bytes whose outer lengths add up.
         auto v = PersonBuffer(130, {1});
         // Offset 136 follows L1, 130 bytes of data, L2 and the count; 200 there overruns the
         // five-byte biometric part while L2 still matches, so the failure comes from
         // ParseBiometric.
         v[2 + 130 + 2 + 2] = 200;  // the reference's length
         return v;
       }(), 0, 0, kBiometricCorrupt},
  };
  for (const auto& c : cases) {
    auto heap = Heap(c.bytes);
    BRELPersonMemBlock block{};
    std::memcpy(block.tag, "Person", 7);  // an earlier, freed block: no data behind it
    const uint32_t length = c.length != 0 ? c.length : static_cast<uint32_t>(c.bytes.size());
    EXPECT_EQ(BRELDeserialize(heap.get(), length, &block, c.kind), R(c.code)) << c.what;
    // Failed deserializing of a known kind is expected to leave the block tagged "Invalid"; the
    // length refusal and unknown kinds are exempt.
    if (c.kind <= 3 && c.code != kBadSerializeLength) {
      EXPECT_STREQ(block.tag, "Invalid") << c.what;
    }
  }
}

TEST(MemBlockTest, EmptyBiometricAndReferenceKinds) {
  const std::vector<uint8_t> empty = Le({0});
  BRELBiometricMemBlock bio{};
  // A count of 0 in two bytes parses to an empty but non-null array.
  ASSERT_EQ(BRELDeserialize(empty.data(), 2, &bio, BREL_KIND_BIOMETRIC), 0);
  // It passes only because ParseBiometric allocated one entry for a count of 0, leaving the array
  // non-null.
  EXPECT_EQ(CheckHandle(&bio), 0u);  // a count of 0 passes
  uint8_t* out = nullptr;
  uint16_t length = 0;
  ASSERT_EQ(BRELSerialize(&bio, &out, &length), 0);
  // An empty biometric serializes back to the bare count word.
  EXPECT_EQ(std::vector<uint8_t>(out, out + length), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(BRELFreeSerialized(&out), 0);
  EXPECT_EQ(BRELFree(&bio), 0);

  const std::vector<uint8_t> bytes = {3, 0, 9, 9, 9};  // reference 3, odd length
  BRELReferenceMemBlock ref{};
  ASSERT_EQ(BRELDeserialize(bytes.data(), 5, &ref, BREL_KIND_REFERENCE), 0);
  EXPECT_STREQ(ref.tag, "Reference");
  ASSERT_EQ(BRELSerialize(&ref, &out, &length), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + length), bytes);  // no padding
  EXPECT_EQ(BRELFreeSerialized(&out), 0);
  EXPECT_EQ(BRELFree(&ref), 0);
}

TEST(MemBlockTest, SerializeChecks) {
  uint8_t* out = nullptr;
  uint16_t length = 0;
  uint8_t bytes[4] = {1, 0, 2, 3};
  BRELReferenceMemBlock refs[1] = {};
  std::memcpy(refs[0].tag, "RF-USERDEF", 11);
  refs[0].length = 4;
  refs[0].data = bytes;
  BRELBiometricMemBlock user{};
  std::memcpy(user.tag, "BM-USERDEF", 11);
  user.length = 1;
  user.data = refs;
  // The user-tagged biometric passes the handle check, but only library tags serialize.
  EXPECT_EQ(BRELSerialize(&user, &out, &length), R(kBadMemBlock));
  EXPECT_EQ(BRELSerialize(nullptr, &out, &length), R(kBadMemBlock));
  EXPECT_EQ(BRELSerialize(refs, nullptr, &length), R(kBadSerializeData));
  EXPECT_EQ(BRELSerialize(refs, &out, nullptr), R(kBadSerializeLength));
  BRELPersonDataMemBlock no_data{};
  std::memcpy(no_data.tag, "PersonData", 11);
  // A library tag with null data is refused with kBadPersonData, not kBadHandle.
  EXPECT_EQ(BRELSerialize(&no_data, &out, &length), R(kBadPersonData));

  // A person whose serialized form would not fit the 16-bit length.
  std::vector<uint8_t> big(40000, 1);
  BRELReferenceMemBlock big_refs[2] = {};
  for (auto& r : big_refs) {
    std::memcpy(r.tag, "RF-USERDEF", 11);
    r.length = 40000;
    r.data = big.data();
  }
  BRELPersonMemBlock person{};
  std::memcpy(person.tag, "Person", 7);
  std::memcpy(person.personData.tag, "PD-USERDEF", 11);
  person.personData.length = 4;
  person.personData.data = bytes;
  std::memcpy(person.biometric.tag, "BM-USERDEF", 11);
  person.biometric.length = 2;
  person.biometric.data = big_refs;
  // The biometric part is 2 + 2 × (2 + 40000) = 80006 bytes, which exceeds 0xFFFF and is refused
  // before any output is built.
  EXPECT_EQ(BRELSerialize(&person, &out, &length), R(kBadSerializeLength));
}

TEST(MemBlockTest, HandleChecksAndFree) {
  uint8_t bytes[4] = {7, 0, 1, 2};
  // A tag that fills its 12 bytes without a terminator, in 12 bytes of heap.
  auto unterminated = std::make_unique<char[]>(12);
  // All 12 bytes are used with no NUL, so TagOf returns kOther without reading past the
  // allocation.
  std::memcpy(unterminated.get(), "PersonData12", 12);
  EXPECT_EQ(CheckHandle(unterminated.get()), R(kBadHandle));
  EXPECT_EQ(BRELFree(unterminated.get()), R(kBadHandle));
  EXPECT_EQ(BRELFree(nullptr), R(kBadHandle));

  BRELPersonDataMemBlock user{};
  std::memcpy(user.tag, "PD-USERDEF", 11);
  user.length = 4;
  user.data = bytes;
  EXPECT_EQ(CheckHandle(&user), 0u);
  // User blocks are never freed; the assertions below show that tag and pointer stay as they were.
  EXPECT_EQ(BRELFree(&user), R(kBadHandle));
  EXPECT_STREQ(user.tag, "PD-USERDEF");
  EXPECT_EQ(user.data, bytes);

  // A library tag on the caller's memory is not the library's to free.
  BRELPersonDataMemBlock forged = user;
  std::memcpy(forged.tag, "PersonData", 11);
  // LibraryFree finds the pointer unknown, so FreeBlock returns before invalidating and the data
  // pointer survives.
  EXPECT_EQ(BRELFree(&forged), R(kBadHandle));
  EXPECT_EQ(forged.data, bytes);

  // A library person holding the caller's person data: the caller's part
  // stays, the library's biometric part is freed.
  const std::vector<uint8_t> in = PersonBuffer(130, {5});
  BRELPersonMemBlock person{};
  ASSERT_EQ(BRELDeserialize(in.data(), static_cast<uint32_t>(in.size()), &person, BREL_KIND_PERSON), 0);
  // Saved because the next line overwrites the only reference to the library's person data;
  // freeing it at the end shows that BRELFree left it allocated.
  uint8_t* library_data = person.personData.data;
  person.personData = user;
  // The caller's person-data part fails FreeBlock, while the library biometric part is freed and
  // invalidated.
  EXPECT_EQ(BRELFree(&person), R(kBadHandle));
  EXPECT_STREQ(person.personData.tag, "PD-USERDEF");
  EXPECT_EQ(person.personData.data, bytes);
  EXPECT_STREQ(person.biometric.tag, "Invalid");
  EXPECT_STREQ(person.tag, "Invalid");
  EXPECT_TRUE(LibraryFree(library_data));

  BRELPersonMemBlock caller_person{};
  std::memcpy(caller_person.tag, "PN-USERDEF", 11);
  caller_person.personData = user;
  BRELReferenceMemBlock none[1] = {};
  std::memcpy(caller_person.biometric.tag, "BM-USERDEF", 11);
  caller_person.biometric.data = none;
  // A zero-length biometric passes because its array pointer is non-null.
  EXPECT_EQ(CheckHandle(&caller_person), 0u);
  EXPECT_EQ(BRELFree(&caller_person), R(kBadHandle));
  EXPECT_STREQ(caller_person.tag, "PN-USERDEF");

  // Biometric checks: null array, a reference without data, wrong kinds.
  BRELBiometricMemBlock bio{};
  std::memcpy(bio.tag, "Biometric", 10);
  // A null reference array fails the biometric check even with a count of 0.
  EXPECT_EQ(CheckHandle(&bio), R(kBadHandle));
  BRELReferenceMemBlock refs[2] = {};
  std::memcpy(refs[0].tag, "Reference", 10);
  refs[0].data = bytes;
  std::memcpy(refs[1].tag, "PersonData", 11);
  refs[1].data = bytes;
  bio.data = refs;
  bio.length = 1;
  // With length 1 only the first reference is examined, so the mistagged second entry is not yet
  // seen.
  EXPECT_EQ(CheckHandle(&bio), 0u);
  bio.length = 2;
  EXPECT_EQ(CheckHandle(&bio), R(kBadHandle));

  // A device handle whose id nobody gave out.
  BRELDeviceHandle device{};
  std::memcpy(device.tag, "Device", 7);
  // An id the registry never gave out, so Find returns null.
  device.device = 0x7FFFFFF0;
  EXPECT_EQ(CheckHandle(&device), R(kBadHandle));
  EXPECT_EQ(BRELReleaseDevice(&device), R(kBadHandle));
  // A memory block is no device.
  EXPECT_EQ(BRELReleaseDevice(reinterpret_cast<BRELDeviceHandle*>(&user)), R(kBadHandle));
  // A live one passes the check but is never freed as a block.
  auto config = std::make_shared<TobrakConfig>("p", "m");
  // A registered id makes the same handle pass the check.
  device.device = DeviceRegistry::Instance().Add(config);
  EXPECT_EQ(CheckHandle(&device), 0u);
  // Device tags are not library block tags, so FreeBlock refuses the handle even though it is
  // valid.
  EXPECT_EQ(BRELFree(&device), R(kBadHandle));
  EXPECT_EQ(BRELReleaseDevice(&device), 0);
  EXPECT_STREQ(device.tag, "Invalid");
  // After release the tag is "Invalid", so a second release is refused.
  EXPECT_EQ(BRELReleaseDevice(&device), R(kBadHandle));
}

TEST(MemBlockTest, ErrorTexts) {
  char text[BREL_ERROR_TEXT_SIZE];
  // A null text buffer is reported with kNoMemory.
  EXPECT_EQ(BRELGetErrorText(0, nullptr), R(kNoMemory));
  EXPECT_EQ(BRELGetErrorText(0x12345678, text), 0);
  EXPECT_STREQ(text, "UNKNOWN ERROR");
  // This code has no entry in the text table; ResultText builds its message from the config value
  // codes.
  EXPECT_EQ(BRELGetErrorText(R(0xC0209362), text), 0);
  EXPECT_STREQ(text, "The configuration parameter BaudMnt in section Uart is invalid.");
  EXPECT_EQ(BRELGetErrorText(R(0xC2021082), text), 0);
  // The longest text in the table must have exactly kLongestResultText characters.
  EXPECT_EQ(std::strlen(text), kLongestResultText);
}

}  // namespace
}  // namespace tobrak
