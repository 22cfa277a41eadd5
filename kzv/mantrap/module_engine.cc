/*
 * Turns the reader module's notifications into mantrap actions on the engine's own thread. Each
 * step waits kLookMs for a notification: one that arrives goes to the enrolment, identification or
 * state handler, and a long quiet spell, or a pressed entry button, runs the idle step that lets
 * somebody in through the outer door and starts an identification. A handler reads its result data
 * from the module before ReleaseNotification, then works on it: the cashier lookup, the admission
 * checks and the inner door release, or the enrolment written to the cashier row. Texts that
 * window threads read are written only under text_mu_.
 */
#include "kzv/mantrap/module_engine.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "kzv/base/kzv_app.h"
#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/database/kassierer_set.h"
#include "kzv/devices/io/io_points.h"
#include "kzv/devices/person_separation.h"
#include "kzv/devices/scale_port.h"
#include "platform/sound_player.h"
#include "plugins/reader_module.h"

namespace rm = reader_module;

namespace {

namespace text = kzv::text_id;

// Sounds.
constexpr int kSoundGranted = 2;
// Sound plays each of these as "<number>.WAV".
constexpr int kSoundSeparationFailed = 40;
constexpr int kSoundUnknownPerson = 41;
constexpr int kSoundRefused = 42;
// How often the released outer door is looked at.
constexpr uint32_t kPollMs = 10;

}  // namespace

CModuleReader::CModuleReader(ModuleReaderParts parts, ReaderModuleApi api)
    : CModuleReaderBase(std::move(api)), MantrapEngine(parts), p_(std::move(parts)) {}

// Waits up to kStopWaitMs (10 s) for the thread to end.
CModuleReader::~CModuleReader() { StopThread(kStopWaitMs); }

bool CModuleReader::Open() {
  // The thread is started first, so it is already waiting when the module is opened.
  Start();
  return CModuleReaderBase::Open();
}

// ---- the thread: notifications, and the idle step while the module is quiet ----

void CModuleReader::OnStarting() { wake_.Reset(); }

// Setting wake_ ends the current AwaitNotification early, so a stop does not wait out a kLookMs
// look.
void CModuleReader::OnStopRequested() { wake_.Set(); }

bool CModuleReader::AwaitStep() {
  // RunStep reads notified_ to tell a notification from a quiet look. Once stopping, the false
  // return ends the loop.
  notified_ = AwaitNotification(kLookMs, wake_, p_.sleeper);
  return !Stopping();
}

void CModuleReader::RunStep() {
  if (notified_) {
    ServeNotification();
    // Any notification restarts the quiet count.
    quiet_ms_ = 0;
    return;
  }
  // The idle step after kWaitMs without a notification, or sooner when the
  // entry button wants it.
  quiet_ms_ += kLookMs;
  // Example: with kLookMs 100 and kWaitMs 1000, ten quiet looks reach the idle step. A pressed
  // button runs it at the next look instead.
  if (quiet_ms_ >= kWaitMs || IdleWanted()) {
    OnIdle();
    quiet_ms_ = 0;
  }
}

bool CModuleReader::Enroll(const std::string& name) {
  // Only the ready state enrols directly. In any other state the module is aborted first, and the
  // abort's result is not checked.
  if (state_ != rm::kStateReady) Abort();
  return CModuleReaderBase::Enroll(name);
}

std::string CModuleReader::GetStateText() const {
  switch (state_) {
    // Any state outside 1 to 5 gives an empty text.
    case 1:
      return "aus";
    case 2:
      return "wartend";
    case 3:
      return "aktiv";
    case 4:
      return "OK";
    case 5:
      return "nicht OK";
    default:
      return "";
  }
}

std::string CModuleReader::LevelText() const { return Copy(level_text_); }

std::string CModuleReader::LastIdentifiedName() const { return Copy(last_name_); }

// Returns a copy taken under the lock, because the engine thread may be rewriting the string.
std::string CModuleReader::Copy(const std::string& text) const {
  std::lock_guard<std::mutex> lock(text_mu_);
  return text;
}

void CModuleReader::Post(const std::string& text, kzv::PromptIcon icon) {
  if (p_.post_message) p_.post_message(text, icon);
}

// The module's own sound plays first, then the file. Example: 41 with sound_dir "d" plays
// "d/41.WAV"; with an empty sound_dir it plays the bare "41.WAV".
void CModuleReader::Sound(int number) {
  PlayWave(number, false, false);
  if (p_.sound == nullptr) return;
  char name[16];
  std::snprintf(name, sizeof name, "%d.WAV", number);
  const std::string path = p_.sound_dir.empty() ? name : p_.sound_dir + "/" + name;
  p_.sound->Play(path, kzv::SoundPlayer::Mode::kAsync, false);
}

// Gives 0 when there is no separation or no scale.
int CModuleReader::Weight() const {
  if (p_.separation == nullptr || p_.separation->Scale() == nullptr) return 0;
  return p_.separation->Scale()->GetWeight();
}

bool CModuleReader::WeightAbove() const { return p_.separation != nullptr && p_.separation->IsOccupied(); }

// With a scale this compares the weight to its threshold; without one it falls back to occupancy.
bool CModuleReader::WeightAtLeast() const {
  if (p_.separation == nullptr) return false;
  if (CScalePort* scale = p_.separation->Scale()) return scale->GetWeight() >= scale->GetThreshold();
  return p_.separation->IsOccupied();
}

// A new identification is asked for only while somebody is still on the scale.
void CModuleReader::TryAgain() {
  if (WeightAbove()) Identify();
}

bool CModuleReader::FetchLevel(int type, uint8_t status, float* level) {
  // The first byte sends the status to the module. The float comes back at kValueOffset.
  uint8_t buf[rm::kValueLength] = {status};
  if (!GetData(type, buf, rm::kValueLength)) return false;
  *level = rm::GetFloat(buf + rm::kValueOffset);
  return true;
}

// Gives an empty text when the module has no score, so callers add a level only when one exists.
std::string CModuleReader::Level(uint8_t status, const char* format) {
  float level = 0;
  if (!FetchLevel(rm::kDataScore, status, &level)) return "";
  char text[64];
  std::snprintf(text, sizeof text, format, static_cast<double>(level));
  return text;
}

std::string CModuleReader::FetchName(int type, uint8_t status) {
  uint8_t buf[rm::kNameDataLength] = {status};
  if (!GetData(type, buf, rm::kNameDataLength)) return "";
  // The name follows the status byte and can fill all kNameLength bytes without a terminator,
  // hence strnlen.
  const char* name = reinterpret_cast<const char*>(buf + 1);
  return std::string(name, strnlen(name, rm::kNameLength));
}

// ---- idle step: the entry button ----

bool CModuleReader::IdleWanted() const { return p_.button != nullptr && StartupComplete() && p_.button->IsSet(); }

void CModuleReader::OnIdle() {
  if (p_.app == nullptr || p_.button == nullptr) return;
  p_.button->Unblock();
  // While no occupancy alarm is on, a press with somebody on the scale is cleared unserved until
  // occupancy times out, which raises the alarm. An empty scale disarms occupancy.
  if (!p_.app->IsOccupancyAlarm()) {
    if (WeightAbove()) {
      if (!OccupancyTimedOut()) {
        p_.button->Clear();
        return;
      }
      RaiseOccupancyAlarm();
    } else {
      DisarmOccupancy();
    }
  }
  // The press is served only after start-up, with the inner door locked and the button still set.
  if (!StartupComplete() || !InnerDoorLocked() || !p_.button->IsSet()) return;
  LetIn();
}

void CModuleReader::LetIn() {
  ReleaseOuterDoor();
  // Until the door opens or its release is over, in short looks.
  const DoorWait door = AwaitOuterDoorOpened(kPollMs);
  // When stopped, the step returns at once without unblocking the button. When the door was not
  // used, it returns after unblocking. Otherwise it waits until the door has closed again.
  if (door == DoorWait::kStopped) return;
  p_.button->Unblock();
  if (door == DoorWait::kNotUsed) return;
  if (!WaitWhile([this] { return p_.outer->IsOpen(); }, [] {})) return;
  // Below the scale threshold nobody is counted as inside, so nothing is armed or identified.
  if (!WeightAtLeast()) return;
  ArmOccupancy();
  p_.outer->ClearBusy();
  Identify();
}

// ---- results ----

void CModuleReader::OnEnrollResult(bool ok, uint8_t status) {
  // In test mode a result only posts a message and changes nothing.
  if (test_mode_ != 0)
    OnTestEnrollDone(ok, status);
  else
    OnEnrollDone(ok, status);
}

void CModuleReader::OnIdentifyResult(bool ok, uint8_t status) {
  if (test_mode_ != 0)
    OnTestIdentifyDone(ok, status);
  else
    OnIdentifyDone(ok, status);
}

void CModuleReader::OnStatus(uint8_t status) {
  uint8_t buf[rm::kValueLength] = {status};
  // If the state cannot be fetched, state_ keeps its old value.
  if (GetData(rm::kDataState, buf, rm::kValueLength)) state_ = rm::GetInt32(buf + rm::kValueOffset);
}

void CModuleReader::OnEnrollDone(bool ok, uint8_t status) {
  // The score, and on failure the second score and the name, are read while the notification is
  // still held.
  const std::string level = Level(status, "%.1f");
  std::string already;
  if (!ok) {
    const std::string level2 = [&] {
      float l = 0;
      if (!FetchLevel(rm::kDataScore2, status, &l)) return std::string();
      char text[64];
      std::snprintf(text, sizeof text, " Level %.1f", static_cast<double>(l));
      return std::string(text);
    }();
    const std::string name = FetchName(rm::kDataName, status);
    // The "already enrolled" text is built only when the module names the finger's owner.
    if (!name.empty()) already = kzv::LoadStringId(text::kFingerAlreadyEnrolled) + " Kassierer " + name + level2;
  }
  ReleaseNotification();
  {
    std::lock_guard<std::mutex> lock(text_mu_);
    level_text_ = level;
  }
  // Without the form's set, only the level text is updated.
  if (p_.form_cashiers == nullptr) return;
  kzv::db::CKassiererSet& set = *p_.form_cashiers;
  std::string message;
  int cashier_id = 0;
  try {
    kzv::db::KassiererRecord cashier;
    // Without a remembered cashier ID no message is shown at all.
    if (!set.FindSavedID(&cashier)) return;
    cashier_id = cashier.ID;
    // When m_SavedFlag is true, this enrolment is the first finger.
    const bool first = set.m_SavedFlag;
    if (ok) {
      message = CKZVApp::FormatKassiererMessage(first ? text::kFirstFingerRegistered : text::kSecondFingerRegistered,
                                                cashier.Name, cashier.ID);
      // On success the current scale weight and the enrolled flag are written to the cashier's
      // row.
      set.Edit();
      set.m_Gewicht = Weight();
      set.m_Finger_erfasst = true;
      set.Update();
    } else {
      if (!already.empty()) {
        Event(already);
        Post(already, kzv::PromptIcon::kNone);
      }
      message = CKZVApp::FormatKassiererMessage(text::kRegisteringFailed, cashier.Name, cashier.ID) + " " +
                kzv::LoadStringId(first ? text::kFirstFingerSuffix : text::kSecondFingerSuffix);
    }
  } catch (const std::exception& e) {
    // A database exception is logged, and no event or message follows.
    LogUnexpected(e);
    return;
  }
  if (!level.empty()) message += " Level: " + level;
  if (ok && p_.cashier_stored) p_.cashier_stored(cashier_id);
  Event(message);
  Post(message, kzv::PromptIcon::kInformation);
}

bool CModuleReader::FindCashier(const std::string& name, kzv::db::KassiererRecord* cashier, bool* second) {
  kzv::db::CKassiererSet& set = cashiers();
  // Cashiers added since the last look count too.
  if (set.IsOpen()) set.Requery();
  *second = false;
  // The whole name first: a cashier whose own name ends in "2" is that
  // cashier's first finger, not somebody's second.
  if (set.FindByName(name, cashier)) return true;
  // Example: "Meier2" is not found whole, but "Meier" is, so it counts as Meier's second finger.
  // "Klaus2" is found whole and stays a first finger.
  if (name.size() > 1 && name.back() == '2' && set.FindByName(name.substr(0, name.size() - 1), cashier)) {
    *second = true;
    return true;
  }
  return false;
}

void CModuleReader::OnIdentifyDone(bool ok, uint8_t status) {
  const std::string level = Level(status, "%.1f");
  // A result without a name (or with an empty one) is a finger nobody has.
  const std::string name = FetchName(rm::kDataName, status);
  const bool have_name = !name.empty();
  std::string name2, level2;
  // The second candidate and its score matter only for a failed result that has a name.
  if (!ok && have_name) {
    name2 = FetchName(rm::kDataName2, status);
    float l = 0;
    if (FetchLevel(rm::kDataScore2, status, &l)) {
      char text[32];
      std::snprintf(text, sizeof text, "%.1f", static_cast<double>(l));
      level2 = text;
    }
  }
  ReleaseNotification();
  {
    std::lock_guard<std::mutex> lock(text_mu_);
    // Cleared so that no reader sees the previous person while the lookup runs.
    last_name_.clear();
    level_text_ = level;
  }

  if (!have_name) {
    Event(kzv::LoadStringId(text::kFingerNotRecognised) + (level.empty() ? "" : " Level: " + level));
    TryAgain();
    return;
  }
  kzv::db::KassiererRecord cashier;
  bool second = false;
  bool found = false;
  try {
    found = FindCashier(name, &cashier, &second);
  } catch (const std::exception& e) {
    LogUnexpected(e);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(text_mu_);
    // Set even when no cashier matched. A second finger is stored without its trailing "2".
    last_name_ = second ? name.substr(0, name.size() - 1) : name;
  }
  if (!found) {
    Sound(kSoundUnknownPerson);
    Event(kzv::LoadStringId(text::kUnknownPerson) + ", " + name);
    TryAgain();
    return;
  }
  auto text_for = [&](unsigned id) { return CKZVApp::FormatKassiererMessage(id, cashier.Name, cashier.ID); };
  // A failure with two candidates is reported as not unique, otherwise as a refused finger. Both
  // cases retry.
  if (!ok) {
    if (!name2.empty()) {
      Event(kzv::LoadStringId(text::kFingerNotUnique) + " Kassierer 1: " + name + ", Level: " + level +
            ", Kassierer 2: " + name2 + ", Level: " + level2);
    } else {
      Event(text_for(text::kRefusedFinger) + (level.empty() ? "" : ", Level: " + level));
    }
    TryAgain();
    return;
  }
  if (!Admits(cashier)) return;
  ReleaseInnerDoor(cashier, second, level);
}

// The checks after the finger. False when one refuses (or the database
// fails).
bool CModuleReader::Admits(const kzv::db::KassiererRecord& cashier) {
  // Checks run in kAdmission order: separation, which compares the weight and sensor values
  // against the cashier's, then the lock, then the access times.
  const kzv::Admission admission(
      [this](const kzv::db::KassiererRecord& c) {
        return p_.separation != nullptr &&
               p_.separation->CheckPerson(c.Gewicht, c.Sensor_Messwert_1, c.Sensor_Messwert_2);
      },
      kzv::AccessTimesProbe(cashiers(), clock()));
  kzv::Refusal refusal = kzv::Refusal::kNone;
  try {
    refusal = admission.Check(cashier, kAdmission);
  } catch (const std::exception& e) {
    LogUnexpected(e);
    return false;
  }
  if (refusal == kzv::Refusal::kNone) return true;
  // A separation refusal plays kSoundSeparationFailed; every other refusal plays kSoundRefused.
  Sound(refusal == kzv::Refusal::kSeparation ? kSoundSeparationFailed : kSoundRefused);
  Event(kzv::RefusalEvent(refusal, cashier));
  TryAgain();
  return false;
}

void CModuleReader::ReleaseInnerDoor(const kzv::db::KassiererRecord& cashier, bool second, const std::string& level) {
  // When the engine declines the release, nothing is played or logged.
  if (!MantrapEngine::ReleaseInnerDoor()) return;
  Sound(kSoundGranted);
  Event(CKZVApp::FormatKassiererMessage(text::kInnerReleased, cashier.Name, cashier.ID) + ", Level: " + level + " " +
        kzv::LoadStringId(second ? text::kSecondFingerSuffix : text::kFirstFingerSuffix));
  // Only a release that ran out on the inner door's timer means nobody went in. That case is
  // reported and identification is retried.
  if (!AwaitPassage() || !p_.inner->IsTimedOut()) return;
  EventFor(text::kNotEntered, cashier.Name, cashier.ID);
  TryAgain();
}

void CModuleReader::OnTestEnrollDone(bool ok, uint8_t status) {
  const std::string level = Level(status, "Level %.1f");
  ReleaseNotification();
  // The level is shown only with a failed enrolment.
  Post(ok ? "Erfassung erfolgreich" : "Erfassung misslungen, " + level, kzv::PromptIcon::kNone);
}

void CModuleReader::OnTestIdentifyDone(bool ok, uint8_t status) {
  const std::string name = FetchName(rm::kDataName, status);
  const std::string level = Level(status, " Level %.1f");
  ReleaseNotification();
  Post(std::string(ok ? "Identifikation erfolgreich" : "Identifikation misslungen") +
           (name.empty() ? "" : " Person " + name) + level,
       kzv::PromptIcon::kNone);
}
