/*
 * Tracks the request and reply state of a bus input terminal. Send methods format a command text
 * and send it to bus address slave_index_ + 1 through the attached CStandardProtokoll.
 * OnBusMessage receives replies, matches each one by its two-character code against pending_, and
 * sets flags that callers poll and clear through the getters. Status messages refresh the flags
 * and the online timing, entry requests can use a number keyed ahead, and card replies are parsed
 * on demand. All state is guarded by mu_; AttachToBus must run first, or every send returns false.
 */
#include "kzv/devices/bus/input_device_base.h"

#include <cstdio>

using namespace kzv::terminal;

// The status tick starts at construction, so the terminal counts as online for kOnlineWindowMs
// before any status arrives.
CInputDeviceBase::CInputDeviceBase(const kzv::Clock* clock) : clock_(clock ? *clock : kzv::Clock::System()) {
  last_status_tick_ = clock_.Now();
}

// `index` is zero-based; SendCommand addresses index + 1 on the bus.
void CInputDeviceBase::AttachToBus(CStandardProtokoll* bus, uint16_t index) {
  std::lock_guard<std::mutex> guard(mu_);
  bus_ = bus;
  slave_index_ = index;
}

// Copies the bus pointer under mu_ and calls Send without it, so OnBusMessage, which takes mu_,
// can run during Send. Returns false with no bus attached or a nonzero Send result. An exception
// from Send clears awaiting_reply_ and is rethrown.
bool CInputDeviceBase::SendCommand(uint32_t pending, const std::string& text) {
  CStandardProtokoll* bus;
  unsigned address;
  {
    // Flags first, so a reply that beats the return of Send is not lost.
    std::lock_guard<std::mutex> guard(mu_);
    reply_ready_ = 0;
    reply_mismatch_ = 0;
    power_on_report_ = 0;
    awaiting_reply_ = 1;
    pending_ = pending;
    bus = bus_;
    address = static_cast<unsigned>(slave_index_) + 1;
  }
  // With no bus the result stays -1, so the request fails.
  int result = -1;
  if (bus) {
    try {
      result = bus->Send(address, text);
    } catch (...) {
      std::lock_guard<std::mutex> guard(mu_);
      awaiting_reply_ = 0;
      throw;
    }
  }
  if (result != 0) {
    // Nothing went out: there is no reply to wait for.
    std::lock_guard<std::mutex> guard(mu_);
    awaiting_reply_ = 0;
    return false;
  }
  return true;
}

// Used with the short command set: nothing goes on the bus, and the reply counts as ready at once
// with no mismatch.
bool CInputDeviceBase::CompleteAtOnce(uint32_t pending) {
  std::lock_guard<std::mutex> guard(mu_);
  power_on_report_ = 0;
  pending_ = pending;
  awaiting_reply_ = 1;
  reply_mismatch_ = 0;
  reply_ready_ = 1;
  return true;
}

// Pads to two digits but does not cut: 5 gives "05", 123 gives "123".
static std::string TwoDigits(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u", v);
  return buf;
}

bool CInputDeviceBase::Send02() { return SendCommand(kPending02, kCode02); }

bool CInputDeviceBase::SendLoadText(unsigned slot, const std::string& cp437_text) {
  return SendCommand(kPendingLoadText, kCodeLoadText + TwoDigits(slot) + cp437_text);
}

bool CInputDeviceBase::SendShowText(unsigned slot) {
  return SendCommand(kPendingShowText, kCodeShowText + TwoDigits(slot));
}

// Seven two-digit fields, then E or Q for p[7] and F or R for p[8]; for example,
// {1,2,3,4,5,6,7,1,0} gives "01020304050607ER" after kCodeEntry.
bool CInputDeviceBase::SendEntryRequest(const std::array<unsigned, 9>& p) {
  std::string text = kCodeEntry;
  for (size_t i = 0; i < 7; ++i) text += TwoDigits(p[i]);
  text += p[7] > 0 ? 'E' : 'Q';
  text += p[8] > 0 ? 'F' : 'R';
  {
    std::lock_guard<std::mutex> guard(mu_);
    if (!keyed_ahead_.empty()) {
      // This person keyed the number before the prompt: the answer is here,
      // and the terminal, having sent it, waits for nothing.
      keyed_text_ = std::move(keyed_ahead_);
      // A moved-from string's content is unspecified, so it is cleared to leave no key-ahead for
      // the next request.
      keyed_ahead_.clear();
      entry_ready_ = true;
      entry_outstanding_ = false;
      // No command is sent and reply_ready_ is left as it was; callers see the answer through
      // IsEntryReady.
      pending_ = kPendingEntry;
      return true;
    }
    // The previous number must never count for this request.
    keyed_text_.clear();
    entry_ready_ = false;
    entry_outstanding_ = true;
  }
  // Withdraws the request so that a late reply is not taken as its answer.
  if (!SendCommand(kPendingEntry, text)) {
    std::lock_guard<std::mutex> guard(mu_);
    entry_outstanding_ = false;
    return false;
  }
  return true;
}

bool CInputDeviceBase::Send06() { return SendCommand(kPending06, kCode06); }

bool CInputDeviceBase::SendCardRead(bool nni) {
  return SendCommand(kPendingCardRead, std::string(kCodeCardRead) + (nni ? "nni" : "nii"));
}

// Example: first 3, second 7 gives "3P07".
bool CInputDeviceBase::SendTwoArg(unsigned first, unsigned second) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%01uP%02u", first, second);
  return SendCommand(kPendingTwoArg, kCodeTwoArg + std::string(buf));
}

bool CInputDeviceBase::SendDataRequest() {
  if (GetShortCommandSet()) return CompleteAtOnce(kPendingData);
  return SendCommand(kPendingData, kCodeData);
}

bool CInputDeviceBase::SendShortRequest(unsigned argument) {
  if (GetShortCommandSet()) return CompleteAtOnce(kPendingShort);
  // Uses the entry code with one two-digit argument; its reply is matched under kCodeShortReply.
  return SendCommand(kPendingShort, kCodeEntry + TwoDigits(argument));
}

void CInputDeviceBase::OnBusMessage(const std::string& text) {
  std::lock_guard<std::mutex> guard(mu_);
  // Text shorter than two characters is taken whole as the code; `rest` is empty for two
  // characters or fewer.
  const std::string code = text.substr(0, 2);
  const std::string rest = text.size() > 2 ? text.substr(2) : std::string();
  // Returns before reply_ready_ is set, so a status message never completes a request.
  if (code == kCodeStatus) {
    DecodeStatus(text);
    return;
  }
  if (code == kCodePowerOn) {
    power_on_report_ = 1;
  } else if (code == kCode02) {
    // Each reply overwrites reply_mismatch_, so it reflects only the latest reply code against the
    // request in flight.
    reply_mismatch_ = pending_ != kPending02;
  } else if (code == kCodeLoadText) {
    reply_mismatch_ = pending_ != kPendingLoadText;
  } else if (code == kCodeShowText) {
    reply_mismatch_ = pending_ != kPendingShowText;
  } else if (code == kCode06) {
    reply_mismatch_ = pending_ != kPending06;
  } else if (code == kCodeEntry) {
    reply_mismatch_ = pending_ != kPendingEntry;
    // Only the answer to an entry request that is still wanted carries a
    // number; a late one for an abandoned request is dropped.
    if (entry_outstanding_) {
      keyed_text_ = rest;
      entry_ready_ = true;
      entry_outstanding_ = false;
    } else if (key_ahead_open_ && !rest.empty()) {
      keyed_ahead_ = rest;
    }
  } else if (code == kCodeCardRead) {
    reply_mismatch_ = pending_ != kPendingCardRead;
    // Stored raw; GetCardResult parses it.
    card_data_ = rest;
  } else if (code == kCodeData) {
    reply_mismatch_ = pending_ != kPendingData;
    data12_ = rest;
  } else if (code == kCodeShortReply) {
    reply_mismatch_ = pending_ != kPendingShort;
  } else if (code == kCode07) {
    reply_mismatch_ = pending_ != kPending07;
  }
  // Every non-status message, including power-on reports and unknown codes, marks a reply as
  // ready.
  reply_ready_ = 1;
}

// Called only from OnBusMessage, with mu_ held.
void CInputDeviceBase::DecodeStatus(const std::string& text) {
  // A status too short to hold its value and flags says nothing.
  if (text.size() < 4) return;
  // Low nibble of the third character: '5' (0x35) gives 5.
  status_value_ = static_cast<uint8_t>(text[2]) & 0x0F;
  const uint8_t f = static_cast<uint8_t>(text[3]);
  short_command_set_ = (f & kStatusShortSet) ? 1 : 0;
  // The flag bits depend on the command set. In the short set flag2_ keeps its last value; in the
  // long set flag3_ is forced to 0.
  if (short_command_set_) {
    flag1_ = (f & kStatusFlag1Short) ? 1 : 0;
    flag3_ = (f & kStatusFlag3Short) ? 1 : 0;
  } else {
    flag1_ = (f & kStatusFlag1) ? 1 : 0;
    flag2_ = (f & kStatusFlag2) ? 1 : 0;
    flag3_ = 0;
  }
  // The latch stays 1 after flag1_ drops, until ClearFlag1Latched.
  if (flag1_) flag1_latched_ = 1;
  power_on_status_ = (f & kStatusPowerOn) ? 1 : 0;
  // Only a status at least four characters long refreshes the online timing.
  last_status_tick_ = clock_.Now();
}

// Each getter and clearer locks separately, so reading a flag and then clearing it is two separate
// steps, and a reply can arrive between them.
uint32_t CInputDeviceBase::Read(const uint32_t& field) const {
  std::lock_guard<std::mutex> guard(mu_);
  return field;
}

void CInputDeviceBase::Zero(uint32_t& field) {
  std::lock_guard<std::mutex> guard(mu_);
  field = 0;
}

uint32_t CInputDeviceBase::GetPowerOnReport() const { return Read(power_on_report_); }
void CInputDeviceBase::ClearPowerOnReport() { Zero(power_on_report_); }
uint32_t CInputDeviceBase::GetPending() const { return Read(pending_); }
uint32_t CInputDeviceBase::IsReplyReady() const { return Read(reply_ready_); }
void CInputDeviceBase::ClearReplyReady() { Zero(reply_ready_); }
uint32_t CInputDeviceBase::IsAwaitingReply() const { return Read(awaiting_reply_); }
void CInputDeviceBase::ClearAwaitingReply() { Zero(awaiting_reply_); }
uint32_t CInputDeviceBase::GetFlag1() const { return Read(flag1_); }
uint32_t CInputDeviceBase::GetFlag1Latched() const { return Read(flag1_latched_); }
void CInputDeviceBase::ClearFlag1Latched() { Zero(flag1_latched_); }
uint32_t CInputDeviceBase::GetFlag2() const { return Read(flag2_); }
uint32_t CInputDeviceBase::GetPowerOnStatus() const { return Read(power_on_status_); }
void CInputDeviceBase::ClearPowerOnStatus() { Zero(power_on_status_); }
uint32_t CInputDeviceBase::GetOnline() const { return Read(online_); }
uint32_t CInputDeviceBase::GetFlag3() const { return Read(flag3_); }
uint32_t CInputDeviceBase::GetReplyMismatch() const { return Read(reply_mismatch_); }
void CInputDeviceBase::ClearReplyMismatch() { Zero(reply_mismatch_); }
uint32_t CInputDeviceBase::GetShortCommandSet() const { return Read(short_command_set_); }
uint32_t CInputDeviceBase::GetStatusValue() const { return Read(status_value_); }
uint32_t CInputDeviceBase::GetSpare() const { return Read(spare_); }
uint32_t CInputDeviceBase::GetOnlineChanged() const { return Read(online_changed_); }
void CInputDeviceBase::ClearOnlineChanged() { Zero(online_changed_); }

void CInputDeviceBase::SetSpare(uint32_t v) {
  std::lock_guard<std::mutex> guard(mu_);
  spare_ = v;
}

std::string CInputDeviceBase::GetData12() const {
  std::lock_guard<std::mutex> guard(mu_);
  return data12_;
}

std::string CInputDeviceBase::GetKeyedText() const {
  std::lock_guard<std::mutex> guard(mu_);
  return keyed_text_;
}

bool CInputDeviceBase::IsEntryReady() const {
  std::lock_guard<std::mutex> guard(mu_);
  return entry_ready_;
}

// After this, an entry reply is dropped, or kept as key-ahead if the window is open.
void CInputDeviceBase::CancelEntry() {
  std::lock_guard<std::mutex> guard(mu_);
  entry_outstanding_ = false;
  entry_ready_ = false;
  keyed_text_.clear();
}

void CInputDeviceBase::SetKeyAheadWindow(bool open) {
  std::lock_guard<std::mutex> guard(mu_);
  key_ahead_open_ = open;
  // Closing the window discards any number keyed ahead.
  if (!open) keyed_ahead_.clear();
}

// Online means a status arrived within kOnlineWindowMs. The change is measured against the
// previous call, so a second call without a new change reports false.
bool CInputDeviceBase::IsOnlineChanged() {
  std::lock_guard<std::mutex> guard(mu_);
  const uint32_t online = kzv::TicksBetween(last_status_tick_, clock_.Now()) < kOnlineWindowMs ? 1 : 0;
  online_ = online;
  online_changed_ = online != previous_online_ ? 1 : 0;
  previous_online_ = online;
  return online_changed_ != 0;
}

// Characters 2 to 4 select status 0, 1 or 2; an unknown word or data shorter than 5 characters
// keeps the previous status. Fields start at offset 8 and split at the first and last '|': "a|b|c"
// gives a, b, c; "a|b" gives a, empty, b; "a|b|c|d" gives a, "b|c", d; with no '|', everything
// goes to field1. Null output pointers are skipped.
uint32_t CInputDeviceBase::GetCardResult(std::string* field1, std::string* field2, std::string* field3) {
  std::lock_guard<std::mutex> guard(mu_);
  if (card_data_.size() >= 5) {
    const std::string word = card_data_.substr(2, 3);
    if (word == kCardEEK)
      card_status_ = 0;
    else if (word == kCardEOO)
      card_status_ = 1;
    else if (word == kCardEEO)
      card_status_ = 2;
  }
  card_field1_.clear();
  card_field2_.clear();
  card_field3_.clear();
  if (card_data_.size() > 8) {
    const std::string fields = card_data_.substr(8);
    const size_t first = fields.find('|');
    const size_t last = fields.rfind('|');
    if (first == std::string::npos) {
      card_field1_ = fields;
    } else {
      card_field1_ = fields.substr(0, first);
      if (last > first) card_field2_ = fields.substr(first + 1, last - first - 1);
      card_field3_ = fields.substr(last + 1);
    }
  }
  if (field1) *field1 = card_field1_;
  if (field2) *field2 = card_field2_;
  if (field3) *field3 = card_field3_;
  return card_status_;
}
