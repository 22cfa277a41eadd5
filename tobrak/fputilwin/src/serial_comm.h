// The blocking serial port the protocol runs on, over the platform's
// SerialPort. Every failure is reported as an ErrorRecord and returned as
// a 0xC0308xxx code.
#pragma once

#include <cstdint>
#include <string>

#include "platform/serial_port.h"
#include "tobrak/fputilwin/src/factory_object.h"

namespace tobrak {

inline constexpr uint32_t kSerialSystemCall = 0xC0308001;
inline constexpr uint32_t kSerialNoName = 0xC0308002;
inline constexpr uint32_t kSerialSettings = 0xC0308003;
inline constexpr uint32_t kSerialOpen = 0xC0308004;
inline constexpr uint32_t kSerialNotOpen = 0xC0308005;
inline constexpr uint32_t kSerialReadShort = 0xC0308006;
inline constexpr uint32_t kSerialWriteShort = 0xC0308007;

// Text of one port error flag; combinations and unknown flags share one.
const char* CommErrorText(uint32_t flags);

class SerialComm : public FactoryObject {
 public:
  explicit SerialComm(const Pace& pace);
  ~SerialComm() override;
  int kind() const override { return kKindSerialComm; }

  virtual bool IsSerialPort() const { return kind() == kKindSerialComm; }
  virtual uint32_t send(const uint8_t* bytes, uint32_t count, uint32_t* written);
  // Waits for all `count` bytes up to 10 ms per byte plus the time-out
  // (at least 10 ms). A short read keeps what came, with its count.
  virtual uint32_t receive(uint8_t* buffer, uint32_t count, uint32_t* read, uint32_t timeout_ms);
  virtual uint32_t flushReceiveBuffer();
  virtual uint32_t flushSendBuffer();
  virtual uint32_t open(const char* device, uint32_t baud, uint8_t byte_size, uint8_t parity, uint8_t stop_bits);
  virtual uint32_t close();
  virtual bool isOpen() const { return port_.IsOpen(); }
  // Waits until what was written has left, so a flush cannot drop it.
  virtual uint32_t drainSendBuffer();

  uint32_t setDevice(uint32_t baud, uint8_t byte_size, uint8_t parity, uint8_t stop_bits);
  const Pace& pace() const { return pace_; }

 private:
  bool SetWriteTimeouts();
  Pace pace_;
  kzv::SerialPort port_;
  std::string device_;
};

}  // namespace tobrak
