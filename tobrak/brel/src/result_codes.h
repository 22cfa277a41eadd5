// The result codes the exports return, their English texts, and the
// mapping of inner codes at the export boundary.
#pragma once

#include <cstdint>
#include <string>

namespace tobrak {

// Longest text, without its terminating NUL.
constexpr size_t kLongestResultText = 167;

// False for a code without a text.
bool ResultText(uint32_t code, std::string* text);
// "UNKNOWN ERROR" for a code without a text.
std::string ResultTextOrUnknown(uint32_t code);
// 0 stays 0, codes with a text pass, the protocol's own codes are
// translated, everything else becomes 0xC090FFFF.
uint32_t MapResult(uint32_t code);

inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kCancel = 0xC0901000;
inline constexpr uint32_t kBusy = 0xC0902000;
inline constexpr uint32_t kNoMemory = 0xC090FFFE;
inline constexpr uint32_t kFatal = 0xC090FFFF;
inline constexpr uint32_t kBadPath = 0xC0409001;
inline constexpr uint32_t kBadModuleName = 0xC0409002;
inline constexpr uint32_t kBadPort = 0xC0409003;
inline constexpr uint32_t kBadBiometric = 0xC0409011;
inline constexpr uint32_t kBiometricCorrupt = 0xC0409012;
inline constexpr uint32_t kNoReference = 0xC0409013;
inline constexpr uint32_t kBadPassword = 0xC0409015;
inline constexpr uint32_t kBadNewPassword = 0xC0409016;
inline constexpr uint32_t kBadOperationMode = 0xC0409017;
inline constexpr uint32_t kBadReferenceBlock = 0xC0409020;
inline constexpr uint32_t kBadReferenceIterator = 0xC0409025;
inline constexpr uint32_t kBadPersonIterator = 0xC0409026;
inline constexpr uint32_t kBadPersonBlock = 0xC0409030;
inline constexpr uint32_t kPersonCorrupt = 0xC0409031;
inline constexpr uint32_t kBadPersonData = 0xC0409040;
inline constexpr uint32_t kBadPersonIdPointer = 0xC0409050;
inline constexpr uint32_t kPersonIdRange = 0xC0409051;
inline constexpr uint32_t kBadReferenceIdPointer = 0xC0409052;
inline constexpr uint32_t kReferenceIdRange = 0xC0409053;
inline constexpr uint32_t kBadResultPointer = 0xC0409054;
inline constexpr uint32_t kBadCaptureMode = 0xC0409056;
inline constexpr uint32_t kBadCallback = 0xC0409058;
inline constexpr uint32_t kBadSerializeData = 0xC0409060;
inline constexpr uint32_t kBadSerializeLength = 0xC0409061;
inline constexpr uint32_t kBadStateRecord = 0xC0409070;
inline constexpr uint32_t kBadFlashRecord = 0xC0409075;
inline constexpr uint32_t kBadConfigRecord = 0xC0409080;
inline constexpr uint32_t kBadConfigFlag = 0xC0409081;
inline constexpr uint32_t kBadTestRecord = 0xC0409085;
inline constexpr uint32_t kBadTestFlag = 0xC0409086;
inline constexpr uint32_t kBadFileName = 0xC0409090;
inline constexpr uint32_t kBadCodeType = 0xC0409091;
inline constexpr uint32_t kBadHandle = 0xC0509002;
inline constexpr uint32_t kBadDeviceHandle = 0xC0509003;
inline constexpr uint32_t kBadArchiveHandle = 0xC0509004;
inline constexpr uint32_t kBadBlockKind = 0xC0509005;
inline constexpr uint32_t kHandleStillValid = 0xC0509006;
inline constexpr uint32_t kBadMemBlock = 0xC0509010;
inline constexpr uint32_t kSerialMismatch = 0xC0609103;
inline constexpr uint32_t kLastReference = 0xC0704000;
inline constexpr uint32_t kFirmwareBaud = 0xC0100270;
inline constexpr uint32_t kNoPersonMatched = 0xC6200210;
inline constexpr uint32_t kReferenceNotStored = 0xC4010008;

}  // namespace tobrak
