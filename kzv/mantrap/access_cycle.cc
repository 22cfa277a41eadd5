#include "kzv/mantrap/access_cycle.h"

#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "kzv/base/kzv_app.h"
#include "kzv/base/main_window_bridge.h"
#include "kzv/base/string_table.h"
#include "kzv/database/kassierer_set.h"
#include "kzv/devices/io/io_points.h"
#include "kzv/devices/person_separation.h"
#include "kzv/devices/scale_port.h"
#include "kzv/devices/sensor_port.h"
#include "kzv/mantrap/access_cycle_fingers.h"
#include "kzv/readers/scanner.h"

namespace {

constexpr unsigned kNotRecognised = 2539;
constexpr unsigned kUnknownPerson = 2543;
constexpr unsigned kUnknownException = 2544;
constexpr unsigned kSeparationFailed = 2505;
constexpr unsigned kLocked = 2504;
constexpr unsigned kOutsideTimes = 2524;
constexpr unsigned kGranted = 2510;
constexpr unsigned kNotEntered = 2511;
constexpr unsigned kAlarmFinger = 61457;
constexpr uint32_t kSensorSettleMs = 1000;

std::string TrimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

CAccessCycle::CAccessCycle(AccessCycleParts parts)
    : p_(std::move(parts)),
      clock_(p_.clock ? *p_.clock : kzv::Clock::System()),
      sleeper_(p_.sleeper ? *p_.sleeper : kzv::Sleeper::System()) {}

CAccessCycle::~CAccessCycle() {
  stop_event_.Set();
  // A capture that is waiting for a finger ends at its next poll.
  if (p_.scanner && thread_.joinable()) {
    try {
      p_.scanner->Close();
    } catch (const std::exception&) {
    }
  }
  if (thread_.joinable()) {
    auto& bridge = kzv::db::MainWindowBridge::Instance();
    auto done = [this] { return finished_.load(); };
    // The thread may be waiting for a database call of ours.
    if (bridge.IsUiThread()) {
      while (!bridge.ServeUntil(done, std::chrono::milliseconds(1000))) {
      }
    }
    thread_.join();
  }
  JoinWorker();
}

bool CAccessCycle::Start() {
  if (thread_.joinable()) return false;
  finished_ = false;
  stop_event_.Reset();
  thread_ = kzv::db::StartFrameworkThread([this] { Run(); });
  return true;
}

void CAccessCycle::Run() {
  cashiers_ = std::make_unique<kzv::db::CKassiererSet>(p_.database);
  while (!Stopping()) {
    sleeper_.SleepMs(kStepMs);
    if (Stopping()) break;
    Step();
  }
  try {
    if (cashiers_->IsOpen()) cashiers_->Close();
  } catch (const std::exception&) {
  }
  cashiers_.reset();
  finished_ = true;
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

void CAccessCycle::Log(const std::string& line) {
  if (p_.app) p_.app->WriteLogLine(line);
}

void CAccessCycle::Event(const std::string& text) {
  if (p_.app) p_.app->WriteProtokollEntry(text);
}

void CAccessCycle::Prompt(int number) {
  if (p_.play_prompt) p_.play_prompt(number);
}

void CAccessCycle::Sleep(uint32_t ms) {
  while (ms > 0) {
    if (Stopping()) throw Stopped{};
    const uint32_t step = ms < kStepMs ? ms : kStepMs;
    sleeper_.SleepMs(step);
    ms -= step;
  }
  if (Stopping()) throw Stopped{};
}

void CAccessCycle::Step() {
  try {
    RunStep();
  } catch (const Stopped&) {
    // Shutdown in the middle of a sequence: nothing more is switched.
  } catch (const identify_critical& e) {
    Log(ExceptionLine(e));
  } catch (const identify_non_critical& e) {
    Log(ExceptionLine(e));
    retry_ = 1;
  } catch (const std::exception&) {
    Log(kzv::LoadStringId(kUnknownException));
  }
  JoinWorker();
}

void CAccessCycle::RunStep() {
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
  if (!p_.app->IsOccupancyAlarm()) {
    if (p_.separation->IsOccupied()) {
      if (!occupancy_armed_) occupancy_start_ = Now();
      occupancy_armed_ = true;
      if (kzv::ElapsedSeconds(occupancy_start_, Now(), p_.app->config().occupancy_timeout_s)) {
        p_.app->SetOccupancyAlarm(true);
        occupancy_start_ = Now();
      } else {
        p_.button->Clear();
      }
      return;
    }
    occupancy_armed_ = false;
  }
  if (!p_.inner->IsClosed()) return;
  if (!p_.button->IsSet()) return;
  EnterSequence();
}

void CAccessCycle::StartWorker() {
  JoinWorker();
  try {
    worker_ = std::thread([this] {
      try {
        if (p_.scanner) p_.scanner->Connect();
      } catch (const identify_exception& e) {
        Log(ExceptionLine(e));
      } catch (const std::exception&) {
        Log(kzv::LoadStringId(kUnknownException));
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
  Log("Einlasstaster wurde gedrückt");
  StartWorker();
  p_.outer->Release();
  p_.outer_free_lamp->On();
  p_.free_lamp->Off();
  p_.button->Block();
  p_.outer->StartTimer();
  p_.outer->SetBusy();

  // Until the door opens or its release runs out; a short pause keeps the
  // poll from taking a whole core.
  for (;;) {
    if (p_.outer->IsTimedOut()) {
      p_.free_lamp->On();
      p_.button->Unblock();
      CloseScanner();
      return;
    }
    if (p_.outer->IsOpen()) break;
    Sleep(1);
  }

  Log("Aussentuer wurde geoeffnet");
  while (p_.outer->IsOpen()) Sleep(kStepMs);
  Log("Aussentuer ist zu");

  if (p_.separation->UsesSensor()) {
    Sleep(kSensorSettleMs);
    CSensorPort* sensor = p_.separation->Sensor();
    sensor->SetEnabled(true);
    if (!sensor->MeasureOccupied()) {
      CloseScanner();
      return;
    }
  }

  occupancy_start_ = Now();
  occupancy_armed_ = true;
  p_.outer->ClearBusy();
  JoinWorker();
  p_.button->Unblock();
  CheckPerson();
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
  try {
    p_.scanner->Identify(who, hand, finger, level, in_range, p_.prompt_callback, p_.prompt_argument, kIdentifyTimeoutS);
  } catch (const identify_time_out& e) {
    Prompt(kPromptTimedOut);
    retry_ = 1;
    Log(ExceptionLine(e));
    return;
  } catch (const identify_non_critical& e) {
    Log(ExceptionLine(e));
    retry_ = 1;
    return;
  } catch (const identify_exception& e) {
    Log(ExceptionLine(e));
    return;
  } catch (const std::exception&) {
    Log(kzv::LoadStringId(kUnknownException));
    return;
  }

  level_ = level;
  const std::string score = std::to_string(level);
  const std::string person = TrimBlanks(who.toStdString());
  {
    std::lock_guard<std::mutex> lock(person_mu_);
    person_ = person;
  }

  if (person.empty() || !in_range) {
    Prompt(kPromptNotRecognised);
    Event(kzv::LoadStringId(kNotRecognised) + ", Score: " + score);
    retry_ = 1;
    return;
  }
  kzv::db::KassiererRecord cashier;
  // The set is this thread's own: a requery shows cashiers added since.
  if (cashiers_->IsOpen()) cashiers_->Requery();
  if (!cashiers_->FindByName(person, &cashier)) {
    Prompt(kPromptUnknownPerson);
    Event(kzv::LoadStringId(kUnknownPerson) + ", " + person);
    retry_ = 1;
    return;
  }
  auto event_for = [&](unsigned id) { return CKZVApp::FormatKassiererMessage(id, cashier.Name, cashier.ID); };

  const std::string label = kzv::AlarmFingerLabel(hand, finger);
  if (p_.app->config().silent_alarm_enabled && label.size() == 2 && label == cashier.Stiller_Alarm_Finger) {
    if (p_.raise_silent_alarm) p_.raise_silent_alarm();
    Event(kzv::LoadStringId(kAlarmFinger));
    // The person inside must see a normal access.
  }
  if (!p_.separation->CheckPerson(cashier.Gewicht, cashier.Sensor_Messwert_1, cashier.Sensor_Messwert_2)) {
    Prompt(kPromptSeparationFailed);
    Event(event_for(kSeparationFailed));
    retry_ = 1;
    return;
  }
  if (cashier.Gesperrt) {
    Prompt(kPromptRefused);
    Event(event_for(kLocked));
    retry_ = 1;
    return;
  }
  if (!cashiers_->CheckAccessTime(clock_)) {
    Prompt(kPromptRefused);
    Event(event_for(kOutsideTimes));
    retry_ = 1;
    return;
  }

  p_.inner->Release();
  Prompt(kPromptGranted);
  Event(event_for(kGranted) + ", Score: " + score);
  p_.inner->StartTimer();
  p_.inner->SetBusy();
  while (!p_.inner->IsTimedOut() && p_.outer->IsClosed() && p_.inner->IsClosed()) Sleep(kStepMs);
  if (p_.inner->IsTimedOut()) {
    Event(event_for(kNotEntered));
    retry_ = 1;
  } else if (p_.separation->UsesSensor()) {
    p_.separation->Sensor()->SetEnabled(false);
    p_.separation->Sensor()->ResetValues();
  }
}
