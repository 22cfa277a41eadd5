// kzv-sim --site DIR [--control PATH] [--no-stdin] [--without DEVICE]... [--fingerprint-sensor]
// Starts the simulated devices that DIR/kzv.ini names, writes the COM map
// to DIR/comports.ini, prints the environment lines for KZV and then takes
// one control command a line on standard input and on a Unix socket.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "platform/line_partner.h"
#include "sim/control.h"
#include "sim/fingerprint_sensor_device.h"
#include "sim/sim_device.h"
#include "sim/sim_site.h"

namespace {

kzv::sim::ControlServer* g_server = nullptr;

void OnSignal(int) {
  if (g_server != nullptr) g_server->RequestStop();
}

int Usage(const char* argv0) {
  std::fprintf(stderr,
               "usage: %s --site DIR [--control PATH] [--no-stdin] [--without DEVICE]... [--fingerprint-sensor]\n"
               "  --site DIR      site folder with kzv.ini; comports.ini is written there\n"
               "  --control PATH  control socket (default DIR/kzv-sim.sock)\n"
               "  --no-stdin      take commands only on the socket\n"
               "  --without DEVICE  leave a configured device out (scale, sensor, terminal, io,\n"
               "                  board, unit, finger-module, readers): its port is left to a\n"
               "                  real device or another tool\n"
               "  --fingerprint-sensor  also simulate brel's fingerprint sensor (sockets in\n"
               "                  DIR/fpsensor, exported as KZV_SENSOR_DIR)\n",
               argv0);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string site_dir, control_path;
  std::set<std::string> without;
  bool use_stdin = true;
  bool fingerprint_sensor = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--site" && i + 1 < argc) {
      site_dir = argv[++i];
    } else if (a == "--control" && i + 1 < argc) {
      control_path = argv[++i];
    } else if (a == "--without" && i + 1 < argc) {
      if (!kzv::sim::IsDeviceName(argv[++i])) return Usage(argv[0]);
      without.insert(argv[i]);
    } else if (a == "--fingerprint-sensor") {
      fingerprint_sensor = true;
    } else if (a == "--no-stdin") {
      use_stdin = false;
    } else if (a == "--help" || a == "-h") {
      Usage(argv[0]);
      return 0;
    } else {
      return Usage(argv[0]);
    }
  }
  if (site_dir.empty()) return Usage(argv[0]);
  while (site_dir.size() > 1 && site_dir.back() == '/') site_dir.pop_back();
  if (control_path.empty()) control_path = site_dir + "/kzv-sim.sock";

  // KZV runs in a process of its own: a device whose replies it awaits in
  // fixed windows counts them in this process's time, as it does for a
  // simulator in KZV's own process.
  kzv::LinePartners::OfferToOtherProcesses();

  kzv::sim::DeviceRegistry registry;
  kzv::sim::RegisterDeviceKinds(registry);

  std::string error;
  kzv::sim::SimSite site;
  site.SetWithout(without);
  if (!site.Start(site_dir, registry, &error)) {
    std::fprintf(stderr, "kzv-sim: %s\n", error.c_str());
    return 1;
  }
  if (fingerprint_sensor &&
      !site.AddDevice(kzv::sim::MakeFingerprintSensorDevice(
                          site_dir, site_dir + "/" + kzv::sim::kFingerprintSensorFolder),
                      &error)) {
    std::fprintf(stderr, "kzv-sim: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& w : site.warnings()) std::fprintf(stderr, "kzv-sim: warning: %s\n", w.c_str());
  if (!site.WriteComMap(&error)) {
    std::fprintf(stderr, "kzv-sim: %s\n", error.c_str());
    return 1;
  }

  kzv::sim::Control control(site);
  for (const std::string& c : control.conflicts()) {
    std::fprintf(stderr, "kzv-sim: warning: command claimed twice: %s\n", c.c_str());
  }
  kzv::sim::ControlServer server(control);
  if (!server.Listen(control_path, &error)) {
    std::fprintf(stderr, "kzv-sim: %s\n", error.c_str());
    return 1;
  }

  g_server = &server;
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  for (const std::string& line : site.EnvironmentLines()) std::printf("%s\n", line.c_str());
  std::printf("control %s\nready\n", control_path.c_str());
  std::fflush(stdout);

  server.Run(use_stdin ? STDIN_FILENO : -1, STDOUT_FILENO);
  g_server = nullptr;
  site.Stop();
  return 0;
}
