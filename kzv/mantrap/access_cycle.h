// The mantrap's sequence in the identification-unit and fingerprint-module
// configurations: a thread steps every 100 ms. The entry button lets a
// cashier in through the outer door; the finger alone identifies the
// cashier (1:N) through the scanner; then the alarm finger, person
// separation, the lock flag and the access times are checked, the inner
// door is released, and voice prompts tell the cashier the outcome.
//
// Every wait watches the stop flag, so deleting the object ends the
// thread at its next wait even while a cashier holds a door open.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "kzv/mantrap/admission.h"
#include "kzv/mantrap/mantrap_engine.h"
#include "kzv/readers/identify_api.h"

class CPersonSeparation;
class QString;
class CScanner;

namespace kzv::db {
struct KassiererRecord;
}

struct AccessCycleParts : MantrapEngineParts {
  CPersonSeparation* separation = nullptr;
  CScanner* scanner = nullptr;
  // Frame hooks.
  std::function<void()> raise_silent_alarm;  // the supervision step's silent alarm
  std::function<bool()> cashier_form_open;   // the cashier form is open
  std::function<void(int)> play_prompt;      // voice prompt, played to its end
  std::function<void()> reset_prompt_counters;
  identify_prompt_callback prompt_callback = nullptr;  // asks for the finger
  void* prompt_argument = nullptr;
};

class CAccessCycle : public kzv::MantrapEngine {
 public:
  static constexpr int kIdentifyTimeoutS = 30;
  // Voice prompts.
  static constexpr int kPromptGranted = 2;
  static constexpr int kPromptTimedOut = 25;
  static constexpr int kPromptNotRecognised = 33;
  static constexpr int kPromptSeparationFailed = 40;
  static constexpr int kPromptUnknownPerson = 41;
  static constexpr int kPromptRefused = 42;
  // After the finger has named the cashier: the person, the lock, the
  // access times.
  static constexpr kzv::AdmissionCheck kAdmission[] = {kzv::AdmissionCheck::kSeparation, kzv::AdmissionCheck::kLocked,
                                                       kzv::AdmissionCheck::kAccessTimes};

  explicit CAccessCycle(AccessCycleParts parts);
  // Sets the stop flag and waits for the thread (serving its database
  // calls when called on the user-interface thread).
  ~CAccessCycle() override;

  // One step; the thread calls it every 100 ms.
  virtual void Step();
  // Identifies the person inside and lets them in or refuses.
  virtual void CheckPerson();

  bool IsRetryPending() const { return retry_ != 0; }
  std::string LastPerson() const;
  int32_t LastLevel() const { return level_; }

  // The text-log line of a caught identification exception.
  static std::string ExceptionLine(const identify_exception& e);

 private:
  void RunStep() override { Step(); }
  void OnStopRequested() override;

  void StepOnce();
  // False while the person inside keeps the mantrap occupied.
  bool CheckOccupancy();
  void EnterSequence();
  // The finger of the person inside; after a failed identification the
  // outputs as they stand. False when the check ends here (a time-out, or
  // the thread stops).
  bool Identify(QString* who, int* hand, int* finger, int* level, bool* in_range);
  // Reports a failed identification; true when the check goes on.
  bool IdentifyFailed(const std::exception_ptr& failure);
  void Refuse(int prompt, const std::string& event);
  void LetIn(const kzv::db::KassiererRecord& cashier, const std::string& score);
  void StartWorker();
  void JoinWorker();
  void CloseScanner();
  void Prompt(int number);

  AccessCycleParts p_;
  std::thread worker_;

  mutable std::mutex person_mu_;
  std::string person_;  // of the last identification, trimmed
  std::atomic<int32_t> level_{0};
  std::atomic<uint32_t> retry_{0};
};
