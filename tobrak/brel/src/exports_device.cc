// Configurations, acquisition and release, and the device operations that
// read or set the module's state.
#include <cstring>

#include "tobrak/brel/src/export_frame.h"
#include "tobrak/brel/src/handles.h"
#include "tobrak/fpmi/src/module_commands.h"
#include "tobrak/fputilwin/src/object_factory.h"
#include "tobrak/fputilwin/src/trace.h"

using namespace tobrak;

namespace {

// A null pointer and a zero-length string are treated alike, so both fail the name checks.
bool Empty(const char* s) { return s == nullptr || s[0] == '\0'; }

// The path is checked before the module name, so when both are empty the caller gets kBadPath.
uint32_t CheckNames(const char* path, const char* module) {
  if (Empty(path)) return kBadPath;
  if (Empty(module)) return kBadModuleName;
  return 0;
}

// Every configuration existence check, load, save and delete in this file, and the clock used for
// connection ids, come from this one default factory.
const ObjectFactory& Factory() { return ObjectFactory::Default(); }

// Used on release and when acquisition fails after registration. The registry entry goes first,
// then the handle is tagged Invalid and its device id set to 0.
void Invalidate(BRELDeviceHandle* handle) {
  DeviceRegistry::Instance().Remove(handle->device);
  SetTag(handle, "Invalid");
  handle->device = 0;
}

// Checks run in this order: names, handle pointer, port, then handle state. A handle that
// CheckHandle already accepts returns 0 at once, with no load, no registration and no module
// contact. The tag is whatever the export passes, "Device" or "Archive".
uint32_t Acquire(const char* path, const char* module, const char* port, BRELDeviceHandle* handle, const char* tag) {
  if (uint32_t rc = CheckNames(path, module); rc != 0) return rc;
  if (handle == nullptr) return kBadDeviceHandle;
  if (port != nullptr && !IsModulePortName(port)) return kBadPort;
  if (CheckHandle(handle) == 0) return 0;
  if (!TobrakConfig::Exists(path, module, Factory())) return kConfigMissing;
  auto device = std::make_shared<TobrakConfig>(path, module);
  // The stored configuration is loaded before anything else. Load errors pass through MapResult
  // and leave the handle as the caller passed it.
  uint32_t rc = device->Load(Factory());
  if (rc != 0) return MapResult(rc);
  ExportTrace("BRELAcquireDevice", "reread modulename :" + (device->module.empty() ? std::string("module-undef") : device->module));
  // A port given here replaces the stored one and is saved to the uart section at once. The new
  // port therefore stays in the store even if the module later fails to answer.
  if (port != nullptr) {
    ExportTrace("BRELAcquireDevice", std::string("update new comport  :") + port);
    device->port = port;
    rc = device->Save(Factory(), kSecUart, true);
    if (rc != 0) return MapResult(rc);
  }
  // The device is registered before the module is contacted, and an id of 0 means registration
  // failed. From here on, any failure must undo the registration through Invalidate below.
  const uint32_t id = DeviceRegistry::Instance().Add(device);
  if (id == 0) return kNoMemory;
  SetTag(handle, tag);
  handle->device = id;
  // The status request supplies the module's serial number, which is compared with the one held in
  // the configuration.
  rc = WithPort(*device, [&](SerialComm& comm) -> uint32_t {
    GetModuleStatusCommand status(kOpGetModuleStatus, device->Timeout(kOpGetModuleStatus), device->connection_id);
    uint32_t r = RunDataCommand(status, comm);
    if (r != 0) return r;
    const uint8_t* serial = status.status().serial_number();
    static const std::array<uint8_t, 8> kUnbound{};
    if (device->serial == kUnbound) {
      // The first acquisition binds the configuration to this module.
      std::copy(serial, serial + 8, device->serial.begin());
      r = device->Save(Factory(), kSecIdentity);
      if (r != 0) return r;
    } else if (!std::equal(device->serial.begin(), device->serial.end(), serial)) {
      return kSerialMismatch;
    }
    // A connection id of 0 is replaced once and saved. The formula yields 1 to 255 and never 0, so
    // later acquisitions keep the stored id. For example, a wall time of 1000 gives 1000 % 255 =
    // 235, plus 1 = 236.
    if (device->connection_id == 0) {
      device->connection_id = static_cast<uint8_t>(Factory().clock().WallNow() % 255 + 1);
      r = device->Save(Factory(), kSecIdentity);
      if (r != 0) return r;
    }
    // The connection id is passed twice, with 0xFFFF last. This command's result is the
    // acquisition result.
    ConnectCommand connect(kOpConnect, device->Timeout(kOpConnect), device->connection_id, device->connection_id,
                           0xFFFF);
    return connect.run(comm);
  });
  // Only failures after registration reach this line, so the registry entry is removed and the
  // handle marked Invalid. Earlier returns never touched the handle.
  if (rc != 0) Invalidate(handle);
  return rc;
}

uint32_t Release(BRELDeviceHandle* handle) {
  // A handle that no longer resolves to a device is refused with kBadHandle. Once it resolves,
  // release always succeeds.
  if (!Device(handle)) return kBadHandle;
  Invalidate(handle);
  return 0;
}

// Sends the given configuration block unchanged, with the device's timeout and connection id.
// Callers choose the flags and fields it carries.
uint32_t SetConfig(const TobrakConfig& device, const FpmiData::ModuleConfig& config) {
  return WithPort(device, [&](SerialComm& comm) {
    SetModuleConfigCommand set(kOpSetModuleConfig, device.Timeout(kOpSetModuleConfig), device.connection_id, config);
    return set.run(comm);
  });
}

// Does nothing unless info tracing is wanted. Each entry pairs a label with a field read from the
// block: the two baud rates as 32-bit values, the rest as 16-bit.
void TraceConfig(const FpmiData::ModuleConfig& c) {
  if (!TraceWanted(kTraceInfo)) return;
  const std::pair<const char*, uint32_t> fields[] = {
      {"ConfigFlag: ", c.U16(kCfgFlags)},           {"A:CountEncodedFP: ", c.U16(kCfgCountEncodedFP)},
      {"A:PersonDataSize: ", c.U16(kCfgPersonDataSize)}, {"I:IdentMode: ", c.U16(kCfgIdentMode)},
      {"I:MatchMode: ", c.U16(kCfgMatchMode)},      {"S:CaptureMode: ", c.U16(kCfgCaptureMode)},
      {"S:DynamicMode: ", c.U16(kCfgDynamicMode)},  {"R:Line1Delay: ", c.U16(kCfgLine1Delay)},
      {"R:Line1Duration: ", c.U16(kCfgLine1Duration)}, {"R:Line2Delay: ", c.U16(kCfgLine2Delay)},
      {"R:Line2Duration: ", c.U16(kCfgLine2Duration)}, {"U:Baudrate1: ", c.U32(kCfgBaudrate1)},
      {"U:Baudrate2: ", c.U32(kCfgBaudrate2)},      {"M:ModuleOperationMode: ", c.U16(kCfgOperationMode)},
      {"T:ActiveToIdle: ", c.U16(kCfgActiveToIdle)}, {"T:IdleToOff: ", c.U16(kCfgIdleToOff)},
  };
  // One trace line per field, in table order.
  for (const auto& [label, value] : fields) ExportTrace("BRELConfigTobrak", label + Dec(value));
}

// out->ConfigFlag is both input and output. It selects the groups requested, then receives the
// flags the module reports back.
uint32_t ReadConfig(BRELDeviceHandle* handle, BRELConfigData* out) {
  auto device = Device(handle);
  if (!device) return kBadDeviceHandle;
  if (out == nullptr) return kBadConfigRecord;
  const uint16_t flags = out->ConfigFlag;
  // Flags must be nonzero and lie within 0x007F. For example, 0x0081 is refused because bit 0x0080
  // is outside the mask.
  if (flags == 0 || (flags & ~0x007Fu) != 0) return kBadConfigFlag;
  return WithPort(*device, [&](SerialComm& comm) -> uint32_t {
    GetModuleConfigCommand get(kOpGetModuleConfig, device->Timeout(kOpGetModuleConfig), device->connection_id, flags);
    const uint32_t rc = RunDataCommand(get, comm);
    if (rc != 0) return rc;
    const FpmiData::ModuleConfig& c = get.config();
    // Every field of out is overwritten from the module's answer. The flags sent are replaced by
    // the flags returned.
    out->ConfigFlag = c.U16(kCfgFlags);
    out->PersonDataSize = c.U16(kCfgPersonDataSize);
    out->CountEncodedFP = c.U16(kCfgCountEncodedFP);
    out->IdentMode = c.U16(kCfgIdentMode);
    out->MatchMode = c.U16(kCfgMatchMode);
    out->CaptureMode = c.U16(kCfgCaptureMode);
    out->DynamicMode = c.U16(kCfgDynamicMode);
    out->Line1Delay = c.U16(kCfgLine1Delay);
    out->Line1Duration = c.U16(kCfgLine1Duration);
    out->Line2Delay = c.U16(kCfgLine2Delay);
    out->Line2Duration = c.U16(kCfgLine2Duration);
    out->Baudrate1 = c.U32(kCfgBaudrate1);
    out->Baudrate2 = c.U32(kCfgBaudrate2);
    out->ModuleOperationMode = c.U16(kCfgOperationMode);
    // The password is copied raw: kPasswordSize bytes from the new-password offset of the module's
    // block.
    std::memcpy(out->Password, c.bytes.data() + kCfgNewPassword, kPasswordSize);
    out->ActiveToIdle = c.U16(kCfgActiveToIdle);
    out->IdleToOff = c.U16(kCfgIdleToOff);
    if (TraceWanted(kTraceInfo)) {
      // Both structure sizes are logged so that a size difference between the caller's record and
      // the module block shows up in the trace.
      ExportTrace("BRELReadConfigTobrak", "ModuleConfig detailed :sizeof(BRELConfigData)=" + Dec(sizeof(BRELConfigData)) +
                                              "sizeof(FpmiData::ModuleConfig)=" + Dec(kModuleConfigSize));
    }
    return 0;
  });
}

}  // namespace

extern "C" {

// Refuses an existing configuration with kConfigExists and never contacts the module. The port
// field is set only when a port is given.
BRELResult BRELCreateDeviceConfiguration(const char* path, const char* module, const char* port) {
  return Guarded([&]() -> uint32_t {
    if (uint32_t rc = CheckNames(path, module); rc != 0) return rc;
    if (port != nullptr && !IsModulePortName(port)) return kBadPort;
    if (TobrakConfig::Exists(path, module, Factory())) return kConfigExists;
    TobrakConfig device(path, module);
    if (port != nullptr) device.port = port;
    return MapResult(device.Save(Factory()));
  });
}

// Existence is checked first, so a missing configuration reports kConfigMissing instead of
// whatever Delete would return.
BRELResult BRELDeleteDeviceConfiguration(const char* path, const char* module) {
  return Guarded([&]() -> uint32_t {
    if (uint32_t rc = CheckNames(path, module); rc != 0) return rc;
    if (!TobrakConfig::Exists(path, module, Factory())) return kConfigMissing;
    return MapResult(TobrakConfig::Delete(path, module, Factory()));
  });
}

// The device and archive exports share Acquire and differ only in the tag written to the handle.
BRELResult BRELAcquireDevice(const char* path, const char* module, const char* port, BRELDeviceHandle* handle) {
  return Guarded([&] { return Acquire(path, module, port, handle, "Device"); });
}

BRELResult BRELAcquireArchive(const char* path, const char* module, const char* port, BRELArchiveHandle* handle) {
  return Guarded([&] { return Acquire(path, module, port, handle, "Archive"); });
}

BRELResult BRELReleaseDevice(BRELDeviceHandle* handle) {
  return Guarded([&] { return Release(handle); });
}

BRELResult BRELReleaseArchive(BRELArchiveHandle* handle) {
  return Guarded([&] { return Release(handle); });
}

BRELResult BRELReadConfigTobrak(BRELDeviceHandle* handle, BRELConfigData* config) {
  return Guarded([&] { return ReadConfig(handle, config); });
}

// Acquires a temporary handle, reads every configuration group from the module, copies the fields
// into the stored configuration, saves it and releases the handle.
BRELResult BRELUpdateConfigurationFromModule(const char* path, const char* module, const char* port) {
  return Guarded([&]() -> uint32_t {
    if (uint32_t rc = CheckNames(path, module); rc != 0) return rc;
    if (port != nullptr && !IsModulePortName(port)) return kBadPort;
    if (!TobrakConfig::Exists(path, module, Factory())) return kConfigMissing;
    BRELDeviceHandle handle{};
    uint32_t rc = Acquire(path, module, port, &handle, "Device");
    if (rc != 0) return rc;
    BRELConfigData data{};
    // 0x007F is every bit ReadConfig accepts, so all groups are requested.
    data.ConfigFlag = 0x007F;
    rc = ReadConfig(&handle, &data);
    if (rc == 0) {
      auto device = Device(&handle);
      // Only the fields below are copied. The flags and password slots keep the values loaded
      // during acquisition.
      FpmiData::ModuleConfig& c = device->config;
      c.SetU16(kCfgPersonDataSize, data.PersonDataSize);
      c.SetU16(kCfgCountEncodedFP, data.CountEncodedFP);
      c.SetU16(kCfgIdentMode, static_cast<uint16_t>(data.IdentMode));
      c.SetU16(kCfgMatchMode, static_cast<uint16_t>(data.MatchMode));
      c.SetU16(kCfgCaptureMode, static_cast<uint16_t>(data.CaptureMode));
      c.SetU16(kCfgDynamicMode, static_cast<uint16_t>(data.DynamicMode));
      c.SetU16(kCfgLine1Delay, data.Line1Delay);
      c.SetU16(kCfgLine1Duration, data.Line1Duration);
      c.SetU16(kCfgLine2Delay, data.Line2Delay);
      c.SetU16(kCfgLine2Duration, data.Line2Duration);
      c.SetU32(kCfgBaudrate1, data.Baudrate1);
      c.SetU32(kCfgBaudrate2, data.Baudrate2);
      c.SetU16(kCfgOperationMode, static_cast<uint16_t>(data.ModuleOperationMode));
      c.SetU16(kCfgActiveToIdle, static_cast<uint16_t>(data.ActiveToIdle));
      c.SetU16(kCfgIdleToOff, static_cast<uint16_t>(data.IdleToOff));
      rc = MapResult(device->Save(Factory()));
    }
    // The temporary handle is released even when reading or saving failed. An earlier error takes
    // precedence over the release result.
    const uint32_t released = Release(&handle);
    return rc != 0 ? rc : released;
  });
}

// Reloads the stored configuration and sends it to the module with the caller's flags and the
// password slot zeroed.
BRELResult BRELConfigTobrak(BRELDeviceHandle* handle, uint16_t flags) {
  return Guarded([&]() -> uint32_t {
    auto device = Device(handle);
    if (!device) return kBadDeviceHandle;
    // The mask here, 0x005F, is narrower than ReadConfig's 0x007F. Flag 0x0020 passes when reading
    // but is refused here, because 0x0020 & ~0x005F is nonzero.
    if (flags == 0 || (flags & ~0x005Fu) != 0) return kBadConfigFlag;
    return WithPort(*device, [&](SerialComm& comm) -> uint32_t {
      // Registry edits count from the next configuration call on; a failed
      // reload leaves the device object as it was.
      const uint32_t rc = device->Load(Factory());
      if (rc != 0) return rc;
      // Only this copy is edited, so device->config keeps the flags and password it loaded.
      FpmiData::ModuleConfig config = device->config;
      config.SetU16(kCfgFlags, flags);
      config.SetU16(kCfgPassword, 0);
      TraceConfig(config);
      SetModuleConfigCommand set(kOpSetModuleConfig, device->Timeout(kOpSetModuleConfig), device->connection_id,
                                 config);
      return set.run(comm);
    });
  });
}

// Only modes 0, 1, 2, 3 and 255 are accepted.
BRELResult BRELChangeTobrakOperationMode(BRELDeviceHandle* handle, const uint8_t* password, uint32_t mode) {
  return Guarded([&]() -> uint32_t {
    auto device = Device(handle);
    if (!device) return kBadDeviceHandle;
    if (mode != 0 && mode != 1 && mode != 2 && mode != 3 && mode != 255) return kBadOperationMode;
    if (password == nullptr) return kBadPassword;
    // The stored configuration is copied, so sending the security settings leaves device->config
    // unchanged.
    FpmiData::ModuleConfig config = device->config;
    config.SetU16(kCfgFlags, kCfgSecurity);
    // The same password fills both the current and the new password slots, so the password stays
    // the same while the mode changes.
    config.SetBytes(kCfgPassword, password, kPasswordSize);
    config.SetU16(kCfgOperationMode, static_cast<uint16_t>(mode));
    config.SetBytes(kCfgNewPassword, password, kPasswordSize);
    return SetConfig(*device, config);
  });
}

// Builds a security block from a copy of the stored configuration. The operation mode slot is set
// to 0xFFFF, a value the mode-change export would refuse.
BRELResult BRELChangeTobrakPassword(BRELDeviceHandle* handle, const uint8_t* old_password,
                                    const uint8_t* new_password) {
  return Guarded([&]() -> uint32_t {
    auto device = Device(handle);
    if (!device) return kBadDeviceHandle;
    if (old_password == nullptr) return kBadPassword;
    if (new_password == nullptr) return kBadNewPassword;
    FpmiData::ModuleConfig config = device->config;
    config.SetU16(kCfgFlags, kCfgSecurity);
    config.SetBytes(kCfgPassword, old_password, kPasswordSize);
    config.SetU16(kCfgOperationMode, 0xFFFF);
    config.SetBytes(kCfgNewPassword, new_password, kPasswordSize);
    return SetConfig(*device, config);
  });
}

// Fills the caller's record from status words 0 to 2 and the module's serial number.
BRELResult BRELStateTobrak(BRELDeviceHandle* handle, BRELStateResponse* state) {
  return Guarded([&]() -> uint32_t {
    auto device = Device(handle);
    if (!device) return kBadDeviceHandle;
    if (state == nullptr) return kBadStateRecord;
    return WithPort(*device, [&](SerialComm& comm) -> uint32_t {
      GetModuleStatusCommand status(kOpGetModuleStatus, device->Timeout(kOpGetModuleStatus), device->connection_id);
      const uint32_t rc = RunDataCommand(status, comm);
      if (rc != 0) return rc;
      const FpmiData::ModuleStatus& s = status.status();
      state->FirmwareVersion = s.Word(0);
      state->ModuleState = s.Word(1);
      state->PersonCount = s.Word(2);
      // kSerialNumberSize bytes are copied; Acquire compares and stores 8 bytes of the same
      // serial.
      std::memcpy(state->SerialNumber, s.serial_number(), kSerialNumberSize);
      if (TraceWanted(kTraceInfo)) {
        ExportTrace("BRELStateTobrak", "sizeof(BRELStateResponse)=" + Dec(sizeof(BRELStateResponse)) +
                                           "\nBRELStateResponse: sizeof(FpmiData::ModuleStatus)=" +
                                           Dec(kModuleStatusSize) + "\nModuleStatus: " +
                                           HexDump(s.bytes.data(), kModuleStatusSize));
      }
      return 0;
    });
  });
}

// All four flash values are copied to the caller, but the trace line shows only the first two.
BRELResult BRELStateTobrakFlash(BRELDeviceHandle* handle, BRELFlashResponse* flash) {
  return Guarded([&]() -> uint32_t {
    auto device = Device(handle);
    if (!device) return kBadDeviceHandle;
    if (flash == nullptr) return kBadFlashRecord;
    return WithPort(*device, [&](SerialComm& comm) -> uint32_t {
      GetFlashStatusCommand get(kOpGetFlashStatus, device->Timeout(kOpGetFlashStatus), device->connection_id);
      const uint32_t rc = RunDataCommand(get, comm);
      if (rc != 0) return rc;
      flash->Value1 = get.flash().value1;
      flash->Value2 = get.flash().value2;
      flash->Value3 = get.flash().value3;
      flash->Value4 = get.flash().value4;
      if (TraceWanted(kTraceInfo)) {
        ExportTrace("BRELStateTobrakFlash", "sizeof(FpmiData::FlashStatus)=" + Dec(kFlashStatusSize) + "\nFlashStatus: " +
                                                Dec(flash->Value1) + " " + Dec(flash->Value2));
      }
      return 0;
    });
  });
}

// result->TestFlag selects the tests on input and receives the module's first result word on
// output.
BRELResult BRELSelfTest(BRELDeviceHandle* handle, BRELTestResult* result) {
  return Guarded([&]() -> uint32_t {
    auto device = Device(handle);
    if (!device) return kBadDeviceHandle;
    if (result == nullptr) return kBadTestRecord;
    const uint16_t flags = result->TestFlag;
    // Only bits in 0x0077 are accepted, so bit 0x0008 and anything from 0x0080 up are refused.
    if (flags == 0 || (flags & ~0x0077u) != 0) return kBadTestFlag;
    return WithPort(*device, [&](SerialComm& comm) -> uint32_t {
      ModuleSelfTestCommand test(kOpSelfTest, device->Timeout(kOpSelfTest), device->connection_id, flags);
      const uint32_t rc = RunDataCommand(test, comm);
      if (rc != 0) return rc;
      result->TestFlag = static_cast<uint16_t>(test.result().words[0]);
      // Result words 1 to 5 go to Result[0] to Result[4].
      for (int i = 0; i < 5; ++i) result->Result[i] = test.result().words[static_cast<size_t>(i) + 1];
      if (TraceWanted(kTraceInfo)) {
        ExportTrace("BRELSelfTest", "sizeof(BRELTestResult)=" + Dec(sizeof(BRELTestResult)) + "\nBRELTestResult: " +
                                        Dec(result->TestFlag) + "sizeof(FpmiData::TestResult)=" + Dec(kTestResultSize));
      }
      return 0;
    });
  });
}

}  // extern "C"
