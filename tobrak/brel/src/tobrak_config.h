// The device object behind a handle: one module's configuration as the
// registry keeps it (path\module\<section>), with its serial settings,
// identity, module configuration record and command time-outs.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "tobrak/fpmi/src/fpmi_data.h"
#include "tobrak/fputilwin/src/object_factory.h"

namespace tobrak {

enum ConfigSection : uint32_t {
  kSecVersion = 1u << 0,
  kSecTimeouts = 1u << 1,
  kSecIdentity = 1u << 2,
  kSecArchive = 1u << 3,
  kSecIdentification = 1u << 4,
  kSecSensor = 1u << 5,
  kSecRelease = 1u << 6,
  kSecUart = 1u << 7,
  kSecModuleSecurity = 1u << 8,
  kSecPowerMgmt = 1u << 9,
  kSecAll = (1u << 10) - 1,
};

// "com1" to "com4", "com" in any case.
bool IsModulePortName(const char* name);

class TobrakConfig {
 public:
  TobrakConfig(std::string path, std::string module);

  // Whether path\module is in the registry.
  static bool Exists(const std::string& path, const std::string& module, const ObjectFactory& f);
  // Reads every section; on failure the object keeps what it held.
  uint32_t Load(const ObjectFactory& f);
  // Writes the given sections (the Uart section with `port_only` writes
  // ComPort alone). Creates the key when needed.
  uint32_t Save(const ObjectFactory& f, uint32_t sections = kSecAll, bool port_only = false) const;
  // Removes the sections and the module key itself.
  static uint32_t Delete(const std::string& path, const std::string& module, const ObjectFactory& f);

  uint32_t Timeout(uint16_t opcode) const;
  uint32_t baud() const { return config.U32(kCfgBaudrate1); }

  std::string path;
  std::string module;
  std::string port = "com1";
  uint8_t data_bits = 8;
  uint8_t parity = 0;
  uint8_t stop_bits = 0;
  FpmiData::ModuleConfig config;
  std::array<uint8_t, 8> serial{};
  uint8_t connection_id = 0;
  std::string build_number = "1465";
  std::string version_number = "1.05";
  std::map<uint16_t, uint32_t> timeouts;
};

}  // namespace tobrak
