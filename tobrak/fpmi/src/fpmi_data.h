// Records the commands carry: the 72-byte module configuration and the
// fixed answers of the status, flash and self-test commands.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "tobrak/fputilwin/src/data_block.h"
#include "tobrak/tobrak_format.h"

namespace tobrak::FpmiData {

// The module configuration as the library keeps it (72 bytes).
struct ModuleConfig {
  std::array<uint8_t, kModuleConfigSize> bytes{};

  uint16_t U16(size_t off) const { return static_cast<uint16_t>(bytes[off] | (bytes[off + 1] << 8)); }
  uint32_t U32(size_t off) const {
    return static_cast<uint32_t>(bytes[off]) | (static_cast<uint32_t>(bytes[off + 1]) << 8) |
           (static_cast<uint32_t>(bytes[off + 2]) << 16) | (static_cast<uint32_t>(bytes[off + 3]) << 24);
  }
  void SetU16(size_t off, uint16_t v) {
    bytes[off] = static_cast<uint8_t>(v);
    bytes[off + 1] = static_cast<uint8_t>(v >> 8);
  }
  void SetU32(size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[off + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void SetBytes(size_t off, const uint8_t* src, size_t n) { std::memcpy(bytes.data() + off, src, n); }

  // The 68 bytes on the wire: the record without its reserved words.
  DataBlock ToWire() const {
    DataBlock out;
    for (const ConfigPiece& p : kConfigWirePieces) out.Append(bytes.data() + p.record_offset, p.length);
    return out;
  }
  // From at least 68 wire bytes; the reserved words stay 0.
  static ModuleConfig FromWire(const uint8_t* wire) {
    ModuleConfig c;
    size_t at = 0;
    for (const ConfigPiece& p : kConfigWirePieces) {
      std::memcpy(c.bytes.data() + p.record_offset, wire + at, p.length);
      at += p.length;
    }
    return c;
  }
};

// Defaults of a fresh configuration.
ModuleConfig DefaultModuleConfig();

struct ModuleStatus {
  std::array<uint8_t, kModuleStatusSize> bytes{};
  uint32_t Word(int i) const {
    const size_t o = static_cast<size_t>(i) * 4;
    return static_cast<uint32_t>(bytes[o]) | (static_cast<uint32_t>(bytes[o + 1]) << 8) |
           (static_cast<uint32_t>(bytes[o + 2]) << 16) | (static_cast<uint32_t>(bytes[o + 3]) << 24);
  }
  const uint8_t* serial_number() const { return bytes.data() + kStatusSerialOffset; }
};

struct FlashStatus {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint16_t value3 = 0;
  uint16_t value4 = 0;
};

struct TestResult {
  std::array<uint32_t, 6> words{};
};

}  // namespace tobrak::FpmiData
