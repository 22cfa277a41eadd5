// The mantrap's control thread in the optical-board configuration: the
// entry button lets a cashier in through the outer door, the terminal asks
// for the cashier number, the number is checked (silent-alarm code, lock,
// validity and access times, weight, finger), a new cashier is registered,
// and the inner door is released.
//
// Every wait of the thread watches the stop flag. The supervision step
// pauses the thread cooperatively: the pause takes effect at the thread's
// next wait and is acknowledged there, and the asker waits a bounded time.
// Cashier rows are read and written through the thread's own recordset, so
// the row a supervisor has open in the cashier form never moves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/event.h"
#include "platform/tick.h"

class CKZVApp;
class CAussentuer;
class CInnentuer;
class CEinlasstaster;
class CAnzeigeAussenFrei;
class CAnzeigeSchleuseFrei;
class CScalePort;
class CKartenleser;
class COptReader;
class COptTemplateStore;
class CSilentAlarm;

namespace kzv::dao {
class Database;
}
namespace kzv::db {
class CKassiererSet;
}

struct ControlThreadParts {
  CKZVApp* app = nullptr;
  CAussentuer* outer = nullptr;
  CInnentuer* inner = nullptr;
  CEinlasstaster* button = nullptr;
  CAnzeigeAussenFrei* outer_free_lamp = nullptr;
  CAnzeigeSchleuseFrei* free_lamp = nullptr;  // inner mantrap-free lamp
  CScalePort* scale = nullptr;                // threshold and tolerance live there
  CKartenleser* terminal = nullptr;
  COptReader* reader = nullptr;
  kzv::dao::Database* database = nullptr;  // owned by the user-interface thread
  CSilentAlarm* silent_alarm = nullptr;
  // The supervision step's bookkeeping of the last inner release.
  std::function<void(const std::string& name, int32_t id)> inner_released;
  const kzv::Clock* clock = nullptr;  // null: the system clock
  kzv::Sleeper* sleeper = nullptr;    // null: the real one
};

class CControlThread {
 public:
  // Written at start when the site chose the sensor: this configuration
  // checks the person with the scale only, so it lets nobody in.
  static constexpr const char* kNoScaleWarning =
      "WARNUNG: Das optische Lesegerät prüft die Person nur mit der Waage; mit "
      "VEREINZELUNGSTECHNIK=SENSOR gibt es keine Waage, die Schleuse lässt niemanden ein";
  static constexpr uint32_t kStopConfirmMs = 5000;
  static constexpr uint32_t kPauseAckMs = 5000;
  static constexpr uint32_t kRefusalWaitMs = 2000;

  explicit CControlThread(ControlThreadParts parts);
  CControlThread(const CControlThread&) = delete;
  CControlThread& operator=(const CControlThread&) = delete;
  ~CControlThread();  // stops the thread when it still runs

  // Starts the thread as a framework thread (its database calls run on the
  // user-interface thread). False when it runs already.
  bool Start();
  // Sets the stop event, waits up to `confirm_ms` for the confirmation
  // (serving the database calls the thread may be waiting for), and joins
  // the thread in any case, so nothing it uses is freed under it. True when
  // the thread confirmed in time.
  bool Stop(uint32_t confirm_ms = kStopConfirmMs);
  bool IsRunning() const { return thread_.joinable() && !finished_; }

  // The cooperative pause. Suspend is true once the thread has stopped at
  // a safe point (or has ended); false after the bounded wait, which means
  // a board sequence is still running: nothing else may use the board then.
  bool Suspend();
  bool Resume();
  bool IsPaused() const { return paused_ack_; }
  // The terminal was power-cycled: a number entry that was running is
  // requested again.
  void NoteTerminalReset() { reissue_entry_ = true; }

  // Shared flags of the sequence, for the status view and the cashier form.
  bool IsSequenceRunning() const { return sequence_running_ != 0; }
  bool IsVerifying() const { return verifying_ != 0; }
  bool IsOccupancyArmed() const { return occupancy_armed_; }

  kzv::Event& stop_event() { return stop_event_; }
  kzv::Event& done_event() { return done_event_; }

  // For the reader: the cashier's name by ID through a recordset of its
  // own (any thread).
  static bool LookupCashierName(kzv::dao::Database* db, int32_t id, std::string* name);

 private:
  void Run();
  void IdleStep();
  void Attempts();
  // False when the stop flag ended the wait.
  bool Sleep(uint32_t ms);
  void SafePoint();
  bool Stopping() const { return stop_requested_; }
  kzv::Tick Now() const;
  bool OccupancyTimedOut() const;
  void RaiseOccupancyAlarm();
  void Show(unsigned slot);
  void Event(const std::string& text);
  void EventFor(unsigned string_id, const std::string& name, int32_t id);
  void Log(const std::string& line);
  // The refusal wait: true when the person left through the outer door.
  bool RefusalWait();
  int WeightNow() const;
  int Threshold() const;

  ControlThreadParts p_;
  const kzv::Clock& clock_;
  kzv::Sleeper& sleeper_;
  std::unique_ptr<kzv::db::CKassiererSet> cashiers_;  // the thread's own recordset

  std::thread thread_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> finished_{false};
  kzv::Event stop_event_{kzv::Event::ResetMode::kAuto};
  kzv::Event done_event_{kzv::Event::ResetMode::kAuto};

  std::mutex pause_mu_;
  std::condition_variable pause_cv_;
  std::atomic<bool> pause_requested_{false};
  std::atomic<bool> paused_ack_{false};
  std::atomic<bool> reissue_entry_{false};

  std::atomic<kzv::Tick> occupancy_start_{0};
  std::atomic<bool> occupancy_armed_{false};
  std::atomic<uint32_t> sequence_running_{0};
  std::atomic<uint32_t> verifying_{0};
};
