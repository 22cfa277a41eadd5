/*
 * Builds plain request frames by laying out the type, L (which counts the command and the data),
 * the command, the data and a checksum. The checksum makes the whole frame sum to zero modulo 256.
 */
#include "drivers/zor32/zor32_packet_writer.h"

#include "drivers/zor32/zor32_format.h"

namespace zor32 {

uint8_t FrameChecksum(const uint8_t* bytes, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  // With a sum of 0x23 this gives 0xDD. A sum of 0 gives 0 once the result is cut to 8 bits.
  return static_cast<uint8_t>(0x100 - sum);
}

std::vector<uint8_t> BuildFrame(uint8_t command, const uint8_t* data, size_t length) {
  // Data longer than kMaxData, or a null pointer with a nonzero length, yields an empty vector
  // instead of a frame.
  if (length > kMaxData || (length > 0 && data == nullptr)) return {};
  std::vector<uint8_t> frame;
  frame.reserve(kHeaderSize + 1 + length + kTrailerSize);
  frame.push_back(kFramePlain);
  frame.push_back(static_cast<uint8_t>(length + 1));
  frame.push_back(command);
  frame.insert(frame.end(), data, data + length);
  frame.push_back(FrameChecksum(frame.data(), frame.size()));
  return frame;
}

}  // namespace zor32
