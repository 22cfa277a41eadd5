/*
 * Loads, saves and deletes one module's configuration in a key store laid out as path\module with
 * one subkey per section. The numbers 0, 1 and 2 below are the ids the store gives to the root,
 * the open module key and the one open section key. Because only one section id exists, a single
 * section is open at a time. Load reads the sections in a fixed order into a copy, validates each
 * value and keeps the first failure code. Save writes the chosen sections and stops at the first
 * one that fails. Delete removes the section subkeys and then the module key.
 */
#include "tobrak/brel/src/tobrak_config.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "tobrak/brel/src/config_codes.h"
#include "tobrak/fputilwin/src/trace.h"

namespace tobrak {
namespace {

constexpr uint16_t kRoot = 0;
constexpr uint16_t kModuleKey = 1;
constexpr uint16_t kSectionKey = 2;
// A configuration write the store cannot serve.
constexpr uint32_t kStoreWrite = 0xC0910003;

struct TimeoutDefault {
  uint16_t opcode;
  uint32_t ms;
};
constexpr TimeoutDefault kTimeoutDefaults[] = {
    {0x1101, 5000}, {0x1102, 5000}, {0x1103, 5000}, {0x1104, 5000},  {0x1105, 5000},
    {0x1106, 5000}, {0x1110, 5000}, {0x1111, 5000}, {0x1112, 5000},  {0x1201, 20000},
    {0x1202, 10000}, {0x1401, 5000}, {0x1402, 10000}, {0x1403, 5000}, {0x1411, 5000},
    {0x1412, 5000}, {0x1413, 5000}, {0x1414, 5000}, {0x1415, 5000},
};

// The buffer holds "0x", four hex digits and the NUL, so 0x1402 becomes "0x1402". Names built here
// are both the value names in the Timeouts section and the keys of the timeouts map.
std::string OpcodeName(uint16_t opcode) {
  char name[8];
  std::snprintf(name, sizeof name, "0x%04x", opcode);
  return name;
}

// Both look up the code pair kept for this section and value name and return one half of it.
uint32_t Missing(const char* section, const char* value) { return FindConfigValue(section, value)->missing; }
uint32_t Invalid(const char* section, const char* value) { return FindConfigValue(section, value)->invalid; }

// A section name not listed in ConfigSectionCodes falls back to the general store-write failure
// code.
uint32_t UpdateCode(const char* section) {
  for (const ConfigSectionCode& s : ConfigSectionCodes()) {
    if (std::strcmp(s.section, section) == 0) return s.update;
  }
  return kStoreWrite;
}

bool OneOf(uint32_t v, std::initializer_list<uint32_t> allowed) {
  return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

// One section of the key, open for reading.
class SectionReader {
 public:
  // A section that fails to open is not an error in itself; every later read from it reports the
  // value's missing code.
  SectionReader(RegistryStore& store, const char* section) : store_(store), section_(section) {
    open_ = store_.OpenKey(kModuleKey, section, kSectionKey) == 0;
  }
  // The section id is closed only if it was opened, so the module key's id stays untouched.
  ~SectionReader() {
    if (open_) store_.CloseKey(kSectionKey);
  }
  // Missing gives the value's missing code; out of `check` its invalid code.
  template <typename Check>
  uint32_t Dword(const char* name, uint32_t* out, Check check) {
    uint32_t v = 0;
    // An absent value and an unopened section give the same missing code; the check runs only on a
    // value that was read.
    if (!open_ || store_.ReadDword(kSectionKey, name, &v) != 0) return Missing(section_, name);
    if (!check(v)) return Invalid(section_, name);
    *out = v;
    return 0;
  }
  uint32_t Dword(const char* name, uint32_t* out) {
    return Dword(name, out, [](uint32_t) { return true; });
  }
  uint32_t String(const char* name, std::string* out) {
    if (!open_ || store_.ReadString(kSectionKey, name, out) != 0) return Missing(section_, name);
    return 0;
  }
  uint32_t Binary(const char* name, std::vector<uint8_t>* out) {
    if (!open_ || store_.ReadBinary(kSectionKey, name, out) != 0) return Missing(section_, name);
    return 0;
  }

 private:
  RegistryStore& store_;
  const char* section_;
  bool open_ = false;
};

}  // namespace

// For example, "COM3" and "cOm1" pass, while "com5" and "com10" fail, the last one on length
// alone.
bool IsModulePortName(const char* name) {
  if (name == nullptr || std::strlen(name) != 4) return false;
  for (int i = 0; i < 3; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != "com"[i]) return false;
  }
  return name[3] >= '1' && name[3] <= '4';
}

// Seeds every opcode in the defaults table, so Timeout finds them before any Load has run; Load
// then replaces each value.
TobrakConfig::TobrakConfig(std::string p, std::string m)
    : path(std::move(p)), module(std::move(m)), config(FpmiData::DefaultModuleConfig()) {
  for (const TimeoutDefault& t : kTimeoutDefaults) timeouts[t.opcode] = t.ms;
}

// An opcode that is not in the map gets 5000 ms.
uint32_t TobrakConfig::Timeout(uint16_t opcode) const {
  auto it = timeouts.find(opcode);
  return it == timeouts.end() ? 5000 : it->second;
}

// Returns false when the store cannot be created as well as when the key is absent.
bool TobrakConfig::Exists(const std::string& path, const std::string& module, const ObjectFactory& f) {
  std::unique_ptr<RegistryStore> store;
  if (f.CreateRegistryStore(&store) != 0) return false;
  store->Reset(kRoot);
  return store->KeyExists(kRoot, (path + "\\" + module).c_str());
}

uint32_t TobrakConfig::Load(const ObjectFactory& f) {
  std::unique_ptr<RegistryStore> store;
  // This is the same value as kNoMemory.
  if (f.CreateRegistryStore(&store) != 0) return 0xC090FFFE;
  store->Reset(kRoot);
  if (store->OpenKey(kRoot, (path + "\\" + module).c_str(), kModuleKey) != 0) return kConfigMissing;
  // Every value is read into this copy, and *this is replaced only if all of them succeed.
  TobrakConfig next = *this;
  uint32_t rc = 0;
  // Keeps the first nonzero code. For example, run(0) gives true, then run(X) sets rc to X and
  // gives false, and any later run(0) also gives false while rc stays X.
  auto run = [&rc](uint32_t r) {
    if (rc == 0) rc = r;
    return rc == 0;
  };
  {
    SectionReader s(*store, "Version");
    // The && stops the read of VersionNumber once BuildNumber has failed.
    run(s.String("BuildNumber", &next.build_number)) && run(s.String("VersionNumber", &next.version_number));
  }
  if (rc == 0) {
    SectionReader s(*store, "Identity");
    std::vector<uint8_t> serial;
    uint32_t id = 0;
    if (run(s.Binary("SerialNumber", &serial))) {
      // The stored serial must be exactly 8 bytes long; any other length is reported with the
      // value's missing code, not its invalid code.
      if (serial.size() != next.serial.size()) {
        run(Missing("Identity", "SerialNumber"));
      } else {
        std::copy(serial.begin(), serial.end(), next.serial.begin());
      }
    }
    // Only the low 8 bits are kept, so 0x1FF becomes 0xFF.
    if (rc == 0 && run(s.Dword("ConnectionID", &id))) next.connection_id = static_cast<uint8_t>(id);
    if (rc == 0 && TraceWanted(kTraceInfo)) {
      TraceInfo("CTRL", "tobrakconfig", "TobrakConfig::load",
                "serialnumber: " + HexDump(next.serial.data(), static_cast<uint32_t>(next.serial.size())));
    }
  }
  FpmiData::ModuleConfig& c = next.config;
  // Each value stored through set16 keeps only its low 16 bits.
  auto set16 = [&c](size_t off, uint32_t v) { c.SetU16(off, static_cast<uint16_t>(v)); };
  if (rc == 0) {
    SectionReader s(*store, "Archive");
    uint32_t v = 0;
    // Accepts powers of two from 128 to 16384. For example, 4096 passes, while 3000 fails because
    // 3000 & 2999 is nonzero.
    if (run(s.Dword("PersonDataSize", &v, [](uint32_t x) {
          return x >= 128 && x <= 16384 && (x & (x - 1)) == 0;
        }))) {
      set16(kCfgPersonDataSize, v);
    }
    if (rc == 0 && run(s.Dword("CountEncodedFP", &v, [](uint32_t x) { return x >= 1 && x <= 5; }))) {
      set16(kCfgCountEncodedFP, v);
    }
  }
  if (rc == 0) {
    SectionReader s(*store, "Identification");
    uint32_t v = 0;
    if (run(s.Dword("IdentificationMode", &v, [](uint32_t x) { return x <= 1; }))) set16(kCfgIdentMode, v);
    if (rc == 0 && run(s.Dword("MatchSecurityLevel", &v, [](uint32_t x) { return x <= 2; }))) set16(kCfgMatchMode, v);
  }
  if (rc == 0) {
    SectionReader s(*store, "Sensor");
    uint32_t v = 0;
    if (run(s.Dword("CaptureMode", &v, [](uint32_t x) { return x <= 1; }))) set16(kCfgCaptureMode, v);
    if (rc == 0 && run(s.Dword("DynamicMode", &v, [](uint32_t x) { return x <= 1; }))) set16(kCfgDynamicMode, v);
  }
  if (rc == 0) {
    SectionReader s(*store, "Release");
    // The release timings have no range check; any DWORD is accepted and then cut to 16 bits.
    const std::pair<const char*, size_t> lines[] = {{"Line1Delay", kCfgLine1Delay},
                                                    {"Line1Duration", kCfgLine1Duration},
                                                    {"Line2Delay", kCfgLine2Delay},
                                                    {"Line2Duration", kCfgLine2Duration}};
    for (const auto& [name, off] : lines) {
      uint32_t v = 0;
      // A failing line ends the loop, so the lines after it are not read.
      if (!run(s.Dword(name, &v))) break;
      set16(off, v);
    }
  }
  if (rc == 0) {
    SectionReader s(*store, "Uart");
    uint32_t v = 0;
    // 62500 is allowed only for BaudAci. Both rates are stored as 32-bit fields.
    if (run(s.Dword("BaudMnt", &v, [](uint32_t x) { return OneOf(x, {9600, 19200, 57600, 115200}); }))) {
      c.SetU32(kCfgBaudrate1, v);
    }
    if (rc == 0 && run(s.Dword("BaudAci", &v, [](uint32_t x) { return OneOf(x, {9600, 19200, 57600, 62500, 115200}); }))) {
      c.SetU32(kCfgBaudrate2, v);
    }
    std::string port;
    if (rc == 0 && run(s.String("ComPort", &port))) {
      // A name that passes is kept as it was stored, with its case unchanged.
      if (IsModulePortName(port.c_str())) {
        next.port = port;
      } else {
        run(Invalid("Uart", "ComPort"));
      }
    }
  }
  if (rc == 0) {
    SectionReader s(*store, "ModuleSecurity");
    uint32_t v = 0;
    if (run(s.Dword("OperationMode", &v, [](uint32_t x) { return OneOf(x, {0, 1, 2, 3, 255, 65535}); }))) {
      set16(kCfgOperationMode, v);
    }
  }
  if (rc == 0) {
    SectionReader s(*store, "PowerMgmt");
    uint32_t v = 0;
    // Neither power timeout has a range check.
    if (run(s.Dword("IdleTimeout", &v))) set16(kCfgActiveToIdle, v);
    if (rc == 0 && run(s.Dword("OffTimeout", &v))) set16(kCfgIdleToOff, v);
  }
  if (rc == 0) {
    SectionReader s(*store, "Timeouts");
    // Each timeout is read under its opcode name in table order, and the first failure ends the
    // loop.
    for (const TimeoutDefault& t : kTimeoutDefaults) {
      uint32_t v = 0;
      const std::string name = OpcodeName(t.opcode);
      if (!run(s.Dword(name.c_str(), &v))) break;
      next.timeouts[t.opcode] = v;
    }
  }
  // The module key is closed whether or not the reads succeeded.
  store->CloseKey(kModuleKey);
  if (rc == 0) *this = next;
  return rc;
}

uint32_t TobrakConfig::Save(const ObjectFactory& f, uint32_t sections, bool port_only) const {
  std::unique_ptr<RegistryStore> store;
  if (f.CreateRegistryStore(&store) != 0) return 0xC090FFFE;
  store->Reset(kRoot);
  int created = 0;
  if (store->CreateKey(kRoot, (path + "\\" + module).c_str(), kModuleKey, &created) != 0) return kStoreWrite;
  const FpmiData::ModuleConfig& c = config;
  uint32_t rc = 0;
  // Writes one section; any failed write gives the section's update code.
  auto section = [&](uint32_t bit, const char* name, auto&& write) {
    if (rc != 0 || (sections & bit) == 0) return;
    bool ok = store->CreateKey(kModuleKey, name, kSectionKey, nullptr) == 0;
    if (ok) {
      ok = write();
      store->CloseKey(kSectionKey);
    }
    if (!ok) rc = UpdateCode(name);
  };
  auto dword = [&](const char* name, uint32_t v) { return store->WriteDword(kSectionKey, name, v) == 0; };
  section(kSecVersion, "Version", [&] {
    return store->WriteString(kSectionKey, "BuildNumber", build_number) == 0 &&
           store->WriteString(kSectionKey, "VersionNumber", version_number) == 0;
  });
  // Writes every table opcode through Timeout, so an opcode missing from the map is saved as 5000,
  // and map entries outside the table are never written.
  section(kSecTimeouts, "Timeouts", [&] {
    for (const TimeoutDefault& t : kTimeoutDefaults) {
      if (!dword(OpcodeName(t.opcode).c_str(), Timeout(t.opcode))) return false;
    }
    return true;
  });
  section(kSecIdentity, "Identity", [&] {
    return store->WriteBinary(kSectionKey, "SerialNumber", std::vector<uint8_t>(serial.begin(), serial.end())) == 0 &&
           dword("ConnectionID", connection_id);
  });
  section(kSecArchive, "Archive", [&] {
    return dword("PersonDataSize", c.U16(kCfgPersonDataSize)) && dword("CountEncodedFP", c.U16(kCfgCountEncodedFP));
  });
  section(kSecIdentification, "Identification", [&] {
    return dword("IdentificationMode", c.U16(kCfgIdentMode)) && dword("MatchSecurityLevel", c.U16(kCfgMatchMode));
  });
  section(kSecSensor, "Sensor", [&] {
    return dword("CaptureMode", c.U16(kCfgCaptureMode)) && dword("DynamicMode", c.U16(kCfgDynamicMode));
  });
  section(kSecRelease, "Release", [&] {
    return dword("Line1Delay", c.U16(kCfgLine1Delay)) && dword("Line1Duration", c.U16(kCfgLine1Duration)) &&
           dword("Line2Delay", c.U16(kCfgLine2Delay)) && dword("Line2Duration", c.U16(kCfgLine2Duration));
  });
  section(kSecUart, "Uart", [&] {
    // With port_only set, the stored baud rates are left as they are.
    if (port_only) return store->WriteString(kSectionKey, "ComPort", port) == 0;
    return dword("BaudMnt", c.U32(kCfgBaudrate1)) && dword("BaudAci", c.U32(kCfgBaudrate2)) &&
           store->WriteString(kSectionKey, "ComPort", port) == 0;
  });
  section(kSecModuleSecurity, "ModuleSecurity", [&] { return dword("OperationMode", c.U16(kCfgOperationMode)); });
  section(kSecPowerMgmt, "PowerMgmt", [&] {
    return dword("IdleTimeout", c.U16(kCfgActiveToIdle)) && dword("OffTimeout", c.U16(kCfgIdleToOff));
  });
  // Returns 0, or the update code of the first section that failed.
  store->CloseKey(kModuleKey);
  return rc;
}

uint32_t TobrakConfig::Delete(const std::string& path, const std::string& module, const ObjectFactory& f) {
  std::unique_ptr<RegistryStore> store;
  if (f.CreateRegistryStore(&store) != 0) return 0xC090FFFE;
  store->Reset(kRoot);
  const std::string key = path + "\\" + module;
  // The config-missing code is returned when the module key cannot be opened.
  if (store->OpenKey(kRoot, key.c_str(), kModuleKey) != 0) return kConfigMissing;
  uint32_t rc = 0;
  for (const ConfigSectionCode& s : ConfigSectionCodes()) {
    // Only section subkeys that exist are deleted. A failed delete records the store-write code,
    // and the loop still goes on to the remaining sections.
    if (store->KeyExists(kModuleKey, s.section) && store->DeleteKey(kModuleKey, s.section) != 0 && rc == 0) {
      rc = kStoreWrite;
    }
  }
  store->CloseKey(kModuleKey);
  // The module key goes too, so the configuration can be created again.
  if (rc == 0 && store->DeleteKey(kRoot, key.c_str()) != 0) rc = kStoreWrite;
  return rc;
}

}  // namespace tobrak
