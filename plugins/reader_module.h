// The reader-module plug-in interface: three plain C functions that a host
// binds at load time. A command starts an operation and returns at once;
// the plug-in stores a message code and a status byte and then sets the
// host's event (an EventRegistry id handed over with the open command).
// The host reads both, then resets the event.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reader_module {

// DurnickCmd results.
enum Result : int {
  kUnknownCommand = 65,
  kWrongLength = 66,
  kRefused = 67,
  kDone = 68,
};

// Command codes and their data lengths.
enum Command : int {
  kCmdOpen = 0,           // 8: event id (int), byte 4, byte 5
  kCmdClose = 1,          // any
  kCmdAbort = 2,          // 1: address
  kCmdEnroll = 3,         // address (hand readers: exactly 1)
  kCmdVerify = 4,         // address, then the reference (hand readers: 10)
  kCmdDisplayText = 6,    // 48: address, text 1..43, int attribute at 44
  kCmdSound = 8,          // 2: address, sound number
  kCmdEnrollName = 9,     // 21: address, name (20 bytes)
  kCmdIdentify = 10,      // 1: address
  kCmdTest = 11,          // 2: address, test kind
  kCmdDeletePerson = 12,  // 21: address, name (20 bytes)
};

constexpr int kOpenLength = 8;
constexpr int kAbortLength = 1;
constexpr int kDisplayTextLength = 48;
constexpr int kDisplayAttributeOffset = 44;
constexpr int kSoundLength = 2;
constexpr int kNameBlockLength = 21;
constexpr int kNameLength = 20;  // room for 20 characters; a shorter one is zero-terminated
constexpr int kIdentifyLength = 1;
constexpr int kTestLength = 2;

// Message codes, read with DurnickGetModulInfo after the event fired.
enum Message : int {
  kMsgEnrollOk = 65,
  kMsgEnrollFailed = 66,
  kMsgVerifyOk = 67,
  kMsgVerifyFailed = 68,
  kMsgStateChanged = 69,
  kMsgIdentifyOk = 70,
  kMsgIdentifyFailed = 71,
};

// DurnickGetData types and their lengths.
enum DataType : int {
  kDataStatus = 0,        // 1
  kDataTemplate = 1,      // hand readers 10, fingerprint reader >= 769
  kDataScore = 2,         // 8, float at 4
  kDataState = 3,         // 8, int at 4
  kDataModuleInfo = 4,    // 36
  kDataName = 5,          // 21, name at 1
  kDataScore2 = 6,        // 8, float at 4
  kDataName2 = 7,         // 21, name at 1
  kDataText = 8,          // 41, text at 1
};

constexpr int kStatusLength = 1;
constexpr int kValueLength = 8;  // score and state: the value at byte 4
constexpr int kValueOffset = 4;
constexpr int kNameDataLength = 21;
constexpr int kTextDataLength = 41;

// Reader states (data type 3).
enum State : int {
  kStateOffline = 1,
  kStateReady = 2,
  kStateBusy = 3,
  kStateSucceeded = 4,
  kStateFailed = 5,
};

// ReaderModuleInfo: bytes 0..31 the zero-terminated name (at most 29
// characters), bytes 32..35 the version times 100, little-endian.
constexpr int kModuleInfoLength = 36;
constexpr int kModuleNameBytes = 32;
constexpr int kModuleNameMax = 29;
constexpr int kModuleVersionOffset = 32;

// The handing-over rule of a notification: while the host's event is
// still set, look again every 50 ms; after 5 s drop it.
constexpr uint32_t kNotifyPollMs = 50;
constexpr uint32_t kNotifyDropMs = 5000;

// What a host with windows and a log of its own offers its plug-in. The
// three exports have fixed arguments, so a plug-in looks these C functions
// up in the process by name (dlsym with RTLD_DEFAULT); a host that has
// them exports them from its program (the linker's
// --export-dynamic-symbol). Both return at once, from any thread.
//
//   int ReaderModuleHostMessage(const char* caption, const char* text, int icon)
//     a notice the host shows as a message box from its window thread
//     (icon: NoticeIcon). 1 when the host took it; 0 when it has no window
//     to show it in now, and the plug-in shows it as it would without a
//     host. A notice that needs an answer is not handed over.
//   int ReaderModuleHostLog(const char* text)
//     a line for the host's own log; 1 when taken.
inline constexpr char kHostMessageHook[] = "ReaderModuleHostMessage";
inline constexpr char kHostLogHook[] = "ReaderModuleHostLog";
using HostMessageFunction = int (*)(const char* caption, const char* text, int icon);
using HostLogFunction = int (*)(const char* text);

enum NoticeIcon : int {
  kIconNone = 0,
  kIconInformation = 1,
  kIconExclamation = 2,
  kIconQuestion = 3,
  kIconStop = 4,
};

// Little-endian int and float at a byte offset, field by field.
inline void PutInt32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}
inline int32_t GetInt32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
inline void PutFloat(uint8_t* p, float f) {
  uint32_t u;
  static_assert(sizeof u == sizeof f);
  __builtin_memcpy(&u, &f, sizeof u);
  PutInt32(p, static_cast<int32_t>(u));
}
inline float GetFloat(const uint8_t* p) {
  const auto u = static_cast<uint32_t>(GetInt32(p));
  float f;
  __builtin_memcpy(&f, &u, sizeof f);
  return f;
}

}  // namespace reader_module

extern "C" {
int DurnickCmd(int cmd, const char* data, int len);
char DurnickGetData(int type, void* buf, int len);
int DurnickGetModulInfo();
}
