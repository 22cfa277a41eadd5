// The fingerprint module's packet frame and the records it carries, as the
// library and the module both read them. Everything on the wire is
// little-endian.
//
// Points the module and the library agree on here (both sides are built to
// them):
//  - Odd data lengths: the sender puts one zero byte after the data, so the
//    check word always starts on a word boundary. The receiver reads
//    length + pad + 2 bytes after the header; this holds for answers too.
//  - Module status record (answer 0x2102, 20 bytes): firmware version (u32)
//    at 0, module state (u32) at 4, number of stored persons (u32) at 8 and
//    the module's 8-byte serial number at 12..19.
//  - 0x1401 carries the person ID at offset 0 and the finger index at 2.
//    0x1402 carries the continue word (1 go on, 0 cancel) at offset 0 and
//    the capture mode at 2.
//  - The module configuration record is 72 bytes in memory; on the wire
//    (request 0x1103, answer 0x2104) it is 68 bytes: the record without its
//    two reserved words at offsets 38 and 70.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tobrak {

constexpr uint8_t kStartByte = 0x55;
constexpr uint8_t kSecondByte = 0x20;
constexpr uint8_t kHeaderEndByte = 0xAA;
constexpr size_t kHeaderSize = 16;
constexpr size_t kCheckSize = 2;
constexpr size_t kMaxData = 65535;

// Header byte offsets.
constexpr size_t kOffStart = 0;
constexpr size_t kOffNumber = 2;
constexpr size_t kOffCount = 3;
constexpr size_t kOffOpcode = 4;
constexpr size_t kOffLength = 6;
constexpr size_t kOffFlag = 8;
constexpr size_t kOffConnection = 9;
constexpr size_t kOffEndByte = 13;
constexpr size_t kOffHeaderCheck = 14;

// Opcodes.
enum Opcode : uint16_t {
  kOpConnect = 0x1101,
  kOpGetModuleStatus = 0x1102,
  kOpSetModuleConfig = 0x1103,
  kOpGetModuleConfig = 0x1104,
  kOpGetFlashStatus = 0x1105,
  kOpSelfTest = 0x1106,
  kOpStartFwDownload = 0x1110,
  kOpResumeFwCode = 0x1111,
  kOpResumeFwChecksum = 0x1112,
  kOpOnlineIdentify = 0x1201,
  kOpOnlineEncode = 0x1202,
  kOpStartEnroll = 0x1401,
  kOpResumeEnrollFinger = 0x1402,
  kOpResumeEnrollPerson = 0x1403,
  kOpAddPerson = 0x1411,
  kOpGetPerson = 0x1412,
  kOpDeletePerson = 0x1413,
  kOpChangePersonData = 0x1414,
  kOpGetPersonID = 0x1415,

  kAnsStatus = 0x2000,
  kAnsModuleStatus = 0x2102,
  kAnsModuleConfig = 0x2104,
  kAnsFlashStatus = 0x2105,
  kAnsSelfTest = 0x2106,
  kAnsFwDownload = 0x2111,
  kAnsFwCode = 0x2112,
  kAnsIdentify = 0x2201,
  kAnsEncode = 0x2202,
  kAnsEnrollRequest = 0x2402,
  kAnsEnrollFingerDone = 0x2403,
  kAnsPerson = 0x2412,
  kAnsPersonID = 0x2415,

  kOpAcknowledge = 0x3000,
  kOpFree = 0x7777,  // accepted by build without standing in the table
};

// Acknowledge words.
constexpr uint16_t kAckAccepted = 0x0000;
constexpr uint16_t kAckBusy = 0x0003;
constexpr uint16_t kAckRefused = 0xFFFF;

// Answer sizes.
constexpr size_t kModuleStatusSize = 20;
constexpr size_t kStatusSerialOffset = 12;
constexpr size_t kSerialNumberSize = 8;
constexpr size_t kFlashStatusSize = 12;
constexpr size_t kTestResultSize = 24;
constexpr size_t kModuleConfigSize = 72;
constexpr size_t kModuleConfigWireSize = 68;
constexpr size_t kPasswordSize = 16;

// The 68-byte wire form is the 72-byte record in these pieces, in order.
struct ConfigPiece {
  size_t record_offset;
  size_t length;
};
constexpr ConfigPiece kConfigWirePieces[] = {{0, 2},  {2, 16},  {18, 4}, {22, 4}, {26, 4},
                                             {30, 8}, {40, 8},  {48, 18}, {66, 4}};

// Offsets in the 72-byte record.
constexpr size_t kCfgFlags = 0;
constexpr size_t kCfgPassword = 2;
constexpr size_t kCfgPersonDataSize = 18;
constexpr size_t kCfgCountEncodedFP = 20;
constexpr size_t kCfgIdentMode = 22;
constexpr size_t kCfgMatchMode = 24;
constexpr size_t kCfgCaptureMode = 26;
constexpr size_t kCfgDynamicMode = 28;
constexpr size_t kCfgLine1Delay = 30;
constexpr size_t kCfgLine1Duration = 32;
constexpr size_t kCfgLine2Delay = 34;
constexpr size_t kCfgLine2Duration = 36;
constexpr size_t kCfgBaudrate1 = 40;
constexpr size_t kCfgBaudrate2 = 44;
constexpr size_t kCfgOperationMode = 48;
constexpr size_t kCfgNewPassword = 50;
constexpr size_t kCfgActiveToIdle = 66;
constexpr size_t kCfgIdleToOff = 68;

// Configuration section bits.
enum ConfigFlag : uint16_t {
  kCfgArchive = 0x0001,
  kCfgIdentification = 0x0002,
  kCfgSensor = 0x0004,
  kCfgRelease = 0x0008,
  kCfgUart = 0x0010,
  kCfgSecurity = 0x0020,
  kCfgPower = 0x0040,
};

// Person requests (0x1412, 0x1413).
constexpr uint16_t kRefAll = 10;
constexpr uint16_t kRefPersonDataOnly = 255;
constexpr uint16_t kEveryPerson = 65535;
constexpr uint16_t kModeDirect = 0;
constexpr uint16_t kModeIterate = 1;

}  // namespace tobrak
