/*
 * kzv-sim's input terminal device wraps an InputTerminal on the site's COM port, giving it the
 * site's line key and adding the "key" and "terminal" control commands and a status line. Each of
 * these reaches the terminal through a pointer taken from the device right after it is made.
 * RegisterInputTerminal adds the factory to the registry.
 */
#include "sim/input_terminal_device.h"

#include <cstdlib>
#include <string>

#include "sim/input_terminal.h"

namespace kzv::sim {
namespace {

bool IsDigits(const std::string& s) {
  // Empty text fails, so "key" with an empty argument gets the usage error; only ASCII '0' to '9'
  // pass.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

ControlReply TerminalCommand(InputTerminal& t, const CommandArgs& a) {
  // A bare "terminal" means "show".
  const std::string what = a.empty() ? "show" : a[0];
  if (what == "show") {
    const unsigned slot = t.ShownSlot();
    return ControlReply::Ok("slot " + std::to_string(slot) + " \"" + t.SlotText(slot) + "\"");
  }
  if (what == "slots") {
    std::string out;
    // Listing starts at slot 1, so slot 0 never appears; empty slots are skipped.
    for (unsigned s = 1; s < InputTerminal::kSlots; ++s) {
      if (!t.SlotBytes(s).empty()) out += std::to_string(s) + ": " + t.SlotText(s) + "\n";
    }
    return ControlReply::Ok(out);
  }
  if (what == "poweron") {
    t.PowerOn();
    return ControlReply::Ok("power-on reported");
  }
  if (what == "status") {
    t.SendStatusNow();
    return ControlReply::Ok("status sent");
  }
  if (what == "value" && a.size() == 2 && IsDigits(a[1])) {
    // A fresh Status resets all flags to their defaults; only the value changes. "value 17" keeps
    // the low four bits and sends 1.
    InputTerminal::Status st;
    st.value = static_cast<uint8_t>(std::atoi(a[1].c_str()) & 0x0F);
    t.SetStatus(st);
    t.SendStatusNow();
    return ControlReply::Ok("status value " + std::to_string(st.value));
  }
  return ControlReply::Error("usage: terminal show|slots|poweron|status|value N");
}

}  // namespace

std::unique_ptr<SimDevice> MakeInputTerminalDevice(const DeviceSlot& slot, const SiteConfig& site) {
  // A site without a COM port for the terminal gets no device.
  if (slot.com <= 0) return nullptr;
  // The terminal holds the same line key as the site's KZV.
  std::string key = site.Get("QD4LM", "BUS_SCHLUESSEL");
  // A key of any other length, including a missing one, falls back to the built-in firmware key.
  if (key.size() != 109) key = BusSlave::FirmwareKey();
  auto dev = std::make_unique<PeerDevice<InputTerminal>>(kSlotInputTerminal, "terminal", slot.com, key);
  InputTerminal* t = &dev->sim();
  dev->AddCommand({"key", "key DIGITS            the cashier keys a number at the terminal",
                   [t](const CommandArgs& a) {
                     if (a.size() != 1 || !IsDigits(a[0])) return ControlReply::Error("usage: key DIGITS");
                     // Read before KeyDigits, which clears the flag, so the reply tells whether
                     // the digits went out or were kept.
                     const bool asked = t->EntryRequested();
                     t->KeyDigits(a[0]);
                     return ControlReply::Ok(asked ? "keyed " + a[0] : "kept " + a[0] + " for the next request");
                   }});
  dev->AddCommand({"terminal", "terminal show|slots|poweron|status|value N",
                   [t](const CommandArgs& a) { return TerminalCommand(*t, a); }});
  dev->SetStatus([t] {
    const unsigned slot = t->ShownSlot();
    return "shows " + std::to_string(slot) + " \"" + t->SlotText(slot) + "\"" +
           (t->EntryRequested() ? ", waiting for digits" : "");
  });
  return dev;
}

void RegisterInputTerminal(DeviceRegistry& registry) {
  registry.Add({kSlotInputTerminal, "input terminal on the device bus", MakeInputTerminalDevice});
}

}  // namespace kzv::sim
