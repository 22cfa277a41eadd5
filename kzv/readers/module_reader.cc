/*
 * Drives the reader-module plug-in through the three functions held in a ReaderModuleApi. Open
 * registers a shared data event with the event registry and hands its id to the plug-in; every
 * later command block starts with the reader address, and a command counts as done only on kDone.
 * A waiter uses AwaitNotification for the data event or a stop event, then ServeNotification reads
 * the status and message code and dispatches to the virtual handlers before resetting the event.
 * Close withdraws the event, resets it and sends the close command, once per Open.
 */
#include "kzv/readers/module_reader.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "plugins/reader_module.h"

namespace rm = reader_module;

namespace {

// A name block: the reader address, then the name, zero-terminated.
std::array<char, rm::kNameBlockLength> NameBlock(const std::string& name) {
  // Value-initialised, so the bytes after the name stay zero and end it; the only caller,
  // SendName, has already refused names over kMaxName.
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
  // The id from the registry is what Open hands to the plug-in.
  data_event_id_ = kzv::EventRegistry::Instance().Add(data_event_);
}

// The module's worker may be inside the sensor library right now; it must
// end while everything it uses is still there, not in the exit handlers.
CModuleReaderBase::~CModuleReaderBase() {
  Close();
  kzv::EventRegistry::Instance().Close(data_event_id_);
}

bool CModuleReaderBase::Close() {
  // The exchange makes Close act once per Open: a second Close, or one before any Open, sends
  // nothing and returns false.
  if (!open_sent_.exchange(false)) return false;
  kzv::EventRegistry::Instance().Close(data_event_id_);
  // A notification the module is handing over right now goes through.
  data_event_->Reset();
  return Send(rm::kCmdClose, nullptr, 0);
}

bool CModuleReaderBase::Send(int cmd, const char* data, int len) {
  // A missing command function counts as failure, as does any result other than kDone.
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
  // After a close the event has a new id.
  if (kzv::EventRegistry::Instance().Find(data_event_id_) != data_event_) {
    data_event_id_ = kzv::EventRegistry::Instance().Add(data_event_);
  }
  char block[rm::kOpenLength] = {};
  // Layout: the event id as four bytes, the reader address, then 1; open_sent_ is set before
  // sending, so a Close after a failed open still sends the close command.
  rm::PutInt32(reinterpret_cast<uint8_t*>(block), static_cast<int32_t>(data_event_id_));
  block[4] = static_cast<char>(kAddress);
  block[5] = 1;
  open_sent_ = true;
  if (!Send(rm::kCmdOpen, block, rm::kOpenLength)) return false;
  // Read outside the lock, so module_description callers never wait on the plug-in; only the swap
  // is guarded.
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
  // The version is in hundredths: 123 gives " (Version 1.23)"; the abs keeps -105 as "-1.05"
  // instead of "-1.-5".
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
  // The second byte picks the test: 1 here for the sensor test, 2 in SaveTestBitmap.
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

void CModuleReaderBase::ReleaseNotification() {
  // Only the first call per notification resets the event, so a handler may release early and the
  // release after dispatch then does nothing.
  if (!released_.exchange(true)) data_event_->Reset();
}

bool CModuleReaderBase::AwaitNotification(uint32_t ms, kzv::Event& stop, kzv::Sleeper* sleeper) {
  if (sleeper == nullptr) {
    kzv::Event* events[] = {data_event_.get(), &stop};
    // Index 0 is the data event; a stop set at the same moment still makes the result false.
    return kzv::Event::WaitAny(events, ms) == 0 && !stop.IsSet();
  }
  // Polls in 10 ms sleeps with stop checked first: for ms = 25 it looks at 0, 10, 20 and 30 and
  // gives up after three sleeps.
  for (uint32_t waited = 0;; waited += 10) {
    if (stop.IsSet()) return false;
    if (data_event_->IsSet()) return true;
    if (waited >= ms) return false;
    sleeper->SleepMs(10);
  }
}

void CModuleReaderBase::ServeNotification() {
  // Cleared before dispatch so this notification's release can reset the event once.
  released_ = false;
  OnModuleEvent();
  ReleaseNotification();
}

void CModuleReaderBase::OnModuleEvent() {
  uint8_t status[1] = {kAddress};
  // Without status data nothing is dispatched, and ServeNotification still releases the
  // notification.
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
    // Unknown codes are ignored.
    default:
      break;
  }
}
