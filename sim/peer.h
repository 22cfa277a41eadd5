// Base of every simulated device firmware: owns the pty master, runs a
// reader thread that hands received bytes to the device, logs every byte
// both ways and applies the fault injection to what the device sends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/pty.h"

namespace kzv::sim {

struct Faults {
  bool silent = false;             // receive, never answer
  uint32_t delay_ms = 0;           // delay before each reply
  int corrupt_byte = -1;           // flip the bits of this byte index of a reply
  size_t truncate_to = SIZE_MAX;   // cut each reply to this many bytes
  std::vector<uint8_t> garbage_before;  // sent ahead of each reply
  bool once = false;               // clear the faults after one reply
};

struct ByteLogEntry {
  bool from_device;  // true: device -> host
  std::vector<uint8_t> bytes;
  uint64_t at_ms;    // steady clock
};

class Peer {
 public:
  explicit Peer(std::string name);
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  virtual ~Peer();  // derived classes must call Stop() in their destructor

  bool Start();  // opens the pty and starts the reader thread
  void Stop();   // joins the thread, closes the pty
  bool running() const { return running_; }

  const std::string& name() const { return name_; }
  // The path the code under test opens (map it with KZV_COM_MAP).
  const std::string& device_path() const { return pty_.slave_path(); }

  void SetFaults(const Faults& faults);
  Faults faults() const;
  std::vector<ByteLogEntry> Log() const;
  void ClearLog();
  // Every byte of the log in one direction, concatenated.
  std::vector<uint8_t> ReceivedBytes() const;  // host -> device
  std::vector<uint8_t> SentBytes() const;      // device -> host
  // Waits until at least `count` bytes came from the host in total.
  bool WaitReceived(size_t count, uint32_t timeout_ms) const;

  // The host's bytes reach the device at the pace of a line at `baud` (ten
  // bits a byte), as a UART hands them over, not in the one burst in which
  // a pseudo-terminal passes them on; each is logged once it has arrived.
  // 0 (the default): at once.
  void SetLineBaud(uint32_t baud) { line_baud_ = baud; }

 protected:
  // Called on the reader thread with each chunk the host wrote.
  virtual void OnBytes(const uint8_t* data, size_t length) = 0;
  // Called on the reader thread about every 10 ms, for devices that send
  // on their own (keep-alive, polling, spontaneous status).
  virtual void OnIdle() {}

  // For a device whose replies the host awaits in fixed windows: the host's
  // port waits for this simulator to have handled all it sent before it
  // declares a time-out (see platform/line_partner.h), so a simulator thread
  // left unscheduled on a loaded machine is not taken for a silent device.
  // Call before Start.
  void AnswerInDeviceTime() { device_time_ = true; }

  // A reply through the fault injection.
  void Send(const std::vector<uint8_t>& bytes);
  // Raw bytes, no faults (for tests of garbage handling and the like).
  void SendRaw(const std::vector<uint8_t>& bytes);

 private:
  void ReaderLoop();
  size_t TakeFromHost(int fd, uint8_t* buf, size_t size);
  // Waits, at the line's pace, until `count` more bytes have arrived; false
  // when Stop() came first.
  bool AwaitLineTime(size_t count);
  void WriteAll(const std::vector<uint8_t>& bytes);
  void AddLog(bool from_device, const uint8_t* data, size_t length);
  // Sleeps up to ms; false when Stop() came first.
  bool SleepUnlessStopping(uint32_t ms);
  std::vector<uint8_t> LoggedBytes(bool from_device) const;

  const std::string name_;
  PtyPair pty_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  int stop_pipe_[2] = {-1, -1};
  bool device_time_ = false;
  std::atomic<uint32_t> line_baud_{0};
  std::chrono::steady_clock::time_point line_free_at_{};  // reader thread only
  std::string registered_path_;  // the line while registered
  // Bytes of the chunk in OnBytes not yet reported handled.
  std::atomic<size_t> in_hand_{0};
  std::mutex write_mu_;  // one reply at a time on the wire
  mutable std::mutex mu_;
  mutable std::condition_variable log_cv_;
  Faults faults_;
  std::vector<ByteLogEntry> log_;
};

}  // namespace kzv::sim
