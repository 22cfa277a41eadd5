// The "outputs [N]" command of the devices that drive the mantrap's outputs
// (the I/O card, the bus I/O module): the output byte, each bit under the
// name KZV drives it by, then the device's last N writes (10 by default).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/sim_device.h"

namespace kzv::sim {

// `last_writes(n)`: the device's last n writes, each on a line of its own
// that starts with "\n".
ControlReply OutputsCommand(const CommandArgs& a, uint8_t outputs, const std::vector<std::string>& names,
                            const std::function<std::string(size_t n)>& last_writes);

// "0x2A".
std::string HexByte(unsigned v);

}  // namespace kzv::sim
