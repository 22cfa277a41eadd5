// The input terminal ("Kartenleser") on the device bus: its 26 display
// texts, showing one of them, number entry, and the recovery after the
// terminal reports a power-on.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "kzv/devices/bus/input_device_base.h"
#include "platform/tick.h"

// What the terminal needs of the application; everything is optional.
struct KartenleserServices {
  std::function<void(const std::string&)> text_log;  // one text-log line
  std::function<void()> progress_step;               // main window progress bar
  std::function<std::string(unsigned)> load_string;  // string table (UTF-8)
  const kzv::Clock* clock = nullptr;                 // null: system clock
  kzv::Sleeper* sleeper = nullptr;                   // null: system sleeper
};

class CKartenleser : public CInputDeviceBase {
 public:
  static constexpr unsigned kFirstTextId = 3000;
  static constexpr unsigned kTextCount = 26;
  static constexpr unsigned kMarkerSlot = 40;
  static constexpr uint32_t kReplyTimeoutMs = 40000;
  static constexpr uint32_t kPollMs = 2;
  // The control thread's number-entry request: prompt slot 4 ("Kassierer-Nr:").
  static constexpr std::array<unsigned, 9> kCashierNumberRequest = {4, 4, 1, 1, 5, 0, 0, 1, 1};

  explicit CKartenleser(KartenleserServices services = {});

  void SetComPort(unsigned port) { com_port_ = port; }
  unsigned ComPort() const { return com_port_; }

  // Waits for the reply to the last command: TRUE at once when none is
  // awaited; FALSE after 40 s without a reply (the command stays awaited)
  // or when the reply answered another command. A power-on report ends the
  // wait as well.
  bool WaitReply();

  // Shows a display slot unless it is the one shown last.
  bool ShowText(unsigned slot);
  // Loads a UTF-8 text into a slot (sent in code page 437).
  bool LoadText(unsigned slot, const std::string& utf8_text);
  // Slots 1..count from strings first_id..first_id+count-1.
  bool LoadTexts(unsigned first_id = kFirstTextId, unsigned count = kTextCount);
  // Number entry; parameter 1 is the prompt's slot. Does not wait: poll
  // IsEntryReady() and take GetKeyedText().
  bool RequestInput(const std::array<unsigned, 9>& p);
  // Shows the prompt of the last number entry again and forgets it.
  void ShowPromptAgain();
  // "^&" into slot 40, then show slot 40.
  void ShowMarkerText();

  // The terminal's part of the supervision step after a power-on status:
  // logs, suspends the control thread, reloads the texts, shows the prompt
  // again, resumes and clears the power-on status. False when there was no
  // power-on to handle. Bus exceptions during the reload are swallowed.
  bool RecoverAfterPowerOn(const std::function<void()>& suspend_control, const std::function<void()>& resume_control);

  unsigned ShownSlot() const;
  unsigned PromptSlot() const;

  // At shutdown: every reply wait ends at once with FALSE.
  void AbortWaits(bool abort) { abort_waits_ = abort; }

 private:
  void Log(const std::string& line) const;

  KartenleserServices services_;
  kzv::Sleeper& sleeper_;
  mutable std::recursive_mutex command_mu_;  // one command and its reply at a time
  unsigned com_port_ = 1;
  kzv::Tick wait_start_ = 0;
  unsigned shown_slot_ = 0;
  unsigned prompt_slot_ = 0;
  std::atomic<bool> abort_waits_{false};
};
