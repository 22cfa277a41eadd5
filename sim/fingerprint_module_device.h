// The fingerprint module as a kzv-sim device. Registered in
// RegisterDeviceKinds with
//   registry.Add({kSlotFingerModule, "fingerprint module", MakeFingerprintModuleDevice});
// Commands:
//   finger N|none                        put finger N on the module's sensor, or lift it
//   module fault NAME [TIMES]            busy, refuse, noack, noanswer, datacheck, headercheck,
//                                        garbage, split, repeat, reorder, countzero, shortstatus,
//                                        wronganswer, none
//   module persons                       the stored person IDs
#pragma once

#include <memory>

#include "sim/sim_device.h"
#include "sim/sim_site.h"

namespace kzv::sim {

std::unique_ptr<SimDevice> MakeFingerprintModuleDevice(const DeviceSlot& slot, const SiteConfig& site);

}  // namespace kzv::sim
