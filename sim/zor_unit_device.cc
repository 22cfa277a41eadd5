/*
 * Builds the identification unit as a kzv-sim device and turns two text commands into calls on the
 * simulated unit: "finger" sets or lifts the finger on its sensor, and "unit" sets a protocol
 * fault, the encryption state or the rate the unit listens at. Each handler checks its arguments
 * against fixed names or rates and returns an error reply before it touches the unit, so a refused
 * command leaves the unit as it was. The command lambdas and the status line capture a pointer
 * taken from device->sim().
 */
#include "sim/zor_unit_device.h"

#include <cstdlib>
#include <map>
#include <string>

#include "sim/zor_unit.h"

namespace kzv::sim {
namespace {

// Takes only plain decimal text. An empty string or a leading minus is refused here, because
// strtoul would otherwise wrap "-3" to a large value; any character after the digits fails the
// *end check. For example, "12" gives 12, while "12x" and "-3" give false.
bool ParseUnsigned(const std::string& s, unsigned long max, unsigned long* out) {
  if (s.empty() || s[0] == '-') return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(s.c_str(), &end, 10);
  if (*end != '\0' || v > max) return false;
  *out = v;
  return true;
}

ControlReply Finger(ZorUnit& unit, const CommandArgs& a) {
  if (a.size() != 1) return ControlReply::Error("usage: finger N|none");
  // "none" is matched before any parsing, so it never reaches ParseUnsigned.
  if (a[0] == "none") {
    unit.PresentFinger(std::nullopt);
    return ControlReply::Ok("finger lifted");
  }
  unsigned long id = 0;
  // The identity may be any 32-bit value.
  if (!ParseUnsigned(a[0], 0xFFFFFFFFul, &id)) return ControlReply::Error("finger needs a number or none");
  unit.PresentFinger(static_cast<uint32_t>(id));
  return ControlReply::Ok("finger " + a[0] + " on the sensor");
}

ControlReply Unit(ZorUnit& unit, const CommandArgs& a) {
  if (a.size() != 2) return ControlReply::Error("usage: unit fault|encryption|baud VALUE");
  if (a[0] == "fault") {
    static const std::map<std::string, ZorUnit::Fault> kFaults = {
        {"none", ZorUnit::Fault::kNone},
        {"silent", ZorUnit::Fault::kSilent},
        {"checksum", ZorUnit::Fault::kBadChecksum},
        {"echo", ZorUnit::Fault::kWrongEcho},
        {"garbage", ZorUnit::Fault::kStreamGarbage},
        {"short", ZorUnit::Fault::kShortReplies},
        {"encrypted", ZorUnit::Fault::kEncryptedFrames}};
    auto it = kFaults.find(a[1]);
    if (it == kFaults.end()) return ControlReply::Error("unknown unit fault " + a[1]);
    unit.SetFault(it->second);
    return ControlReply::Ok("unit fault " + a[1]);
  }
  if (a[0] == "encryption") {
    static const std::map<std::string, ZorUnit::Encryption> kStates = {
        {"off", ZorUnit::Encryption::kOff},
        {"on", ZorUnit::Encryption::kOn},
        {"unknown", ZorUnit::Encryption::kUnknownCommand}};
    auto it = kStates.find(a[1]);
    if (it == kStates.end()) return ControlReply::Error("encryption needs off, on or unknown");
    unit.SetEncryption(it->second);
    return ControlReply::Ok("unit encryption " + a[1]);
  }
  if (a[0] == "baud") {
    unsigned long rate = 0;
    // A rate must parse as a number of at most 57600 and also be one of these seven, so "1000"
    // parses but is still refused.
    static const unsigned long kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600};
    bool known = ParseUnsigned(a[1], 57600, &rate);
    bool listed = false;
    // If parsing failed, rate stays 0, which matches no entry.
    for (unsigned long r : kRates) listed |= r == rate;
    if (!known || !listed) return ControlReply::Error("baud needs one of 1200 2400 4800 9600 19200 38400 57600");
    unit.SetUnitBaud(static_cast<uint32_t>(rate));
    return ControlReply::Ok("unit listens at " + a[1]);
  }
  return ControlReply::Error("usage: unit fault|encryption|baud VALUE");
}

}  // namespace

std::unique_ptr<SimDevice> MakeZorUnitDevice(const DeviceSlot& slot, const SiteConfig&) {
  // A slot without a positive COM number yields no device.
  if (slot.com <= 0) return nullptr;
  auto device = std::make_unique<PeerDevice<ZorUnit>>(kSlotIdentUnit, "ident-unit", slot.com, "ident-unit");
  ZorUnit* unit = &device->sim();
  device->AddCommand({"finger", "finger N|none         put finger N on the unit's sensor, or lift it",
                      [unit](const CommandArgs& a) { return Finger(*unit, a); }});
  device->AddCommand({"unit", "unit fault|encryption|baud VALUE   identification unit state",
                      [unit](const CommandArgs& a) { return Unit(*unit, a); }});
  // The status tracks the unit's current rate, which a speed-change frame or "unit baud" can
  // alter.
  device->SetStatus([unit] { return "listens at " + std::to_string(unit->unit_baud()); });
  return device;
}

}  // namespace kzv::sim
