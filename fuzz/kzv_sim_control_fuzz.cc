// Control lines as a socket client might send them, against a running site
// with the I/O card: no input may crash the simulator or its parser.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "sim/control.h"
#include "sim/sim_device.h"
#include "sim/sim_site.h"

namespace {

struct World {
  std::filesystem::path dir;
  kzv::sim::DeviceRegistry registry;
  kzv::sim::SimSite site;
  std::unique_ptr<kzv::sim::Control> control;
};

World* g_world = nullptr;

// The card image and the site folder go with the process.
void CleanUp() {
  if (g_world == nullptr) return;
  g_world->control.reset();
  g_world->site.Stop();
  std::filesystem::remove_all(g_world->dir);
}

World* Make() {
  auto dir = std::filesystem::temp_directory_path() / ("kzv_sim_fuzz_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "kzv.ini") << "[BIOMETRIE]\nSYSTEM=ORVANTIK\n";
  setenv("KZV_TRAMIX_SHM", ("/kzv_sim_fuzz_" + std::to_string(getpid())).c_str(), 1);
  auto* w = new World;
  w->dir = dir;
  g_world = w;
  std::atexit(CleanUp);
  kzv::sim::RegisterDeviceKinds(w->registry);
  std::string error;
  if (!w->site.Start(dir.string(), w->registry, &error)) std::abort();
  w->control = std::make_unique<kzv::sim::Control>(w->site);
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = Make();
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t nl = all.find('\n', pos);
    if (nl == std::string::npos) nl = all.size();
    world->control->Execute(all.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return 0;
}
