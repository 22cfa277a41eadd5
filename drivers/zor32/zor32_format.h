// The identification unit's packet frame: type, length, command, data,
// checksum (the whole frame sums to 0 modulo 256). Command codes, sizes
// and the time-outs the unit is known to need.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zor32 {

// Frame types.
constexpr uint8_t kFramePlain = 0x02;
constexpr uint8_t kFrameEncrypted = 0x03;

// Header (type, L) and trailing checksum around command + data.
constexpr size_t kHeaderSize = 2;
constexpr size_t kTrailerSize = 1;
// L is one byte: command plus at most 254 data bytes.
constexpr size_t kMaxBody = 255;
constexpr size_t kMaxData = kMaxBody - 1;
constexpr size_t kMaxFrame = kHeaderSize + kMaxBody + kTrailerSize;

// First data byte of most replies.
constexpr uint8_t kStatusOk = 0x86;
constexpr uint8_t kStatusRefused = 0x16;

// Command codes.
enum Command : uint8_t {
  kCmdSetMode = 0x01,
  kCmdFlashLeds = 0x08,
  kCmdQueryDevice = 0x20,
  kCmdIndexTable = 0x21,
  kCmdInfoA = 0x22,
  kCmdInfoB = 0x23,
  kCmdInfoC = 0x24,
  kCmdEncryptionState = 0x25,
  kCmdResult = 0x30,  // result packet of a match
  kCmdFindIdRange = 0x31,
  kCmdFindIdList = 0x32,
  kCmdFindTemplateList = 0x33,
  kCmdCompletion = 0x40,  // completion packet of a work command
  kCmdRegisterId = 0x41,
  kCmdClearFlash = 0x50,
  kCmdClearIndex = 0x60,
  kCmdReadIndex = 0x61,
  kCmdWriteIndex = 0x62,
  kCmdMonoToTemplate = 0x63,
  kCmdCopyIndex = 0x64,
  kCmdReadAttribute = 0x71,
  kCmdWriteAttribute = 0x72,
  kCmdClearGrey = 0x80,
  kCmdReadGrey = 0x81,
  kCmdWriteGrey = 0x82,
  kCmdScanToGrey = 0x83,
  kCmdClearMono = 0x90,
  kCmdReadMono = 0x91,
  kCmdWriteMono = 0x92,
  kCmdGreyToMono = 0x93,
  kCmdResetProfile = 0xA0,
  kCmdReadProfile = 0xA1,
  kCmdWriteProfile = 0xA2,
  kCmdResetLevel = 0xB0,
  kCmdGetGlobalLevel = 0xB1,
  kCmdSetGlobalLevel = 0xB2,
  kCmdGetLevel = 0xB3,
  kCmdSetLevel = 0xB4,
  kCmdSetSpeed = 0xC0,
  kCmdGetSensor = 0xC1,
  kCmdSetSensor = 0xC2,
  kCmdQuerySensor = 0xC3,
  kCmdResetUnit = 0xD0,
};

// A completion packet's first byte, and a result packet's index high byte,
// when the work failed or nothing matched.
constexpr uint8_t kNoneMarker = 0xFF;

// Data sizes of the unit's stores.
constexpr int kMaxIndex = 1000;
constexpr size_t kChunk = 64;
constexpr size_t kTemplateSize = 320;
constexpr size_t kTemplateChunks = kTemplateSize / kChunk;  // 5
constexpr size_t kGreySize = 32768;
constexpr size_t kGreyPieces = kGreySize / kChunk;  // 512
constexpr size_t kMonoSize = 4096;
constexpr size_t kMonoPieces = kMonoSize / kChunk;  // 64
constexpr size_t kAttributeSize = 48;
constexpr size_t kProfileSize = 65;
constexpr size_t kIndexTableSize = 126;
constexpr size_t kIndexTableFirst = 64;
constexpr size_t kIndexTableSecond = 62;
constexpr size_t kMaxListBatch = 32;

// Reply payloads.
constexpr size_t kInfoASize = 3;
constexpr size_t kInfoBSize = 4;
constexpr size_t kInfoCSize = 19;
constexpr size_t kResultSize = 3;       // index high, index low, value
constexpr size_t kCompletionSize = 2;
constexpr size_t kIndexChunkReply = 1 + kChunk;  // leading byte + 64
constexpr size_t kGreyPieceReply = 2 + kChunk;   // piece number (BE) + 64
constexpr size_t kMonoPieceReply = 1 + kChunk;   // piece number + 64

// Time-outs in ms.
constexpr uint32_t kDrainByteMs = 100;
constexpr size_t kDrainLimit = 0x9000;  // a line that never goes quiet
constexpr uint32_t kLockWaitMs = 10000;
constexpr uint32_t kWriteMs = 100;
constexpr uint32_t kWriteAcquireMs = 200;
constexpr uint32_t kWriteListMs = 500;
constexpr uint32_t kWriteChunkMs = 20000;
constexpr uint32_t kAcquireReplyMs = 200;
constexpr uint32_t kQueryReplyMs = 250;
constexpr uint32_t kReplyMs = 1000;
constexpr uint32_t kClearReplyMs = 2000;
constexpr uint32_t kScanReplyMs = 10000;
constexpr uint32_t kCompletionMs = 20000;
constexpr uint32_t kChunkAckMs = 10000;
constexpr uint32_t kPieceReplyMs = 2000;
constexpr uint32_t kResetAcceptMs = 20000;
constexpr uint32_t kDirectWriteMs = 2000;
constexpr uint32_t kAttributeWriteMs = 500;
// The result of a match over n slots.
constexpr uint32_t ResultTimeoutMs(uint32_t entries) { return 8000 + 500 * entries; }

// Baud rates tried at acquisition, fastest first.
constexpr uint32_t kSearchRates[] = {57600, 38400, 19200, 9600, 4800, 2400, 1200};
constexpr uint32_t kOpenRate = 9600;

}  // namespace zor32
