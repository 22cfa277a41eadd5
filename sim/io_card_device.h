// kzv-sim's I/O card: the card image, the mantrap input commands on its
// inputs, and "outputs" to show the outputs and the journal of writes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/io_card.h"
#include "sim/mantrap_inputs.h"
#include "sim/sim_device.h"
#include "sim/sim_site.h"

namespace kzv::sim {

class IoCardDevice : public SimDevice {
 public:
  // `output_names[b]` labels output bit b in "outputs".
  IoCardDevice(std::string shm_name, std::vector<std::string> output_names);
  ~IoCardDevice() override;

  bool Start() override;
  void Stop() override;
  std::vector<std::string> Environment() const override;
  std::string Status() const override;

  IoCard& card() { return card_; }
  MantrapInputs& inputs() { return inputs_; }

 private:
  ControlReply Outputs(const CommandArgs& a);

  const std::string shm_name_;
  const std::vector<std::string> output_names_;
  IoCard card_;
  MantrapInputs inputs_;
  uint64_t started_ns_ = 0;
};

}  // namespace kzv::sim
