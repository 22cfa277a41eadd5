// Wire format of the "UniIO-Protokoll" bus: STX, the address character
// ("0" + address), the data bytes, ETX and a check byte that is the address
// character XOR every data byte with bit 7 set. The commands are ASCII, so
// the data never holds a zero byte, STX or ETX.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzv::uniio {

inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEtx = 0x03;
inline constexpr uint8_t kAddressBase = '0';
inline constexpr uint8_t kCheckBit = 0x80;

// A frame holds at most this many data bytes; one more discards it.
inline constexpr size_t kMaxData = 99;
// Addresses whose character stays printable ASCII ("0" to "~").
inline constexpr unsigned kMaxAddress = '~' - kAddressBase;

// Poll and output commands of the master.
inline constexpr char kPollCommand[] = "SI";
inline constexpr uint8_t kOutputCommand = 'E';

// Reply layouts: the first byte, then the reply type, then hex digits.
inline constexpr uint8_t kReplyAll = 'A';      // 24 digits (inputs 1, inputs 2, outputs), status byte
inline constexpr uint8_t kReplyInputs = 'I';   // 16 digits (inputs 1, inputs 2)
inline constexpr uint8_t kReplyOutputs = 'O';  // 8 digits (outputs)
inline constexpr uint8_t kReplyVersion = 'V';  // the third byte is the status
inline constexpr size_t kGroupDigits = 8;

// Bus timing of the master.
inline constexpr uint32_t kReplyTimeoutMs = 3000;
inline constexpr uint32_t kModulePollMs = 100;
inline constexpr unsigned kModuleBaud = 4800;
inline constexpr unsigned kModuleAddress = 1;

constexpr uint8_t AddressChar(unsigned address) { return static_cast<uint8_t>(kAddressBase + address); }

}  // namespace kzv::uniio
