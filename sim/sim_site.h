// A site as kzv-sim sees it: the devices its kzv.ini names, on which COM
// ports, and the running simulators for them with the COM map written for
// the program under test.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "sim/sim_device.h"

namespace kzv::sim {

// Slot keys: the kzv.ini section (and value) that names a device.
inline constexpr const char kSlotScale[] = "WAAGE";                  // [WAAGE] COMPORT, 1200 baud
inline constexpr const char kSlotSensor[] = "SENSOR";                // [SENSOR] COMPORT, BAUD_RATE
inline constexpr const char kSlotInputTerminal[] = "QD4LM";          // [QD4LM] COMPORT, device bus 4800
inline constexpr const char kSlotIoCard[] = "TRAMIX";                // I/O card, shared memory
inline constexpr const char kSlotIoModule[] = "TRAMIX:V3800";        // [TRAMIX] COMPORT, UniIO bus 4800
inline constexpr const char kSlotOpticalBoard[] = "BIOMETRIE:ORVANTIK";  // ov3com.ini [Comms] Com_Port
inline constexpr const char kSlotIdentUnit[] = "BIOMETRIE:VESK";     // [BELVARION] COMPORT
inline constexpr const char kSlotFingerModule[] = "BIOMETRIE:HALVORN";  // [BELVARION] COMPORT
inline constexpr const char kSlotReaderModule[] = "BIOMETRIE:RAVELOK";  // plug-in, no port

struct DeviceSlot {
  std::string key;  // one of the kSlot names
  int com = 0;      // 0: the device has no COM port
  unsigned baud = 0;
};

class SiteConfig {
 public:
  // Reads DIR/kzv.ini (and ov3com.ini for the optical board); names are
  // matched case-insensitively as Windows did. False when kzv.ini is missing.
  bool Load(const std::string& dir, std::string* error);
  const std::string& dir() const { return dir_; }
  std::string Get(const std::string& section, const std::string& key, const std::string& def = "") const;
  int GetInt(const std::string& section, const std::string& key, int def = 0) const;

  // The devices the site's kzv.ini names, in a fixed order.
  std::vector<DeviceSlot> Slots() const;

 private:
  std::string dir_;
  IniFile kzv_;
  IniFile ov3com_;
  bool has_ov3com_ = false;
};

// The name a technician gives a slot's device on the command line:
// scale, sensor, terminal, io, board, unit, finger-module, readers.
std::string DeviceNameOfSlot(const std::string& key);
bool IsDeviceName(const std::string& name);

// Finds `name` in `dir` ignoring case; "" when absent.
std::string FindEntryIgnoringCase(const std::string& dir, const std::string& name);

class SimSite {
 public:
  SimSite() = default;
  SimSite(const SimSite&) = delete;
  SimSite& operator=(const SimSite&) = delete;
  ~SimSite();

  // Starts a device for every slot the site names that a registered kind
  // serves. Slots without a simulator and port clashes become warnings.
  // False only when the site cannot be read or a device fails to start.
  bool Start(const std::string& dir, const DeviceRegistry& registry, std::string* error);
  // Devices (by DeviceNameOfSlot) not to start, so that a real device or
  // another tool can take their ports. Set before Start.
  void SetWithout(std::set<std::string> names) { without_ = std::move(names); }
  void Stop();
  // Starts a device the site's kzv.ini does not name (a command-line
  // option asked for it) and adds it; false when it does not start.
  bool AddDevice(std::unique_ptr<SimDevice> device, std::string* error);

  // comports.ini in the site folder, section COMPORTS, replaced atomically.
  bool WriteComMap(std::string* error) const;
  // "KZV_COM_MAP=COM3=/dev/pts/4,COM5=/dev/pts/6"
  std::string ComMapLine() const;
  std::vector<std::string> EnvironmentLines() const;

  const SiteConfig& config() const { return config_; }
  const std::vector<std::unique_ptr<SimDevice>>& devices() const { return devices_; }
  SimDevice* Find(const std::string& label) const;
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  SiteConfig config_;
  std::vector<std::unique_ptr<SimDevice>> devices_;
  std::vector<std::string> warnings_;
  std::set<std::string> without_;
};

}  // namespace kzv::sim
