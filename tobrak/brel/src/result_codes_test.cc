// The export boundary: which codes pass, which are translated, and the
// texts BRELGetErrorText gives.
#include <gtest/gtest.h>

#include <string>

#include "tobrak/brel/src/result_codes.h"

namespace tobrak {
namespace {

TEST(ResultCodesTest, BoundaryMapping) {
  const struct {
    uint32_t inner, result;
  } cases[] = {
      {0, 0},
      {0xC0100101, 0xC0301001}, {0xC0100103, 0xC0301001}, {0xC0100105, 0xC0301001}, {0xC0100107, 0xC0301001},
      {0xC0100132, 0xC0301001}, {0xC0100137, 0xC0301001}, {0xC010020F, 0xC0301001}, {0xC0100313, 0xC0301001},
      {0xC0100106, 0xC0301003}, {0xC0100108, 0xC0301002}, {0xC0100109, 0xC0902000}, {0xC010010A, 0xC090FFFE},
      {0xC0100223, 0xC090FFFE}, {0xC0100201, 0xC0909001}, {0xC0100204, 0xC0909004}, {0xC0100206, 0xC0909006},
      {0xC0100207, 0xC0909010}, {0xC0100209, 0xC0909012}, {0xC0100214, 0xC0909020}, {0xC0100218, 0xC0909021},
      {0xC010021E, 0xC0909022}, {0xC010021F, 0xC0909023}, {0xC0100221, 0xC0909024}, {0xC0100222, 0xC0909025},
      {0xC0100228, 0xC0909030}, {0xC0100229, 0xC0909031}, {0xC010022B, 0xC0909033}, {0xC010022C, 0xC0909034},
      {0xC010022F, 0xC0909032}, {0xC010023B, 0xC0100264}, {0xC010023C, 0xC0100260}, {0xC010023F, 0xC0100263},
      {0xC0100402, 0xC0901000},
      // Codes with a text pass unchanged.
      {0xC0100270, 0xC0100270}, {0xC0209362, 0xC0209362}, {0xC0209218, 0xC0209218}, {0xC0308006, 0xC0308006},
      {0xC6200210, 0xC6200210}, {0xC4010008, 0xC4010008}, {0xC0609103, 0xC0609103}, {0xC0704000, 0xC0704000},
      // Everything else is fatal.
      {0xC0100401, 0xC090FFFF}, {0xC0100312, 0xC090FFFF}, {0xC0100202 + 0x100, 0xC090FFFF},
      {0x0012000D, 0xC090FFFF}, {0x00120006, 0xC090FFFF}, {0xC0910001, 0xC090FFFF}, {0xC0910004, 0xC090FFFF},
      {0xC0209216, 0xC090FFFF}, {0x12345678, 0xC090FFFF}, {0xC010023A, 0xC090FFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(MapResult(c.inner), c.result) << std::hex << c.inner;
}

TEST(ResultCodesTest, Texts) {
  const struct {
    uint32_t code;
    const char* text;
  } cases[] = {
      {0, "OK"},
      {0xC0100264, "The requested Firmware file is empty or corrupted."},
      {0xC0209211, "Requested Tobrak configuration path doesn't exist."},
      {0xC0209362, "The configuration parameter BaudMnt in section Uart is invalid."},
      {0xC0209361, "The configuration parameter BaudMnt in section Uart is missing."},
      {0xC0209242, "The configuration parameter 0x1402 in section Timeouts is missing."},
      {0xC0209311, "The configuration parameter SerialNumber in section Identity is missing."},
      {0xC0209372, "The configuration parameter OperationMode in section ModuleSecurity is invalid."},
      {0xC0209383, "The configuration parameter OffTimeout in section PowerMgmt is missing."},
      {0xC0209214, "Update section Version failed."},
      {0xC0209370, "Update section ModuleSecurity failed."},
      {0xC0301002, "Receive timeout occured."},
      {0xC0308006, "Read timeout occured."},
      {0xC0409015, "Invalid BRELModulePassword parameter."},
      {0xC0409016, "Invalid BRELModulePassword parameter."},
      {0xC0509006, "Valid Handle. Call function BRELFree first."},
      {0xC0609103, "Serialnumbers don't match. Check configuration and connected Tobrak."},
      {0xC0704000, "Last reference."},
      {0xC0901000, "User interaction function exit with Cancel."},
      {0xC090FFFF, "Fatal system error."},
      {0xC6200210, "Fatal system error."},
      {0xC4010007, "The requested reference for a person  is already stored in the Tobrak's Flash Memory."},
      {0xC6400402, "BRELPerfenceID out of range. Check the allowed range."},
      {0xC61001F1, "The checksum of the firmware code is invalid"},
      {0xC68004E0, "Fatal system error. Resume Enroll person expected"},
      {0x12345678, "UNKNOWN ERROR"},
      {0xC0100401, "UNKNOWN ERROR"},
      {0xC0209216, "UNKNOWN ERROR"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResultTextOrUnknown(c.code), c.text) << std::hex << c.code;
}

TEST(ResultCodesTest, EveryTextFitsTheCallersBuffer) {
  // Every family's code space, scanned.
  const uint32_t families[] = {0x0000, 0xC010, 0xC020, 0xC030, 0xC040, 0xC050, 0xC060, 0xC070, 0xC090,
                               0xC091, 0xC202, 0xC203, 0xC204, 0xC401, 0xC600, 0xC610, 0xC620, 0xC640, 0xC680};
  size_t texts = 0, longest = 0;
  for (uint32_t family : families) {
    for (uint32_t low = 0; low <= 0xFFFF; ++low) {
      std::string text;
      if (!ResultText((family << 16) | low, &text)) continue;
      ++texts;
      longest = std::max(longest, text.size());
    }
  }
  EXPECT_EQ(longest, kLongestResultText);
  // "OK" and 137 fixed texts, 39 values missing, 10 of them invalid, and
  // 10 section updates.
  EXPECT_EQ(texts, 1u + 137u + 39u + 10u + 10u);
}

}  // namespace
}  // namespace tobrak
