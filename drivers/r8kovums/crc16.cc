/*
 * Table-driven form of the header's CRC, with the table built at compile time. Crc16 folds
 * Crc16Update over a buffer, so an encoder that feeds bytes one at a time gets the same value as
 * Crc16 over the whole run.
 */
#include "drivers/r8kovums/crc16.h"

#include <array>

namespace kzv::r8kovums {
namespace {

constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

}  // namespace

uint16_t Crc16Update(uint16_t crc, uint8_t byte) {
  // The table index is the high CRC byte XORed with the incoming byte.
  return static_cast<uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ byte) & 0xFF]);
}

uint16_t Crc16(const uint8_t* data, size_t length, uint16_t crc) {
  for (size_t i = 0; i < length; ++i) crc = Crc16Update(crc, data[i]);
  return crc;
}

}  // namespace kzv::r8kovums
