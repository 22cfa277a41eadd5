// The hand-reader bus frame and the plug-in's fixed values.
//
//   0xFF 0x0A address command length-low [length-high] data... checksum 0xFF
//
// length-high is present only when the command has bit 0x80. The checksum
// is the two's complement of the 8-bit sum of address, command, length
// byte(s) and data.
#pragma once

#include <cstdint>

namespace durnick {

constexpr uint8_t kFrameStart = 0xFF;
constexpr uint8_t kFrameSecond = 0x0A;
constexpr uint8_t kFrameEnd = 0xFF;
constexpr uint8_t kAnyAddress = 0xFF;  // a reader may answer with it
constexpr uint8_t kLongLengthBit = 0x80;
constexpr int kMaxSendData = 90;
constexpr int kMaxReceiveData = 99;

// Commands to a reader.
constexpr uint8_t kCmdAbort = 0x32;
constexpr uint8_t kCmdStatusPoll = 0x3B;
constexpr uint8_t kCmdEnrol = 0x49;
constexpr uint8_t kCmdVerify = 0x4A;
constexpr uint8_t kCmdRequestResults = 0x4B;
constexpr uint8_t kCmdDisplayText = 0x50;

// Answers of a reader and their data lengths.
constexpr uint8_t kAnsStatus = '0';
constexpr int kAnsStatusLength = 3;
constexpr uint8_t kAnsResults = '7';
constexpr int kAnsResultsLength = 11;
constexpr uint8_t kAnsDatalog = '8';
constexpr int kAnsDatalogLength = 18;

// Flags in byte 1 of a status answer.
constexpr uint8_t kFlagBusy = 0x40;
constexpr uint8_t kFlagFailed = 0x08;
constexpr uint8_t kFlagResultsReady = 0x04;

// Send kinds: what the plug-in queues for a reader.
enum SendKind : int {
  kSendNone = 0,
  kSendAbort = 1,
  kSendPoll = 2,
  kSendEnrol = 3,
  kSendVerify = 4,
  kSendResults = 5,
  kSendDisplay = 6,
};

constexpr int kTemplateLength = 9;
constexpr int kDisplayFrameLength = 37;
constexpr int kDisplayTextMax = 32;
constexpr int kMaxReaders = 6;

// Reader scores besides a measured one.
constexpr int kScoreUnknown = -1;
constexpr int kScoreCommandFailed = 9998;
constexpr int kScoreOffline = 9999;

// Times, in milliseconds and seconds.
constexpr int kTickMs = 100;
constexpr int kReplyWaitMs = 500;
constexpr int kHoldSeconds = 12;
constexpr int kOpenHoldSeconds = 2;
constexpr int kIdlePollSeconds = 30;
constexpr int kOfflinePollSeconds = 10;
constexpr int kMaxBytesPerTick = 30;
constexpr int kMaxDrainAtOpen = 500;

constexpr int kDefaultThreshold = 80;
constexpr int kDefaultDebugLevel = 0;
constexpr const char kIniFile[] = "DN_DLL.ini";
constexpr const char kIniSection[] = "Durnick";

constexpr const char kModuleName[] = "Durnick 1.04";
constexpr int kModuleVersion = 104;

// Notifications waiting for the host; more are dropped.
constexpr size_t kMaxQueuedNotifications = 64;

}  // namespace durnick
