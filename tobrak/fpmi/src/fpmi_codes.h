// Result codes of the packet protocol and the module commands (family
// 0xC0100xxx) and their diagnostic texts.
#pragma once

#include <cstdint>
#include <string>

namespace tobrak {

inline constexpr uint32_t kFpmiUnknownOpcode = 0xC0100101;
inline constexpr uint32_t kFpmiTooLong = 0xC0100102;
inline constexpr uint32_t kFpmiNoBuffer = 0xC0100103;
inline constexpr uint32_t kFpmiSendFailed = 0xC0100104;
inline constexpr uint32_t kFpmiNoAcknowledge = 0xC0100105;
inline constexpr uint32_t kFpmiRefused = 0xC0100106;
inline constexpr uint32_t kFpmiReadFailed = 0xC0100107;
inline constexpr uint32_t kFpmiTimeout = 0xC0100108;
inline constexpr uint32_t kFpmiBusy = 0xC0100109;
inline constexpr uint32_t kFpmiNoMemory = 0xC010010A;
inline constexpr uint32_t kFpmiPacketNoBuffer = 0xC0100132;
inline constexpr uint32_t kFpmiCopyUnallocated = 0xC0100137;
inline constexpr uint32_t kFpmiNoPersonData = 0xC010020F;
inline constexpr uint32_t kFpmiBadStatus = 0xC0100201;
inline constexpr uint32_t kFpmiShortAnswer = 0xC0100301;
inline constexpr uint32_t kFpmiWrongOpcode = 0xC0100302;
inline constexpr uint32_t kFpmiBadReturnResult = 0xC0100305;
inline constexpr uint32_t kFpmiEnrollState = 0xC0100401;
inline constexpr uint32_t kFpmiEnrollCancel = 0xC0100402;
inline constexpr uint32_t kFpmiFacility = 0xC0100000;

// The text of a protocol code; codes without one give "invalid msg code %d".
std::string FpmiCodeText(uint32_t code);

}  // namespace tobrak
