// Base of every character-protocol serial device of KZV (scale, separation
// sensor, the two device-bus transports): a receive thread that hands each
// byte to OnReceiveChar, a tick thread that calls OnTick, serialised writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/prompter.h"
#include "platform/serial_port.h"

class CComPort {
 public:
  // Shows a port failure to the operator (caption, text). The program wires
  // it to its message-box service; tests leave it empty.
  using ErrorReporter = std::function<void(const std::string& caption, const std::string& text)>;

  CComPort();
  CComPort(const CComPort&) = delete;
  CComPort& operator=(const CComPort&) = delete;
  virtual ~CComPort();

  // TRUE when the port was opened, configured and both threads started. A
  // port that is already open is closed (its threads stopped) and opened
  // again. A configuration step that fails is reported, closes the port and
  // gives FALSE.
  virtual bool InitPort(unsigned port_number, unsigned baud, char parity, unsigned data_bits, unsigned stop_bits,
                        uint32_t event_mask, unsigned write_buffer_size);
  virtual void OnTick() {}
  virtual void OnTick2() {}
  virtual void OnReceiveChar(CComPort* port, unsigned char ch) {
    (void)port;
    (void)ch;
  }

  // Writes the zero-terminated text (without the terminator). The whole text
  // goes out, in pieces of at most the write buffer size; concurrent writes
  // never interleave. Failures are silent.
  void WriteToPort(const char* text);
  // Binary-safe form for the bus transports.
  void WriteToPort(const uint8_t* data, size_t length);

  void SetTickInterval(uint32_t ms) { tick_interval_ms_ = ms; }
  uint32_t TickInterval() const { return tick_interval_ms_; }
  unsigned PortNumber() const { return port_number_; }
  bool IsOpen() const;

  // Stops both threads and closes the port (also done by the destructor;
  // derived classes call it first in theirs so no callback hits a
  // half-destroyed object). Must not be called from OnReceiveChar/OnTick.
  void ClosePort();

  void SetErrorReporter(ErrorReporter reporter);
  // The usual wiring: failures become message boxes (stop icon) of this
  // prompter. Null removes it.
  void SetPrompter(kzv::Prompter* prompter);

  // The texts of the failure report, kept here so tests and the program
  // agree on them.
  static constexpr const char* kErrorCaption = "Application Error";
  static std::string FormatPortError(const char* call, const std::string& system_text, unsigned port_number);

 protected:
  // Reports a failing port call on the calling thread.
  void ReportError(const char* call, int error_number);
  void StopThreads();
  void ReceiveLoop();
  // What the port has, at most `size` bytes, read under the port's lock;
  // false (with errno) when the read failed.
  bool ReadAvailable(uint8_t* buffer, size_t size, size_t* got, int* error_number);
  void DeliverBytes(const uint8_t* bytes, size_t count);
  void TickLoop();

  kzv::SerialPort port_;
  mutable std::mutex port_lock_;  // every call on port_
  std::mutex write_lock_;         // one whole write at a time
  std::mutex lifecycle_lock_;     // InitPort / ClosePort
  std::thread receive_thread_;
  std::thread tick_thread_;
  std::atomic<bool> receive_running_{false};
  std::atomic<bool> tick_running_{false};
  kzv::Event shutdown_{kzv::Event::ResetMode::kManual};
  kzv::Event tick_stop_{kzv::Event::ResetMode::kManual};
  std::atomic<size_t> write_chunk_{512};
  uint32_t event_mask_ = 0;
  unsigned port_number_ = 0;
  std::atomic<uint32_t> tick_interval_ms_{10000};
  std::mutex reporter_lock_;
  ErrorReporter reporter_;
};
