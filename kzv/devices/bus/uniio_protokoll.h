// The "UniIO-Protokoll" bus master: one record per slave address, a poll
// of every slave at a fixed interval, output commands, and the slaves'
// replies parsed into each slave's input and output groups. Every send
// waits for its slave's reply, so the bus also knows who is online.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kzv/devices/bus/bus_interface.h"
#include "kzv/devices/bus/uniio_frame.h"
#include "kzv/devices/bus/vep_exception.h"
#include "kzv/devices/com_port.h"
#include "platform/event.h"

class CUniIOProtokoll;

// A copy of what the bus knows of one slave.
struct UniIOSlaveState {
  uint16_t address = 0;
  std::array<uint8_t, 8> inputs1{};
  std::array<uint8_t, 8> inputs2{};
  std::array<uint8_t, 8> outputs{};
  uint8_t status = 0;
  bool online = false;
  bool got_data = false;
  // The last request to it got no reply in time.
  bool timed_out = false;
  std::string last_reply;
};

// The input groups of one reply, as the bus I/O device reads them.
struct UniIOReport {
  std::array<uint8_t, 8> inputs1{};
  std::array<uint8_t, 8> inputs2{};
};

class CUniIOSlave {
 public:
  static constexpr size_t kMaxReply = 126;

  CUniIOSlave(CUniIOProtokoll* protocol, uint16_t address) : protocol_(protocol), address_(address) {}
  CUniIOSlave(const CUniIOSlave&) = delete;
  CUniIOSlave& operator=(const CUniIOSlave&) = delete;

  uint16_t address() const { return address_; }
  CUniIOProtokoll* protocol() const { return protocol_; }
  UniIOSlaveState Snapshot() const;
  UniIOReport Report() const;

 private:
  friend class CUniIOProtokoll;

  // Takes a reply's data when its layout is whole; false leaves every
  // field as it was.
  bool TakeReplyLocked(const uint8_t* data, size_t length);

  CUniIOProtokoll* const protocol_;
  const uint16_t address_;
  mutable std::mutex lock_;
  kzv::Event reply_{kzv::Event::ResetMode::kAuto};
  uint8_t data_[kMaxReply + 1] = {};
  size_t length_ = 0;
  std::array<uint8_t, 8> inputs1_{};
  std::array<uint8_t, 8> inputs2_{};
  std::array<uint8_t, 8> outputs_{};
  uint8_t status_ = 0;
  uint32_t online_ = 0;
  uint32_t got_data_ = 0;
  bool timed_out_ = false;
  // A request is out and its reply not in yet. A frame that comes while
  // nothing is asked (a reply after its time-out) is not taken.
  bool awaiting_ = false;
};

class CUniIOTransport : public CComPort {
 public:
  explicit CUniIOTransport(CUniIOProtokoll* owner);
  ~CUniIOTransport() override;
  void OnReceiveChar(CComPort* port, unsigned char ch) override;
  // Every byte the master puts on the line goes through here.
  virtual void WriteBytes(const std::vector<uint8_t>& bytes);

 private:
  CUniIOProtokoll* const owner_;
  kzv::uniio::FrameReader reader_;  // receive thread only
};

class CUniIOProtokoll : public CBusInterface {
 public:
  static constexpr int kMonitorMode = 2;

  // Results of Send.
  static constexpr int kReplied = 0;
  static constexpr int kTimedOut = 1;
  static constexpr int kRefused = 2;       // data that cannot go into a frame
  static constexpr int kUnknownSlave = 3;  // no record for the address
  static constexpr int kStopped = 4;       // the bus is shutting down

  CUniIOProtokoll(unsigned port, unsigned baud, uint32_t poll_interval_ms);
  ~CUniIOProtokoll() override;

  // The record of `address`, created on first use.
  CUniIOSlave* AddSlave(uint16_t address);
  CUniIOSlave* FindSlave(uint16_t address) const;
  std::vector<uint16_t> SlaveAddresses() const;

  // Opens the port and starts the poll thread; throws CUniIOException code
  // 1 when the port does not open.
  bool Open() override;
  // Sets the stop event and joins the poll thread; also done by the
  // destructor. Sends waiting for a reply give up at once.
  void Stop();
  // Stop, then closes the port, whose receive thread calls the hooks below.
  // A class that overrides a hook calls it in its destructor, before its
  // own part is gone; the destructor here is too late for that.
  void Close();

  // One frame to the slave, then up to the reply time-out for its answer.
  int Send(uint16_t address, const uint8_t* data, size_t length);
  int Send(unsigned address, std::string_view text) override;
  // "E", the bit as one digit, "0" or "1". Bits outside 0..7 are refused.
  int SetOutput(uint16_t address, int bit, int value);
  // Sends the poll command to every slave in table order.
  void Poll();

  // Input groups 1 and 2 of the slave, under its lock.
  bool GetState(uint16_t address, UniIOReport* report) const;
  bool SlaveSnapshot(uint16_t address, UniIOSlaveState* out) const;

  void ShowMonitor(int mode, void* parent) override;
  void CloseMonitor() override;
  std::vector<BusSlaveStatus> SlaveStatus() const override;
  void LinkUp() override;
  void LinkDown() override;

  // Called by the transport's receive thread for every frame whose check
  // byte matched.
  void OnFrame(unsigned address, const uint8_t* data, size_t length);
  // Called by the transport for every byte that went out or came in.
  void EchoTraffic(const uint8_t* data, size_t length, bool sent);

  void SetReplyTimeout(uint32_t ms) { reply_timeout_ms_ = ms; }
  uint32_t poll_interval_ms() const { return poll_interval_ms_; }
  CUniIOTransport& transport() { return *transport_; }
  // For tests: a transport of their own (before Open).
  void SetTransport(std::unique_ptr<CUniIOTransport> transport) { transport_ = std::move(transport); }

 protected:
  virtual void OnReplyO(CUniIOSlave&) {}
  virtual void OnReplyR(CUniIOSlave&) {}
  virtual void OnFrameHook(CUniIOSlave&) {}
  virtual void OnSlaveOffline(CUniIOSlave&) {}
  virtual void OnSlaveOnline(CUniIOSlave&) {}
  // On the poll thread after every poll, with no lock of the bus held.
  virtual void OnPolled() {}
  // On the poll thread before every poll: true when something else went
  // out in its place, and the poll is left out this time.
  virtual bool PollInstead() { return false; }
  // A request to the slave got no reply in time after its last one did, or
  // the first one ever did not (`silent`); or a reply came after one that
  // did not. On the sending thread, with the send lock held.
  virtual void OnSlaveSilence(CUniIOSlave&, bool silent) { (void)silent; }

 private:
  void PollLoop();
  void NotifyMonitor(unsigned address, const std::string& text);

  mutable std::mutex table_lock_;
  std::vector<std::unique_ptr<CUniIOSlave>> slaves_;
  std::mutex send_lock_;
  std::unique_ptr<CUniIOTransport> transport_;
  kzv::Event stop_{kzv::Event::ResetMode::kManual};
  std::thread poll_thread_;
  std::mutex lifecycle_lock_;
  const uint32_t poll_interval_ms_;
  std::atomic<uint32_t> reply_timeout_ms_{kzv::uniio::kReplyTimeoutMs};
};

class CIODevice;

// What the bus module tells its owner after every reply.
class CUniIOOwner {
 public:
  virtual ~CUniIOOwner() = default;
  virtual void OnInputChange(const UniIOReport& report) = 0;
  // From the poll thread after every poll; the owner may send from here.
  virtual void OnPolled() {}
  // From the poll thread before every poll: true when the owner sent in
  // its place.
  virtual bool PollInstead() { return false; }
  // The module stopped answering, or answers again; from the sending
  // thread, which holds the bus's send lock.
  virtual void OnSilenceChange(bool silent) { (void)silent; }
};

// The variant the bus I/O device makes: polls every 100 ms and hands each
// reply's input groups to its owner.
class CUniIOModule : public CUniIOProtokoll {
 public:
  CUniIOModule(unsigned port, unsigned baud) : CUniIOProtokoll(port, baud, kzv::uniio::kModulePollMs) {}
  ~CUniIOModule() override { Close(); }
  void SetOwner(CUniIOOwner* owner) { owner_ = owner; }

 protected:
  void OnFrameHook(CUniIOSlave& slave) override;
  void OnPolled() override;
  bool PollInstead() override;
  void OnSlaveSilence(CUniIOSlave& slave, bool silent) override;

 private:
  std::atomic<CUniIOOwner*> owner_{nullptr};
};
