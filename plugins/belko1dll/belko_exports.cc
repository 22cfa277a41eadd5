// libBelko1DLL.so: the three reader-module exports over one module object,
// bound to brel, the sound device and the debug window.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/sound_player.h"
#include "plugins/belko1dll/belko_module.h"
#include "plugins/belko1dll/brel_linked.h"
#include "plugins/belko1dll/notice_prompter.h"
#include "plugins/reader_module.h"

#define BELKO_API extern "C" __attribute__((visibility("default")))

namespace {

belko::BelkoModule& Module();

void CloseAtExit() { Module().Command(reader_module::kCmdClose, nullptr, 0); }

// brel as the reader uses it. Once brel has made its own objects (the first
// device it hands out), an exit handler is registered that closes the
// reader: handlers run in the reverse order of their registration, so a
// host that ends without closing has the worker stopped before brel's
// objects go, not while it is inside a capture.
class ExitSafeBrel : public belko::BrelApi {
 public:
  explicit ExitSafeBrel(belko::BrelApi& brel) : brel_(brel) {}
  int AcquireDevice(belko::BrelHandle* device) override {
    const int r = brel_.AcquireDevice(device);
    std::call_once(registered_, [] { std::atexit(CloseAtExit); });
    return r;
  }
  int ReleaseDevice(belko::BrelHandle* device) override { return brel_.ReleaseDevice(device); }
  int Capture(belko::BrelHandle* device, belko::BrelHandle* raw, int mode) override {
    return brel_.Capture(device, raw, mode);
  }
  int Process(belko::BrelHandle* raw, belko::BrelHandle* biometric) override { return brel_.Process(raw, biometric); }
  int GetPixel(belko::BrelHandle* raw, int* width, int* height, const uint8_t** pixels) override {
    return brel_.GetPixel(raw, width, height, pixels);
  }
  int RawData2BMP(const std::string& path, belko::BrelHandle* raw) override { return brel_.RawData2BMP(path, raw); }
  int Free(belko::BrelHandle* handle) override { return brel_.Free(handle); }
  int GetBioData(belko::BrelHandle* biometric, std::vector<uint8_t>* data) override {
    return brel_.GetBioData(biometric, data);
  }
  int VerifyVersusBioData(belko::BrelHandle* biometric, const uint8_t* data, int size, int* rejected,
                          int* score) override {
    return brel_.VerifyVersusBioData(biometric, data, size, rejected, score);
  }
  int Test(belko::BrelHandle* device, int* count) override { return brel_.Test(device, count); }
  std::string ErrorText(int code) override { return brel_.ErrorText(code); }

 private:
  belko::BrelApi& brel_;
  std::once_flag registered_;
};

// Made once and never destroyed by the exit handlers: brel's objects are
// made after it and would go before it, while its worker may still use
// them. The reader is closed by the host, or by CloseAtExit.
belko::BelkoModule& Module() {
  static belko::BelkoModule* const module = [] {
    static std::unique_ptr<kzv::SoundPlayer> sound = kzv::MakeAlsaSoundPlayer();
    static belko::NoticePrompter prompter;
    static ExitSafeBrel brel(belko::Brel());
    belko::ModuleOptions options;
    options.brel = &brel;
    options.sound = sound.get();
    options.prompter = &prompter;
    options.host_log = belko::HostLog;
    return new belko::BelkoModule(std::move(options));
  }();
  return *module;
}

}  // namespace

BELKO_API int DurnickCmd(int cmd, const char* data, int len) {
  return Module().Command(cmd, reinterpret_cast<const uint8_t*>(data), len);
}

BELKO_API char DurnickGetData(int type, void* buf, int len) {
  return Module().GetData(type, static_cast<uint8_t*>(buf), len) ? 1 : 0;
}

BELKO_API int DurnickGetModulInfo() { return Module().ModuleInfoCode(); }
