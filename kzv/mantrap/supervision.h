// The 200 ms supervision step of the mantrap, run by the main frame's
// timer on the user-interface thread: auto-logout, the internal alarms
// with the buzzer, the free indicator, the end of door releases, the
// terminal's power-on recovery and the end of the silent alarm. Also the
// silent alarm itself, which the control thread raises.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "kzv/base/text_ids.h"
#include "kzv/mantrap/silent_alarm.h"
#include "platform/tick.h"

namespace kzv {
struct KzvConfig;
}
class CKZVApp;
class CIODevice;
class CAussentuer;
class CInnentuer;
class CEinlasstaster;
class CAlarmsummer;
class CAnzeigeSchleuseFrei;
class CAnzeigeAussenFrei;
class CScalePort;
class CSensorPort;
class CPersonSeparation;
class CKartenleser;
class COptReader;
class CControlThread;

// Everything the step reaches; the pointers of devices a site does not
// have stay null.
struct SupervisionParts {
  CKZVApp* app = nullptr;
  CIODevice* io = nullptr;
  CAussentuer* outer = nullptr;
  CInnentuer* inner = nullptr;
  CEinlasstaster* button = nullptr;
  CAlarmsummer* buzzer = nullptr;
  CAnzeigeSchleuseFrei* free_lamp = nullptr;  // inner mantrap-free lamp
  CAnzeigeAussenFrei* outer_free_lamp = nullptr;
  CScalePort* scale = nullptr;    // with the scale
  CSensorPort* sensor = nullptr;  // with the sensor
  CPersonSeparation* separation = nullptr;
  CKartenleser* terminal = nullptr;   // optical configuration
  COptReader* reader = nullptr;       // optical configuration
  CControlThread* control = nullptr;  // optical configuration
  // Frame hooks.
  std::function<void()> logout{};          // Logout of the main frame
  std::function<void()> refresh_status{};  // status window views, when open
  std::function<void()> remove_progress_bar{};
};

class CSupervision {
 public:
  // The event texts of the step.
  static constexpr unsigned kBothDoorsOpenEvent = kzv::text_id::kBothDoorsOpen;
  static constexpr unsigned kOccupancyEvent = kzv::text_id::kOccupiedTooLong;
  static constexpr unsigned kNotEnteredEvent = kzv::text_id::kNotEntered;
  static constexpr int kOccupancyAlarmOutput = 4;

  CSupervision(SupervisionParts parts, const kzv::Clock& clock);

  // Start-up calls this as its last step; the step does nothing before.
  void SetStartupComplete() { startup_complete_ = true; }
  bool IsStartupComplete() const { return startup_complete_; }
  // Every key or mouse input of the user-interface thread, and the login.
  void NoteInput() { last_input_ = clock_.Now(); }

  // The step itself (timer 1). A step that comes while another step or a
  // hold is running does nothing: the user-interface thread serves its
  // events while it waits for a device (the board's switch-on), so the
  // step's timer fires inside such a wait.
  void Supervise();

  // Holds the step while a board sequence of the user-interface thread runs
  // (the board test): the step would switch the board off under it.
  class Hold {
   public:
    explicit Hold(CSupervision* s) : s_(s) {
      if (s_) ++s_->holds_;
    }
    ~Hold() {
      if (s_) --s_->holds_;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    CSupervision* s_;
  };

  bool IsWeightAboveThreshold() const;
  CSilentAlarm& silent_alarm() { return silent_alarm_; }

  // Start-up creates the control thread after the step.
  void SetControlThread(CControlThread* control) { p_.control = control; }

  // The cashier the last inner release was for, for the not-entered event.
  void NoteInnerRelease(const std::string& name, int32_t id);

 private:
  bool OpticalConfig() const;
  bool Occupied() const;
  // `was_open`: the door as the step read it at its start.
  void EndInnerRelease(bool was_open);
  void EndOuterRelease(bool was_open);
  void RecoverTerminal();
  void Step();
  // The parts of a step, in their order.
  void TakeSettings(const kzv::KzvConfig& cfg);
  void AutoLogout(const kzv::KzvConfig& cfg);
  void ReadDevices(const kzv::KzvConfig& cfg);
  void BothDoorsAlarm(bool both_open);
  void OccupancyAlarm(bool both_open);
  void ShowFree();

  SupervisionParts p_;
  const kzv::Clock& clock_;
  CSilentAlarm silent_alarm_;
  std::atomic<bool> startup_complete_{false};
  std::atomic<kzv::Tick> last_input_;
  int holds_ = 0;  // user-interface thread only

  std::mutex release_mu_;
  std::string released_name_;
  int32_t released_id_ = 0;
  bool release_pending_ = false;  // an inner release nobody has used yet
};
