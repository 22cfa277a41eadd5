#include "kzv/mantrap/mantrap_engine.h"

#include <chrono>
#include <exception>
#include <functional>

#include "kzv/base/kzv_app.h"
#include "kzv/base/main_window_bridge.h"
#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/database/kassierer_set.h"
#include "kzv/devices/io/io_points.h"
#include "platform/dao_error.h"

namespace kzv {
namespace {

bool WaitReal(const std::function<bool()>& done, uint32_t ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// On the user-interface thread the wait serves the database calls the
// engine's thread may be waiting for; elsewhere it only waits.
bool WaitServing(const std::function<bool()>& done, uint32_t ms) {
  auto& bridge = db::MainWindowBridge::Instance();
  if (bridge.IsUiThread()) return bridge.ServeUntil(done, std::chrono::milliseconds(ms));
  return WaitReal(done, ms);
}

}  // namespace

MantrapEngine::MantrapEngine(const MantrapEngineParts& parts)
    : base_(parts),
      clock_(parts.clock ? *parts.clock : Clock::System()),
      sleeper_(parts.sleeper ? *parts.sleeper : Sleeper::System()) {}

MantrapEngine::~MantrapEngine() {
  // The derived engine has stopped the thread; this only guards a missed stop.
  if (thread_.joinable()) {
    stop_requested_ = true;
    pause_cv_.notify_all();
    thread_.join();
  }
}

bool MantrapEngine::Start() {
  if (thread_.joinable()) return false;
  OnStarting();
  stop_requested_ = false;
  finished_ = false;
  thread_ = db::StartFrameworkThread([this] { Run(); });
  return true;
}

bool MantrapEngine::StopThread(uint32_t confirm_ms) {
  if (!thread_.joinable()) return true;
  {
    std::lock_guard<std::mutex> lock(pause_mu_);
    stop_requested_ = true;
    pause_requested_ = false;
  }
  pause_cv_.notify_all();
  OnStopRequested();
  auto finished = [this] { return finished_.load(); };
  const bool confirmed = WaitServing(finished, confirm_ms);
  if (!confirmed) {
    OnStopLate();
    while (!WaitServing(finished, 1000)) {
    }
  }
  thread_.join();
  return confirmed;
}

bool MantrapEngine::Suspend() {
  if (!IsRunning()) return false;
  pause_requested_ = true;
  return WaitServing([this] { return paused_ack_.load() || finished_.load(); }, kPauseAckMs);
}

bool MantrapEngine::Resume() {
  {
    std::lock_guard<std::mutex> lock(pause_mu_);
    pause_requested_ = false;
  }
  pause_cv_.notify_all();
  return true;
}

void MantrapEngine::SafePoint() {
  if (!pause_requested_) return;
  std::unique_lock<std::mutex> lock(pause_mu_);
  paused_ack_ = true;
  pause_cv_.wait(lock, [this] { return !pause_requested_ || stop_requested_; });
  paused_ack_ = false;
}

bool MantrapEngine::Sleep(uint32_t ms) {
  SafePoint();
  while (ms > 0) {
    if (Stopping()) return false;
    const uint32_t slice = ms < kStepMs ? ms : kStepMs;
    sleeper_.SleepMs(slice);
    ms -= slice;
  }
  SafePoint();
  return !Stopping();
}

void MantrapEngine::Run() {
  cashiers_ = std::make_unique<db::CKassiererSet>(base_.database);
  OnThreadStart();
  while (AwaitStep()) RunStep();
  CloseCashiers();
  cashiers_.reset();
  OnThreadEnd();
  finished_ = true;
}

void MantrapEngine::CloseCashiers() {
  try {
    if (cashiers_ && cashiers_->IsOpen()) cashiers_->Close();
  } catch (const std::exception&) {
  }
}

void MantrapEngine::Log(const std::string& line) const {
  if (base_.app) base_.app->WriteLogLine(line);
}

bool MantrapEngine::EndedWithTheProgram(const std::exception& failure) {
  const auto* database = dynamic_cast<const kzv::dao::DaoException*>(&failure);
  return database != nullptr && database->code() == kzv::dao::kErrMainWindowGone;
}

void MantrapEngine::LogUnexpected(const std::exception& failure) const {
  if (!EndedWithTheProgram(failure)) Log(kzv::LoadStringId(kzv::text_id::kUnknownException));
}

void MantrapEngine::Event(const std::string& text) const {
  if (base_.app) base_.app->WriteProtokollEntry(text);
}

void MantrapEngine::EventFor(unsigned text_id, const std::string& name, int32_t id) const {
  Event(CKZVApp::FormatKassiererMessage(text_id, name, id));
}

void MantrapEngine::ArmOccupancy() {
  occupancy_start_ = Now();
  occupancy_armed_ = true;
}

bool MantrapEngine::OccupancyTimedOut() const {
  return occupancy_armed_ && ElapsedSeconds(occupancy_start_, Now(), base_.app->config().occupancy_timeout_s);
}

void MantrapEngine::RaiseOccupancyAlarm() {
  base_.app->SetOccupancyAlarm(true);
  occupancy_start_ = Now();
}

bool MantrapEngine::InnerDoorLocked() const { return base_.inner->IsClosed() && !base_.inner->IsReleased(); }

bool MantrapEngine::ReleasesOff() const { return !base_.inner->IsReleased() && !base_.outer->IsReleased(); }

void MantrapEngine::ReleaseOuterDoor() {
  Log("Einlasstaster wurde gedrückt");
  // Blocked first, since the supervision step lights the free lamp only for
  // an unblocked button; the lamp goes off before the release goes on.
  std::lock_guard<std::mutex> decision(base_.free_lamp->decision_lock());
  base_.button->Block();
  base_.free_lamp->Off();
  base_.outer->Release();
  base_.outer_free_lamp->On();
  base_.outer->StartTimer();
  base_.outer->SetBusy();
}

bool MantrapEngine::ReleaseInnerDoor() {
  {
    std::lock_guard<std::mutex> decision(base_.free_lamp->decision_lock());
    base_.free_lamp->Off();
    // The outer release ended when its door opened; one the supervision
    // step missed, or whose off has not reached the I/O device, ends here.
    base_.outer->Unrelease();
  }
  if (!WaitWhile([this] { return base_.outer->IsReleased(); }, [] {}) || Stopping()) return false;
  std::lock_guard<std::mutex> decision(base_.free_lamp->decision_lock());
  base_.free_lamp->Off();
  base_.inner->Release();
  return true;
}

MantrapEngine::DoorWait MantrapEngine::AwaitOuterDoorOpened(uint32_t poll_ms) {
  auto not_used = [this] {
    EndOuterRelease();
    std::lock_guard<std::mutex> decision(base_.free_lamp->decision_lock());
    if (ReleasesOff()) base_.free_lamp->On();
    return DoorWait::kNotUsed;
  };
  for (;;) {
    if (base_.outer->IsTimedOut()) return not_used();
    if (base_.outer->IsOpen()) {
      ++outer_openings_;
      EndOuterRelease();
      return DoorWait::kOpened;
    }
    // Switched off elsewhere with its door closed: the supervision step ends
    // a release that came while it waited for the board, on the door as it
    // read it before. Waiting for its run-out would hold the mantrap.
    if (!base_.outer->IsReleased()) return not_used();
    if (!Sleep(poll_ms)) return DoorWait::kStopped;
  }
}

bool MantrapEngine::AwaitPassage() {
  base_.inner->StartTimer();
  base_.inner->SetBusy();
  for (;;) {
    if (base_.inner->IsTimedOut()) return true;
    if (!base_.outer->IsClosed()) {
      // Back out: the release was not used; its run-out still tells so.
      EndReleases();
      return true;
    }
    if (!base_.inner->IsClosed()) {
      ++inner_openings_;
      EndReleases();
      // Used: its run-out has nothing to end and nobody to report.
      base_.inner->ClearBusy();
      return true;
    }
    if (!Sleep(kStepMs)) return false;
  }
}

void MantrapEngine::EndReleases() {
  base_.inner->Unrelease();
  base_.outer->Unrelease();
  base_.outer_free_lamp->Off();
}

void MantrapEngine::EndOuterRelease() {
  EndReleases();
  base_.outer->ClearBusy();
}

}  // namespace kzv
