#include "kzv/mantrap/control_thread.h"

#include <chrono>
#include <cstdlib>
#include <exception>

#include "kzv/base/kzv_app.h"
#include "kzv/base/main_window_bridge.h"
#include "kzv/base/string_table.h"
#include "kzv/database/kassierer_set.h"
#include "kzv/devices/bus/kartenleser.h"
#include "kzv/devices/io/io_points.h"
#include "kzv/devices/scale_port.h"
#include "kzv/mantrap/silent_alarm.h"
#include "kzv/readers/optboard/opt_reader.h"

namespace {

// Terminal display slots.
constexpr unsigned kSlotLeaveRoom = 1;
constexpr unsigned kSlotInnerOpen = 2;
constexpr unsigned kSlotOuterOpen = 3;
constexpr unsigned kSlotInvalidNumber = 5;
constexpr unsigned kSlotLocked = 6;
constexpr unsigned kSlotWeightInvalid = 7;
constexpr unsigned kSlotTwoFingers = 13;
constexpr unsigned kSlotOneFinger = 14;
constexpr unsigned kSlotGranted = 16;
constexpr unsigned kSlotFirstFinger = 23;
constexpr unsigned kSlotSecondFinger = 24;
constexpr unsigned kSlotVerifyFirst = 26;

constexpr int32_t kNoCashier = 999;

constexpr char kButtonPressed[] = "Einlasstaster wurde gedrückt";

// The keyed text's leading decimal number, 0 when there is none. More
// digits than any cashier number has are cut, so nothing overflows.
long LeadingNumber(const std::string& text) {
  long n = 0;
  size_t digits = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || digits == 9) break;
    n = n * 10 + (c - '0');
    ++digits;
  }
  return n;
}

bool WaitReal(const std::function<bool()>& done, uint32_t ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// On the user-interface thread the wait serves the database calls the
// control thread may be waiting for; elsewhere it only waits.
bool WaitServing(const std::function<bool()>& done, uint32_t ms) {
  auto& bridge = kzv::db::MainWindowBridge::Instance();
  if (bridge.IsUiThread()) return bridge.ServeUntil(done, std::chrono::milliseconds(ms));
  return WaitReal(done, ms);
}

}  // namespace

CControlThread::CControlThread(ControlThreadParts parts)
    : p_(parts),
      clock_(parts.clock ? *parts.clock : kzv::Clock::System()),
      sleeper_(parts.sleeper ? *parts.sleeper : kzv::Sleeper::System()) {}

CControlThread::~CControlThread() { Stop(); }

bool CControlThread::Start() {
  if (thread_.joinable()) return false;
  if (p_.scale == nullptr && p_.app != nullptr) {
    p_.app->WriteLogLine(kNoScaleWarning);
  }
  stop_requested_ = false;
  finished_ = false;
  thread_ = kzv::db::StartFrameworkThread([this] { Run(); });
  return true;
}

bool CControlThread::Stop(uint32_t confirm_ms) {
  if (!thread_.joinable()) return true;
  {
    std::lock_guard<std::mutex> lock(pause_mu_);
    stop_requested_ = true;
    pause_requested_ = false;
  }
  pause_cv_.notify_all();
  stop_event_.Set();
  auto finished = [this] { return finished_.load(); };
  bool confirmed = WaitServing(finished, confirm_ms);
  if (!confirmed) {
    // A terminal that does not answer must not hold the shutdown; a board
    // call runs to its own end, and the thread is waited for in any case.
    if (p_.terminal) p_.terminal->AbortWaits(true);
    Log("Ablaufsteuerung hat das Ende nicht rechtzeitig bestätigt");
    while (!WaitServing(finished, 1000)) {
    }
  }
  thread_.join();
  return confirmed;
}

bool CControlThread::Suspend() {
  if (!IsRunning()) return false;
  pause_requested_ = true;
  return WaitServing([this] { return paused_ack_.load() || finished_.load(); }, kPauseAckMs);
}

bool CControlThread::Resume() {
  {
    std::lock_guard<std::mutex> lock(pause_mu_);
    pause_requested_ = false;
  }
  pause_cv_.notify_all();
  return true;
}

void CControlThread::SafePoint() {
  if (!pause_requested_) return;
  std::unique_lock<std::mutex> lock(pause_mu_);
  paused_ack_ = true;
  pause_cv_.wait(lock, [this] { return !pause_requested_ || stop_requested_; });
  paused_ack_ = false;
}

bool CControlThread::Sleep(uint32_t ms) {
  SafePoint();
  while (ms > 0) {
    if (Stopping()) return false;
    const uint32_t slice = ms < 100 ? ms : 100;
    sleeper_.SleepMs(slice);
    ms -= slice;
  }
  SafePoint();
  return !Stopping();
}

kzv::Tick CControlThread::Now() const { return clock_.Now(); }

int CControlThread::WeightNow() const { return p_.scale ? p_.scale->GetWeight() : 0; }
int CControlThread::Threshold() const { return p_.scale ? p_.scale->GetThreshold() : 0; }

bool CControlThread::OccupancyTimedOut() const {
  return occupancy_armed_ && kzv::ElapsedSeconds(occupancy_start_, Now(), p_.app->config().occupancy_timeout_s);
}

void CControlThread::RaiseOccupancyAlarm() {
  p_.app->SetOccupancyAlarm(true);
  occupancy_start_ = Now();
}

void CControlThread::Show(unsigned slot) {
  if (p_.terminal) p_.terminal->ShowText(slot);
}

void CControlThread::Event(const std::string& text) { p_.app->WriteProtokollEntry(text); }

void CControlThread::EventFor(unsigned string_id, const std::string& name, int32_t id) {
  Event(CKZVApp::FormatKassiererMessage(string_id, name, id));
}

void CControlThread::Log(const std::string& line) {
  if (p_.app) p_.app->WriteLogLine(line);
}

bool CControlThread::LookupCashierName(kzv::dao::Database* db, int32_t id, std::string* name) {
  if (!db) return false;
  try {
    kzv::db::CKassiererSet set(db);
    kzv::db::KassiererRecord rec;
    const bool found = set.Atomically([&] {
      const bool ok = set.FindByID(id, &rec);
      set.Close();
      return ok;
    });
    if (found && name) *name = rec.Name;
    return found;
  } catch (const std::exception&) {
    return false;
  }
}

// --- the thread ----------------------------------------------------------------

void CControlThread::Run() {
  cashiers_ = std::make_unique<kzv::db::CKassiererSet>(p_.database);
  if (p_.reader) p_.reader->SetStopFlag(&stop_requested_);
  for (;;) {
    // (A)
    if (!Sleep(100)) break;
    if (stop_event_.Wait(0) || Stopping()) break;
    try {
      IdleStep();
    } catch (const std::exception& e) {
      // A database or bus failure ends this round, never the thread.
      Log(std::string("Ablaufsteuerung: ") + e.what());
      sequence_running_ = 0;
      verifying_ = 0;
    }
  }
  try {
    if (cashiers_->IsOpen()) cashiers_->Close();
  } catch (const std::exception&) {
  }
  cashiers_.reset();
  // The reader outlives this thread; it must not keep our flag.
  if (p_.reader) p_.reader->SetStopFlag(nullptr);
  sequence_running_ = 0;
  verifying_ = 0;
  finished_ = true;
  done_event_.Set();
}

void CControlThread::IdleStep() {
  // (B)
  if (!Sleep(100)) return;
  Show(kSlotLeaveRoom);
  const int threshold = Threshold();
  if (WeightNow() > threshold && OccupancyTimedOut()) {
    RaiseOccupancyAlarm();
    return;
  }
  if (!p_.inner->IsClosed()) {
    while (p_.inner->IsOpen()) {
      if (!Sleep(100)) return;
      Show(kSlotInnerOpen);
    }
  } else {
    if (!p_.button->IsSet()) return;
    Log(kButtonPressed);
    p_.outer->Release();
    p_.outer_free_lamp->On();
    p_.free_lamp->Off();
    p_.button->Block();
    p_.outer->StartTimer();
    p_.outer->SetBusy();
    bool timed_out = false;
    for (;;) {
      if (!Sleep(100)) {
        p_.button->Unblock();
        return;
      }
      if (p_.outer->IsTimedOut()) {
        p_.free_lamp->On();
        timed_out = true;
        break;
      }
      if (p_.outer->IsOpen()) break;
    }
    p_.button->Unblock();
    if (timed_out) return;
  }
  while (p_.outer->IsOpen()) {
    if (!Sleep(100)) return;
    Show(kSlotOuterOpen);
  }
  // A weight of exactly the threshold counts as a person. Without a scale
  // (the sensor chosen) nobody is ever taken to be inside.
  if (p_.scale == nullptr || WeightNow() < threshold) return;
  occupancy_start_ = Now();
  occupancy_armed_ = true;
  p_.outer->ClearBusy();
  sequence_running_ = 1;
  Attempts();
  sequence_running_ = 0;
  verifying_ = 0;
}

bool CControlThread::RefusalWait() {
  const kzv::Tick start = Now();
  while (!kzv::Elapsed(start, Now(), kRefusalWaitMs)) {
    if (p_.outer->IsOpen()) {
      occupancy_armed_ = false;
      return true;
    }
    if (Stopping()) return false;
    sleeper_.SleepMs(10);
  }
  return false;
}

void CControlThread::Attempts() {
  const kzv::KzvConfig& cfg = p_.app->config();
  CSilentAlarm& silent = *p_.silent_alarm;
  kzv::db::CKassiererSet& set = *cashiers_;
  bool done = false;
  while (!done && !Stopping()) {
    bool refused = false;
    bool refusal = false;  // go to the refusal wait
    // (C) number entry
    reissue_entry_ = false;
    p_.terminal->RequestInput(CKartenleser::kCashierNumberRequest);
    bool gave_up = false;
    while (!p_.terminal->IsEntryReady()) {
      if (!Sleep(200)) {
        gave_up = true;
        break;
      }
      if (reissue_entry_.exchange(false)) p_.terminal->RequestInput(CKartenleser::kCashierNumberRequest);
      if (OccupancyTimedOut()) {
        done = true;
        RaiseOccupancyAlarm();
        gave_up = true;
        break;
      }
      if (p_.outer->IsOpen()) {
        done = true;
        occupancy_armed_ = false;  // the person left
        gave_up = true;
        break;
      }
    }
    if (gave_up) {
      p_.terminal->CancelEntry();
    } else {
      p_.terminal->ClearAwaitingReply();
      p_.terminal->ClearReplyReady();
    }
    const std::string text = gave_up ? std::string() : p_.terminal->GetKeyedText();
    if (!gave_up && !text.empty()) {
      const long number = LeadingNumber(text);
      if (cfg.silent_alarm_enabled && silent.IsSilentAlarmCode(text)) {
        silent.Raise();
        Show(kSlotWeightInvalid);
        Event(kzv::LoadStringId(2534));
        refusal = true;
      } else {
        int32_t id = static_cast<int32_t>(number);
        kzv::db::KassiererRecord rec;
        bool found = false;
        if (number > 99 && number <= 999) {
          id = static_cast<int32_t>(number / 10);
          p_.reader->SetSecondFinger(true);
          // One finger only: there is no second finger to check.
          if (set.FindByID(id, &rec) && rec.Einen_Finger_erfassen) id = kNoCashier;
        } else if (number <= 99) {
          p_.reader->SetSecondFinger(false);
        }
        found = set.FindByID(id, &rec);
        const std::tm now = clock_.LocalNow();
        if (!found) {
          Show(kSlotInvalidNumber);
          Event(kzv::LoadStringId(2503));
          refusal = true;
        } else if (rec.Gesperrt) {
          Show(kSlotLocked);
          EventFor(2504, rec.Name, rec.ID);
          refusal = true;
        } else if (!set.Atomically([&] { return kzv::db::CheckAccessTime(*p_.database, rec, now); })) {
          Show(kSlotLocked);
          EventFor(2524, rec.Name, rec.ID);
          refusal = true;
        } else if (rec.Finger_erfasst && rec.Gewicht >= Threshold()) {
          // Registered cashier.
          const int weight = WeightNow();
          if (p_.scale == nullptr || std::abs(rec.Gewicht - weight) > p_.scale->GetTolerance()) {
            Show(kSlotWeightInvalid);
            EventFor(2505, rec.Name, rec.ID);
            refusal = true;
          } else {
            verifying_ = 1;
            const int16_t r = p_.reader->VerifyCashier(rec.ID);
            verifying_ = 0;
            if (r == 1) {
              EventFor(2506, rec.Name, rec.ID);
              if (WeightNow() < Threshold()) {
                done = true;
                occupancy_armed_ = false;
              }
              refused = true;
            } else if (r != 0) {
              done = true;
            }
          }
        } else {
          // Registration: weight, one or two fingers, one verification.
          const int weight = WeightNow();
          set.Atomically([&] {
            if (!set.FindByID(rec.ID)) return;
            set.Edit();
            set.m_Gewicht = weight;
            set.Update();
          });
          Event(CKZVApp::FormatKassiererMessage(2507, rec.Name, rec.ID) + ": " + std::to_string(weight) + " kg");
          verifying_ = 1;
          Show(rec.Einen_Finger_erfassen ? kSlotOneFinger : kSlotTwoFingers);
          bool registered = Sleep(2000);
          auto enrol = [&](bool first) {
            const int16_t r = p_.reader->EnrollCashier(rec.ID, first, first ? kSlotFirstFinger : kSlotSecondFinger);
            if (r == 1) {
              EventFor(2509, rec.Name, rec.ID);
              if (WeightNow() < Threshold()) {
                done = true;
                occupancy_armed_ = false;
              }
              return false;
            }
            if (r != 0) {
              done = true;
              return false;
            }
            return true;
          };
          auto mark_enrolled = [&] {
            set.Atomically([&] {
              if (!set.FindByID(rec.ID)) return;
              set.Edit();
              set.m_Finger_erfasst = true;
              set.Update();
            });
          };
          if (registered) registered = enrol(true);
          if (registered && rec.Einen_Finger_erfassen) mark_enrolled();
          if (registered && !rec.Einen_Finger_erfassen) {
            registered = enrol(false);
            if (registered) mark_enrolled();
          }
          if (registered) {
            Show(kSlotVerifyFirst);
            if (Sleep(1000)) {
              // The display says first finger, so the first one is checked.
              p_.reader->SetSecondFinger(false);
              const int16_t r = p_.reader->VerifyCashier(rec.ID);
              if (r == 1) {
                EventFor(2506, rec.Name, rec.ID);
                if (WeightNow() < Threshold()) {
                  done = true;
                  occupancy_armed_ = false;
                }
                refused = true;
              } else if (r != 0) {
                done = true;
              }
            } else {
              done = true;
            }
          } else {
            refused = true;  // no grant after a failed registration
          }
          verifying_ = 0;
        }
        if (!refusal && !done && !refused && !Stopping()) {
          // (G) grant
          Show(kSlotGranted);
          p_.inner->Release();
          EventFor(2510, rec.Name, rec.ID);
          if (p_.inner_released) p_.inner_released(rec.Name, rec.ID);
          p_.inner->StartTimer();
          p_.inner->SetBusy();
          if (!p_.inner->IsTimedOut()) {
            while (p_.inner->IsClosed() && p_.outer->IsClosed()) {
              if (!Sleep(100)) break;
              if (p_.inner->IsTimedOut()) break;
            }
          }
          done = true;
          occupancy_armed_ = false;
        }
      }
      if (refusal && RefusalWait()) done = true;
    }
    // (E) end of the attempt
    try {
      if (set.IsOpen()) set.Close();
    } catch (const std::exception&) {
    }
  }
}
