// The input terminal (keypad and text display) as a slave on the device
// bus, address 2: 40 display slots in code page 437, the number entry,
// unsolicited status messages and the power-on report.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/bus_slave.h"

namespace kzv::sim {

class InputTerminal : public BusSlave {
 public:
  static constexpr unsigned kAddress = 2;
  static constexpr unsigned kSlots = 41;  // 0..40

  struct Status {
    uint8_t value = 1;        // low four bits of the third character
    bool short_set = false;   // 0x20
    bool flag1 = false;       // 0x10 (0x02 with the short set)
    bool flag2 = false;       // 0x02
    bool flag3 = false;       // 0x01 (short set only)
  };

  explicit InputTerminal(std::string key = FirmwareKey());
  ~InputTerminal() override;

  // Raw code page 437 bytes of a slot ("" for an empty or unknown slot).
  std::string SlotBytes(unsigned slot) const;
  // The same decoded to UTF-8 for people watching the simulator.
  std::string SlotText(unsigned slot) const;
  unsigned ShownSlot() const;
  // Every "04" the terminal was told, in order.
  std::vector<unsigned> ShowHistory() const;
  // The last number-entry request text ("05..." with its 16 characters).
  std::string LastEntryRequest() const;
  bool EntryRequested() const;

  // The cashier keys digits: answered at once when an entry is requested,
  // otherwise kept for the next request.
  void KeyDigits(const std::string& digits);

  // Switched off and on: slots cleared, "01" reported, the next status
  // carries the power-on bit.
  void PowerOn();
  void SetStatus(const Status& status);
  void SendStatusNow();
  // Seconds between unsolicited "10" messages (0: none).
  void SetStatusIntervalMs(uint32_t ms);
  void SetCardReply(const std::string& card_data);  // after "08"
  void SetDataReply(const std::string& data);       // after "12"

  // Decodes code page 437 to UTF-8.
  static std::string Cp437ToUtf8(const std::string& bytes);

 protected:
  void OnMessageLocked(const std::string& text) override;
  void OnIdleLocked(uint64_t now_ms) override;

 private:
  void SendStatusLocked();

  std::array<std::string, kSlots> slots_{};
  unsigned shown_ = 0;
  std::vector<unsigned> show_history_;
  bool entry_requested_ = false;
  std::string last_entry_request_;
  std::string queued_digits_;
  Status status_;
  bool power_on_bit_ = false;
  uint32_t status_interval_ms_ = 30000;
  uint64_t last_status_ = 0;
  std::string card_reply_ = "00EEK000";
  std::string data_reply_;
};

}  // namespace kzv::sim
