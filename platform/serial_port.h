// Serial ports on termios with the behaviour the Win32 callers expect:
// COM names mapped to device paths, exclusive open, DCB-like settings and
// the COMMTIMEOUTS read/write rules emulated with poll().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace kzv {

// COMn -> device path. KZV_COM_MAP ("COM1=/dev/pts/3,COM5=/dev/ttyUSB0")
// wins, then section COMPORTS of comports.ini in the working directory,
// then /dev/ttyS<n-1>. Names are case-insensitive; a path is returned as is.
class ComPortMap {
 public:
  static std::string Resolve(const std::string& name);  // "COM3", "\\\\.\\COM3" or a path
  static std::string Resolve(int number);               // 3 -> COM3's path
};

enum class Parity : uint8_t { kNone = 0, kOdd = 1, kEven = 2, kMark = 3, kSpace = 4 };
enum class StopBits : uint8_t { kOne = 0, kOneAndHalf = 1, kTwo = 2 };

struct SerialSettings {
  uint32_t baud = 9600;
  uint8_t data_bits = 8;  // 5..8
  Parity parity = Parity::kNone;
  StopBits stop_bits = StopBits::kOne;
  bool xon_xoff = false;  // software flow control both ways, XON 17 / XOFF 19
};

// COMMTIMEOUTS, same meaning and the same special values (0xFFFFFFFF).
struct SerialTimeouts {
  uint32_t read_interval = 0;
  uint32_t read_total_multiplier = 0;
  uint32_t read_total_constant = 0;
  uint32_t write_total_multiplier = 0;
  uint32_t write_total_constant = 0;
};

class SerialPort {
 public:
  SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  // Opens exclusively (TIOCEXCL and flock): a second open of the same
  // device fails. The line starts raw, 9600 8N1, no time-outs.
  bool Open(const std::string& name_or_path);
  bool Open(int com_number);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  // Each setter closes the port and returns false when the step fails,
  // as the callers' InitPort expects.
  bool Configure(const SerialSettings& settings);
  bool SetTimeouts(const SerialTimeouts& timeouts);
  SerialTimeouts Timeouts() const;

  // ReadFile/WriteFile semantics under the current time-outs. A time-out is
  // not an error: the call succeeds with fewer bytes. False only on an I/O
  // error or when the port is closed or cancelled.
  bool Read(void* buffer, size_t length, size_t* read);
  bool Write(const void* data, size_t length, size_t* written);

  // Waits up to timeout_ms until input is available (comm-event style);
  // returns false on time-out, cancel or error.
  bool WaitReadable(uint32_t timeout_ms);
  size_t BytesAvailable() const;

  bool Purge(bool rx, bool tx);
  bool Drain();
  // Waits until every byte written has left the output queue, at most
  // `timeout_ms` (a line held by XOFF never empties); on a line whose far end
  // is a simulated device in this process, until the device has handled
  // them. False on a time-out or an error.
  bool WaitSent(uint32_t timeout_ms);
  bool SetDtr(bool on);
  bool SetRts(bool on);

  // Wakes every Read/WaitReadable blocked in another thread, which then
  // return false; used to stop receive threads before Close.
  void CancelIo();

 private:
  int PollOnce(short events, int timeout_ms, uint64_t cancel_at_start);
  bool SetModemLine(int line, bool on);

  int fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::string path_;
  mutable std::mutex timeouts_mu_;  // a receive thread reads while another sets
  SerialTimeouts timeouts_{};
  std::atomic<uint64_t> cancel_count_{0};
};

}  // namespace kzv
