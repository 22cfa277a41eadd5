/*
 * Reads one reply frame from a ByteSource into a Packet: the type and length header, then L bytes
 * plus the trailer. The frame is checked by type, by length and by a checksum over every byte.
 * DrainInput throws away stray input before a request, and MemorySource serves bytes from a buffer
 * so that tests can feed exact wire shapes.
 */
#include "drivers/zor32/zor32_packet_reader.h"

#include <algorithm>
#include <cstring>

#include "drivers/zor32/zor32.h"

namespace zor32 {

int32_t ReceivePacket(ByteSource& source, uint32_t timeout_ms, Packet* packet) {
  *packet = Packet{};
  uint8_t header[kHeaderSize];
  // The header is read one byte at a time, so a line that stops after the type byte also reports
  // ZOR_HARDWARE_NOT_RESPONDING.
  for (size_t i = 0; i < kHeaderSize; ++i) {
    size_t got = 0;
    if (!source.Read(&header[i], 1, timeout_ms, &got) || got != 1) return ZOR_HARDWARE_NOT_RESPONDING;
  }
  if (header[0] != kFramePlain && header[0] != kFrameEncrypted) return ZOR_HARDWARE_FAILURE;

  // L + 1 <= 256 always fits: command, up to 254 data bytes, checksum.
  const size_t body_length = static_cast<size_t>(header[1]) + kTrailerSize;
  uint8_t body[kMaxBody + kTrailerSize];
  size_t got = 0;
  // Getting no body bytes counts as a silent unit, while getting only part of the body is a
  // cut-off frame and gives ZOR_HARDWARE_FAILURE.
  if (!source.Read(body, body_length, timeout_ms, &got) || got == 0) return ZOR_HARDWARE_NOT_RESPONDING;
  if (got < body_length) return ZOR_HARDWARE_FAILURE;

  // The type and length bytes count in the sum, so a good frame totals 0 modulo 256. For example,
  // 02 02 20 86 56 adds up to 0x100.
  uint8_t sum = static_cast<uint8_t>(header[0] + header[1]);
  for (size_t i = 0; i < body_length; ++i) sum = static_cast<uint8_t>(sum + body[i]);
  if (sum != 0) return ZOR_CHECKSUM_ERROR;
  // A frame without even a command byte is no reply.
  if (header[1] == 0) return ZOR_HARDWARE_FAILURE;

  packet->type = header[0];
  packet->command = body[0];
  // L counts the command byte, so the data is L minus one, which leaves 2 data bytes for L = 2.
  packet->data_length = header[1] - 1u;
  std::memcpy(packet->data.data(), body + 1, packet->data_length);
  return ZOR_OK;
}

int32_t DrainInput(ByteSource& source) {
  for (size_t dropped = 0; dropped < kDrainLimit; ++dropped) {
    uint8_t byte = 0;
    size_t got = 0;
    // Any read that brings no byte ends the drain with success.
    if (!source.Read(&byte, 1, kDrainByteMs, &got) || got == 0) return ZOR_OK;
  }
  return ZOR_CLEAR_RX_BUFFER_FAILURE;
}

bool MemorySource::Read(uint8_t* buffer, size_t count, uint32_t, size_t* got) {
  // Reading past the end gives zero bytes and still returns true, which ReceivePacket takes as a
  // silent line.
  const size_t n = std::min(count, length_ - pos_);
  if (n > 0) std::memcpy(buffer, data_ + pos_, n);
  pos_ += n;
  *got = n;
  return true;
}

}  // namespace zor32
