// FNV-1a 64 gives the published values, and a start value of a format's
// own carries through.
#include "platform/fnv1a.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Fnv1a64Test, PublishedValuesAndAStartValueOfItsOwn) {
  EXPECT_EQ(kzv::Fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(kzv::Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(kzv::Fnv1a64("foobar"), 0x85944171f73967e8ull);
  // Every byte counts as unsigned, a NUL inside the data included.
  EXPECT_EQ(kzv::Fnv1a64(std::string("a\0b", 3)), 0xe5d29919042666b2ull);
  EXPECT_EQ(kzv::Fnv1a64("\xFF"), 0xaf64724c8602eb6eull);
  EXPECT_EQ(kzv::Fnv1a64("", 42), 42u);
  static_assert(kzv::Fnv1a64("a") == 0xaf63dc4c8601ec8cull, "usable at compile time");
}

}  // namespace
