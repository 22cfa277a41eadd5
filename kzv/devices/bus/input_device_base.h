// The input terminal's message protocol on the device bus: command texts
// out, replies and unsolicited status in, the pending-command and reply
// flags, and the decoded status. CKartenleser adds the display handling.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "kzv/devices/bus/standard_protokoll.h"
#include "platform/tick.h"

namespace kzv::terminal {

// Message codes, both directions.
inline constexpr char kCodePowerOn[] = "01";
inline constexpr char kCode02[] = "02";
inline constexpr char kCodeLoadText[] = "03";
inline constexpr char kCodeShowText[] = "04";
inline constexpr char kCodeEntry[] = "05";
inline constexpr char kCode06[] = "06";
inline constexpr char kCode07[] = "07";
inline constexpr char kCodeCardRead[] = "08";
inline constexpr char kCodeStatus[] = "10";
inline constexpr char kCodeTwoArg[] = "11";
inline constexpr char kCodeData[] = "12";
inline constexpr char kCodeShortReply[] = "14";

// Card status words of the "08" reply.
inline constexpr char kCardEEK[] = "EEK";
inline constexpr char kCardEOO[] = "EOO";
inline constexpr char kCardEEO[] = "EEO";

// Pending command numbers.
enum Pending : uint32_t {
  kPending02 = 1,
  kPendingLoadText = 2,
  kPendingShowText = 3,
  kPendingEntry = 4,
  kPending06 = 5,
  kPendingCardRead = 6,
  kPendingNone = 7,  // after construction
  kPendingTwoArg = 8,
  kPendingData = 9,
  kPendingShort = 10,
  kPending07 = 11,  // no command of ours expects a "07"
};

// Status flag bits of the "10" message's fourth character.
constexpr uint8_t kStatusShortSet = 0x20;
constexpr uint8_t kStatusFlag1 = 0x10;
constexpr uint8_t kStatusPowerOn = 0x08;
constexpr uint8_t kStatusFlag1Short = 0x02;
constexpr uint8_t kStatusFlag2 = 0x02;
constexpr uint8_t kStatusFlag3Short = 0x01;

constexpr uint32_t kOnlineWindowMs = 120000;

}  // namespace kzv::terminal

class CInputDeviceBase : public CBusDevice {
 public:
  explicit CInputDeviceBase(const kzv::Clock* clock = nullptr);
  ~CInputDeviceBase() override = default;

  // --- commands; each is true when the text went out (or, for the short
  // command set, when the reply was completed at once). The bus throws
  // CStandardProtokollException when the terminal is not attached.
  bool Send02();
  bool SendLoadText(unsigned slot, const std::string& cp437_text);
  bool SendShowText(unsigned slot);
  // Parameters 1..7 as two digits, then "E"/"Q" by p[7] > 0, "F"/"R" by p[8] > 0.
  // Clears the keyed text of any earlier entry first.
  bool SendEntryRequest(const std::array<unsigned, 9>& p);
  bool Send06();
  bool SendCardRead(bool nni);
  bool SendTwoArg(unsigned first, unsigned second);
  bool SendDataRequest();
  bool SendShortRequest(unsigned argument);

  // --- bus side
  void AttachToBus(CStandardProtokoll* bus, uint16_t index) override;
  void OnBusMessage(const std::string& text) override;
  uint32_t BusStatusValue() const override { return GetStatusValue(); }

  // --- flags and values
  uint32_t GetPowerOnReport() const;
  void ClearPowerOnReport();
  uint32_t GetPending() const;
  uint32_t IsReplyReady() const;
  void ClearReplyReady();
  uint32_t IsAwaitingReply() const;
  void ClearAwaitingReply();
  uint32_t GetFlag1() const;
  uint32_t GetFlag1Latched() const;
  void ClearFlag1Latched();
  uint32_t GetFlag2() const;
  uint32_t GetPowerOnStatus() const;
  void ClearPowerOnStatus();
  uint32_t GetOnline() const;
  uint32_t GetFlag3() const;
  uint32_t GetReplyMismatch() const;
  void ClearReplyMismatch();
  uint32_t GetShortCommandSet() const;
  uint32_t GetStatusValue() const;
  uint32_t GetSpare() const;
  void SetSpare(uint32_t v);
  std::string GetData12() const;
  // The digits of the number-entry reply that answered the latest request;
  // empty until that reply has come.
  std::string GetKeyedText() const;

  // The number entry in one piece: true once the reply to the latest entry
  // request has arrived (a reply to anything else never counts).
  bool IsEntryReady() const;
  // Gives up an entry request (person left, time-out): a reply that still
  // comes for it is dropped.
  void CancelEntry();

  // The terminal stays in its number entry when KZV ends or dies while it
  // asks, or gives an entry up, and then sends what the next person keys at
  // once, before that person is asked; a terminal that waits for nothing
  // keeps such digits for its next request instead. While `open` (from the
  // moment the sequence lets a person in until that person's attempts end)
  // a number sent unasked is kept and answers the next entry request, which
  // then does not go out: the terminal has left its entry by answering.
  // Closing drops a number kept and not asked for; one sent while closed
  // (the late answer of a given-up request, digits keyed while nobody was
  // let in) is dropped too.
  void SetKeyAheadWindow(bool open);

  // Online when a "10" status came within the last 120 s; true when that
  // changed since the last call.
  bool IsOnlineChanged();
  uint32_t GetOnlineChanged() const;
  void ClearOnlineChanged();

  // The "08" reply: status 0 "EEK", 1 "EOO", 2 "EEO" (anything else keeps
  // the previous one) and the three "|"-separated card fields.
  uint32_t GetCardResult(std::string* field1, std::string* field2, std::string* field3);

  CStandardProtokoll* bus() const { return bus_; }
  uint16_t slave_index() const { return slave_index_; }

 protected:
  bool SendCommand(uint32_t pending, const std::string& text);
  bool CompleteAtOnce(uint32_t pending);
  const kzv::Clock& clock() const { return clock_; }

  mutable std::mutex mu_;  // the receive side and every flag

 private:
  void DecodeStatus(const std::string& text);
  uint32_t Read(const uint32_t& field) const;
  void Zero(uint32_t& field);

  const kzv::Clock& clock_;
  uint32_t power_on_report_ = 0;
  uint32_t pending_ = kzv::terminal::kPendingNone;
  uint32_t reply_ready_ = 0;
  uint32_t awaiting_reply_ = 0;
  uint32_t flag1_ = 0;
  uint32_t flag1_latched_ = 0;
  uint32_t flag2_ = 0;
  uint32_t power_on_status_ = 0;
  uint32_t online_ = 0;
  uint32_t flag3_ = 0;
  uint32_t reply_mismatch_ = 0;
  uint32_t short_command_set_ = 0;
  std::string data12_;
  std::string keyed_text_;
  std::string card_data_;
  uint32_t status_value_ = 0;
  uint32_t spare_ = 0;
  CStandardProtokoll* bus_ = nullptr;
  uint16_t slave_index_ = 0;
  std::string card_field1_, card_field2_, card_field3_;
  uint32_t card_status_ = 0;
  kzv::Tick last_status_tick_ = 0;
  uint32_t previous_online_ = 1;
  uint32_t online_changed_ = 0;
  bool entry_outstanding_ = false;
  bool entry_ready_ = false;
  bool key_ahead_open_ = false;
  std::string keyed_ahead_;  // sent unasked while the window was open
};
