// The "DRAV-Schnittstelle": a registry of bus slaves by address and a send
// with retries over a numbered telegram layer that watches each slave's
// link. The protocol monitor's mode 0 sends through it.
//
// Telegram (at most 300 bytes):
//   "0" + slave, command high byte, command low byte,
//   [mode 1 only: "B"], data, check (XOR of every byte before it).
// Mode 0 carries data as given (at most 296 bytes); mode 1 carries binary
// data typed in hex and offsets the command by 500 (at most 295 bytes).
// The slave confirms with ACK, "0" + slave; NAK asks for the telegram again.
// Link probe: DC1, "0" + slave, "0", answered like a telegram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/tick.h"

class ITelegramLayer {
 public:
  static constexpr uint16_t kFailed = 0xFFFF;
  virtual ~ITelegramLayer() = default;
  // 0 when the slave confirmed; kFailed otherwise.
  virtual uint16_t SendTelegram(uint32_t command, uint32_t slave, const uint8_t* data, size_t length,
                                uint32_t mode) = 0;
};

class CTelegramLayer : public ITelegramLayer {
 public:
  static constexpr uint32_t kModeText = 0;
  static constexpr uint32_t kModeBinary = 1;
  static constexpr uint32_t kBinaryCommandOffset = 500;
  static constexpr unsigned kMaxSlaves = 17;  // addresses 0..16
  static constexpr size_t kMaxTelegram = 300;
  static constexpr size_t kMaxTextData = 296;
  static constexpr size_t kMaxBinaryData = 295;
  static constexpr uint32_t kDefaultSlaveSelector = 65534;  // above: the default slave
  static constexpr unsigned kMaxPollSteps = 10000;
  static constexpr uint32_t kRewriteAfterMs = 500;

  enum class Link : uint8_t { kNotProbed, kUp, kDown };

  // Supplied by the host: one poll step writes `tx` (may be empty) and
  // returns the bytes that arrived (at most rx_capacity); a timer start and
  // an elapsed-time read for the rewrite interval.
  struct Host {
    std::function<size_t(const uint8_t* tx, size_t tx_length, uint8_t* rx, size_t rx_capacity)> poll_step;
    std::function<void()> start_timer;
    std::function<uint32_t()> elapsed_ms;
  };

  // `sleeper` may be null (the system sleeper); it times the 1 ms yields.
  explicit CTelegramLayer(Host host, kzv::Sleeper* sleeper = nullptr);

  // Enters a slave into the table (addresses above 16 are refused).
  bool AddSlave(uint32_t slave);
  Link LinkState(uint32_t slave) const;
  uint32_t DefaultSlave() const;

  uint16_t SendTelegram(uint32_t command, uint32_t slave, const uint8_t* data, size_t length, uint32_t mode) override;

 private:
  bool InTable(uint32_t slave) const;
  // Leaves the global lock for 1 ms.
  void FrameBusYield(std::unique_lock<std::mutex>& lock);
  // Writes `bytes` and polls until the slave confirms; false when it never does.
  bool Exchange(std::unique_lock<std::mutex>& lock, const std::vector<uint8_t>& bytes, uint32_t slave,
                unsigned max_steps);
  bool ProbeLink(std::unique_lock<std::mutex>& lock, uint32_t slave);

  Host host_;
  kzv::Sleeper& sleeper_;
  mutable std::mutex global_;
  bool busy_ = false;
  bool in_table_[kMaxSlaves] = {};
  Link link_[kMaxSlaves] = {};
  uint32_t default_slave_ = 0;
  std::vector<uint8_t> ring_;  // received bytes not yet looked at
};

struct CDRAVSlave {
  uint32_t address = 0;
};

class CDRAVInterface {
 public:
  static constexpr unsigned kAttempts = 4;
  static constexpr uint32_t kRetryPauseMs = 1500;

  // `layer` must outlive the interface; `sleeper` may be null.
  explicit CDRAVInterface(ITelegramLayer* layer, kzv::Sleeper* sleeper = nullptr);

  CDRAVSlave* AddSlave(uint32_t address);
  CDRAVSlave* Find(uint32_t address);
  size_t Count() const;
  CDRAVSlave* At(size_t index);

  // Throws CDRAVException 10 (slave not registered) or 9 (every attempt
  // failed). With `hex` the data is hex text ("0A1B..."), sent as bytes.
  void SendSlaveMessage(uint32_t slave, uint32_t command, const uint8_t* data, size_t length, uint32_t reserved,
                        bool hex);

 private:
  CDRAVSlave* FindLocked(uint32_t address);

  ITelegramLayer* const layer_;
  kzv::Sleeper& sleeper_;
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<CDRAVSlave>> slaves_;
};

// The free form the monitor calls.
void SendSlaveMessage(CDRAVInterface& registry, uint32_t slave, uint32_t command, const uint8_t* data, size_t length,
                      uint32_t reserved, bool hex);
