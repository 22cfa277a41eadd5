// Receives reply frames into a fixed buffer, and drains the line before a
// request. The bytes come from a ByteSource so the reader works the same
// over a serial port and over memory (tests, fuzzing).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "drivers/zor32/zor32_format.h"

namespace zor32 {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `count` bytes, waiting about `timeout_ms` in all. False on
  // an I/O error; a time-out is success with fewer bytes.
  virtual bool Read(uint8_t* buffer, size_t count, uint32_t timeout_ms, size_t* got) = 0;
};

struct Packet {
  uint8_t type = 0;
  uint8_t command = 0;
  size_t data_length = 0;
  std::array<uint8_t, kMaxData> data{};

  // True when the reply carries at least `count` data bytes.
  bool Has(size_t count) const { return data_length >= count; }
};

// One frame with `timeout_ms` for each of its three reads. Returns ZOR_OK,
// ZOR_HARDWARE_NOT_RESPONDING (nothing came), ZOR_HARDWARE_FAILURE (bad
// type, cut-off or empty frame) or ZOR_CHECKSUM_ERROR.
int32_t ReceivePacket(ByteSource& source, uint32_t timeout_ms, Packet* packet);

// Reads and drops bytes until the line is quiet for 100 ms; a line that
// keeps sending for 0x9000 bytes gives ZOR_CLEAR_RX_BUFFER_FAILURE.
int32_t DrainInput(ByteSource& source);

// Reads from memory; running out looks like a silent line.
class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  bool Read(uint8_t* buffer, size_t count, uint32_t timeout_ms, size_t* got) override;
  size_t consumed() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t length_;
  size_t pos_ = 0;
};

}  // namespace zor32
