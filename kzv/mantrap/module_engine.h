// The mantrap's sequence in the reader-module configuration ("RAVELOK"):
// the engine's thread waits for the module's notifications and, while the
// module is quiet, serves the entry button; enrolment and identification
// results become database changes, door releases, sounds, events and
// message boxes. Commands come from this thread and from the windows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "kzv/mantrap/admission.h"
#include "kzv/mantrap/mantrap_engine.h"
#include "kzv/readers/module_reader.h"
#include "platform/event.h"
#include "platform/prompter.h"

class CPersonSeparation;

namespace kzv {
class SoundPlayer;
}

struct ModuleReaderParts : MantrapEngineParts {
  CPersonSeparation* separation = nullptr;  // the scale's weight, SCHWELLENWERT, TOLERANZ
  // The application's cashier set: the cashier form leaves the remembered
  // ID and the first-finger flag of a pending enrolment there.
  kzv::db::CKassiererSet* form_cashiers = nullptr;
  // Told (on the engine's thread) that an enrolment result was stored in
  // the cashier's row, so that a form showing the row can follow.
  std::function<void(int id)> cashier_stored;
  kzv::SoundPlayer* sound = nullptr;
  std::string sound_dir;  // the working folder of "%d.WAV"
  // Posts a message box to the user-interface thread; the engine goes on
  // at once.
  std::function<void(const std::string& text, kzv::PromptIcon icon)> post_message;
};

class CModuleReader : public CModuleReaderBase, public kzv::MantrapEngine {
 public:
  // The idle step after this long without a notification.
  static constexpr uint32_t kWaitMs = 1000;
  // The entry button is an unlatched input on the I/O card: looked at this
  // often, a press of two input reads (400 ms) is never missed.
  static constexpr uint32_t kLookMs = 100;
  static constexpr uint32_t kStopWaitMs = 10000;
  // After the finger has named the cashier: the person, the lock, the
  // access times.
  static constexpr kzv::AdmissionCheck kAdmission[] = {kzv::AdmissionCheck::kSeparation, kzv::AdmissionCheck::kLocked,
                                                       kzv::AdmissionCheck::kAccessTimes};

  CModuleReader(ModuleReaderParts parts, ReaderModuleApi api = ReaderModuleApi::Linked());
  ~CModuleReader() override;

  // Starts the engine's thread, then opens the module.
  bool Open() override;
  // Aborts first unless the module is waiting.
  bool Enroll(const std::string& name) override;

  int state() const { return state_; }
  std::string GetStateText() const;
  bool IsActive() const { return state_ == 3; }
  std::string LevelText() const;
  std::string LastIdentifiedName() const;
  void SetTestMode(bool on) { test_mode_ = on ? 1 : 0; }
  bool test_mode() const { return test_mode_ != 0; }

 protected:
  // The entry button's service while the module is quiet.
  virtual void OnIdle();
  // Asked between two looks: true when the idle step should run now.
  virtual bool IdleWanted() const;
  void OnEnrollResult(bool ok, uint8_t status) override;
  void OnStatus(uint8_t status) override;
  void OnIdentifyResult(bool ok, uint8_t status) override;
  virtual void OnEnrollDone(bool ok, uint8_t status);
  virtual void OnIdentifyDone(bool ok, uint8_t status);
  virtual void OnTestEnrollDone(bool ok, uint8_t status);
  virtual void OnTestIdentifyDone(bool ok, uint8_t status);

 private:
  void OnStarting() override;
  bool AwaitStep() override;
  void RunStep() override;
  void OnStopRequested() override;

  // Through the outer door; asks the module for the finger of whoever came in.
  void LetIn();
  // Data of the module, fetched for reader address `status`.
  bool FetchLevel(int type, uint8_t status, float* level);
  std::string FetchName(int type, uint8_t status);
  std::string Level(uint8_t status, const char* format);
  bool WeightAbove() const;
  bool WeightAtLeast() const;
  int Weight() const;
  void TryAgain();
  void Sound(int number);
  void Post(const std::string& text, kzv::PromptIcon icon);
  // Finds the cashier for a result name: the whole name first; a trailing
  // "2" then marks the second finger.
  bool FindCashier(const std::string& name, kzv::db::KassiererRecord* cashier, bool* second);
  bool Admits(const kzv::db::KassiererRecord& cashier);
  void ReleaseInnerDoor(const kzv::db::KassiererRecord& cashier, bool second, const std::string& level);

  // A text the engine's thread writes, read under the lock.
  std::string Copy(const std::string& text) const;

  ModuleReaderParts p_;
  kzv::Event wake_{kzv::Event::ResetMode::kManual};  // set when the thread is to stop
  bool notified_ = false;                            // the thread's own
  uint32_t quiet_ms_ = 0;                            // the thread's own
  std::atomic<int> state_{1};
  std::atomic<int> test_mode_{0};
  mutable std::mutex text_mu_;
  std::string level_text_;
  std::string last_name_;
};
