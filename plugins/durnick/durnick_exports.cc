// libDurnick.so.1: the three reader-module exports over one module object.
#include <cstdint>

#include "plugins/durnick/durnick_module.h"
#include "plugins/reader_module.h"

// Exports with C linkage and default visibility, so the host finds the three entry points by their
// plain names.
#define DURNICK_API extern "C" __attribute__((visibility("default")))

namespace {

durnick::DurnickModule& Module() {
  // One module object per process, built with default options on first use; every export goes
  // through it.
  static durnick::DurnickModule module;
  return module;
}

}  // namespace

DURNICK_API int DurnickCmd(int cmd, const char* data, int len) {
  return Module().Command(cmd, reinterpret_cast<const uint8_t*>(data), len);
}

DURNICK_API char DurnickGetData(int type, void* buf, int len) {
  return Module().GetData(type, static_cast<uint8_t*>(buf), len) ? 1 : 0;
}

DURNICK_API int DurnickGetModulInfo() { return Module().ModuleInfoCode(); }
