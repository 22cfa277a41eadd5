// What every export does around its work: no exception crosses the
// boundary, a port is opened for the call and closed again, and the inner
// result goes through the boundary mapping.
#pragma once

#include <cstdint>
#include <functional>
#include <new>

#include "tobrak/brel/src/config_codes.h"
#include "tobrak/brel/src/result_codes.h"
#include "tobrak/brel/src/tobrak_config.h"
#include "tobrak/fpmi/src/fpmi_command.h"
#include "tobrak/fputilwin/src/serial_comm.h"
#include "tobrak/tobrak.h"

namespace tobrak {

template <typename Body>
BRELResult Guarded(Body body) {
  try {
    return static_cast<BRELResult>(body());
  } catch (const std::bad_alloc&) {
    return static_cast<BRELResult>(kNoMemory);
  } catch (...) {
    return static_cast<BRELResult>(kFatal);
  }
}

// Opens the device's port (at `baud`, or the configured rate when 0), runs
// `body`, closes the port. A failed open returns the serial code as it is;
// everything else is mapped.
uint32_t WithPort(const TobrakConfig& device, const std::function<uint32_t(SerialComm&)>& body, uint32_t baud = 0);

// A command's result, with a data command answered by a bare status 0
// counted as the command's failure.
uint32_t RunDataCommand(AFpmiCommand& command, SerialComm& comm);

// The device object of a device or archive handle argument, or null.
std::shared_ptr<TobrakConfig> Device(const BRELDeviceHandle* handle);

// "CTRL" trace line of an export.
void ExportTrace(const char* method, const std::string& text, int line = __builtin_LINE());

}  // namespace tobrak
