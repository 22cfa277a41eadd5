// The exported C functions: each hands over to the one board driver of the
// process, which lives on the real serial line and the system clock.
#include <memory>

#include "drivers/r8kovums/board_driver.h"
#include "drivers/r8kovums/r8kovums.h"

namespace {

using kzv::r8kovums::BoardDriver;

// Function-local statics: the line and driver are built on the first exported call, line first so
// the driver binds a live object. At exit they are destroyed in reverse order, driver before line.
BoardDriver& Board() {
  static std::unique_ptr<kzv::r8kovums::BoardLine> line = kzv::r8kovums::MakeSerialBoardLine();
  // The driver runs on the system clock and sleeper; tests that need a faster clock build their
  // own BoardDriver instead of going through these exports.
  static BoardDriver driver(*line, kzv::Clock::System(), kzv::Sleeper::System());
  return driver;
}

}  // namespace

// Default visibility with C linkage exports unmangled names, so the symbols resolve by name
// through dlsym, as the end-to-end test does for QEM_WIN_GetGrayImage.
#define R8KOVUMS_EXPORT extern "C" __attribute__((visibility("default")))

// Every wrapper passes its arguments and the driver's result through unchanged; result codes and
// argument checks belong to BoardDriver.
R8KOVUMS_EXPORT int32_t QEM_WIN_Initialization(void) { return Board().Initialization(); }
R8KOVUMS_EXPORT int16_t QEM_WIN_Exit(void) { return Board().Exit(); }
R8KOVUMS_EXPORT int16_t QEM_WIN_ResetBoard(void) { return Board().ResetBoard(); }
R8KOVUMS_EXPORT int16_t QEM_WIN_GetBoardVersion(char* text, int16_t max) {
  return Board().GetBoardVersion(text, max);
}
R8KOVUMS_EXPORT int16_t QEM_WIN_BoardVerNum(int16_t* out) { return Board().BoardVerNum(out); }
R8KOVUMS_EXPORT int16_t QEM_WIN_DLLVerNum(int16_t* out) { return Board().DLLVerNum(out); }
R8KOVUMS_EXPORT int16_t QEM_WIN_ApplicationVerNum(int16_t value) { return Board().ApplicationVerNum(value); }
R8KOVUMS_EXPORT int16_t QEM_WIN_GetIllumination(int16_t* out) { return Board().GetIllumination(out); }
R8KOVUMS_EXPORT int16_t QEM_WIN_SetGrabTriggerLevel(int16_t level) { return Board().SetGrabTriggerLevel(level); }
R8KOVUMS_EXPORT int16_t QEM_WIN_SetImgQualityCheck(int16_t value) { return Board().SetImgQualityCheck(value); }
R8KOVUMS_EXPORT int16_t QEM_WIN_SetPlatenCheck(int16_t value) { return Board().SetPlatenCheck(value); }
R8KOVUMS_EXPORT int16_t QEM_WIN_SetSysParam(int16_t* record) { return Board().SetSysParam(record); }
R8KOVUMS_EXPORT int16_t QEM_WIN_GetBinaryImage(unsigned char* out) { return Board().GetBinaryImage(out); }
// This four-argument form matches the header's declaration; a caller resolving the symbol by name
// must call it with the same four arguments.
R8KOVUMS_EXPORT int16_t QEM_WIN_GetGrayImage(unsigned char* out, int16_t a, int16_t b,
                                             int16_t* rows) {
  return Board().GetGrayImage(out, a, b, rows);
}
R8KOVUMS_EXPORT int16_t QEM_WIN_EnrollStart(void) { return Board().EnrollStart(); }
R8KOVUMS_EXPORT int16_t QEM_WIN_EnrollPlcFngr(void) { return Board().EnrollPlcFngr(); }
R8KOVUMS_EXPORT int16_t QEM_WIN_EnrollRmvFngr(void) { return Board().EnrollRmvFngr(); }
R8KOVUMS_EXPORT int16_t QEM_WIN_EnrollComplete(unsigned char* record) { return Board().EnrollComplete(record); }
// The blobs are passed on as pointers; reading their data and lengths is left to the driver.
R8KOVUMS_EXPORT int16_t QEM_WIN_VerifyStart(const QemWinBlob* a, const QemWinBlob* b, uint8_t flag) {
  return Board().VerifyStart(a, b, flag);
}
R8KOVUMS_EXPORT int16_t QEM_WIN_VerifyPlcFngr(void) { return Board().VerifyPlcFngr(); }
R8KOVUMS_EXPORT int16_t QEM_WIN_VerifyRmvFngr(void) { return Board().VerifyRmvFngr(); }
R8KOVUMS_EXPORT int16_t QEM_WIN_VerifyComplete(unsigned char* result, QemWinBlob* out,
                                               const unsigned char* source) {
  return Board().VerifyComplete(result, out, source);
}
