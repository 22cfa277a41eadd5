/*
 * Checks the status texts, including the shared mask texts, and how imgReportError records the
 * status and calls the handler. The second test changes the process-wide handler and status, then
 * puts the standard handler back and clears the status at its end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brel/imaging/imaging.h"

namespace brel {
namespace {

// -116, -122, -123 and -126 are unknown because -16, -22, -23 and -26 have only plain texts; -2
// and 7 have no text at all.
TEST(ImgError, StatusTexts) {
  struct Case {
    int32_t status;
    const char* text;
  } cases[] = {
      {0, "No Error"},
      {-4, "Out of memory"},
      {-5, "Bad argument"},
      {-12, "One from two pointers should be null, and other should be not null, pixelData or "
            "tiling "},
      {-16, "Number of channels for 1U depth image must be one"},
      {-25, "Incorrect size of the region in the image header"},
      {-26, "Mask image is tiled"},
      {-110, "Mask. Incorrect image size"},
      {-117, "Mask. Incorrect depth value in the image header"},
      // One stored text serves both, so the mask form says "region" too.
      {-125, "Mask. Incorrect size of the region in the image header"},
      {-2, "Unknown error or status code"},
      {-116, "Unknown error or status code"},
      {-122, "Unknown error or status code"},
      {-123, "Unknown error or status code"},
      {-126, "Unknown error or status code"},
      {7, "Unknown error or status code"},
  };
  for (const Case& c : cases) EXPECT_STREQ(imgErrorStatusText(c.status), c.text) << c.status;
  // The plain text is the tail of the mask text, not a second copy.
  EXPECT_EQ(imgErrorStatusText(-125) + 6, imgErrorStatusText(-25));
}

struct Call {
  int32_t status;
  std::string function, message, file;
  int line;
};
// Filled by Handler and cleared before each use.
std::vector<Call> g_calls;

// Returns 42, which is not a status, to show that imgReportError passes on the handler's own
// result.
int32_t Handler(int32_t status, const char* function, const char* message, const char* file,
                int line) {
  g_calls.push_back({status, function, message, file, line});
  return 42;
}

TEST(ImgError, ReportRecordsAndCallsTheInstalledHandler) {
  ImgContext* context = imgGetErrorState();
  // Assumes no earlier test left a different handler installed.
  EXPECT_EQ(context->handler, imgStdErrorHandler);
  EXPECT_EQ(imgGetErrorMode(), 0);
  context->handler = Handler;
  g_calls.clear();

  imgSetErrorStatus(-9);
  // Status 0 clears the earlier -9 and calls no handler.
  EXPECT_EQ(imgReportError(0, "f", "m", "s", 1), 0);
  EXPECT_EQ(imgGetErrorStatus(), 0);
  EXPECT_TRUE(g_calls.empty());

  EXPECT_EQ(imgReportError(-5, "imgAllocate", "msg", "imgalloc", 256), 42);
  EXPECT_EQ(imgGetErrorStatus(), -5);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].status, -5);
  EXPECT_EQ(g_calls[0].function, "imgAllocate");
  EXPECT_EQ(g_calls[0].message, "msg");
  EXPECT_EQ(g_calls[0].file, "imgalloc");
  EXPECT_EQ(g_calls[0].line, 256);

  // -1 and -8 reach the handler but keep the recorded -5.
  for (int32_t traced : {-1, -8}) {
    EXPECT_EQ(imgReportError(traced, "f", "m", "s", 2), 42);
    EXPECT_EQ(imgGetErrorStatus(), -5) << traced;
  }
  EXPECT_EQ(g_calls.size(), 3u);

  // The standard handler returns the status; the process goes on.
  context->handler = imgStdErrorHandler;
  EXPECT_EQ(imgReportError(-10, "imgCreateHeader", "Incorrect data-ins", "imgalloc", 148), -10);
  EXPECT_EQ(imgGetErrorStatus(), -10);
  imgSetErrorStatus(0);
}

}  // namespace
}  // namespace brel
