// The unit's serial port: COM name from the caller's port number, 8N1 at
// a settable rate, and the per-transfer time-outs the unit protocol uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/zor32/zor32_packet_reader.h"
#include "platform/serial_port.h"

namespace zor32 {

// "COMn" for a port number: below 65 it counts from 0 (0 is COM1); 65 and
// above is a UART base address (0x3F8 COM1, 0x2F8 COM2, 0x3E8 COM3, 0x2E8
// COM4, anything else COM0, which never opens).
std::string ComNameForPort(uint32_t port_number);

class UnitPort : public ByteSource {
 public:
  // ZOR_OK, ZOR_INVALID_PORT_TYPE (only serial exists) or ZOR_FAIL.
  int32_t Open(int32_t port_type, int32_t port_number);
  void Close();
  bool IsOpen() const { return port_.IsOpen(); }

  bool SetBaud(uint32_t baud);
  uint32_t baud() const { return baud_; }

  // The whole buffer within about timeout_ms per byte.
  bool Write(const uint8_t* data, size_t count, uint32_t timeout_ms);
  bool Read(uint8_t* buffer, size_t count, uint32_t timeout_ms, size_t* got) override;

 private:
  kzv::SerialPort port_;
  uint32_t baud_ = 0;
};

}  // namespace zor32
