// Builds "Standard-Protokoll" frames: message bodies, scrambling with the
// line key, SYN escaping and the check byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kzv::bus {

// SOH, destination digit, source digit, "{", text, "}", EOT. Addresses
// above 9 do not fit the one-digit fields: the result is empty.
std::string BuildMessageBody(unsigned destination, unsigned source, std::string_view text);

// STX, sequence, body, ETX, check. A letter sequence scrambles the body with
// `key` starting at sequence - "A"; a digit sequence leaves it plain. Returns
// an empty frame when the body is longer than the key can cover (or longer
// than kMaxBodyLength), so nothing half-scrambled ever goes on the line.
std::vector<uint8_t> EncodeFrame(uint8_t sequence, std::string_view body, std::string_view key);

// ACK with the acknowledged sequence, and NAK.
std::vector<uint8_t> EncodeAck(uint8_t sequence);
std::vector<uint8_t> EncodeNak();

}  // namespace kzv::bus
