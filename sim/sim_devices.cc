// The device kinds kzv-sim can start. A new simulator adds its kind here:
// the slot key from sim_site.h, a description and a factory that builds
// the device (PeerDevice<T> for a one-port firmware) and its commands.
#include <memory>
#include <string>
#include <vector>

#include "sim/hand_readers.h"
#include "sim/fingerprint_module_device.h"
#include "sim/input_terminal_device.h"
#include "sim/io_card_device.h"
#include "sim/optical_board.h"
#include "sim/separation_sensor.h"
#include "sim/uniio_device.h"
#include "sim/zor_unit_device.h"
#include "sim/sim_device.h"
#include "sim/sim_site.h"

namespace kzv::sim {

namespace {

std::unique_ptr<SimDevice> MakeIoCard(const DeviceSlot&, const SiteConfig& site) {
  // Each output is labelled at the bit the site gives it, with the same
  // defaults KZV takes when [TRAMIXAUSGAENGE] leaves a key out.
  std::vector<std::string> names(8);
  auto label = [&](const char* key, int bit) {
    if (bit < 0 || bit > 7) return;
    names[bit] = names[bit].empty() ? key : names[bit] + "/" + key;
  };
  const struct {
    const char* key;
    int bit;
  } outputs[] = {{"TUEROEFFNER_INNEN", 0},          {"MOTORSCHLOSS_AUSSEN", 1}, {"ALARMSUMMER", 2},
                 {"ANZEIGE_SCHLEUSEFREI_INNEN", 3}, {"ANZEIGE_AUSSEN_FREI", 4}, {"STILLER_ALARM", 5},
                 {"SENSOR_AKTIVIEREN", 6}};
  for (const auto& o : outputs) label(o.key, site.GetInt("TRAMIXAUSGAENGE", o.key, o.bit));
  return std::make_unique<IoCardDevice>(IoCard::NameForSite(site.dir()), names);
}

}  // namespace

void RegisterDeviceKinds(DeviceRegistry& registry) {
  registry.Add({kSlotIoCard, "I/O card", MakeIoCard});
  RegisterPersonSeparationKinds(registry);
  RegisterInputTerminal(registry);
  registry.Add({kSlotOpticalBoard, "optical fingerprint board", MakeOpticalBoardDevice});
  registry.Add({kSlotIdentUnit, "identification unit", MakeZorUnitDevice});
  registry.Add({kSlotIoModule, "UniIO bus I/O module", MakeUniIODevice});
  registry.Add({kSlotReaderModule, "hand readers on one bus", MakeHandReadersDevice});
  registry.Add({kSlotFingerModule, "fingerprint module", MakeFingerprintModuleDevice});
}

}  // namespace kzv::sim
