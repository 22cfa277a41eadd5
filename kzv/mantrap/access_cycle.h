// The mantrap's sequence in the identification-unit and fingerprint-module
// configurations: a thread steps every 100 ms. The entry button lets a
// cashier in through the outer door; the finger alone identifies the
// cashier (1:N) through the scanner; then the alarm finger, person
// separation, the lock flag and the access times are checked, the inner
// door is released, and voice prompts tell the cashier the outcome.
//
// Every wait watches the stop event, so deleting the object ends the
// thread at its next wait even while a cashier holds a door open.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "kzv/readers/identify_api.h"
#include "platform/event.h"
#include "platform/tick.h"

class CKZVApp;
class CAussentuer;
class CInnentuer;
class CEinlasstaster;
class CAnzeigeAussenFrei;
class CAnzeigeSchleuseFrei;
class CPersonSeparation;
class CScanner;

namespace kzv::dao {
class Database;
}
namespace kzv::db {
class CKassiererSet;
}

struct AccessCycleParts {
  CKZVApp* app = nullptr;
  CAussentuer* outer = nullptr;
  CInnentuer* inner = nullptr;
  CEinlasstaster* button = nullptr;
  CAnzeigeAussenFrei* outer_free_lamp = nullptr;
  CAnzeigeSchleuseFrei* free_lamp = nullptr;  // inner mantrap-free lamp
  CPersonSeparation* separation = nullptr;
  CScanner* scanner = nullptr;
  kzv::dao::Database* database = nullptr;  // owned by the user-interface thread
  // Frame hooks.
  std::function<void()> raise_silent_alarm;  // the supervision step's silent alarm
  std::function<bool()> cashier_form_open;   // the cashier form is open
  std::function<void(int)> play_prompt;      // voice prompt, played to its end
  std::function<void()> reset_prompt_counters;
  identify_prompt_callback prompt_callback = nullptr;  // asks for the finger
  void* prompt_argument = nullptr;
  const kzv::Clock* clock = nullptr;  // null: the system clock
  kzv::Sleeper* sleeper = nullptr;    // null: the real one
};

class CAccessCycle {
 public:
  static constexpr uint32_t kStepMs = 100;
  static constexpr int kIdentifyTimeoutS = 30;
  // Voice prompts.
  static constexpr int kPromptGranted = 2;
  static constexpr int kPromptTimedOut = 25;
  static constexpr int kPromptNotRecognised = 33;
  static constexpr int kPromptSeparationFailed = 40;
  static constexpr int kPromptUnknownPerson = 41;
  static constexpr int kPromptRefused = 42;

  explicit CAccessCycle(AccessCycleParts parts);
  CAccessCycle(const CAccessCycle&) = delete;
  CAccessCycle& operator=(const CAccessCycle&) = delete;
  // Sets the stop event and waits for the thread (serving its database
  // calls when called on the user-interface thread).
  virtual ~CAccessCycle();

  // Starts the thread as a framework thread. False when it runs already.
  virtual bool Start();
  // One step; the thread calls it every 100 ms.
  virtual void Step();
  // Identifies the person inside and lets them in or refuses.
  virtual void CheckPerson();

  bool IsRunning() const { return thread_.joinable() && !finished_; }
  bool IsRetryPending() const { return retry_ != 0; }
  bool IsOccupancyArmed() const { return occupancy_armed_; }
  std::string LastPerson() const;
  int32_t LastLevel() const { return level_; }

  // The text-log line of a caught identification exception.
  static std::string ExceptionLine(const identify_exception& e);

 private:
  class Stopped {};  // thrown out of a wait when the stop event is set

  void Run();
  void RunStep();
  // Sleeps `ms` in steps that watch the stop event; throws Stopped.
  void Sleep(uint32_t ms);
  bool Stopping() const { return stop_event_.IsSet(); }
  void EnterSequence();
  void StartWorker();
  void JoinWorker();
  void CloseScanner();
  void Prompt(int number);
  void Log(const std::string& line);
  void Event(const std::string& text);
  kzv::Tick Now() const { return clock_.Now(); }

  AccessCycleParts p_;
  const kzv::Clock& clock_;
  kzv::Sleeper& sleeper_;

  std::thread thread_;
  std::thread worker_;
  kzv::Event stop_event_{kzv::Event::ResetMode::kManual};
  std::atomic<bool> finished_{false};

  mutable std::mutex person_mu_;
  std::string person_;  // of the last identification, trimmed
  std::atomic<int32_t> level_{0};
  std::atomic<uint32_t> retry_{0};
  std::atomic<kzv::Tick> occupancy_start_{0};
  std::atomic<bool> occupancy_armed_{false};
  std::unique_ptr<kzv::db::CKassiererSet> cashiers_;  // the thread's own recordset
};
