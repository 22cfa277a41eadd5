// libBelko1DLL.so: the three reader-module exports over one module object,
// bound to brel, the sound device and the debug window.
#include <cstdint>
#include <memory>

#include "platform/sound_player.h"
#include "plugins/belko1dll/belko_module.h"
#include "plugins/belko1dll/brel_linked.h"
#include "plugins/belko1dll/notice_prompter.h"
#include "plugins/reader_module.h"

#define BELKO_API extern "C" __attribute__((visibility("default")))

namespace {

belko::BelkoModule& Module() {
  static std::unique_ptr<kzv::SoundPlayer> sound = kzv::MakeAlsaSoundPlayer();
  static belko::NoticePrompter prompter;
  static belko::BelkoModule module([] {
    belko::ModuleOptions options;
    options.brel = &belko::Brel();
    options.sound = sound.get();
    options.prompter = &prompter;
    return options;
  }());
  return module;
}

}  // namespace

BELKO_API int DurnickCmd(int cmd, const char* data, int len) {
  return Module().Command(cmd, reinterpret_cast<const uint8_t*>(data), len);
}

BELKO_API char DurnickGetData(int type, void* buf, int len) {
  return Module().GetData(type, static_cast<uint8_t*>(buf), len) ? 1 : 0;
}

BELKO_API int DurnickGetModulInfo() { return Module().ModuleInfoCode(); }
