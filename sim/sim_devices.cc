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
  // Output names as the I/O device numbers them; the two the application
  // reads from kzv.ini are labelled at the bit the site gives them.
  std::vector<std::string> names = {"TUEROEFFNER_INNEN",          "MOTORSCHLOSS_AUSSEN",
                                    "ALARMSUMMER",                "ANZEIGE_SCHLEUSEFREI_INNEN",
                                    "ANZEIGE_AUSSEN_FREI",        "",
                                    "",                           ""};
  auto label = [&](const char* key, int bit) {
    if (bit < 0 || bit > 7) return;
    names[bit] = names[bit].empty() ? key : names[bit] + "/" + key;
  };
  label("STILLER_ALARM", site.GetInt("TRAMIXAUSGAENGE", "STILLER_ALARM", 0));
  label("SENSOR_AKTIVIEREN", site.GetInt("TRAMIXAUSGAENGE", "SENSOR_AKTIVIEREN", 0));
  return std::make_unique<IoCardDevice>(IoCard::NameFromEnvironment(), names);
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
