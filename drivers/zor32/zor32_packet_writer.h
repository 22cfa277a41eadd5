// Builds request frames: type 2, L, command, data, checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zor32 {

// Two's complement of the 8-bit sum, so that bytes + checksum sum to 0.
uint8_t FrameChecksum(const uint8_t* bytes, size_t length);

// The whole frame, or an empty vector when the data does not fit in L.
std::vector<uint8_t> BuildFrame(uint8_t command, const uint8_t* data, size_t length);

// Appends big-endian 16-bit values, as the unit wants indices and pieces.
inline void PutBe16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

}  // namespace zor32
