/*
 * The simulated keypad and display terminal answers the master's text messages by their
 * two-character code: display loads fill slots, show requests pick the shown slot, and
 * number-entry requests are met with digits keyed before or after them. Every public method takes
 * mu_ before touching state, and SendStatusLocked is only called here with mu_ already held.
 * Digits keyed early wait in queued_digits_; otherwise entry_requested_ marks a pending request
 * that KeyDigits answers at once.
 */
#include "sim/input_terminal.h"

#include <cctype>
#include <cstdlib>

namespace kzv::sim {

InputTerminal::InputTerminal(std::string key) : BusSlave("input-terminal", kAddress, std::move(key)) {}

InputTerminal::~InputTerminal() { Stop(); }

std::string InputTerminal::SlotBytes(unsigned slot) const {
  std::lock_guard<std::mutex> g(mu_);
  // A slot of 41 or more yields an empty string instead of indexing past the array.
  return slot < kSlots ? slots_[slot] : std::string();
}

std::string InputTerminal::SlotText(unsigned slot) const { return Cp437ToUtf8(SlotBytes(slot)); }

unsigned InputTerminal::ShownSlot() const {
  std::lock_guard<std::mutex> g(mu_);
  return shown_;
}

std::vector<unsigned> InputTerminal::ShowHistory() const {
  std::lock_guard<std::mutex> g(mu_);
  return show_history_;
}

std::string InputTerminal::LastEntryRequest() const {
  std::lock_guard<std::mutex> g(mu_);
  return last_entry_request_;
}

bool InputTerminal::EntryRequested() const {
  std::lock_guard<std::mutex> g(mu_);
  return entry_requested_;
}

void InputTerminal::KeyDigits(const std::string& digits) {
  std::lock_guard<std::mutex> g(mu_);
  // A pending request is answered and cleared at once; without one only the latest digits are
  // kept, so keying "12" and then "34" sends "0534" on the next request.
  if (entry_requested_) {
    entry_requested_ = false;
    SendToMasterLocked("05" + digits);
  } else {
    queued_digits_ = digits;
  }
}

void InputTerminal::PowerOn() {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& s : slots_) s.clear();
  shown_ = 0;
  entry_requested_ = false;
  queued_digits_.clear();
  // The bit is set before SendStatusLocked, so the status sent right after "01" already carries
  // 0x08.
  power_on_bit_ = true;
  SendToMasterLocked("01");
  SendStatusLocked();
}

void InputTerminal::SetStatus(const Status& status) {
  std::lock_guard<std::mutex> g(mu_);
  status_ = status;
}

void InputTerminal::SendStatusNow() {
  std::lock_guard<std::mutex> g(mu_);
  SendStatusLocked();
}

void InputTerminal::SetStatusIntervalMs(uint32_t ms) {
  std::lock_guard<std::mutex> g(mu_);
  status_interval_ms_ = ms;
}

void InputTerminal::SetCardReply(const std::string& card_data) {
  std::lock_guard<std::mutex> g(mu_);
  card_reply_ = card_data;
}

void InputTerminal::SetDataReply(const std::string& data) {
  std::lock_guard<std::mutex> g(mu_);
  data_reply_ = data;
}

void InputTerminal::SendStatusLocked() {
  // With the short set, flag1 maps to 0x02 and flag3 to 0x01 while flag2 is ignored; otherwise
  // flag3 is ignored. After PowerOn with the default status (value 1, no flags) the text is
  // "101H", since 0x40|0x08 is 'H'.
  uint8_t flags = 0x40;  // keeps the character printable
  if (status_.short_set) {
    flags |= 0x20;
    if (status_.flag1) flags |= 0x02;
    if (status_.flag3) flags |= 0x01;
  } else {
    if (status_.flag1) flags |= 0x10;
    if (status_.flag2) flags |= 0x02;
  }
  if (power_on_bit_) flags |= 0x08;
  // The power-on bit is reported once; the master reloads on it.
  power_on_bit_ = false;
  std::string text = "10";
  // Only the low four bits count: a value of 5 sends '5'.
  text += static_cast<char>('0' + (status_.value & 0x0F));
  text += static_cast<char>(flags);
  SendToMasterLocked(text);
}

void InputTerminal::OnIdleLocked(uint64_t now_ms) {
  // Zero disables the messages; the first idle call only sets the baseline, so the first
  // unsolicited status comes one full interval later.
  if (status_interval_ms_ == 0) return;
  if (last_status_ == 0) last_status_ = now_ms;
  if (now_ms - last_status_ >= status_interval_ms_) {
    last_status_ = now_ms;
    SendStatusLocked();
  }
}

namespace {

bool AllDigits(const std::string& s, size_t from, size_t count) {
  // A string too short for the range fails here, so the substr and atoi calls that follow always
  // see two digits.
  if (s.size() < from + count) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

}  // namespace

void InputTerminal::OnMessageLocked(const std::string& text) {
  const std::string code = text.substr(0, 2);
  if (code == "02" || code == "06") {
    SendToMasterLocked(code);
  } else if (code == "03") {
    // For "0302Au\x81en" slot 2 gets "Au\x81en"; a slot number of 41 to 99 is dropped, but "03" is
    // still answered.
    if (AllDigits(text, 2, 2)) {
      const unsigned slot = static_cast<unsigned>(std::atoi(text.substr(2, 2).c_str()));
      if (slot < kSlots) slots_[slot] = text.substr(4);
    }
    SendToMasterLocked("03");
  } else if (code == "04") {
    if (AllDigits(text, 2, 2)) {
      // Not checked against kSlots; a shown slot of 41 or more reads back as empty text.
      shown_ = static_cast<unsigned>(std::atoi(text.substr(2, 2).c_str()));
      show_history_.push_back(shown_);
    }
    SendToMasterLocked("04");
  } else if (code == "05") {
    // Exactly four characters is the short form: it gets "14" and changes nothing else.
    if (text.size() == 4) {
      SendToMasterLocked("14");  // the short request
      return;
    }
    // A longer request is recorded and switches the shown slot; queued digits answer it at once,
    // else the request waits for KeyDigits.
    last_entry_request_ = text;
    if (AllDigits(text, 2, 2)) shown_ = static_cast<unsigned>(std::atoi(text.substr(2, 2).c_str()));
    if (!queued_digits_.empty()) {
      SendToMasterLocked("05" + queued_digits_);
      queued_digits_.clear();
    } else {
      entry_requested_ = true;
    }
  } else if (code == "08") {
    SendToMasterLocked("08" + card_reply_);
  } else if (code == "12") {
    SendToMasterLocked("12" + data_reply_);
  }
  // "11" has no reply; anything else is not for this firmware.
}

std::string InputTerminal::Cp437ToUtf8(const std::string& bytes) {
  // The letters a German display uses; the rest shows as "?".
  static const struct {
    uint8_t b;
    const char* utf8;
  } kMap[] = {{0x81, "ü"}, {0x84, "ä"}, {0x94, "ö"}, {0x9A, "Ü"}, {0x8E, "Ä"},
              {0x99, "Ö"}, {0xE1, "ß"}, {0x82, "é"}, {0xF8, "°"}};
  std::string out;
  for (char ch : bytes) {
    const uint8_t b = static_cast<uint8_t>(ch);
    if (b < 0x80) {
      out += ch;
      continue;
    }
    const char* found = "?";
    for (const auto& m : kMap) {
      // Each byte is looked up in the full table; a byte of 0x80 or more not listed stays "?".
      if (m.b == b) found = m.utf8;
    }
    out += found;
  }
  return out;
}

}  // namespace kzv::sim
