// kzv-sim's input terminal: the simulated terminal on the site's
// [QD4LM] COMPORT with the site's line key, and its control commands.
//   registration:  RegisterInputTerminal(registry);
#pragma once

#include <memory>

#include "sim/sim_device.h"
#include "sim/sim_site.h"

namespace kzv::sim {

// Null when the site gives the terminal no COM port.
std::unique_ptr<SimDevice> MakeInputTerminalDevice(const DeviceSlot& slot, const SiteConfig& site);

void RegisterInputTerminal(DeviceRegistry& registry);

}  // namespace kzv::sim
