// What the sequence engines of the mantrap are made of, whatever reader
// identifies the cashier: a framework thread that steps every 100 ms (or
// whenever the engine's own wait says), a stop flag every wait watches, a cooperative pause that takes effect at
// the thread's next wait, the text log and the event log, the thread's own
// cashier recordset (so the row a supervisor has open in the cashier form
// never moves), the occupancy time-out, and the door moves of an entry.
//
// A derived engine stops its thread in its own destructor (the hooks below
// are gone once the base destructor runs).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/tick.h"

class CKZVApp;
class CAussentuer;
class CInnentuer;
class CEinlasstaster;
class CAnzeigeAussenFrei;
class CAnzeigeSchleuseFrei;

namespace kzv::dao {
class Database;
}
namespace kzv::db {
class CKassiererSet;
}

// The devices and services every engine uses.
struct MantrapEngineParts {
  CKZVApp* app = nullptr;
  CAussentuer* outer = nullptr;
  CInnentuer* inner = nullptr;
  CEinlasstaster* button = nullptr;
  CAnzeigeAussenFrei* outer_free_lamp = nullptr;
  CAnzeigeSchleuseFrei* free_lamp = nullptr;  // inner mantrap-free lamp
  kzv::dao::Database* database = nullptr;     // owned by the user-interface thread
  const kzv::Clock* clock = nullptr;          // null: the system clock
  kzv::Sleeper* sleeper = nullptr;            // null: the real one
  // Set once start-up is complete; until then the entry button is not
  // served (null: served from the start).
  const std::atomic<bool>* startup_complete = nullptr;
};

namespace kzv {

class MantrapEngine {
 public:
  static constexpr uint32_t kStepMs = 100;
  static constexpr uint32_t kStopConfirmMs = 5000;
  static constexpr uint32_t kPauseAckMs = 5000;

  MantrapEngine(const MantrapEngine&) = delete;
  MantrapEngine& operator=(const MantrapEngine&) = delete;
  virtual ~MantrapEngine();

  // Starts the thread as a framework thread (its database calls run on the
  // user-interface thread). False when it runs already.
  bool Start();
  bool IsRunning() const { return thread_.joinable() && !finished_; }

  // The cooperative pause. Suspend is true once the thread has stopped at
  // a safe point (or has ended); false after the bounded wait, which means
  // a sequence is still running.
  bool Suspend();
  bool Resume();
  bool IsPaused() const { return paused_ack_; }

  bool IsOccupancyArmed() const { return occupancy_armed_; }
  // How often a released outer door was seen open: a person has come in.
  uint32_t OuterDoorOpenings() const { return outer_openings_; }
  // How often a released inner door was seen open: a person has gone in.
  uint32_t InnerDoorOpenings() const { return inner_openings_; }

 protected:
  explicit MantrapEngine(const MantrapEngineParts& parts);

  // Sets the stop flag, waits up to `confirm_ms` for the thread to end
  // (serving the database calls it may be waiting for) and joins it in any
  // case, so nothing it uses is freed under it. True when it ended in time.
  bool StopThread(uint32_t confirm_ms);

  // On the starting thread, just before the thread starts.
  virtual void OnStarting() {}
  // On the thread: once before the first step, the wait before every step
  // (false on stop; by default 100 ms), every step, once at the end.
  virtual void OnThreadStart() {}
  virtual bool AwaitStep() { return Sleep(kStepMs); }
  virtual void RunStep() = 0;
  virtual void OnThreadEnd() {}
  // On the stopping thread: right after the stop flag is set, and when the
  // thread did not end within the confirmation time.
  virtual void OnStopRequested() {}
  virtual void OnStopLate() {}

  // Sleeps in slices that watch the stop flag, at a pause safe point before
  // and after. False when the stop flag ended the wait.
  bool Sleep(uint32_t ms);
  bool Stopping() const { return stop_requested_; }
  const std::atomic<bool>* stop_flag() const { return &stop_requested_; }

  Tick Now() const { return clock_.Now(); }
  const Clock& clock() const { return clock_; }
  Sleeper& sleeper() { return sleeper_; }
  CKZVApp* app() const { return base_.app; }
  kzv::db::CKassiererSet& cashiers() { return *cashiers_; }
  // Closes the thread's recordset; a failure there changes nothing.
  void CloseCashiers();

  // The text log, the event log (which writes the text log as well), and
  // the event of a cashier text ("%1" name, "%2" number).
  void Log(const std::string& line) const;
  // Whether the program is ending and took the step's database work with
  // the main window: no fault of the step, nothing to log.
  static bool EndedWithTheProgram(const std::exception& failure);
  // A failure no identification or device explains: the text log's
  // "unknown exception" line, unless it ended with the program.
  void LogUnexpected(const std::exception& failure) const;
  void Event(const std::string& text) const;
  void EventFor(unsigned text_id, const std::string& name, int32_t id) const;

  // The occupancy time-out of a person inside.
  void ArmOccupancy();
  void DisarmOccupancy() { occupancy_armed_ = false; }
  bool OccupancyTimedOut() const;
  void RaiseOccupancyAlarm();

  // Whether start-up is complete. Before, the entry button waits (a press on
  // the bus module stays latched): the supervision step, which ends the
  // releases, lights the free lamp and asks the scale for the weight, does
  // not run yet.
  bool StartupComplete() const { return base_.startup_complete == nullptr || base_.startup_complete->load(); }

  // Whether the entry may release the outer door: the inner door is closed
  // and its release known off. A release whose off the I/O device has not
  // confirmed still counts: the entry waits for it as for an open door.
  bool InnerDoorLocked() const;
  // Whether neither door's release can still hold its door open.
  bool ReleasesOff() const;
  // The entry: the button was pressed and the outer door is released (the
  // button blocked, the free lamp off, the release on and timed, its lamp
  // on). Only after InnerDoorLocked.
  void ReleaseOuterDoor();
  // The grant: the free lamp off, the outer door's release ended and its
  // off confirmed (the engine waits for it as for an open door), then the
  // inner door released. False on stop, with nothing released.
  bool ReleaseInnerDoor();
  // kNotUsed: the release ended with its door closed, by its run-out or
  // switched off elsewhere (the supervision step, on the doors as it read
  // them before a wait).
  enum class DoorWait { kOpened, kNotUsed, kStopped };
  // Polls until the released outer door opens, or its release is over
  // without that; either way the release ends here with its timer, so
  // nothing holds the mantrap afterwards. Unused, the free lamp goes on
  // again once both releases are known off (else the supervision step
  // lights it when they are).
  DoorWait AwaitOuterDoorOpened(uint32_t poll_ms);
  // Sleeps step by step while `open` holds; `each` after every step.
  template <typename Open, typename Each>
  bool WaitWhile(Open open, Each each) {
    while (open()) {
      if (!Sleep(kStepMs)) return false;
      each();
    }
    return true;
  }
  // The inner door is released: times the release and waits until one of
  // the doors opens (which ends the releases) or the release runs out.
  // False on stop.
  bool AwaitPassage();
  // A door was seen open: both releases and the outer free lamp off, as
  // the supervision step does when it sees a door open. The step cannot be
  // relied on to see it: it does not run before start-up is complete, and
  // the window's thread may wait for a device while the door opens and
  // closes again. A released door that has been opened is released no more.
  void EndReleases();
  // The outer release is over: both releases and the outer free lamp off,
  // and the outer door's timer with them.
  void EndOuterRelease();

  const MantrapEngineParts base_;

 private:
  void Run();
  void SafePoint();

  const Clock& clock_;
  Sleeper& sleeper_;
  std::unique_ptr<kzv::db::CKassiererSet> cashiers_;

  std::thread thread_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> finished_{false};

  std::mutex pause_mu_;
  std::condition_variable pause_cv_;
  std::atomic<bool> pause_requested_{false};
  std::atomic<bool> paused_ack_{false};

  std::atomic<Tick> occupancy_start_{0};
  std::atomic<bool> occupancy_armed_{false};
  std::atomic<uint32_t> outer_openings_{0};
  std::atomic<uint32_t> inner_openings_{0};
};

}  // namespace kzv
