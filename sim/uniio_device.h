// kzv-sim's bus I/O module: the UniIO slave (address 1) on the site's
// [TRAMIX] COMPORT, the mantrap input commands on its inputs, "outputs"
// as the I/O card has it, and "uniio" for its faults.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/mantrap_inputs.h"
#include "sim/sim_device.h"
#include "sim/sim_site.h"
#include "sim/uniio_slave.h"

namespace kzv::sim {

class UniIODevice : public SimDevice {
 public:
  // `output_names[b]` labels output bit b in "outputs".
  UniIODevice(int com, std::vector<std::string> output_names);
  ~UniIODevice() override;

  bool Start() override;
  void Stop() override;
  std::vector<PortBinding> Ports() const override;
  std::vector<Peer*> Peers() override { return {&slave_}; }
  std::string Status() const override;

  UniIOSlaveSim& slave() { return slave_; }

 private:
  ControlReply Outputs(const CommandArgs& a);
  ControlReply Fault(const CommandArgs& a);

  const int com_;
  const std::vector<std::string> output_names_;
  UniIOSlaveSim slave_;
  MantrapInputs inputs_;
};

// Null when the site gives the module no COM port.
std::unique_ptr<SimDevice> MakeUniIODevice(const DeviceSlot& slot, const SiteConfig& site);

}  // namespace kzv::sim
