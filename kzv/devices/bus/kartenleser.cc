/*
 * Drives the terminal's display and number entry on top of the base protocol. Each command goes
 * out through the base class, and WaitReply polls the reply flags that the bus receive side sets,
 * sleeping between checks. command_mu_ allows one command and its reply at a time. It is recursive
 * because LoadTexts, ShowPromptAgain and ShowMarkerText call other locked methods. shown_slot_ and
 * prompt_slot_ let ShowText skip repeats and let the prompt be shown again after a reload.
 */
#include "kzv/devices/bus/kartenleser.h"

#include "kzv/base/string_table.h"
#include "kzv/devices/bus/cp437.h"

namespace {
constexpr char kShowFailed[] = "Kartenleser: TextAnzeigen fehlgeschlagen";
constexpr char kLoadFailed[] = "Kartenleser: TextLaden fehlgeschlagen";
constexpr char kPowerOnReported[] = "Kartenleser hat PowerOn gemeldet";
constexpr char kControlHeld[] = "Ablaufsteuerung wird angehalten";
constexpr char kControlResumed[] = "Ablaufsteuerung wird wieder gestartet";
constexpr char kMarkerText[] = "^&";
}  // namespace

CKartenleser::CKartenleser(KartenleserServices services)
    : CInputDeviceBase(services.clock),
      services_(std::move(services)),
      sleeper_(services_.sleeper ? *services_.sleeper : kzv::Sleeper::System()) {
  if (!services_.load_string) {
    services_.load_string = [](unsigned id) { return kzv::LoadStringId(id); };
  }
}

void CKartenleser::Log(const std::string& line) const {
  if (services_.text_log) services_.text_log(line);
}

bool CKartenleser::WaitReply() {
  if (!IsAwaitingReply()) return true;
  wait_start_ = clock().Now();
  // A power-on report also ends the wait. On a timeout or an abort the command stays awaited and
  // both flags are left as they are.
  while (!IsReplyReady() && !GetPowerOnReport()) {
    if (abort_waits_ || kzv::Elapsed(wait_start_, clock().Now(), kReplyTimeoutMs)) return false;
    sleeper_.SleepMs(kPollMs);
  }
  ClearAwaitingReply();
  ClearReplyReady();
  return GetReplyMismatch() == 0;
}

bool CKartenleser::ShowText(unsigned slot) {
  std::lock_guard<std::recursive_mutex> guard(command_mu_);
  // shown_slot_ is set before sending. After a failed send the same slot therefore counts as shown
  // and is not sent again.
  if (slot == shown_slot_) return true;
  shown_slot_ = slot;
  if (SendShowText(slot) && WaitReply()) return true;
  Log(kShowFailed);
  return false;
}

bool CKartenleser::LoadText(unsigned slot, const std::string& utf8_text) {
  std::lock_guard<std::recursive_mutex> guard(command_mu_);
  if (SendLoadText(slot, kzv::bus::Utf8ToCp437(utf8_text)) && WaitReply()) return true;
  Log(kLoadFailed);
  return false;
}

bool CKartenleser::LoadTexts(unsigned first_id, unsigned count) {
  std::lock_guard<std::recursive_mutex> guard(command_mu_);
  // Slot i takes string first_id+i-1, so by default slots 1..26 come from 3000..3025. A failed
  // load is only logged and the result stays true. A bus exception leaves the loop.
  for (unsigned i = 1; i <= count; ++i) {
    LoadText(i, services_.load_string(first_id + i - 1));
    if (services_.progress_step) services_.progress_step();
  }
  return true;
}

bool CKartenleser::RequestInput(const std::array<unsigned, 9>& p) {
  std::lock_guard<std::recursive_mutex> guard(command_mu_);
  // The prompt slot is kept even when the send fails.
  prompt_slot_ = p[0];
  return SendEntryRequest(p);
}

void CKartenleser::ShowPromptAgain() {
  std::lock_guard<std::recursive_mutex> guard(command_mu_);
  if (prompt_slot_ == 0) return;
  ShowText(prompt_slot_);
  prompt_slot_ = 0;
}

void CKartenleser::ShowMarkerText() {
  std::lock_guard<std::recursive_mutex> guard(command_mu_);
  LoadText(kMarkerSlot, kMarkerText);
  ShowText(kMarkerSlot);
}

// Exceptions are swallowed, so resuming the control thread and clearing the power-on status always
// follow.
bool CKartenleser::RecoverAfterPowerOn(const std::function<void()>& suspend_control,
                                       const std::function<void()>& resume_control) {
  if (!GetPowerOnStatus()) return false;
  Log(kPowerOnReported);
  if (suspend_control) suspend_control();
  Log(kControlHeld);
  try {
    LoadTexts(kFirstTextId, kTextCount);
    ShowPromptAgain();
  } catch (const std::exception&) {
    // The terminal is reloaded again on its next power-on report.
  }
  if (resume_control) resume_control();
  Log(kControlResumed);
  ClearPowerOnStatus();
  return true;
}

unsigned CKartenleser::ShownSlot() const {
  std::lock_guard<std::recursive_mutex> guard(command_mu_);
  return shown_slot_;
}

unsigned CKartenleser::PromptSlot() const {
  std::lock_guard<std::recursive_mutex> guard(command_mu_);
  return prompt_slot_;
}
