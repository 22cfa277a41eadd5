// Handles and registries: layout, the tag check, numbers never reused.
#include "brel/api/handles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "brel/api/result_codes.h"

namespace brel {
namespace {

// The 0x5A fill checks that SetHandleTag clears every tag byte past the terminator rather than
// leaving stray bytes behind.
ApiHandle Handle(const char* tag, std::uint32_t cell) {
  ApiHandle h;
  std::memset(&h, 0x5A, sizeof h);
  SetHandleTag(h, tag);
  h.cell = cell;
  return h;
}

TEST(HandlesTest, TagCheckAcceptsTheSixLiveKindsExactly) {
  const struct {
    const char* tag;
    std::uint32_t cell;
    int code;
  } cases[] = {
      {"Device", 1, 0},         {"RawData", 7, 0},          {"Biometric", 7, 0},   {"Archive", 7, 0},
      {"Reference", 7, 0},      {"RawData_CM", 7, 0},       {"Invalid", 7, 29002}, {"rawdata", 7, 29002},
      {"RawDat", 7, 29002},     {"RawData ", 7, 29002},     {"Device", 0, 29002},  {"", 3, 29002},
  };
  // The cases cover a wrong case, a missing last letter, a trailing space, an empty tag and cell
  // 0; each must fail even though the other fields are valid.
  for (const auto& c : cases) EXPECT_EQ(CheckHandle(Handle(c.tag, c.cell)), c.code) << c.tag << " " << c.cell;

  // Twelve 'A's with no terminator are longer than every live tag, so no exact comparison can
  // match.
  ApiHandle unterminated;
  std::memset(unterminated.tag, 'A', sizeof unterminated.tag);
  unterminated.cell = 4;
  EXPECT_EQ(CheckHandle(unterminated), 29002);

  ApiHandle h = Handle("Biometric", 9);
  InvalidateHandle(h);
  EXPECT_TRUE(HandleHasTag(h, kTagInvalid));
  EXPECT_EQ(h.cell, 0u);
  // "Invalid" is 7 bytes, so the remaining 5 of the 12 must be zero.
  EXPECT_EQ(std::string(h.tag, sizeof h.tag), std::string("Invalid") + std::string(5, '\0'));

  ReferenceBlock block{};
  SetHandleTag(block, kTagReference);
  EXPECT_EQ(CheckHandle(block), 29002);  // no size
  block.size = 40;
  EXPECT_EQ(CheckHandle(block), 0);
}

struct Counted {
  explicit Counted(int* alive) : alive(alive) { ++*alive; }
  ~Counted() { --*alive; }
  int* alive;
};

TEST(HandlesTest, RegistryNumbersAreNeverReusedAndStaleCellsFindNothing) {
  int alive = 0;  // outlives the registries, whose objects count down on it
  CellNumbers numbers;
  ObjectRegistry<Counted> raw(numbers);
  ObjectRegistry<Counted> devices(numbers);
  // Both registries draw on one CellNumbers, so the device's cell differs from the raw cell and
  // neither registry finds the other's.
  const std::uint32_t a = raw.Register(std::make_unique<Counted>(&alive));
  const std::uint32_t d = devices.Register(std::make_unique<Counted>(&alive));
  ASSERT_NE(a, 0u);
  ASSERT_NE(d, a);
  EXPECT_EQ(raw.Lookup(d), nullptr);  // another kind's cell
  EXPECT_EQ(devices.Lookup(a), nullptr);

  const ApiHandle copy = Handle(kTagRawData, a);
  EXPECT_EQ(raw.Release(a), 0);
  EXPECT_EQ(alive, 1);
  // Alive counts run as follows: 1 after releasing a (only d remains), 2 with b, and 3 with kept.
  const std::uint32_t b = raw.Register(std::make_unique<Counted>(&alive));
  EXPECT_NE(b, a);
  EXPECT_EQ(CheckHandle(copy), 0);         // the copy still looks alive...
  EXPECT_EQ(raw.Lookup(copy.cell), nullptr);  // ...but reaches nothing
  EXPECT_EQ(raw.Release(copy.cell), 1);

  Counted kept(&alive);
  const std::uint32_t borrowed = raw.Register(&kept, true);
  EXPECT_EQ(raw.Register(&kept, true), 0u);  // registered already
  EXPECT_EQ(raw.Release(borrowed), 0);
  EXPECT_EQ(alive, 3);  // the borrowed object stays

  // Take hands b to the caller; alive drops to 2 only when the caller resets it, not when the
  // registry lets it go.
  std::unique_ptr<Counted> taken = raw.Take(b);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(raw.Lookup(b), nullptr);
  taken.reset();
  EXPECT_EQ(alive, 2);
}

TEST(HandlesTest, NumbersRunOutInsteadOfWrapping) {
  // Starting two below the top, the registry hands out UINT32_MAX-1 and UINT32_MAX. The third call
  // gets 0, and its unique_ptr, never released, frees the int.
  CellNumbers numbers(UINT32_MAX - 1);
  ObjectRegistry<int> registry(numbers);
  EXPECT_EQ(registry.Register(std::make_unique<int>(1)), UINT32_MAX - 1);
  EXPECT_EQ(registry.Register(std::make_unique<int>(2)), UINT32_MAX);
  EXPECT_EQ(registry.Register(std::make_unique<int>(3)), 0u);
  EXPECT_EQ(registry.size(), 2u);
  int stays = 4;
  // Once the numbers are used up, a borrowed object is refused too and stays with the caller.
  EXPECT_EQ(registry.Register(&stays, true), 0u);
}

}  // namespace
}  // namespace brel
