/*
 * Builds the fingerprint module simulation into a site device on the slot's serial port and gives
 * it two console commands. Each command handler checks its word count, parses any number with
 * ParseNumber, then calls one setter or getter of FingerprintModule, so all protocol behaviour
 * stays in the module. The device's status line shows the stored person count.
 */
#include "sim/fingerprint_module_device.h"

#include <cstdlib>
#include <map>
#include <string>

#include "sim/fingerprint_module.h"

namespace kzv::sim {
namespace {

// Accepts only a whole decimal string within min..max inclusive and leaves *out untouched on
// failure. For example, "12x" stops strtol at x and is refused, "-1" passes for the range
// -1..1000, and an empty string is refused before strtol runs.
bool ParseNumber(const std::string& s, long min, long max, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

ControlReply Finger(FingerprintModule& m, const CommandArgs& a) {
  if (a.size() != 1) return ControlReply::Error("usage: finger N|none");
  if (a[0] == "none") {
    m.PresentFinger(std::nullopt);
    return ControlReply::Ok("finger lifted");
  }
  long id = 0;
  // The upper bound keeps the identity a positive 32-bit value, so the cast to uint32_t cannot
  // wrap.
  if (!ParseNumber(a[0], 0, 0x7FFFFFFF, &id)) return ControlReply::Error("finger needs a number or none");
  m.PresentFinger(static_cast<uint32_t>(id));
  return ControlReply::Ok("finger " + a[0] + " on the sensor");
}

ControlReply Module(FingerprintModule& m, const CommandArgs& a) {
  using F = FingerprintModule::Fault;
  static const std::map<std::string, F> kFaults = {
      {"none", F::kNone},           {"busy", F::kBusy},          {"refuse", F::kRefuse},
      {"noack", F::kNoAcknowledge}, {"noanswer", F::kNoAnswer},  {"datacheck", F::kBadDataCheck},
      {"headercheck", F::kBadHeaderCheck}, {"garbage", F::kGarbage}, {"split", F::kSplit},
      {"repeat", F::kRepeat},       {"reorder", F::kReorder},    {"countzero", F::kCountZero},
      {"shortstatus", F::kShortStatus}, {"wronganswer", F::kWrongAnswer},
      {"lateack", F::kLateAcknowledge}};
  if (a.size() == 1 && a[0] == "persons") {
    return ControlReply::Ok(std::to_string(m.PersonCount()) + " persons stored");
  }
  if (a.size() == 2 && a[0] == "capture") {
    long ms = 0;
    if (!ParseNumber(a[1], 0, 0x7FFFFFFF, &ms)) return ControlReply::Error("capture needs milliseconds");
    m.SetCaptureWait(static_cast<uint32_t>(ms));
    return ControlReply::Ok("the module waits " + a[1] + " ms for a finger");
  }
  if (a.size() == 1 && a[0] == "state") {
    // WaitingCapture gives 0 when nothing waits, which falls to the default, as does any opcode
    // not listed here.
    switch (m.WaitingCapture()) {
      case 0x1201: return ControlReply::Ok("identification waits for a finger");
      case 0x1202: return ControlReply::Ok("encoding waits for a finger");
      case 0x1402: return ControlReply::Ok("enrolment waits for a finger");
      default: return ControlReply::Ok("no capture waits");
    }
  }
  if ((a.size() == 2 || a.size() == 3) && a[0] == "fault") {
    auto it = kFaults.find(a[1]);
    if (it == kFaults.end()) return ControlReply::Error("unknown module fault " + a[1]);
    // Without a third word the fault hits just the next command; -1 makes it hit every command.
    long times = 1;
    if (a.size() == 3 && !ParseNumber(a[2], -1, 1000, &times)) return ControlReply::Error("TIMES is -1 to 1000");
    m.SetFault(it->second, static_cast<int>(times));
    return ControlReply::Ok("module fault " + a[1]);
  }
  return ControlReply::Error("usage: module fault NAME [TIMES] | persons | capture MS | state");
}

}  // namespace

std::unique_ptr<SimDevice> MakeFingerprintModuleDevice(const DeviceSlot& slot, const SiteConfig&) {
  // A slot with no serial port yields no device.
  if (slot.com <= 0) return nullptr;
  // KZV's enrolment prompt lets the cashier place the finger twice; a
  // module asking a third time would see every enrolment cancelled.
  FingerprintModule::Options options;
  options.placements = 2;
  auto device = std::make_unique<PeerDevice<FingerprintModule>>(kSlotFingerModule, "finger-module", slot.com,
                                                                "finger-module", options);
  // The command lambdas capture this pointer to the module the device holds, so each command acts
  // on that one module.
  FingerprintModule* m = &device->sim();
  device->AddCommand({"finger", "finger N|none         put finger N on the module's sensor, or lift it",
                      [m](const CommandArgs& a) { return Finger(*m, a); }});
  device->AddCommand({"module",
                      "module fault NAME [TIMES] | persons | capture MS | state   fingerprint module: a fault, "
                      "the persons stored, how long a capture waits for a finger, whether one waits",
                      [m](const CommandArgs& a) { return Module(*m, a); }});
  // The status text is built afresh on each call from the live person count.
  device->SetStatus([m] { return std::to_string(m->PersonCount()) + " persons stored"; });
  return device;
}

}  // namespace kzv::sim
