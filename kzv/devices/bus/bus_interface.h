// Common frame of KZV's serial device buses: the optional protocol monitor,
// the port settings, the link state and the slave table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CBusInterface;

// What a bus tells its protocol monitor window. The window itself lives in
// the user interface; the bus only knows this interface.
class CBusMonitor {
 public:
  static constexpr unsigned kMsgSlaveMessage = 0x0400 + 1;  // a slave message arrived
  static constexpr unsigned kMsgTraffic = 0x0400 + 2;       // new traffic bytes

  virtual ~CBusMonitor() = default;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void ShowCentered() = 0;
  // The monitor's recording switch; the bus adds traffic only while it runs.
  virtual bool IsRunning() const = 0;
  virtual void AddTraffic(const uint8_t* data, size_t length, bool sent) = 0;
  virtual void AddSlaveMessage(unsigned address, const std::string& text) = 0;
  virtual void Post(unsigned message) = 0;
};

// Makes the monitor window for a bus (mode 1: Standard-Protokoll, 2: UniIO).
using BusMonitorFactory = std::function<std::unique_ptr<CBusMonitor>(CBusInterface& bus, int mode, void* parent)>;

// One line of the monitor's slave list: the address and its state (the
// online flag, or the attached device's status value).
struct BusSlaveStatus {
  unsigned address = 0;
  uint32_t state = 0;
};

class CBusInterface {
 public:
  CBusInterface(unsigned port, unsigned baud) : port_(port), baud_(baud) {}
  CBusInterface(const CBusInterface&) = delete;
  CBusInterface& operator=(const CBusInterface&) = delete;
  virtual ~CBusInterface() = default;

  virtual void ShowMonitor(int mode, void* parent) = 0;
  virtual void CloseMonitor() = 0;
  virtual bool Open() = 0;
  // Returns 0 when the text went out; other values: refused, nothing sent.
  virtual int Send(unsigned address, std::string_view text) = 0;
  virtual void LinkUp() = 0;
  virtual void LinkDown() = 0;
  // Every slave of the bus in table order, for the monitor's status list.
  virtual std::vector<BusSlaveStatus> SlaveStatus() const { return {}; }

  unsigned Port() const { return port_; }
  unsigned Baud() const { return baud_; }
  bool IsLinkUp() const;

  void SetMonitorFactory(BusMonitorFactory factory);

 protected:
  // Under the monitor lock: the monitor when one is open, else null.
  // Callers keep the lock while they use it.
  std::mutex& monitor_lock() const { return monitor_lock_; }
  CBusMonitor* monitor_locked() const { return monitor_.get(); }
  void OpenMonitor(int mode, void* parent, const std::string& title);
  void DestroyMonitor();

  mutable std::mutex lock_;  // the first lock: link flag and slave table
  uint32_t link_up_ = 0;

 private:
  const unsigned port_;
  const unsigned baud_;
  mutable std::mutex monitor_lock_;
  std::unique_ptr<CBusMonitor> monitor_;
  BusMonitorFactory monitor_factory_;
};

class CBusProtocol;

struct CBusSlaveRecord {
  uint32_t address = 0;
  CBusProtocol* owner = nullptr;
  std::string last_text;
  uint32_t received = 0;
};

class CBusProtocol : public CBusInterface {
 public:
  using CBusInterface::CBusInterface;

  // The record of `address`, created on first use.
  CBusSlaveRecord* AddSlave(uint32_t address);
  CBusSlaveRecord* FindSlave(uint32_t address);
  size_t SlaveCount() const;
  // A copy of the record's received state (monitor, tests).
  bool SlaveSnapshot(uint32_t address, CBusSlaveRecord* out) const;

  void LinkUp() override;
  void LinkDown() override;

  // Called by the transport on its receive thread for every message.
  virtual void OnReceive(unsigned address, const std::string& text);
  // Called by the transport for every byte that went out or came in.
  void EchoTraffic(const uint8_t* data, size_t length, bool sent);
  // Called by the transport after each received frame.
  void FrameDone();

 protected:
  virtual void OnMessage(CBusSlaveRecord& record, const std::string& text) = 0;

  std::mutex send_lock_;  // the second lock: one send at a time

 private:
  std::vector<std::unique_ptr<CBusSlaveRecord>> slaves_;
};
