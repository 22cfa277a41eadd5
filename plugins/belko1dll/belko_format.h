// Fixed values of the fingerprint reader plug-in: the reference layout of
// its person files, the tick, the sounds, its own error codes and the brel
// results it treats apart.
#pragma once

#include <cstdint>

namespace belko {

constexpr char kModuleName[] = "Belko1 1.01";
constexpr int kModuleVersion = 101;
constexpr uint8_t kAddress = 1;

// A reference: three slots of 256 bytes, each a length byte and up to 255
// bytes of brel's BioData, the rest zero. Person files hold exactly this.
constexpr int kSlots = 3;
constexpr int kSlotLength = 256;
constexpr int kSlotDataMax = 255;
constexpr int kReferenceLength = kSlots * kSlotLength;

constexpr int kNameMax = 20;  // person names, command 9 and 12
constexpr int kTextMax = 40;  // name of the last bitmap written
constexpr char kPersonFolder[] = "Daten";
constexpr char kPersonExtension[] = ".FPR";

// Worker.
constexpr uint32_t kTickMs = 100;
constexpr int kHoldTicks = 120;  // states 4 and 5 fall back to 2 after 12 s
constexpr uint32_t kAbortWaitMs = 20000;
constexpr uint32_t kAbortPollMs = 100;
constexpr int kCaptures = 3;  // good images of an enrolment, attempts of verify/identify

// Operations.
enum Operation : int { kIdle = 0, kEnrol = 1, kVerify = 2, kIdentify = 3 };

// Capture modes of BRELCapture.
constexpr int kCaptureTrigger = 1;
constexpr int kCaptureDirect = 0;

// brel results with a handling of their own.
constexpr int kBrelBadImage = 212802;
constexpr int kBrelTimeout = 814551;
constexpr int kBrelNoData = 814501;
// The library's results carry their export's base (100000 and up); within
// it, 22000-22999 are values of its settings file and 24000-24031 values of
// its registry settings that a site has to mend.
constexpr int kBrelResultMin = 100000;
inline bool BrelSettingsError(int result) {
  const int code = result % 100000;
  return result >= kBrelResultMin && ((code >= 22000 && code <= 22999) || (code >= 24000 && code <= 24031));
}

// Our own error codes, stored as the first score.
enum Error : int {
  kErrBadImageTwice = 990,
  kErrTimeoutTwice = 991,
  kErrAlreadyEnrolled = 992,
  kErrCompareFailed = 993,
  kErrNoImage = 994,
  kErrCorruptFile = 995,
  kErrWriteFailed = 996,
  kErrNoReference = 997,
  kErrAbortOrUnknown = 998,
  kErrBusy = 999,
};

// Sounds ("%d.WAV" in the working folder).
enum Sound : int {
  kSndEnrolStart = 21,
  kSndEnrolStartSecond = 22,
  kSndFirstCapture = 23,
  kSndNextCapture = 24,
  kSndTimeout = 25,
  kSndBadImage = 26,
  kSndEnrolStored = 28,
  kSndEnrolFailed = 29,
  kSndAlreadyOrAmbiguous = 30,
  kSndVerifyFailed = 32,
  kSndNobody = 33,
  kSndNoData = 34,
};

// Identification: two persons count as one when the better leads by more.
constexpr float kUniqueLead = 25.0f;

// Test bitmaps "Test1.bmp".."Test8.bmp"; fail bitmaps up to 8 tries.
constexpr int kTestBitmaps = 8;
constexpr int kFailBitmapTries = 8;
constexpr int kSensorPixels = 64542;

// The rotating log "Finger01.log".."Finger20.log".
constexpr long kLogMaxBytes = 12000;
constexpr int kLogFiles = 20;

}  // namespace belko
