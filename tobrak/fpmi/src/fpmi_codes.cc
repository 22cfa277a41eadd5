/*
 * Maps each code of the 0xC0100xxx family to its diagnostic text, for use as the message of error
 * records.
 */
#include "tobrak/fpmi/src/fpmi_codes.h"

namespace tobrak {

// Only the listed codes have texts, so several codes declared in the header, such as kFpmiBusy or
// kFpmiBadStatus, and any module status fall to the default branch.
std::string FpmiCodeText(uint32_t code) {
  switch (code) {
    case 0xC0100101: return "the opcode for the command is not defined";
    case 0xC0100102: return "the data packet to send is to long (>64K)";
    case 0xC0100103: return "the command buffer doesn't exist";
    case 0xC0100104: return "the command couldn't be sent to the Vendril";
    case 0xC0100105: return "no acknowledge received after sending command to Vendril";
    case 0xC0100106: return "acknowledge signals an error (after 3 retries to send packet)";
    case 0xC0100107: return "reading a data packet failed";
    case 0xC0100108: return "no valid packet received within specified timeout";
    case 0xC010010A: return "not enough memory to allocate packet buffer";
    case 0xC0100214: return "the Idendify command failed (see status code for error)";
    case 0xC010021E: return "the ResumeEnroll command failed (see status code for error)";
    case 0xC010021F: return "the StartEnroll command failed (see status code for error)";
    case 0xC0100223: return "unable to store user, memory on DSPModule is full";
    case 0xC0100301: return "the size of the memblock received from the dspmodule is invalid";
    case 0xC0100302: return "the opcode received from the dspmodule is invalid (another opcode was expected)";
    case 0xC0100305: return "the status code for command ReturnResult is invalid";
    case 0xC0100401: return "the enroll manager detected an invalid state";
    case 0xC0100402: return "cancel from callback for enrollment";
    // The code is printed as a signed 32-bit value, so every code with the top bit set, the whole
    // 0xC... family included, appears as a negative decimal number.
    default: return "invalid msg code " + std::to_string(static_cast<int32_t>(code));
  }
}

}  // namespace tobrak
