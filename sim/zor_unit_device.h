// The identification unit as a kzv-sim device. Register it in
// RegisterDeviceKinds with
//   registry.Add({kSlotIdentUnit, "identification unit", MakeZorUnitDevice});
// Commands:
//   finger N|none                       put finger N on the sensor, or lift it
//   unit fault none|silent|checksum|echo|garbage|short|encrypted
//   unit encryption off|on|unknown
//   unit baud RATE                      the rate the unit listens at
#pragma once

#include <memory>

#include "sim/sim_device.h"
#include "sim/sim_site.h"

namespace kzv::sim {

std::unique_ptr<SimDevice> MakeZorUnitDevice(const DeviceSlot& slot, const SiteConfig& site);

}  // namespace kzv::sim
