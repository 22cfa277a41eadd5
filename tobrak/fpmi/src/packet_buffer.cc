/*
 * Backs the packet buffer: a table lookup of known opcodes, zero-filled allocation sized for
 * header, data and check word, and XOR check words over the header and the padded data.
 */
#include "tobrak/fpmi/src/packet_buffer.h"

#include <algorithm>
#include <array>

#include "tobrak/fpmi/src/fpmi_codes.h"

namespace tobrak {

bool IsKnownOpcode(uint16_t opcode) {
  static constexpr std::array<uint16_t, 49> kKnown = {
      0x1101, 0x1102, 0x1103, 0x1104, 0x1105, 0x1106, 0x1110, 0x1111, 0x1112, 0x1201, 0x1202, 0x1401, 0x1402,
      0x1403, 0x1411, 0x1412, 0x1413, 0x1414, 0x1415, 0x2000, 0x2102, 0x2104, 0x2105, 0x2106, 0x2111, 0x2112,
      0x2201, 0x2202, 0x2402, 0x2403, 0x2412, 0x2415, 0x3000, 0x5121, 0x5122, 0x5123, 0x7121, 0x7122, 0x7123,
      0x9131, 0x9132, 0x9211, 0x9212, 0x9213, 0x9221, 0x9222, 0xB131, 0xB221, 0xB222};
  return std::find(kKnown.begin(), kKnown.end(), opcode) != kKnown.end();
}

void PacketBuffer::Clear() {
  bytes_.clear();
  bytes_.shrink_to_fit();
  allocated_ = false;
}

uint32_t PacketBuffer::Allocate(uint16_t data_length) {
  // Example: data_length 3 gives (3 + 1) / 2 + 9 = 11 words: 8 header words, 2 data words
  // including the pad byte, and 1 check word; length 0 gives 9 words.
  const size_t words = (size_t{data_length} + 1) / 2 + 9;
  try {
    bytes_.assign(words * 2, 0);
  } catch (...) {
    Clear();
    return kFpmiNoMemory;
  }
  SetWord(kOffLength, data_length);
  allocated_ = true;
  return 0;
}

uint16_t PacketBuffer::HeaderCheck(const uint8_t* header) {
  uint16_t check = 0;
  // XOR of the first seven little-endian header words only; the eighth word is left out.
  for (size_t i = 0; i < 7; ++i) check ^= static_cast<uint16_t>(header[2 * i] | (header[2 * i + 1] << 8));
  return check;
}

uint16_t PacketBuffer::ComputeDataCheck() const {
  uint16_t check = 0;
  const size_t n = padded_length();
  // Steps over the padded length, so an odd length takes in its zero pad byte, which adds nothing
  // to the XOR.
  for (size_t i = 0; i < n; i += 2) check ^= Word(kHeaderSize + i);
  return check;
}

}  // namespace tobrak
