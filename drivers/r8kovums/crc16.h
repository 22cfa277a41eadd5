// CRC-16 with polynomial 0x1021, initial value 0, most significant bit
// first and no final XOR (the XMODEM flavour): 0x31C3 over "123456789".
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzv::r8kovums {

uint16_t Crc16(const uint8_t* data, size_t length, uint16_t crc = 0);

// One byte at a time, for encoders that compute the CRC as they emit.
uint16_t Crc16Update(uint16_t crc, uint8_t byte);

}  // namespace kzv::r8kovums
