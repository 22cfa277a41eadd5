#include "kzv/mantrap/access_cycle.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "kzv/base/kzv_app.h"
#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/database/kassierer_set.h"
#include "kzv/devices/io/io_points.h"
#include "kzv/devices/person_separation.h"
#include "kzv/devices/scale_port.h"
#include "kzv/devices/sensor_port.h"
#include "kzv/mantrap/access_cycle_fingers.h"
#include "kzv/readers/scanner.h"

namespace {

namespace text = kzv::text_id;

constexpr uint32_t kSensorSettleMs = 1000;

std::string TrimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

CAccessCycle::CAccessCycle(AccessCycleParts parts) : MantrapEngine(parts), p_(std::move(parts)) {}

CAccessCycle::~CAccessCycle() {
  StopThread(kStopConfirmMs);
  JoinWorker();
}

void CAccessCycle::OnStopRequested() {
  // A capture that is waiting for a finger is broken off.
  if (p_.scanner == nullptr) return;
  try {
    p_.scanner->Close();
  } catch (...) {
  }
}

std::string CAccessCycle::LastPerson() const {
  std::lock_guard<std::mutex> lock(person_mu_);
  return person_;
}

std::string CAccessCycle::ExceptionLine(const identify_exception& e) {
  char line[512];
  std::snprintf(line, sizeof line, "Fehler in Funktion: %s, Errorcode: %x", e.what(), static_cast<unsigned>(e.code()));
  return line;
}

void CAccessCycle::Prompt(int number) {
  if (p_.play_prompt) p_.play_prompt(number);
}

void CAccessCycle::Step() {
  try {
    StepOnce();
  } catch (const identify_critical& e) {
    Log(ExceptionLine(e));
  } catch (const identify_non_critical& e) {
    Log(ExceptionLine(e));
    retry_ = 1;
  } catch (const std::exception& e) {
    LogUnexpected(e);
  } catch (...) {
    Log(kzv::LoadStringId(text::kUnknownException));
  }
  JoinWorker();
}

void CAccessCycle::StepOnce() {
  if (retry_ != 0) {
    retry_ = 0;
    if (p_.separation->IsOccupied() && p_.outer->IsClosed() && p_.inner->IsClosed()) CheckPerson();
  }
  p_.button->Unblock();
  // While a supervisor has the cashier form open, nobody is let in.
  if (p_.cashier_form_open && p_.cashier_form_open()) {
    p_.button->Clear();
    return;
  }
  if (!CheckOccupancy()) return;
  if (!InnerDoorLocked()) return;
  if (!StartupComplete() || !p_.button->IsSet()) return;
  EnterSequence();
}

bool CAccessCycle::CheckOccupancy() {
  if (p_.app->IsOccupancyAlarm()) return true;
  if (!p_.separation->IsOccupied()) {
    DisarmOccupancy();
    return true;
  }
  if (!IsOccupancyArmed()) ArmOccupancy();
  if (OccupancyTimedOut()) {
    RaiseOccupancyAlarm();
  } else {
    p_.button->Clear();
  }
  return false;
}

void CAccessCycle::StartWorker() {
  JoinWorker();
  try {
    worker_ = std::thread([this] {
      try {
        if (p_.scanner) p_.scanner->Connect();
      } catch (const identify_exception& e) {
        // The stop breaks the connection off: nothing to report then.
        if (!Stopping()) Log(ExceptionLine(e));
      } catch (...) {
        if (!Stopping()) Log(kzv::LoadStringId(text::kUnknownException));
      }
    });
  } catch (const std::system_error&) {
    throw std::runtime_error("no thread handle");
  }
}

void CAccessCycle::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

void CAccessCycle::CloseScanner() {
  JoinWorker();
  if (p_.scanner) p_.scanner->Close();
}

void CAccessCycle::EnterSequence() {
  ReleaseOuterDoor();
  StartWorker();
  // Until the door opens or its release is over; a short pause keeps the
  // poll from taking a whole core. A stop switches nothing more.
  switch (AwaitOuterDoorOpened(1)) {
    case DoorWait::kOpened:
      break;
    case DoorWait::kNotUsed:
      p_.button->Unblock();
      CloseScanner();
      return;
    case DoorWait::kStopped:
      return;
  }
  Log("Aussentuer wurde geoeffnet");
  if (!WaitWhile([this] { return p_.outer->IsOpen(); }, [] {})) return;
  Log("Aussentuer ist zu");

  if (p_.separation->UsesSensor()) {
    if (!Sleep(kSensorSettleMs)) return;
    CSensorPort* sensor = p_.separation->Sensor();
    sensor->SetEnabled(true);
    if (!sensor->MeasureOccupied()) {
      CloseScanner();
      return;
    }
  }

  ArmOccupancy();
  p_.outer->ClearBusy();
  JoinWorker();
  p_.button->Unblock();
  CheckPerson();
}

bool CAccessCycle::Identify(QString* who, int* hand, int* finger, int* level, bool* in_range) {
  try {
    p_.scanner->Identify(*who, *hand, *finger, *level, *in_range, p_.prompt_callback, p_.prompt_argument,
                         kIdentifyTimeoutS);
  } catch (...) {
    // The stop breaks a waiting capture off: that is no outcome, and
    // nothing to tell the cashier or the text log.
    if (Stopping()) return false;
    return IdentifyFailed(std::current_exception());
  }
  // A finger identified as the program ends lets nobody in.
  return !Stopping();
}

bool CAccessCycle::IdentifyFailed(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const identify_time_out& e) {
    Prompt(kPromptTimedOut);
    retry_ = 1;
    Log(ExceptionLine(e));
    return false;
  } catch (const identify_non_critical& e) {
    Log(ExceptionLine(e));
    retry_ = 1;
  } catch (const identify_exception& e) {
    Log(ExceptionLine(e));
  } catch (...) {
    Log(kzv::LoadStringId(text::kUnknownException));
  }
  // The check goes on with what the scanner left, which nobody matches: the
  // event log and the cashier learn that the finger was not taken, and the
  // check runs again while the cashier stays.
  return true;
}

void CAccessCycle::Refuse(int prompt, const std::string& event) {
  Prompt(prompt);
  Event(event);
  retry_ = 1;
}

void CAccessCycle::CheckPerson() {
  // Nothing of an earlier check may stand in for this one.
  {
    std::lock_guard<std::mutex> lock(person_mu_);
    person_.clear();
  }
  level_ = 0;

  if (p_.reset_prompt_counters) p_.reset_prompt_counters();
  if (p_.separation->UsesScale()) Log("Gewicht: " + std::to_string(p_.separation->Scale()->GetWeight()));
  Log("CheckPerson");

  QString who;
  int hand = 0;
  int finger = 0;
  int level = 0;
  bool in_range = false;
  if (!Identify(&who, &hand, &finger, &level, &in_range)) return;

  level_ = level;
  const std::string score = std::to_string(level);
  const std::string person = TrimBlanks(who.toStdString());
  {
    std::lock_guard<std::mutex> lock(person_mu_);
    person_ = person;
  }

  if (person.empty() || !in_range) {
    Refuse(kPromptNotRecognised, kzv::LoadStringId(text::kFingerNotRecognised) + ", Score: " + score);
    return;
  }
  kzv::db::KassiererRecord cashier;
  kzv::db::CKassiererSet& set = cashiers();
  // The set is this thread's own: a requery shows cashiers added since.
  if (set.IsOpen()) set.Requery();
  if (!set.FindByName(person, &cashier)) {
    Refuse(kPromptUnknownPerson, kzv::LoadStringId(text::kUnknownPerson) + ", " + person);
    return;
  }

  const std::string label = kzv::AlarmFingerLabel(hand, finger);
  if (p_.app->config().silent_alarm_enabled && label.size() == 2 && label == cashier.Stiller_Alarm_Finger) {
    if (p_.raise_silent_alarm) p_.raise_silent_alarm();
    Event(kzv::LoadStringId(text::kSilentAlarmByFinger));
    // The person inside must see a normal access.
  }
  const kzv::Admission admission(
      [this](const kzv::db::KassiererRecord& c) {
        return p_.separation->CheckPerson(c.Gewicht, c.Sensor_Messwert_1, c.Sensor_Messwert_2);
      },
      kzv::AccessTimesProbe(set, clock()));
  if (const kzv::Refusal refusal = admission.Check(cashier, kAdmission); refusal != kzv::Refusal::kNone) {
    Refuse(refusal == kzv::Refusal::kSeparation ? kPromptSeparationFailed : kPromptRefused,
           kzv::RefusalEvent(refusal, cashier));
    return;
  }
  LetIn(cashier, score);
}

void CAccessCycle::LetIn(const kzv::db::KassiererRecord& cashier, const std::string& score) {
  if (!ReleaseInnerDoor()) return;
  Prompt(kPromptGranted);
  Event(CKZVApp::FormatKassiererMessage(text::kInnerReleased, cashier.Name, cashier.ID) + ", Score: " + score);
  if (!AwaitPassage()) return;
  if (p_.inner->IsTimedOut()) {
    EventFor(text::kNotEntered, cashier.Name, cashier.ID);
    retry_ = 1;
  } else if (p_.separation->UsesSensor()) {
    p_.separation->Sensor()->SetEnabled(false);
    p_.separation->Sensor()->ResetValues();
  }
}
