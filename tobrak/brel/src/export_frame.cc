/*
 * Supplies the helpers exports use: WithPort takes a serial port from the default factory for one
 * call, RunDataCommand checks a command's answer opcode, and Device and ExportTrace pass on to
 * handle lookup and tracing.
 */
#include "tobrak/brel/src/export_frame.h"

#include "tobrak/brel/src/handles.h"
#include "tobrak/fputilwin/src/object_factory.h"
#include "tobrak/fputilwin/src/trace.h"

namespace tobrak {

uint32_t WithPort(const TobrakConfig& device, const std::function<uint32_t(SerialComm&)>& body, uint32_t baud) {
  const ObjectFactory& f = ObjectFactory::Default();
  std::unique_ptr<FactoryObject> object;
  // A failed create ends the call as out of memory before any port is opened.
  if (f.Create(kKindSerialComm, &object) != 0) return kNoMemory;
  auto& comm = static_cast<SerialComm&>(*object);
  const uint32_t open = comm.open(device.port.c_str(), baud != 0 ? baud : device.baud(), device.data_bits,
                                  device.parity, device.stop_bits);
  // On a failed open the object is still destroyed, but the serial code is returned unmapped.
  if (open != 0) {
    f.Destroy(&object);
    return open;
  }
  const uint32_t rc = body(comm);
  comm.close();
  f.Destroy(&object);
  return MapResult(rc);
}

uint32_t RunDataCommand(AFpmiCommand& command, SerialComm& comm) {
  const uint32_t rc = command.run(comm);
  // Only a successful run whose traits name an answer opcode is checked; a different opcode gives
  // the traits' failure code.
  if (rc == 0 && command.traits().answer != 0 && command.answerOpcode() != command.traits().answer) {
    return command.traits().failure;
  }
  return rc;
}

std::shared_ptr<TobrakConfig> Device(const BRELDeviceHandle* handle) { return DeviceOf(handle); }

void ExportTrace(const char* method, const std::string& text, int line) {
  TraceInfo("CTRL", "brelapi", method, text, line);
}

}  // namespace tobrak
