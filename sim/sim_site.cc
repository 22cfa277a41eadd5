/*
 * Reads a site folder's kzv.ini (and ov3com.ini) into the device slots KZV would use, then starts
 * a registered simulator for each slot and publishes its ports. SimSite::Start calls
 * SiteConfig::Load and then walks Slots() in order. Slots that are left out, have no kind, lack a
 * needed port or clash on a port become warnings rather than failures. The devices it keeps in
 * devices_ are the only source of the COM map, which WriteComMap, ComMapLine and EnvironmentLines
 * build anew on each call. Stop tears the devices down newest first.
 */
#include "sim/sim_site.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

namespace kzv::sim {

// Scans every entry. A case-insensitive match is remembered and the scan goes on until an
// exact-case match, so with both "KZV.INI" and "kzv.ini" present "kzv.ini" wins; otherwise the
// last match readdir returns wins.
std::string FindEntryIgnoringCase(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.c_str());
  // A missing or unreadable folder gives the same "" as an absent entry.
  if (d == nullptr) return "";
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      found = dir + "/" + e->d_name;
      if (name == e->d_name) break;  // an exact match is preferred
    }
  }
  ::closedir(d);
  return found;
}

bool SiteConfig::Load(const std::string& dir, std::string* error) {
  // dir_ is set before the checks, so dir() names the folder even when kzv.ini is missing.
  dir_ = dir;
  std::string kzv_ini = FindEntryIgnoringCase(dir, "kzv.ini");
  if (kzv_ini.empty() || !kzv_.Load(kzv_ini)) {
    if (error) *error = "no kzv.ini in " + dir;
    return false;
  }
  std::string ov3 = FindEntryIgnoringCase(dir, "ov3com.ini");
  // ov3com.ini is optional: when it is absent or fails to load, has_ov3com_ stays false and Slots
  // gives the optical board COM 0.
  has_ov3com_ = !ov3.empty() && ov3com_.Load(ov3);
  return true;
}

std::string SiteConfig::Get(const std::string& section, const std::string& key, const std::string& def) const {
  return kzv_.GetString(section, key, def);
}

int SiteConfig::GetInt(const std::string& section, const std::string& key, int def) const {
  return kzv_.GetInt(section, key, def);
}

std::vector<DeviceSlot> SiteConfig::Slots() const {
  std::vector<DeviceSlot> slots;
  // The same decisions KZV takes when it reads its configuration.
  const std::string system = Get("BIOMETRIE", "SYSTEM");
  // Values are compared case-sensitively, while section and key lookups go through IniFile, which
  // the tests show matching "[biometrie]" and "system". So "TYP=v3800" does not pick the bus
  // module.
  if (system == "RAVELOK") {
    slots.push_back({kSlotReaderModule, 0, 0});
  } else if (system == "VESK" || system == "HALVORN") {
    // VESK and HALVORN fall back to COM3. atoi turns non-numeric text into 0, which Start then
    // reports as "no COM port configured".
    int com = std::atoi(Get("BELVARION", "COMPORT", "3").c_str());
    slots.push_back({system == "VESK" ? kSlotIdentUnit : kSlotFingerModule, com, 0});
  } else if (!system.empty()) {
    int com = has_ov3com_ ? ov3com_.GetInt("Comms", "Com_Port", 0) : 0;
    slots.push_back({kSlotOpticalBoard, com, 0});
  }

  // Exactly one I/O slot is always added: the bus module at 4800 baud, or the card with no port.
  if (Get("TRAMIX", "TYP") == "V3800") {
    slots.push_back({kSlotIoModule, GetInt("TRAMIX", "COMPORT"), 4800});
  } else {
    slots.push_back({kSlotIoCard, 0, 0});
  }

  // With the default "WAAGE", a missing key picks the scale; only the exact value "SENSOR" picks
  // the sensor, whose baud defaults to 38400.
  if (Get("ALLGEMEIN", "VEREINZELUNGSTECHNIK", "WAAGE") == "SENSOR") {
    slots.push_back({kSlotSensor, GetInt("SENSOR", "COMPORT"),
                     static_cast<unsigned>(GetInt("SENSOR", "BAUD_RATE", 38400))});
  } else {
    slots.push_back({kSlotScale, GetInt("WAAGE", "COMPORT"), 1200});
  }

  // Only the optical configuration has the input terminal.
  const bool optical = !system.empty() && system != "RAVELOK" && system != "VESK" && system != "HALVORN";
  // A missing [QD4LM] COMPORT gives COM 0, which Start turns into a warning.
  if (optical) slots.push_back({kSlotInputTerminal, GetInt("QD4LM", "COMPORT"), 4800});
  return slots;
}

// Unknown keys come back unchanged. Both I/O slots map to "io", so leaving out "io" drops
// whichever one the site has.
std::string DeviceNameOfSlot(const std::string& key) {
  static const std::map<std::string, std::string> names = {
      {kSlotScale, "scale"},          {kSlotSensor, "sensor"},       {kSlotInputTerminal, "terminal"},
      {kSlotIoCard, "io"},            {kSlotIoModule, "io"},         {kSlotOpticalBoard, "board"},
      {kSlotIdentUnit, "unit"},       {kSlotFingerModule, "finger-module"},
      {kSlotReaderModule, "readers"}};
  const auto it = names.find(key);
  return it == names.end() ? key : it->second;
}

bool IsDeviceName(const std::string& name) {
  // Holds the same names as the map in DeviceNameOfSlot, with "io" listed once for both I/O slots.
  for (const char* n : {"scale", "sensor", "terminal", "io", "board", "unit", "finger-module", "readers"}) {
    if (name == n) return true;
  }
  return false;
}

SimSite::~SimSite() { Stop(); }

bool SimSite::Start(const std::string& dir, const DeviceRegistry& registry, std::string* error) {
  // Stopping first frees the ports of an earlier Start. Warnings are reset, but the without_ set
  // is kept.
  Stop();
  warnings_.clear();
  struct stat st{};
  // A missing folder is the only configuration problem that makes Start return false.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (error) *error = "no site folder " + dir;
    return false;
  }
  std::string missing;
  if (!config_.Load(dir, &missing)) {
    // A site still being set up: run with nothing named, say so.
    warnings_.push_back(missing + "; no devices named");
    return true;
  }
  if (config_.Get("BIOMETRIE", "SYSTEM").empty()) {
    warnings_.push_back("kzv.ini names no SYSTEM in [BIOMETRIE]; KZV will not start");
  }
  // Ports a device kind needs: a slot without one cannot be simulated.
  const std::set<std::string> portless = {kSlotIoCard, kSlotReaderModule};
  // A port is claimed as soon as a slot passes the checks, before its device is built.
  std::set<int> used;
  for (const DeviceSlot& slot : config_.Slots()) {
    // Matched by device name, so SetWithout({"scale"}) drops the WAAGE slot.
    if (without_.count(DeviceNameOfSlot(slot.key)) != 0) {
      // Left out on request: its port is not in the COM map, so KZV finds
      // whatever the technician put there.
      warnings_.push_back("left out: " + DeviceNameOfSlot(slot.key) +
                          (slot.com > 0 ? " (COM" + std::to_string(slot.com) + ")" : std::string()));
      continue;
    }
    const DeviceKind* kind = registry.Find(slot.key);
    if (kind == nullptr) {
      warnings_.push_back("no simulator for " + slot.key +
                          (slot.com > 0 ? " on COM" + std::to_string(slot.com) : std::string()));
      continue;
    }
    if (portless.count(slot.key) == 0) {
      if (slot.com <= 0) {
        warnings_.push_back(slot.key + ": no COM port configured");
        continue;
      }
      // The first slot in Slots order keeps the port. For example, WAAGE and QD4LM both on COM5
      // start the scale and warn about the terminal.
      if (!used.insert(slot.com).second) {
        warnings_.push_back(slot.key + ": COM" + std::to_string(slot.com) + " is taken by another device");
        continue;
      }
    }
    std::unique_ptr<SimDevice> device = kind->create(slot, config_);
    if (!device) {
      warnings_.push_back(kind->description + " cannot serve " + slot.key);
      continue;
    }
    // One failed start aborts the whole site: the devices started so far are stopped and Start
    // returns false.
    if (!device->Start()) {
      if (error) *error = "cannot start " + kind->description;
      Stop();
      return false;
    }
    devices_.push_back(std::move(device));
  }
  return true;
}

void SimSite::Stop() {
  // Newest first, the reverse of the start order.
  while (!devices_.empty()) {
    devices_.back()->Stop();
    devices_.pop_back();
  }
}

bool SimSite::AddDevice(std::unique_ptr<SimDevice> device, std::string* error) {
  // A device that fails to start is destroyed with its unique_ptr and the site is unchanged.
  if (!device || !device->Start()) {
    if (error) *error = "cannot start " + (device ? device->label() : std::string("device"));
    return false;
  }
  devices_.push_back(std::move(device));
  return true;
}

SimDevice* SimSite::Find(const std::string& label) const {
  for (const auto& d : devices_) {
    // Labels match regardless of case, so Find("SCALE") finds "scale".
    if (::strcasecmp(d->label().c_str(), label.c_str()) == 0) return d.get();
  }
  return nullptr;
}

bool SimSite::WriteComMap(std::string* error) const {
  const std::string path = config_.dir() + "/comports.ini";
  const std::string tmp = path + ".tmp";
  std::string text = "; Written by kzv-sim: the COM ports of the simulated devices.\n[COMPORTS]\n";
  for (const auto& d : devices_) {
    for (const PortBinding& p : d->Ports()) text += "COM" + std::to_string(p.com) + "=" + p.path + "\n";
  }
  // The map decides which device KZV talks to: the account's alone, whatever
  // the umask. A leftover temporary file is made anew, never written through.
  ::unlink(tmp.c_str());
  // O_EXCL with O_NOFOLLOW makes open fail rather than reuse a file or symlink that reappeared
  // after the unlink. Mode 0600 is still filtered by the umask, so fchmod sets it exactly.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool written = fd >= 0 && ::fchmod(fd, 0600) == 0;
  // A short write resumes at `done` and EINTR is retried; an error or a zero-byte write stops the
  // loop with written false.
  for (size_t done = 0; written && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  // close can report a failed write, so its error also counts as not written.
  if (fd >= 0 && ::close(fd) != 0) written = false;
  if (!written) {
    if (error) *error = "cannot write " + tmp;
    ::unlink(tmp.c_str());
    return false;
  }
  // rename replaces the map atomically within one folder, so a reader sees the old map or the new
  // one, never a partial file.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    if (error) *error = "cannot replace " + path;
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::string SimSite::ComMapLine() const {
  // With one device on COM5 at /dev/pts/6 this gives "KZV_COM_MAP=COM5=/dev/pts/6"; with no
  // port-bound device it stays "KZV_COM_MAP=". Entries follow device start order.
  std::string line = "KZV_COM_MAP=";
  bool first = true;
  for (const auto& d : devices_) {
    for (const PortBinding& p : d->Ports()) {
      if (!first) line += ",";
      line += "COM" + std::to_string(p.com) + "=" + p.path;
      first = false;
    }
  }
  return line;
}

std::vector<std::string> SimSite::EnvironmentLines() const {
  // The COM map line always comes first, followed by each device's own lines in device order.
  std::vector<std::string> lines{ComMapLine()};
  for (const auto& d : devices_) {
    for (auto& l : d->Environment()) lines.push_back(l);
  }
  return lines;
}

}  // namespace kzv::sim
