// What kzv-sim knows of a simulated device: it starts and stops, sits on
// zero or more COM ports, answers its own control commands and reports a
// status line. A device kind registers a factory under the name kzv.ini
// uses for it (see sim_site.h); RegisterDeviceKinds lists every kind.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/peer.h"

namespace kzv::sim {

class SiteConfig;
struct DeviceSlot;

// One control command's reply. `text` may hold several lines.
struct ControlReply {
  bool ok = true;
  std::string text;
  static ControlReply Ok(std::string text = "") { return {true, std::move(text)}; }
  static ControlReply Error(std::string text) { return {false, std::move(text)}; }
};

using CommandArgs = std::vector<std::string>;  // the words after the verb
struct CommandSpec {
  std::string verb;   // first word of the line, lower case
  std::string usage;  // shown by "help"
  std::function<ControlReply(const CommandArgs&)> run;
};

struct PortBinding {
  int com;           // COMn the site names
  std::string path;  // pty slave the code under test opens
};

class SimDevice {
 public:
  SimDevice(std::string kind, std::string label) : kind_(std::move(kind)), label_(std::move(label)) {}
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;
  virtual ~SimDevice() = default;

  const std::string& kind() const { return kind_; }    // the kzv.ini slot key
  const std::string& label() const { return label_; }  // short name in commands

  virtual bool Start() = 0;
  virtual void Stop() = 0;
  virtual std::vector<PortBinding> Ports() const { return {}; }
  // Environment lines the program under test needs besides the COM map.
  virtual std::vector<std::string> Environment() const { return {}; }
  virtual std::string Status() const { return ""; }
  // Peers open to the generic "fault" and "log" commands.
  virtual std::vector<Peer*> Peers() { return {}; }

  void AddCommand(CommandSpec spec) { commands_.push_back(std::move(spec)); }
  const std::vector<CommandSpec>& Commands() const { return commands_; }

 private:
  const std::string kind_;
  const std::string label_;
  std::vector<CommandSpec> commands_;
};

// A device that is one Peer-derived firmware simulator on one COM port:
//   auto dev = std::make_unique<PeerDevice<ScaleSim>>(kSlotScale, "scale", slot.com);
//   dev->AddCommand({"weight", "weight N", [s = &dev->sim()](auto& a) {...}});
template <typename T>
class PeerDevice : public SimDevice {
 public:
  template <typename... Args>
  PeerDevice(std::string kind, std::string label, int com, Args&&... args)
      : SimDevice(std::move(kind), std::move(label)), com_(com), sim_(std::forward<Args>(args)...) {}
  ~PeerDevice() override { Stop(); }

  T& sim() { return sim_; }
  bool Start() override { return sim_.Start(); }
  void Stop() override { sim_.Stop(); }
  std::vector<PortBinding> Ports() const override {
    if (com_ <= 0 || !sim_.running()) return {};
    return {{com_, sim_.device_path()}};
  }
  std::vector<Peer*> Peers() override { return {&sim_}; }
  std::string Status() const override {
    std::string s = "COM" + std::to_string(com_) + " " + (sim_.running() ? sim_.device_path() : "stopped");
    if (status_) s += " " + status_();
    return s;
  }
  // Extra status text of the device's own state.
  void SetStatus(std::function<std::string()> f) { status_ = std::move(f); }

 private:
  const int com_;
  T sim_;
  std::function<std::string()> status_;
};

// Makes the device for a slot the site names; null when the kind cannot
// serve this slot.
using DeviceFactory = std::function<std::unique_ptr<SimDevice>(const DeviceSlot&, const SiteConfig&)>;

struct DeviceKind {
  std::string slot_key;     // kzv.ini slot, e.g. kSlotScale
  std::string description;  // for "help" and error messages
  DeviceFactory create;
};

class DeviceRegistry {
 public:
  // A kind added for a slot that already has one replaces it, so a test
  // can swap one device of the full set for a stand-in.
  void Add(DeviceKind kind) {
    for (auto& k : kinds_) {
      if (k.slot_key == kind.slot_key) {
        k = std::move(kind);
        return;
      }
    }
    kinds_.push_back(std::move(kind));
  }
  const DeviceKind* Find(const std::string& slot_key) const {
    for (const auto& k : kinds_) {
      if (k.slot_key == slot_key) return &k;
    }
    return nullptr;
  }
  const std::vector<DeviceKind>& kinds() const { return kinds_; }

 private:
  std::vector<DeviceKind> kinds_;
};

// Every device kind kzv-sim knows, registered explicitly (static
// initialisers would be dropped from a static link). Defined in
// sim_devices.cc; a new simulator adds one line there.
void RegisterDeviceKinds(DeviceRegistry& registry);

}  // namespace kzv::sim
