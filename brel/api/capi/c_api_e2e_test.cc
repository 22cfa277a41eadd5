// The library as a caller sees it: only brel.h and libbrel.so.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "brel.h"

namespace {

TEST(CApi, ErrorTextsThroughTheExport) {
  struct Case {
    int code;
    const char* text;
    int result;
  } const cases[] = {
      {800000 + 12802, "The picture quality is not acceptable.", 0},
      {-29002, "Unknown errorcode", 629000},
      {99999, "Unknown errorcode", 0},
      {700000 + 29005, "Invalid iterator. First call must be NULL", 0},
  };
  for (const Case& c : cases) {
    char text[BREL_ERROR_TEXT_SIZE];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(BRELGetErrorText(c.code, text), c.result) << c.code;
    EXPECT_STREQ(text, c.text) << c.code;
  }
  EXPECT_EQ(BRELGetErrorText(24840, nullptr), BREL_BASE_IMAGE + BREL_INVALID_HANDLE);
}

}  // namespace
