/*
 * Wraps the simulated fingerprint sensor as a kzv-sim device. The constructor switches the sensor
 * to its grey range and registers the "finger" and "fpsensor" commands, whose handlers check their
 * text arguments and pass them on to the sensor's setters. Start and Stop open and close the
 * sensor's sockets in the socket folder, Environment hands that folder to the host program, and
 * Status sums up the finger, the grey mode and the frames begun.
 */
#include "sim/fingerprint_sensor_device.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sim/fingerprint_sensor.h"

namespace kzv::sim {
namespace {

// Accepts the whole string as a number within min..max; base 0 lets strtol take 0x and leading-0
// prefixes. The empty check is needed because for "" strtol leaves end on the terminating NUL, so
// the string would otherwise pass as 0.
bool ParseNumber(const std::string& s, int base, long min, long max, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, base);
  if (*end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

// Each comma expression stores the value and then returns true; any other word leaves *out
// untouched.
bool OnOff(const std::string& s, bool* out) {
  if (s == "on") return *out = true, true;
  if (s == "off") return *out = false, true;
  return false;
}

class FingerprintSensorDevice : public SimDevice {
 public:
  FingerprintSensorDevice(std::string site_dir, std::string socket_dir)
      : SimDevice("BREL:SENSOR", "fpsensor"), site_dir_(std::move(site_dir)), socket_dir_(std::move(socket_dir)) {
    // A site's prints come from the public sets or a technician's scans:
    // served as this sensor's own frames unless switched off.
    sim_.SetSensorGreyRange(true);
    AddCommand({"finger", "finger on FILE|off     present a PGM picture on the fingerprint sensor, or lift it",
                [this](const CommandArgs& a) { return Finger(a); }});
    AddCommand({"fpsensor",
                "fpsensor finger on FILE|off|grey on|off|mark LINE VALUE|endstatus on|off|short N|badstatus CODE [TIMES]|silent on|off|"
                "clear|log [clear]",
                [this](const CommandArgs& a) { return Command(a); }});
  }
  // Stops the sensor's sockets before the members are destroyed.
  ~FingerprintSensorDevice() override { Stop(); }

  // The sensor's error text is not asked for, so a failed start reports only false.
  bool Start() override { return sim_.Start(socket_dir_); }
  void Stop() override { sim_.Stop(); }
  std::vector<std::string> Environment() const override { return {"KZV_SENSOR_DIR=" + socket_dir_}; }
  std::string Status() const override {
    return socket_dir_ + (sim_.finger_on() ? " finger on" : " finger off") +
           (sim_.sensor_grey_range() ? ", grey range" : ", raw pixels") + ", " + std::to_string(sim_.frames_started()) +
           " frames";
  }

 private:
  ControlReply Finger(const CommandArgs& a) {
    if (a.size() == 1 && a[0] == "off") {
      sim_.FingerOff();
      return ControlReply::Ok("finger lifted");
    }
    if (a.size() != 2 || a[0] != "on") return ControlReply::Error("usage: finger on FILE|off");
    std::string path = a[1];
    struct stat st{};
    // An absolute path is used as given. A relative one is kept if it exists from the working
    // folder, else it is looked for under the site folder, e.g. "a.pgm" missing here becomes
    // SITE/a.pgm.
    if (path[0] != '/' && ::stat(path.c_str(), &st) != 0) path = site_dir_ + "/" + path;
    std::string error;
    // Falls back to a message with the resolved path when the sensor gives no text.
    if (!sim_.FingerOn(path, &error)) return ControlReply::Error(error.empty() ? "cannot read " + path : error);
    return ControlReply::Ok("finger " + a[1] + " on the sensor");
  }

  ControlReply Command(const CommandArgs& a) {
    static const char* kUsage =
        "usage: fpsensor finger on FILE|off | grey on|off | mark LINE VALUE | endstatus on|off | short N | badstatus CODE [TIMES] | silent on|off | "
        "clear | log [clear]";
    if (a.empty()) return ControlReply::Error(kUsage);
    // Reachable here too where another device owns the verb "finger".
    if (a[0] == "finger") return Finger(CommandArgs(a.begin() + 1, a.end()));
    long v = 0, w = 0;
    bool on = false;
    const std::string& what = a[0];
    if (what == "grey" && a.size() == 2 && OnOff(a[1], &on)) {
      sim_.SetSensorGreyRange(on);
    } else if (what == "mark" && a.size() == 3 && ParseNumber(a[1], 10, 0, FingerprintSensorSim::kHeight - 1, &v) &&
        ParseNumber(a[2], 0, 1, 255, &w)) {
      // LINE is decimal 0..287 (kHeight - 1). VALUE takes any strtol prefix and must be 1..255, so
      // this fault never sets a mark of 0.
      sim_.SetBadMark(static_cast<int>(v), static_cast<std::uint8_t>(w));
    } else if (what == "endstatus" && a.size() == 2 && OnOff(a[1], &on)) {
      sim_.SetInvalidEndStatus(on);
    } else if (what == "short" && a.size() == 2 && ParseNumber(a[1], 10, 1, 1 << 20, &v)) {
      // N must lie in 1..1048576 (1 << 20).
      sim_.SetShortReadOnce(static_cast<std::uint32_t>(v));
    } else if (what == "badstatus" && (a.size() == 2 || a.size() == 3) &&
               ParseNumber(a[1], 16, 0, 0xFFFFFFL, &v) && (a.size() == 2 || ParseNumber(a[2], 10, -1, 1000, &w))) {
      // CODE is read as hex up to 0xFFFFFF. Without TIMES, or with TIMES -1, the fault lasts until
      // cleared.
      sim_.SetBadStatusOn(static_cast<std::uint32_t>(v), a.size() == 3 ? static_cast<int>(w) : -1);
    } else if (what == "silent" && a.size() == 2 && OnOff(a[1], &on)) {
      sim_.SetSilent(on);
    } else if (what == "clear" && a.size() == 1) {
      sim_.ClearFaults();
    } else if (what == "log" && a.size() == 2 && a[1] == "clear") {
      sim_.ClearLog();
    } else if (what == "log" && a.size() == 1) {
      std::string text;
      for (const std::string& line : sim_.Log()) text += line + "\n";
      // Each logged request becomes one line, followed by a closing line naming the device.
      return ControlReply::Ok(text + "log of fpsensor");
    } else {
      return ControlReply::Error(kUsage);
    }
    // Each setter branch whose arguments parsed answers an empty success; anything else has
    // already returned the usage error.
    return ControlReply::Ok();
  }

  const std::string site_dir_;
  const std::string socket_dir_;
  FingerprintSensorSim sim_;
};

}  // namespace

std::unique_ptr<SimDevice> MakeFingerprintSensorDevice(const std::string& site_dir, const std::string& socket_dir) {
  return std::make_unique<FingerprintSensorDevice>(site_dir, socket_dir);
}

}  // namespace kzv::sim
