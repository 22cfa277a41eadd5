// belko-enrol: enrols a person's finger through the fingerprint plug-in
// without the mantrap program, as the cashier form would (command 9 with
// the name), and stores the person file in the current folder's "Daten".
//
//   belko-enrol [--plugin PATH] [--timeout S] NAME
//
// The plug-in is loaded by its path (default: libBelko1DLL.so in the lib
// folder beside this program). Exit 0 when the plug-in reported the
// enrolment done (65), 1 when it failed (66, with its code), 2 on a usage
// error or when the plug-in cannot be used. What the plug-in hands its
// host's log is printed as it comes.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/event.h"
#include "plugins/reader_module.h"

namespace {

namespace rm = reader_module;

int Usage() {
  std::fprintf(stderr, "usage: belko-enrol [--plugin PATH] [--timeout S] NAME\n");
  return 2;
}

std::string DefaultPlugin() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "lib" / "libBelko1DLL.so").string();
}

}  // namespace

// The plug-in's log lines for its host (a settings value of the fingerprint
// library that the site has to mend) go to our output.
extern "C" __attribute__((visibility("default"))) int ReaderModuleHostLog(const char* text) {
  std::printf("belko-enrol: %s\n", text);
  std::fflush(stdout);
  return 1;
}

int main(int argc, char** argv) {
  std::string plugin = DefaultPlugin();
  long timeout_s = 120;
  std::string name;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--plugin" && i + 1 < argc) {
      plugin = argv[++i];
    } else if (a == "--timeout" && i + 1 < argc) {
      char* end = nullptr;
      timeout_s = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || timeout_s < 1 || timeout_s > 3600) return Usage();
    } else if (!a.empty() && a[0] != '-' && name.empty()) {
      name = a;
    } else {
      return Usage();
    }
  }
  if (name.empty() || name.size() > 20) return Usage();

  void* lib = ::dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "belko-enrol: %s\n", ::dlerror());
    return 2;
  }
  auto cmd = reinterpret_cast<int (*)(int, const char*, int)>(::dlsym(lib, "DurnickCmd"));
  auto get_data = reinterpret_cast<char (*)(int, void*, int)>(::dlsym(lib, "DurnickGetData"));
  auto modul_info = reinterpret_cast<int (*)()>(::dlsym(lib, "DurnickGetModulInfo"));
  if (cmd == nullptr || get_data == nullptr || modul_info == nullptr) {
    std::fprintf(stderr, "belko-enrol: %s is not a reader-module plug-in\n", plugin.c_str());
    return 2;
  }

  kzv::EventRegistry& events = kzv::EventRegistry::Instance();
  const kzv::EventId id = events.Create(kzv::Event::ResetMode::kManual);
  const std::shared_ptr<kzv::Event> event = events.Find(id);
  std::vector<char> open(rm::kOpenLength, 0);
  rm::PutInt32(reinterpret_cast<uint8_t*>(open.data()), static_cast<int32_t>(id));
  if (cmd(rm::kCmdOpen, open.data(), static_cast<int>(open.size())) != rm::kDone) {
    std::fprintf(stderr, "belko-enrol: the plug-in did not open\n");
    return 2;
  }
  std::vector<char> block(rm::kNameBlockLength, 0);
  block[0] = 1;
  std::memcpy(block.data() + 1, name.data(), name.size());
  int result = 0;
  if (cmd(rm::kCmdEnrollName, block.data(), static_cast<int>(block.size())) != rm::kDone) {
    std::fprintf(stderr, "belko-enrol: the plug-in refused the name \"%s\"\n", name.c_str());
  } else {
    // Every notification is taken (state changes included) until the end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (result == 0 && std::chrono::steady_clock::now() < deadline) {
      if (!event->Wait(100)) continue;
      const int code = modul_info();
      if (code == rm::kMsgEnrollOk || code == rm::kMsgEnrollFailed) result = code;
      event->Reset();
    }
  }
  float level = 0;
  uint8_t value[rm::kValueLength] = {1};
  const bool has_level = result != 0 && get_data(rm::kDataScore, value, rm::kValueLength) != 0;
  if (has_level) level = rm::GetFloat(value + rm::kValueOffset);
  cmd(rm::kCmdClose, nullptr, 0);
  events.Close(id);

  if (result == rm::kMsgEnrollOk) {
    std::printf("belko-enrol: %s enrolled (Daten/%s.FPR)\n", name.c_str(), name.c_str());
    return 0;
  }
  if (result == rm::kMsgEnrollFailed) {
    std::printf("belko-enrol: enrolment of %s failed", name.c_str());
    if (has_level) std::printf(" (%.0f)", static_cast<double>(level));
    std::printf("\n");
  } else if (result == 0) {
    std::printf("belko-enrol: no result from the plug-in within %ld s\n", timeout_s);
  }
  return 1;
}
