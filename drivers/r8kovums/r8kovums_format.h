// Wire format of the optical board's serial protocol: frame layout, the
// control bytes, the command and reply codes and the buffer sizes the
// driver works with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzv::r8kovums {

// Frame bytes. A request is
//   02 05 <command> <parameter> <data...> <8 x 00> <crc hi> <crc lo> 03
// and a reply the same with the status in place of the 05 and the chunk
// number in place of the parameter. The CRC covers everything between the
// start byte and the CRC itself.
inline constexpr uint8_t kStartByte = 0x02;
inline constexpr uint8_t kEndByte = 0x03;
inline constexpr uint8_t kEscapeByte = 0x10;
inline constexpr uint8_t kEscapeXor = 0x80;
inline constexpr uint8_t kRequestMarker = 0x05;
inline constexpr uint8_t kStatusOk = 0x00;

inline constexpr size_t kHeaderSize = 4;   // start, marker/status, code, parameter/chunk
inline constexpr size_t kPadSize = 8;      // zero bytes before the CRC
inline constexpr size_t kCrcSize = 2;
inline constexpr size_t kFrameOverhead = kHeaderSize + kPadSize + kCrcSize + 1;  // 15

// Offsets inside an unstuffed frame.
inline constexpr size_t kOffsetMarker = 1;  // request marker or reply status
inline constexpr size_t kOffsetCode = 2;
inline constexpr size_t kOffsetParameter = 3;  // request parameter or reply chunk
inline constexpr size_t kOffsetData = 4;

// The one buffer that holds an outgoing or incoming frame (stuffed), and the
// buffer the reply data of every command are collected in.
inline constexpr size_t kFrameBufferSize = 1600;
inline constexpr size_t kReplyBufferSize = 18432;  // 0x4800

// Requests.
inline constexpr uint8_t kCmdStatus = 0x13;
inline constexpr uint8_t kCmdReset = 0x1F;
inline constexpr uint8_t kCmdEnrollStart = 0x3C;
inline constexpr uint8_t kCmdEnrollPlace = 0x3D;
inline constexpr uint8_t kCmdEnrollRemove = 0x3E;
inline constexpr uint8_t kCmdEnrollComplete = 0x3F;
inline constexpr uint8_t kCmdVerifyStart = 0x40;
inline constexpr uint8_t kCmdVerifyPlace = 0x41;
inline constexpr uint8_t kCmdVerifyRemove = 0x42;
inline constexpr uint8_t kCmdVerifyComplete = 0x43;
inline constexpr uint8_t kCmdBinaryImage = 0x44;
inline constexpr uint8_t kCmdGrayImage = 0x45;
inline constexpr uint8_t kCmdVersion = 0x46;
inline constexpr uint8_t kCmdSysParam = 0x47;
inline constexpr uint8_t kCmdIllumination = 0x4A;
inline constexpr uint8_t kCmdTriggerLevel = 0x4D;
inline constexpr uint8_t kCmdQualityCheck = 0x4F;
inline constexpr uint8_t kCmdPlatenCheck = 0x57;

// Replies.
inline constexpr uint8_t kReplyStatus = 0x14;
inline constexpr uint8_t kReplyEnrollStart = 0x5A;     // 'Z'
inline constexpr uint8_t kReplyVerifyStart = 0x5B;     // '['
inline constexpr uint8_t kReplyEnrollPlace = 0x5C;     // '\'
inline constexpr uint8_t kReplyEnrollRemove = 0x5D;    // ']'
inline constexpr uint8_t kReplyEnrollComplete = 0x5E;  // '^'
inline constexpr uint8_t kReplyVerifyPlace = 0x5F;     // '_'
inline constexpr uint8_t kReplyVerifyRemove = 0x60;    // '`'
inline constexpr uint8_t kReplyVerifyComplete = 0x61;  // 'a'
inline constexpr uint8_t kReplyBinaryImage = 0x62;     // 'b'
inline constexpr uint8_t kReplyGrayImage = 0x63;       // 'c'
inline constexpr uint8_t kReplyVersion = 0x64;         // 'd'
inline constexpr uint8_t kReplySysParam = 0x65;        // 'e'
inline constexpr uint8_t kReplyIllumination = 0x68;    // 'h'
inline constexpr uint8_t kReplyTriggerLevel = 0x6D;    // 'm'
inline constexpr uint8_t kReplyQualityCheck = 0x70;    // 'p'
inline constexpr uint8_t kReplyPlatenCheck = 0x78;     // 'x'

// Reply deadlines in ticks of 10 ms. The place-finger replies wait the
// placement time-out (seconds x 100), the remove-finger replies 40 s.
inline constexpr uint32_t kTickMs = 10;
inline constexpr uint32_t kRemoveDeadlineTicks = 4000;
inline constexpr uint32_t kDefaultDeadlineTicks = 500;
inline constexpr uint32_t kTicksPerSecond = 100;

// Fixed sizes of reply data and caller records.
inline constexpr size_t kStatusRecordSize = 16;
inline constexpr size_t kIlluminationSize = 10;
inline constexpr size_t kSysParamWords = 6;
inline constexpr size_t kTemplateRecordSize = 1206;
inline constexpr size_t kVerifyResultSize = 8;
inline constexpr size_t kVerifySourceByte = 80;  // the byte of the request record that is sent
inline constexpr size_t kBinaryImageSize = 18432;
inline constexpr size_t kGrayRowBytes = 384;

inline constexpr int16_t kDriverVersion = 110;

}  // namespace kzv::r8kovums
