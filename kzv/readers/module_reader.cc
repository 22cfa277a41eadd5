#include "kzv/readers/module_reader.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "kzv/base/kzv_app.h"
#include "kzv/base/main_window_bridge.h"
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

constexpr unsigned kFirstRegistered = kzv::text_id::kFirstFingerRegistered;
constexpr unsigned kSecondRegistered = kzv::text_id::kSecondFingerRegistered;
constexpr unsigned kAlreadyEnrolled = kzv::text_id::kFingerAlreadyEnrolled;
constexpr unsigned kEnrolFailed = kzv::text_id::kRegisteringFailed;
constexpr unsigned kNotRecognised = kzv::text_id::kFingerNotRecognised;
constexpr unsigned kNotUnique = kzv::text_id::kFingerNotUnique;
constexpr unsigned kSecondFinger = kzv::text_id::kSecondFingerSuffix;
constexpr unsigned kFirstFinger = kzv::text_id::kFirstFingerSuffix;
constexpr unsigned kUnknownPerson = kzv::text_id::kUnknownPerson;
constexpr unsigned kFingerRefused = kzv::text_id::kRefusedFinger;
constexpr unsigned kSeparationFailed = kzv::text_id::kRefusedSeparation;
constexpr unsigned kLocked = kzv::text_id::kRefusedLocked;
constexpr unsigned kOutsideTimes = kzv::text_id::kRefusedOutsideTimes;
constexpr unsigned kGranted = kzv::text_id::kInnerReleased;
constexpr unsigned kNotEntered = kzv::text_id::kNotEntered;
constexpr unsigned kUnknownException = kzv::text_id::kUnknownException;

// A name block: the reader address, then the name, zero-terminated.
std::array<char, rm::kNameBlockLength> NameBlock(const std::string& name) {
  std::array<char, rm::kNameBlockLength> block{};
  block[0] = static_cast<char>(CModuleReaderBase::kAddress);
  std::memcpy(block.data() + 1, name.data(), name.size());
  return block;
}

}  // namespace

// ---- the plug-in binding ----

ReaderModuleApi ReaderModuleApi::Linked() {
  return {[](int cmd, const char* data, int len) { return DurnickCmd(cmd, data, len); },
          [](int type, void* buf, int len) { return DurnickGetData(type, buf, len); },
          [] { return DurnickGetModulInfo(); }};
}

// ---- CModuleReaderBase ----

CModuleReaderBase::CModuleReaderBase(ReaderModuleApi api)
    : api_(std::move(api)), data_event_(std::make_shared<kzv::Event>(kzv::Event::ResetMode::kManual)) {
  data_event_id_ = kzv::EventRegistry::Instance().Add(data_event_);
}

CModuleReaderBase::~CModuleReaderBase() {
  StopThread();
  kzv::EventRegistry::Instance().Close(data_event_id_);
}

void CModuleReaderBase::StopThread() {
  stop_.Set();
  if (!thread_.joinable()) return;
  auto& bridge = kzv::db::MainWindowBridge::Instance();
  // The thread may be waiting for a database call that only we can serve.
  if (bridge.IsUiThread()) {
    while (!bridge.ServeUntil([this] { return done_.IsSet(); }, std::chrono::milliseconds(1000))) {
    }
  }
  thread_.join();
}

bool CModuleReaderBase::Send(int cmd, const char* data, int len) {
  return api_.cmd && api_.cmd(cmd, data, len) == rm::kDone;
}

bool CModuleReaderBase::SendName(int cmd, const std::string& name) {
  // The block has room for 20 characters and the zero; a longer name would
  // reach the module cut to another person's name.
  if (name.size() > kMaxName) return false;
  const auto block = NameBlock(name);
  return Send(cmd, block.data(), rm::kNameBlockLength);
}

bool CModuleReaderBase::Open() {
  if (!thread_.joinable()) {
    stop_.Reset();
    thread_ = kzv::db::StartFrameworkThread([this] { EventLoop(); });
  }
  char block[rm::kOpenLength] = {};
  rm::PutInt32(reinterpret_cast<uint8_t*>(block), static_cast<int32_t>(data_event_id_));
  block[4] = static_cast<char>(kAddress);
  block[5] = 1;
  if (!Send(rm::kCmdOpen, block, rm::kOpenLength)) return false;
  std::string description = ReadModuleDescription();
  std::lock_guard<std::mutex> lock(description_mu_);
  description_ = std::move(description);
  return true;
}

std::string CModuleReaderBase::ReadModuleDescription() {
  uint8_t info[rm::kModuleInfoLength] = {};
  if (!api_.get_data || api_.get_data(rm::kDataModuleInfo, info, rm::kModuleInfoLength) == 0) return {};
  // Whichever file is installed as the plug-in writes this: printable
  // characters only, and never past the name's bytes.
  std::string name;
  for (int i = 0; i < rm::kModuleNameBytes && info[i] != 0; ++i) {
    name += info[i] >= 0x20 && info[i] < 0x7F ? static_cast<char>(info[i]) : '?';
  }
  const int version = rm::GetInt32(info + rm::kModuleVersionOffset);
  char text[48];
  std::snprintf(text, sizeof text, " (Version %d.%02d)", version / 100, std::abs(version % 100));
  return name + text;
}

std::string CModuleReaderBase::module_description() const {
  std::lock_guard<std::mutex> lock(description_mu_);
  return description_;
}

bool CModuleReaderBase::Enroll(const std::string& name) { return SendName(rm::kCmdEnrollName, name); }

bool CModuleReaderBase::Identify() {
  const char block[1] = {static_cast<char>(kAddress)};
  return Send(rm::kCmdIdentify, block, 1);
}

bool CModuleReaderBase::DeletePerson(const std::string& name) { return SendName(rm::kCmdDeletePerson, name); }

bool CModuleReaderBase::Abort() {
  const char block[1] = {static_cast<char>(kAddress)};
  return Send(rm::kCmdAbort, block, 1);
}

bool CModuleReaderBase::PlayWave(int number, bool wait, bool allow_default) {
  (void)number, (void)wait, (void)allow_default;
  return true;
}

bool CModuleReaderBase::TestSensor() {
  const char block[2] = {static_cast<char>(kAddress), 1};
  return Send(rm::kCmdTest, block, 2);
}

bool CModuleReaderBase::SaveTestBitmap() {
  const char block[2] = {static_cast<char>(kAddress), 2};
  return Send(rm::kCmdTest, block, 2);
}

bool CModuleReaderBase::PlayModuleSound(int number) {
  const char block[2] = {static_cast<char>(kAddress), static_cast<char>(number)};
  return Send(rm::kCmdSound, block, 2);
}

bool CModuleReaderBase::GetData(int type, void* buf, int len) {
  return api_.get_data && api_.get_data(type, buf, len) != 0;
}

bool CModuleReaderBase::Wait(uint32_t ms) {
  if (sleeper_ == nullptr) return !stop_.Wait(ms);
  // A scaled sleeper in small steps, each looking at the stop event.
  while (ms > 0) {
    if (stop_.IsSet()) return false;
    const uint32_t step = ms < 10 ? ms : 10;
    sleeper_->SleepMs(step);
    ms -= step;
  }
  return !stop_.IsSet();
}

void CModuleReaderBase::ReleaseNotification() {
  if (!released_.exchange(true)) data_event_->Reset();
}

int CModuleReaderBase::WaitForEvents(uint32_t ms) {
  if (sleeper_ == nullptr) {
    kzv::Event* events[] = {data_event_.get(), &stop_};
    return kzv::Event::WaitAny(events, ms);
  }
  for (uint32_t waited = 0;; waited += 10) {
    if (data_event_->IsSet()) return 0;
    if (stop_.IsSet()) return 1;
    if (waited >= ms) return -1;
    sleeper_->SleepMs(10);
  }
}

void CModuleReaderBase::EventLoop() {
  // The idle step after kWaitMs without a notification, or sooner when the
  // reader wants it (kLookMs apart).
  uint32_t quiet_ms = 0;
  for (;;) {
    const int which = WaitForEvents(kLookMs);
    if (stop_.IsSet()) break;
    if (which == 0) {
      released_ = false;
      OnModuleEvent();
      ReleaseNotification();
      quiet_ms = 0;
    } else if (which < 0) {
      quiet_ms += kLookMs;
      if (quiet_ms >= kWaitMs || IdleWanted()) {
        OnIdle();
        quiet_ms = 0;
      }
    }
  }
  done_.Set();
}

void CModuleReaderBase::OnModuleEvent() {
  uint8_t status[1] = {kAddress};
  if (!GetData(rm::kDataStatus, status, rm::kStatusLength)) return;
  const int code = api_.modul_info ? api_.modul_info() : 0;
  switch (code) {
    case rm::kMsgEnrollOk:
      OnEnrollResult(true, status[0]);
      break;
    case rm::kMsgEnrollFailed:
      OnEnrollResult(false, status[0]);
      break;
    case rm::kMsgStateChanged:
      OnStatus(status[0]);
      break;
    case rm::kMsgIdentifyOk:
      OnIdentifyResult(true, status[0]);
      break;
    case rm::kMsgIdentifyFailed:
      OnIdentifyResult(false, status[0]);
      break;
    default:
      break;
  }
}

// ---- CModuleReader ----

CModuleReader::CModuleReader(ModuleReaderParts parts, ReaderModuleApi api)
    : CModuleReaderBase(std::move(api)), p_(std::move(parts)), clock_(p_.clock ? *p_.clock : kzv::Clock::System()) {
  SetSleeper(p_.sleeper);
}

CModuleReader::~CModuleReader() {
  StopThread();
  cashiers_.reset();
}

bool CModuleReader::Enroll(const std::string& name) {
  if (state_ != rm::kStateReady) Abort();
  return CModuleReaderBase::Enroll(name);
}

std::string CModuleReader::GetStateText() const {
  switch (state_) {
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

std::string CModuleReader::LevelText() const {
  std::lock_guard<std::mutex> lock(text_mu_);
  return level_text_;
}

std::string CModuleReader::LastIdentifiedName() const {
  std::lock_guard<std::mutex> lock(text_mu_);
  return last_name_;
}

void CModuleReader::Log(const std::string& text) {
  if (p_.app) p_.app->WriteLogLine(text);
}

void CModuleReader::Event(const std::string& text) {
  if (p_.app) p_.app->WriteProtokollEntry(text);
}

void CModuleReader::Post(const std::string& text, kzv::PromptIcon icon) {
  if (p_.post_message) p_.post_message(text, icon);
}

void CModuleReader::Sound(int number) {
  PlayWave(number, false, false);
  if (p_.sound == nullptr) return;
  char name[16];
  std::snprintf(name, sizeof name, "%d.WAV", number);
  const std::string path = p_.sound_dir.empty() ? name : p_.sound_dir + "/" + name;
  p_.sound->Play(path, kzv::SoundPlayer::Mode::kAsync, false);
}

int CModuleReader::Weight() const {
  if (p_.separation == nullptr || p_.separation->Scale() == nullptr) return 0;
  return p_.separation->Scale()->GetWeight();
}

bool CModuleReader::WeightAbove() const { return p_.separation != nullptr && p_.separation->IsOccupied(); }

bool CModuleReader::WeightAtLeast() const {
  if (p_.separation == nullptr) return false;
  if (CScalePort* scale = p_.separation->Scale()) return scale->GetWeight() >= scale->GetThreshold();
  return p_.separation->IsOccupied();
}

void CModuleReader::TryAgain() {
  if (WeightAbove()) Identify();
}

bool CModuleReader::FetchLevel(int type, uint8_t status, float* level) {
  uint8_t buf[rm::kValueLength] = {status};
  if (!GetData(type, buf, rm::kValueLength)) return false;
  *level = rm::GetFloat(buf + rm::kValueOffset);
  return true;
}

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
  const char* name = reinterpret_cast<const char*>(buf + 1);
  return std::string(name, strnlen(name, rm::kNameLength));
}

// ---- idle step: the entry button ----

bool CModuleReader::IdleWanted() const { return p_.button != nullptr && p_.button->IsSet(); }

void CModuleReader::OnIdle() {
  if (p_.app == nullptr || p_.button == nullptr) return;
  p_.button->Unblock();
  if (!p_.app->IsOccupancyAlarm()) {
    if (WeightAbove()) {
      const uint32_t limit = static_cast<uint32_t>(p_.app->config().occupancy_timeout_s) * 1000u;
      if (occupancy_armed_ && kzv::Elapsed(occupancy_start_, Now(), limit)) {
        p_.app->SetOccupancyAlarm(true);
        occupancy_start_ = Now();
      } else {
        p_.button->Clear();
        return;
      }
    } else {
      occupancy_armed_ = false;
    }
  }
  if (!p_.inner->IsClosed() || !p_.button->IsSet()) return;

  Log("Einlasstaster wurde gedrückt");
  p_.outer->Release();
  p_.outer_free_lamp->On();
  p_.free_lamp->Off();
  p_.button->Block();
  p_.outer->StartTimer();
  p_.outer->SetBusy();
  // Until the door opens or its release runs out, in short looks.
  for (;;) {
    if (p_.outer->IsTimedOut()) {
      p_.free_lamp->On();
      p_.button->Unblock();
      return;
    }
    if (p_.outer->IsOpen()) {
      ++outer_openings_;
      break;
    }
    if (!Wait(kPollMs)) return;
  }
  p_.button->Unblock();
  while (p_.outer->IsOpen()) {
    if (!Wait(kDoorWatchMs)) return;
  }
  if (!WeightAtLeast()) return;
  occupancy_start_ = Now();
  occupancy_armed_ = true;
  p_.outer->ClearBusy();
  Identify();
}

// ---- results ----

void CModuleReader::OnEnrollResult(bool ok, uint8_t status) {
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
  if (GetData(rm::kDataState, buf, rm::kValueLength)) state_ = rm::GetInt32(buf + rm::kValueOffset);
}

void CModuleReader::OnEnrollDone(bool ok, uint8_t status) {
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
    if (!name.empty()) already = kzv::LoadStringId(kAlreadyEnrolled) + " Kassierer " + name + level2;
  }
  ReleaseNotification();
  {
    std::lock_guard<std::mutex> lock(text_mu_);
    level_text_ = level;
  }
  if (p_.form_cashiers == nullptr) return;
  kzv::db::CKassiererSet& set = *p_.form_cashiers;
  std::string message;
  int cashier_id = 0;
  try {
    kzv::db::KassiererRecord cashier;
    if (!set.FindSavedID(&cashier)) return;
    cashier_id = cashier.ID;
    const bool first = set.m_SavedFlag;
    if (ok) {
      message = CKZVApp::FormatKassiererMessage(first ? kFirstRegistered : kSecondRegistered, cashier.Name, cashier.ID);
      set.Edit();
      set.m_Gewicht = Weight();
      set.m_Finger_erfasst = true;
      set.Update();
    } else {
      if (!already.empty()) {
        Event(already);
        Post(already, kzv::PromptIcon::kNone);
      }
      message = CKZVApp::FormatKassiererMessage(kEnrolFailed, cashier.Name, cashier.ID) + " " +
                kzv::LoadStringId(first ? kFirstFinger : kSecondFinger);
    }
  } catch (const std::exception&) {
    Log(kzv::LoadStringId(kUnknownException));
    return;
  }
  if (!level.empty()) message += " Level: " + level;
  if (ok && p_.cashier_stored) p_.cashier_stored(cashier_id);
  Event(message);
  Post(message, kzv::PromptIcon::kInformation);
}

bool CModuleReader::FindCashier(const std::string& name, kzv::db::KassiererRecord* cashier, bool* second) {
  if (!cashiers_) cashiers_ = std::make_unique<kzv::db::CKassiererSet>(p_.database);
  // Cashiers added since the last look count too.
  if (cashiers_->IsOpen()) cashiers_->Requery();
  *second = false;
  // The whole name first: a cashier whose own name ends in "2" is that
  // cashier's first finger, not somebody's second.
  if (cashiers_->FindByName(name, cashier)) return true;
  if (name.size() > 1 && name.back() == '2' && cashiers_->FindByName(name.substr(0, name.size() - 1), cashier)) {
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
    last_name_.clear();
    level_text_ = level;
  }

  if (!have_name) {
    Event(kzv::LoadStringId(kNotRecognised) + (level.empty() ? "" : " Level: " + level));
    TryAgain();
    return;
  }
  kzv::db::KassiererRecord cashier;
  bool second = false;
  bool found = false;
  try {
    found = FindCashier(name, &cashier, &second);
  } catch (const std::exception&) {
    Log(kzv::LoadStringId(kUnknownException));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(text_mu_);
    last_name_ = second ? name.substr(0, name.size() - 1) : name;
  }
  if (!found) {
    Sound(kSoundUnknownPerson);
    Event(kzv::LoadStringId(kUnknownPerson) + ", " + name);
    TryAgain();
    return;
  }
  auto text_for = [&](unsigned id) { return CKZVApp::FormatKassiererMessage(id, cashier.Name, cashier.ID); };
  if (!ok) {
    if (!name2.empty()) {
      Event(kzv::LoadStringId(kNotUnique) + " Kassierer 1: " + name + ", Level: " + level + ", Kassierer 2: " + name2 +
            ", Level: " + level2);
    } else {
      Event(text_for(kFingerRefused) + (level.empty() ? "" : ", Level: " + level));
    }
    TryAgain();
    return;
  }
  if (!Admits(cashier)) return;
  ReleaseInnerDoor(cashier, second, level);
}

// The checks after the finger: person separation, the lock flag and the
// access times. False when one refuses (or the database fails).
bool CModuleReader::Admits(const kzv::db::KassiererRecord& cashier) {
  auto text_for = [&](unsigned id) { return CKZVApp::FormatKassiererMessage(id, cashier.Name, cashier.ID); };
  if (p_.separation == nullptr ||
      !p_.separation->CheckPerson(cashier.Gewicht, cashier.Sensor_Messwert_1, cashier.Sensor_Messwert_2)) {
    Sound(kSoundSeparationFailed);
    Event(text_for(kSeparationFailed));
    TryAgain();
    return false;
  }
  if (cashier.Gesperrt) {
    Sound(kSoundRefused);
    Event(text_for(kLocked));
    TryAgain();
    return false;
  }
  bool in_time = false;
  try {
    in_time = cashiers_->CheckAccessTime(clock_);
  } catch (const std::exception&) {
    Log(kzv::LoadStringId(kUnknownException));
    return false;
  }
  if (!in_time) {
    Sound(kSoundRefused);
    Event(text_for(kOutsideTimes));
    TryAgain();
    return false;
  }
  return true;
}

void CModuleReader::ReleaseInnerDoor(const kzv::db::KassiererRecord& cashier, bool second, const std::string& level) {
  Sound(kSoundGranted);
  p_.inner->Release();
  Event(CKZVApp::FormatKassiererMessage(kGranted, cashier.Name, cashier.ID) + ", Level: " + level + " " +
        kzv::LoadStringId(second ? kSecondFinger : kFirstFinger));
  p_.inner->StartTimer();
  p_.inner->SetBusy();
  while (!p_.inner->IsTimedOut()) {
    if (!p_.inner->IsClosed()) {
      ++inner_openings_;
      return;
    }
    if (!p_.outer->IsClosed()) return;
    if (!Wait(kDoorWatchMs)) return;
  }
  Event(CKZVApp::FormatKassiererMessage(kNotEntered, cashier.Name, cashier.ID));
  TryAgain();
}

void CModuleReader::OnTestEnrollDone(bool ok, uint8_t status) {
  const std::string level = Level(status, "Level %.1f");
  ReleaseNotification();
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
