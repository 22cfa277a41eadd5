// Base of every character-protocol serial device of KZV (scale, separation
// sensor, the two device-bus transports): a receive thread that hands each
// byte to OnReceiveChar, a tick thread that calls OnTick, serialised writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/serial_port.h"

class CComPort {
 public:
  CComPort();
  CComPort(const CComPort&) = delete;
  CComPort& operator=(const CComPort&) = delete;
  virtual ~CComPort();

  // TRUE when the port was opened and both threads started. A port that is
  // already open is closed (its threads stopped) and opened again.
  virtual bool InitPort(unsigned port_number, unsigned baud, char parity, unsigned data_bits,
                        unsigned stop_bits, uint32_t event_mask, unsigned write_buffer_size);
  virtual void OnTick() {}
  virtual void OnTick2() {}
  virtual void OnReceiveChar(CComPort* port, unsigned char ch) { (void)port; (void)ch; }

  // Writes the zero-terminated text (without the terminator), bounded by the
  // write buffer; concurrent writes never interleave. Failures are silent.
  void WriteToPort(const char* text);
  // Binary-safe form for the bus transports.
  void WriteToPort(const uint8_t* data, size_t length);

  void SetTickInterval(uint32_t ms) { tick_interval_ms_ = ms; }
  uint32_t TickInterval() const { return tick_interval_ms_; }
  unsigned PortNumber() const { return port_number_; }
  bool IsOpen() const;

  // Stops both threads and closes the port (also done by the destructor;
  // derived classes call it first in theirs so no callback hits a
  // half-destroyed object).
  void ClosePort();

 protected:
  // Filled in by the implementation.
  kzv::SerialPort port_;
  std::mutex port_lock_;
  std::mutex write_lock_;
  std::thread receive_thread_;
  std::thread tick_thread_;
  std::atomic<bool> receive_running_{false};
  std::atomic<bool> tick_running_{false};
  kzv::Event shutdown_{kzv::Event::ResetMode::kManual};
  kzv::Event tick_stop_{kzv::Event::ResetMode::kManual};
  std::vector<uint8_t> write_buffer_;
  unsigned port_number_ = 0;
  std::atomic<uint32_t> tick_interval_ms_{10000};
};
