#include "kzv/mantrap/supervision.h"

#include "kzv/base/kzv_app.h"
#include "kzv/base/string_table.h"
#include "kzv/devices/bus/kartenleser.h"
#include "kzv/devices/io/io_points.h"
#include "kzv/devices/person_separation.h"
#include "kzv/devices/scale_port.h"
#include "kzv/devices/sensor_port.h"
#include "kzv/mantrap/control_thread.h"
#include "kzv/readers/optboard/opt_reader.h"

// --- the step ----------------------------------------------------------------------

CSupervision::CSupervision(SupervisionParts parts, const kzv::Clock& clock)
    : p_(std::move(parts)), clock_(clock), silent_alarm_(clock), last_input_(clock.Now()) {
  silent_alarm_.SetDevice(p_.io);
  if (p_.app) {
    const kzv::KzvConfig& cfg = p_.app->config();
    silent_alarm_.SetOutputBit(cfg.io_bits.stiller_alarm);
    silent_alarm_.SetDurationSeconds(static_cast<uint32_t>(cfg.silent_alarm_duration_s));
    silent_alarm_.SetLastDigit(cfg.last_digit);
  }
}

bool CSupervision::OpticalConfig() const {
  return p_.app && p_.app->config().reader_kind == kzv::ReaderKind::kOpticalBoard;
}

bool CSupervision::IsWeightAboveThreshold() const {
  return p_.scale && p_.scale->GetWeight() > p_.scale->GetThreshold();
}

bool CSupervision::Occupied() const {
  if (p_.separation == nullptr) return false;
  // The access cycle asks the sensor; this step reads what it last heard
  // rather than asking a second time from the window's thread.
  if (p_.separation->UsesSensor()) {
    const CSensorPort* sensor = p_.separation->Sensor();
    return sensor != nullptr && sensor->IsEnabled() && sensor->IsOccupiedBitSet();
  }
  return p_.separation->IsOccupied();
}

void CSupervision::NoteInnerRelease(const std::string& name, int32_t id) {
  std::lock_guard<std::mutex> lock(release_mu_);
  released_name_ = name;
  released_id_ = id;
  release_pending_ = true;
}

void CSupervision::Supervise() {
  if (!startup_complete_ || !p_.app || holds_ > 0) return;
  const Hold hold(this);
  Step();
}

void CSupervision::Step() {
  const kzv::KzvConfig& cfg = p_.app->config();
  TakeSettings(cfg);
  AutoLogout(cfg);
  if (cfg.enrollment_station) return;
  ReadDevices(cfg);

  const bool outer_open = p_.outer->IsOpen();
  const bool inner_open = p_.inner->IsOpen();
  const bool both_open = outer_open && inner_open;
  if (outer_open && !inner_open) p_.app->SetOccupancyAlarm(false);
  BothDoorsAlarm(both_open);
  OccupancyAlarm(both_open);
  ShowFree();

  // On the doors as the step read them, or as they are now: the step may
  // have waited seconds for the board since, and a door that opened and
  // closed meanwhile has been used all the same.
  EndInnerRelease(inner_open);
  EndOuterRelease(outer_open);
  if (OpticalConfig()) RecoverTerminal();

  silent_alarm_.EndIfTimedOut();
}

void CSupervision::TakeSettings(const kzv::KzvConfig& cfg) {
  // The settings command may have changed these since the last step.
  silent_alarm_.SetDurationSeconds(static_cast<uint32_t>(cfg.silent_alarm_duration_s));
  silent_alarm_.SetLastDigit(cfg.last_digit);
  if (!silent_alarm_.IsActive()) silent_alarm_.SetOutputBit(cfg.io_bits.stiller_alarm);
}

void CSupervision::AutoLogout(const kzv::KzvConfig& cfg) {
  if (!kzv::ElapsedSeconds(last_input_, clock_.Now(), cfg.logout_timeout_s)) return;
  if (p_.logout && p_.app->IsSupervisorLoggedIn()) p_.logout();
}

void CSupervision::ReadDevices(const kzv::KzvConfig& cfg) {
  if (p_.io) p_.io->ReadInputs();
  if (p_.scale && !cfg.separation_by_sensor) p_.scale->Poll();
  if (p_.refresh_status) p_.refresh_status();
}

void CSupervision::BothDoorsAlarm(bool both_open) {
  if (both_open) {
    if (p_.buzzer->IsOff()) {
      p_.buzzer->On();
      p_.app->WriteProtokollEntry(kzv::LoadStringId(kBothDoorsOpenEvent));
    }
  } else if (p_.buzzer->IsOn() && !p_.app->IsOccupancyAlarm()) {
    p_.buzzer->Off();
  }
}

void CSupervision::OccupancyAlarm(bool both_open) {
  if (p_.app->IsOccupancyAlarm()) {
    if (p_.buzzer->IsOff() && Occupied()) {
      p_.buzzer->On();
      if (p_.io) p_.io->SetOutput(kOccupancyAlarmOutput, 1);
      p_.app->WriteProtokollEntry(kzv::LoadStringId(kOccupancyEvent));
    }
  } else if (p_.buzzer->IsOn()) {
    if (!both_open) p_.buzzer->Off();
    if (p_.io) p_.io->SetOutput(kOccupancyAlarmOutput, 0);
  }
}

// The free indicator, and the board's power with it.
void CSupervision::ShowFree() {
  if (p_.outer->IsClosed() && p_.inner->IsClosed() && !Occupied()) {
    // A blocked button means the outer door is released for somebody (the
    // entry blocks it before the release): not free. Nor while a release is
    // not known to be off: its door may still open.
    std::lock_guard<std::mutex> decision(p_.free_lamp->decision_lock());
    if (!p_.button->IsBlocked() && !p_.inner->IsReleased() && !p_.outer->IsReleased()) {
      p_.free_lamp->On();
    } else {
      p_.free_lamp->Off();
    }
    if (OpticalConfig() && p_.reader) p_.reader->SwitchOff();
  } else {
    p_.free_lamp->Off();
    if (OpticalConfig() && p_.reader) p_.reader->SwitchOn();
  }
}

void CSupervision::EndInnerRelease(bool was_open) {
  bool ran_out = false;
  if (p_.inner->IsBusy() && p_.inner->IsTimedOut()) {
    p_.inner->ClearBusy();
    ran_out = true;
  }
  const bool open = was_open || p_.inner->IsOpen();
  std::string name;
  int32_t id = 0;
  bool not_entered = false;
  {
    std::lock_guard<std::mutex> lock(release_mu_);
    if (open) release_pending_ = false;  // the cashier went in
    if (ran_out && release_pending_) {
      not_entered = true;
      name = released_name_;
      id = released_id_;
    }
    if (ran_out) release_pending_ = false;
  }
  if (open || ran_out) {
    p_.inner->Unrelease();
    p_.outer->Unrelease();
    p_.outer_free_lamp->Off();
  }
  if (not_entered) p_.app->WriteProtokollEntry(CKZVApp::FormatKassiererMessage(kNotEnteredEvent, name, id));
}

void CSupervision::EndOuterRelease(bool was_open) {
  const bool ran_out = p_.outer->IsBusy() && p_.outer->IsTimedOut();
  const bool open = was_open || p_.outer->IsOpen();
  if (open || ran_out) {
    p_.inner->Unrelease();
    p_.outer->Unrelease();
    p_.outer_free_lamp->Off();
    // Its timer ends with it, whether it ran out or its door was used.
    p_.outer->ClearBusy();
  }
  // The person left through the outer door: the sensor stays off until the
  // access cycle enables it for the next one.
  if (open && p_.sensor) {
    p_.sensor->SetEnabled(false);
    p_.sensor->ResetValues();
  }
}

void CSupervision::RecoverTerminal() {
  if (!p_.terminal) return;
  const bool recovered = p_.terminal->RecoverAfterPowerOn(
      [this] {
        if (p_.control) p_.control->Suspend();
      },
      [this] {
        if (p_.control) {
          p_.control->NoteTerminalReset();
          p_.control->Resume();
        }
      });
  if (recovered) {
    p_.terminal->ClearPowerOnReport();
    if (p_.remove_progress_bar) p_.remove_progress_bar();
  }
}
