// The fingerprint reader plug-in behind the three reader-module exports:
// one reader over the brel library, a worker that runs enrolment,
// verification and identification on a 100 ms tick, and the person files.
//
// Commands come from the host's threads. What the worker shares with them
// is atomic or under data_mu_; every brel call sequence runs under brel_mu_
// because the library expects one caller at a time. A notification is
// handed over under notify_mu_, so two never interleave.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_sink.h"
#include "platform/event.h"
#include "platform/prompter.h"
#include "platform/sound_player.h"
#include "platform/tick.h"
#include "plugins/belko1dll/belko_format.h"
#include "plugins/belko1dll/brel_api.h"
#include "plugins/belko1dll/finger_log.h"
#include "plugins/belko1dll/person_store.h"

namespace belko {

struct ModuleOptions {
  BrelApi* brel = nullptr;
  kzv::SoundPlayer* sound = nullptr;
  kzv::Prompter* prompter = nullptr;
  // A line for the host's own log (a settings error of the library); false
  // when the host has none.
  std::function<bool(const std::string&)> host_log;
  // The working folder of "Daten", the sounds, bitmaps and logs; empty: the
  // current folder when the reader is opened.
  std::string work_dir;
  const kzv::Clock* clock = &kzv::Clock::System();
  // Waits of the abort command (tests pass a fake one).
  kzv::Sleeper* sleeper = &kzv::Sleeper::System();
  // The 50 ms steps while the host still holds a notification.
  kzv::Sleeper* notify_sleeper = &kzv::Sleeper::System();
  // Tests run the worker's ticks themselves instead of from the thread.
  bool manual = false;
  std::string debug_socket = kzv::DebugSink::DefaultPath();
};

class BelkoModule {
 public:
  explicit BelkoModule(ModuleOptions options);
  ~BelkoModule();
  BelkoModule(const BelkoModule&) = delete;
  BelkoModule& operator=(const BelkoModule&) = delete;

  // The three exports.
  int Command(int cmd, const uint8_t* data, int len);
  bool GetData(int type, uint8_t* buf, int len);
  int ModuleInfoCode() const { return code_.load(); }

  // One worker tick (manual mode).
  void Tick();
  bool IsOpen() const;
  int Operation() const { return operation_.load(); }
  const std::string& WorkDir() const { return work_dir_; }

 private:
  // kAborted: the capture failed because the operation is being aborted or
  // the reader closed; nothing is reported for it.
  enum class Outcome { kGood, kRetry, kStop, kAborted };

  // Commands.
  int Open(const uint8_t* data);
  int Close();
  int StartOperation(int cmd, const uint8_t* data, int len);
  int Abort();
  int PlaySoundCommand(const uint8_t* data);
  int TestCommand(const uint8_t* data);
  int DeleteCommand(const uint8_t* data);
  bool SelfTest();
  bool TestBitmap(int mode);

  // Worker.
  void WorkerLoop();
  bool RunEnrol();
  bool RunVerify();
  bool RunIdentify();
  enum class RoundsEnd { kDone, kStopped, kAborted, kFailed };
  RoundsEnd CaptureRounds(const char* what, const std::function<int(BrelHandle*, bool*)>& use);
  Outcome CaptureStep(int k, BrelHandle* biometric);
  Outcome ErrorReport(int result, bool always_fail);
  void SaveFailBitmap(const char* prefix, uint32_t* counter);
  void Fail(int code, bool log, int operation);
  // "Fehler %d", with the library's text for a code of the library.
  void LogFailure(int code);
  void FailCurrent(int code, bool log = true);
  // Operation idle, then the state and the notification of its end.
  bool Succeed(int state, int code);
  // 0, or 993 when brel failed on every person file it was given. A file
  // that does not parse is skipped.
  int Search(BrelHandle* biometric, int* count);
  void SkipPersonFile(const std::string& path);
  int ComparePerson(BrelHandle* biometric, const Reference& slots, const std::string* name, bool* matched);
  bool AcquireDevice();
  void ReleaseDevice();
  // From a host thread: releases the worker's device under a running
  // capture, which brel then ends at once instead of at its time-out. Only
  // the device of operation `generation` (any: every device).
  void CancelCapture(std::optional<uint64_t> generation);
  void FreeHandle(BrelHandle* handle);
  // Whether the operation this tick runs is still the reader's: a command
  // that cancels it (999) or an abort that gave up (998) moves it on.
  bool Live() const { return generation_.load() == current_gen_; }
  void EndSilently();
  // The capture loops stop at their next pass.
  bool Stopping() const;

  // Shared.
  void SetState(int state);
  void Notify(int code, uint8_t status);
  void Sound(int number, bool wait, bool allow_default);
  void Debug(const std::string& text);
  void Dump(const std::string& name, const uint8_t* bytes, size_t n);
  void Log(const std::string& text);
  void SetText(const std::string& text);
  bool WriteBitmap(const std::string& name, BrelHandle* raw);
  std::string WorkPath(const std::string& name) const;
  void DeleteFingerBitmaps();

  const ModuleOptions options_;
  kzv::DebugSink debug_;
  std::atomic<bool> debug_on_{false};
  std::atomic<kzv::EventId> host_event_{0};
  std::atomic<int> code_{0};
  std::atomic<uint8_t> status_{0};
  std::mutex notify_mu_;

  // Open and close against every other command.
  mutable std::shared_mutex api_mu_;
  std::atomic<bool> open_{false};
  std::string work_dir_;
  std::unique_ptr<PersonStore> store_;
  std::unique_ptr<FingerLog> log_;

  // Operation control.
  std::mutex start_mu_;
  std::atomic<int> operation_{kIdle};
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> abort_{false};
  std::atomic<bool> running_{false};
  std::atomic<int> state_{1};
  std::atomic<int> hold_ticks_{0};

  // Inputs and results the host reads.
  mutable std::mutex data_mu_;
  bool reference_valid_ = false;
  Reference reference_{};
  std::string enrol_name_;
  Reference candidates_{};
  bool first_valid_ = false, second_valid_ = false;
  bool first_name_valid_ = false, second_name_valid_ = false;
  float first_score_ = 0, second_score_ = 0;
  std::string first_name_, second_name_;
  std::string text_;

  // The worker's own (and command 11's, under brel_mu_). The device fields
  // change under device_mu_ as well, so a host thread can cancel with them.
  std::mutex brel_mu_;
  std::mutex device_mu_;
  BrelHandle device_{};
  bool device_held_ = false;
  uint64_t device_gen_ = 0;
  uint32_t quality_counter_ = 0, timeout_counter_ = 0;
  int timeout_retries_ = 0, quality_retries_ = 0;
  int current_op_ = kIdle;
  uint64_t current_gen_ = 0;

  // The last settings error handed to the host's log since the open.
  std::mutex host_log_mu_;
  std::string host_logged_;

  std::thread worker_;
  kzv::Event stop_{kzv::Event::ResetMode::kManual};
};

}  // namespace belko
