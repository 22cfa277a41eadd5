#include "kzv/devices/io/io_bus_device.h"

#include <string_view>

#include "kzv/devices/bus/uniio_format.h"

namespace {

constexpr uint16_t kAddress = kzv::uniio::kModuleAddress;

// What a read-back tells of the outputs put at rest: the offs and the held
// output are known, and which of them were on.
CIODevice::RestFinding FindingOf(uint8_t held, uint8_t off, int hold) {
  CIODevice::RestFinding finding;
  finding.known = off;
  if (hold >= 0 && hold < CIODevice::kBitCount) {
    finding.known |= static_cast<uint8_t>(1u << hold);
    finding.held_on = ((held >> hold) & 1u) != 0;
  }
  finding.found_on = static_cast<uint8_t>(held & finding.known);
  return finding;
}

}  // namespace

CIOBusDevice::CIOBusDevice(unsigned port, unsigned baud) : port_(port), baud_(baud) {}

CIOBusDevice::~CIOBusDevice() {
  // The bus threads call back into this object and send through the
  // module: they end before either goes.
  if (module_) module_->Close();
  module_.reset();
}

bool CIOBusDevice::Init() {
  if (module_) return true;
  // Set before the poll thread starts, which sends through it.
  module_ = std::make_unique<CUniIOModule>(port_, baud_);
  module_->SetOwner(this);
  module_->AddSlave(kAddress);
  try {
    return module_->Open();
  } catch (...) {
    module_.reset();
    throw;
  }
}

int CIOBusDevice::GetInput(int bit) const {
  std::lock_guard<std::mutex> guard(lock_);
  return CIODevice::GetInput(bit);
}

bool CIOBusDevice::ModuleSilentLocked() const {
  UniIOSlaveState slave;
  return module_->SlaveSnapshot(kAddress, &slave) && slave.timed_out;
}

void CIOBusDevice::QueueLocked(int bit, int value) {
  queue_.Add(bit, value);
  unconfirmed_ = queue_.Pending();
}

int CIOBusDevice::SendQueueLocked() {
  // A module that did not answer its last request would only hold every
  // caller up for the reply time-out; the poll finds out when it answers.
  if (ModuleSilentLocked()) return CUniIOProtokoll::kTimedOut;
  if (rest_unasked_) {
    // What it held from the run before is asked before anything is written.
    const std::optional<uint8_t> held = AskOutputsLocked();
    if (!held && ModuleSilentLocked()) return CUniIOProtokoll::kTimedOut;
    rest_unasked_ = false;
    if (held) {
      const RestFinding finding = FindingOf(*held, rest_off_, rest_hold_);
      // The held output was left as it stood; now the table knows it, unless
      // a command made since says otherwise.
      if (ValidBit(rest_hold_) && ((queue_.Pending() >> rest_hold_) & 1u) == 0) {
        StoreOutput(rest_hold_, finding.held_on ? 1 : 0);
      }
      std::lock_guard<std::mutex> guard(finding_lock_);
      late_finding_ = finding;
    }
  }
  while (!queue_.empty()) {
    const kzv::OutputCommandQueue::Command command = queue_.front();
    queue_.FrontSent();
    const int result = module_->SetOutput(kAddress, command.bit, command.value);
    if (result != CUniIOProtokoll::kReplied) return result;
    queue_.ConfirmFront();
    unconfirmed_ = queue_.Pending();
  }
  return CUniIOProtokoll::kReplied;
}

int CIOBusDevice::SetOutput(int bit, int value) {
  if (!ValidBit(bit)) return -1;
  std::lock_guard<std::mutex> guard(output_lock_);
  StoreOutput(bit, value);
  if (!module_) return -1;
  QueueLocked(bit, value & 0xFF);
  return SendQueueLocked();
}

std::optional<bool> CIOBusDevice::ForceOutput(int bit, int value) {
  SetOutput(bit, value);
  return std::nullopt;
}

bool CIOBusDevice::IsOutputConfirmed(int bit) const {
  return !ValidBit(bit) || ((unconfirmed_.load() >> bit) & 1u) == 0;
}

size_t CIOBusDevice::queued_commands() const {
  std::lock_guard<std::mutex> guard(output_lock_);
  return queue_.size();
}

void CIOBusDevice::OnPolled() {
  // A sender that holds the lock sends the queue itself.
  std::unique_lock<std::mutex> guard(output_lock_, std::try_to_lock);
  if (!guard.owns_lock() || (queue_.empty() && !rest_unasked_)) return;
  SendQueueLocked();
}

std::optional<uint8_t> CIOBusDevice::AskOutputsLocked() {
  static constexpr char kAskOutputs[] = "SO";
  // A poll's answer may come in between and take the record's last reply;
  // the question is then asked again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (module_->Send(kAddress, std::string_view(kAskOutputs)) != CUniIOProtokoll::kReplied) return std::nullopt;
    UniIOSlaveState slave;
    if (!module_->SlaveSnapshot(kAddress, &slave)) return std::nullopt;
    // Only an answer that carries the output group tells: "SO" and eight
    // digits, the highest first, so outputs 0 to 7 are the last two.
    if (slave.last_reply.size() >= 2 + kzv::uniio::kGroupDigits && slave.last_reply.compare(0, 2, kAskOutputs) == 0) {
      return static_cast<uint8_t>((slave.outputs[7] & 0x0F) | ((slave.outputs[6] & 0x0F) << 4));
    }
    if (slave.last_reply.rfind("SI", 0) != 0) return std::nullopt;  // a module that does not know the question
  }
  return std::nullopt;
}

std::optional<uint8_t> CIOBusDevice::ReadBackOutputs() {
  std::lock_guard<std::mutex> guard(output_lock_);
  if (!module_) return std::nullopt;
  return AskOutputsLocked();
}

CIODevice::RestFinding CIOBusDevice::PutOutputsAtRest(const std::vector<int>& off, int hold) {
  std::lock_guard<std::mutex> guard(output_lock_);
  if (!module_) return {};
  // Asked first, before anything is written: what the module kept.
  const std::optional<uint8_t> held = ModuleSilentLocked() ? std::nullopt : AskOutputsLocked();
  uint8_t rest = 0;
  for (const int bit : off) {
    if (!ValidBit(bit) || bit == hold || ((rest >> bit) & 1u) != 0) continue;
    rest |= static_cast<uint8_t>(1u << bit);
    StoreOutput(bit, 0);
    QueueLocked(bit, 0);
  }
  RestFinding finding;
  if (held) {
    finding = FindingOf(*held, rest, hold);
    // Written as it stands: nothing flickers.
    if (ValidBit(hold)) {
      StoreOutput(hold, finding.held_on ? 1 : 0);
      QueueLocked(hold, finding.held_on ? 1 : 0);
    }
  } else {
    rest_unasked_ = true;
    rest_off_ = rest;
    rest_hold_ = hold;
  }
  SendQueueLocked();
  return finding;
}

std::optional<CIODevice::RestFinding> CIOBusDevice::TakeLateRestFinding() {
  std::lock_guard<std::mutex> guard(finding_lock_);
  std::optional<RestFinding> finding = late_finding_;
  late_finding_.reset();
  return finding;
}

void CIOBusDevice::DisableLatch() {
  std::lock_guard<std::mutex> guard(lock_);
  const int button = InputBit(IoInput::kEinlasstaster);
  if (ValidBit(button)) StoreInput(button, 0);
  latch_disabled_ = 1;
}

void CIOBusDevice::EnableLatch() {
  std::lock_guard<std::mutex> guard(lock_);
  latch_disabled_ = 0;
}

bool CIOBusDevice::latch_disabled() const {
  std::lock_guard<std::mutex> guard(lock_);
  return latch_disabled_ != 0;
}

void CIOBusDevice::OnInputChange(const UniIOReport& report) {
  // Group 1's eighth digit carries the four contacts, group 2's seventh
  // digit the entry button in its lowest bit.
  const uint8_t contacts = report.inputs1[7];
  const bool button = (report.inputs2[6] & 1) != 0;
  std::lock_guard<std::mutex> guard(lock_);
  if (button && latch_disabled_ == 0) {
    const int b = InputBit(IoInput::kEinlasstaster);
    if (ValidBit(b)) StoreInput(b, 1);
  }
  const IoInput contact_points[4] = {IoInput::kTuerstellungAussen, IoInput::kSchlossstellungAussen,
                                     IoInput::kTuerstellungInnen, IoInput::kSchlossstellungInnen};
  for (int i = 0; i < 4; ++i) {
    const int b = InputBit(contact_points[i]);
    if (ValidBit(b)) StoreInput(b, contacts & (1u << i));
  }
}
