// How the sensor transports reach the sensor on this platform. The parallel
// port's kernel driver and the USB bulk device become one Unix seqpacket
// socket each, served by the sensor (or its simulator):
//   "LPT1" -> $KZV_SENSOR_DIR/par1284-1, "LPT2" -> par1284-2, "USB" -> usbbulk0
// (KZV_SENSOR_DIR defaults to /run/kzv-sensor). Every device I/O control
// and every read is one request message and one reply message, all numbers
// little-endian:
//
//   request: u32 kind (1 = control, 2 = read)
//            u32 code (the control code, or for a read the byte count)
//            u32 n, then n input bytes (the control's input record)
//   reply:   u32 result (0 = the request was carried out, else it failed)
//            u32 n, then n output bytes (the control's output record, or
//            the bytes read)
//
// The parallel port's read request (0x16203C) takes (u32 0, u32 count) and
// answers (u32 status, u32 value) followed by the count bytes read: the
// bytes travel in the reply instead of being written to a buffer address.
#pragma once

#include <cstdint>

namespace brel::sensor_channel {

inline constexpr std::uint32_t kKindControl = 1;
inline constexpr std::uint32_t kKindRead = 2;
inline constexpr std::uint32_t kHeaderSize = 12;       // request: kind, code, n
inline constexpr std::uint32_t kReplyHeaderSize = 8;   // reply: result, n
// Largest message either side sends: a whole 224 x 288 frame with its line
// marks fits with room to spare.
inline constexpr std::uint32_t kMaxMessage = 256 * 1024;

inline constexpr char kDefaultDir[] = "/run/kzv-sensor";
inline constexpr char kParallelName[] = "par1284-";  // + port digit
inline constexpr char kUsbName[] = "usbbulk0";

// Parallel port driver requests (the NT family's control codes).
inline constexpr std::uint32_t kParSetup1 = 0x162010;
inline constexpr std::uint32_t kParSetup2 = 0x162018;
inline constexpr std::uint32_t kParSetup3 = 0x162008;
inline constexpr std::uint32_t kParSetup4 = 0x162020;
inline constexpr std::uint32_t kParRead = 0x16203C;
inline constexpr std::uint32_t kParStop2 = 0x162014;
inline constexpr std::uint32_t kParReadStatus = 0x162054;
inline constexpr std::uint32_t kParWriteControl = 0x162058;
inline constexpr std::uint32_t kParStop1 = 0x16201C;

// USB bulk device control requests.
inline constexpr std::uint32_t kUsbReset = 0x222000;
inline constexpr std::uint32_t kUsbStart = 0x222004;
inline constexpr std::uint32_t kUsbStatus = 0x222008;
inline constexpr std::uint32_t kUsbStop = 0x22200C;
inline constexpr std::uint32_t kUsbMaxPiece = 4096;

// Control register values: data lines to input, with and without the
// initialise line.
inline constexpr std::uint16_t kControlIdle = 0x20;
inline constexpr std::uint16_t kControlCapture = 0x24;
inline constexpr std::uint16_t kStatusImageValid = 0x20;  // status register bit 5

}  // namespace brel::sensor_channel
