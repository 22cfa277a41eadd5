#include "kzv/devices/io/io_bus_device.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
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

CIOBusDevice::CIOBusDevice(unsigned port, unsigned baud, const kzv::Clock* clock)
    : port_(port), baud_(baud), clock_(clock != nullptr ? *clock : kzv::Clock::System()) {}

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
  last_answer_ = clock_.Now();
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

bool CIOBusDevice::AreInputsCurrent() const {
  UniIOSlaveState slave;
  return module_ && module_->SlaveSnapshot(kAddress, &slave) && slave.got_data && !slave.timed_out;
}

void CIOBusDevice::PublishQueueLocked() {
  unconfirmed_ = queue_.Pending();
  std::lock_guard<std::mutex> guard(line_lock_);
  waiting_.assign(queue_.commands().begin(), queue_.commands().end());
  ask_waiting_ = rest_unasked_;
}

void CIOBusDevice::QueueLocked(int bit, int value) {
  queue_.Add(bit, value);
  PublishQueueLocked();
}

void CIOBusDevice::TakeRestAnswerLocked(uint8_t held) {
  rest_unasked_ = false;
  RestFinding finding = FindingOf(held, rest_off_, rest_hold_);
  // A command that went out before the answer may have been taken by a
  // module that heard but did not answer: an output it holds as told says
  // nothing of the run before. An off not taken yet still tells.
  const uint8_t told_off = static_cast<uint8_t>(rest_told_ & ~rest_told_on_);
  const auto unknown = static_cast<uint8_t>(rest_told_ & ~(told_off & held));
  finding.known = static_cast<uint8_t>(finding.known & ~unknown);
  finding.found_on = static_cast<uint8_t>(finding.found_on & finding.known);
  if (ValidBit(rest_hold_) && ((unknown >> rest_hold_) & 1u) != 0) finding.held_on = false;
  rest_told_ = 0;
  rest_told_on_ = 0;
  // The held output was left as it stood; now the table knows it, unless
  // a command made since says otherwise.
  if (ValidBit(rest_hold_) && ((finding.known >> rest_hold_) & 1u) != 0 &&
      ((queue_.Pending() >> rest_hold_) & 1u) == 0) {
    StoreOutput(rest_hold_, finding.held_on ? 1 : 0);
  }
  PublishQueueLocked();
  std::lock_guard<std::mutex> guard(finding_lock_);
  late_finding_ = finding;
}

int CIOBusDevice::SendQueueLocked() {
  // While the module does not answer, only the poll thread sends, in place
  // of its polls; a caller here would only be held up for the reply
  // time-out.
  if (resending_ || ModuleSilentLocked()) return CUniIOProtokoll::kTimedOut;
  if (rest_unasked_) {
    // What it held from the run before is asked before anything is written.
    const std::optional<uint8_t> held = AskOutputs();
    if (!held && ModuleSilentLocked()) return CUniIOProtokoll::kTimedOut;
    if (held) {
      TakeRestAnswerLocked(*held);
    } else {
      rest_unasked_ = false;
      PublishQueueLocked();
    }
  }
  while (!queue_.empty()) {
    const kzv::OutputCommandQueue::Command command = queue_.front();
    queue_.FrontSent();
    const int result = module_->SetOutput(kAddress, command.bit, command.value);
    if (result != CUniIOProtokoll::kReplied) return result;
    queue_.ConfirmFront();
    PublishQueueLocked();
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

std::vector<kzv::OutputCommandQueue::Command> CIOBusDevice::SilentRangeLocked() const {
  // The release's off reaches a module that hears also behind a lamp's.
  const auto& commands = queue_.commands();
  return {commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(queue_.SilentRange())};
}

bool CIOBusDevice::PollInstead() {
  std::unique_lock<std::mutex> guard(output_lock_, std::try_to_lock);
  if (!guard.owns_lock() || !module_ || !ModuleSilentLocked() || (queue_.empty() && !rest_unasked_)) return false;
  // The module does not answer: its reply to a poll would tell no more
  // than its reply to what waits. The lock is let go while a request waits
  // for its reply, so that nobody who switches an output is held up; the
  // commands made meanwhile wait behind, and only one that takes back the
  // first replaces it.
  resending_ = true;
  const std::vector<kzv::OutputCommandQueue::Command> range = SilentRangeLocked();
  const uint64_t front = queue_.front_id();
  const bool ask = rest_unasked_;
  guard.unlock();

  int result = CUniIOProtokoll::kTimedOut;
  size_t answered = range.size();
  for (size_t i = 0; i < range.size(); ++i) {
    guard.lock();
    const auto& commands = queue_.commands();
    // Changed meanwhile: what is first now goes out next time.
    const bool same = queue_.front_id() == front && commands.size() > i && commands[i].bit == range[i].bit &&
                      commands[i].value == range[i].value;
    if (same) {
      queue_.MarkSent(i + 1);
      if (rest_unasked_) {
        const auto mask = static_cast<uint8_t>(1u << range[i].bit);
        rest_told_ |= mask;
        rest_told_on_ = range[i].value != 0 ? static_cast<uint8_t>(rest_told_on_ | mask)
                                            : static_cast<uint8_t>(rest_told_on_ & ~mask);
      }
    }
    guard.unlock();
    if (!same) break;
    result = module_->SetOutput(kAddress, range[i].bit, range[i].value);
    if (result != CUniIOProtokoll::kTimedOut) {
      answered = i;
      break;
    }
  }
  // At the start, the question what it held: a module that answers again
  // is asked before anything more is written.
  const std::optional<uint8_t> held = result == CUniIOProtokoll::kTimedOut && ask ? AskOutputs() : std::nullopt;

  guard.lock();
  resending_ = false;
  if (held) TakeRestAnswerLocked(*held);
  // Only the first can be confirmed by its answer; an answer to a later one
  // has the queue sent from the first again (OnPolled).
  if (answered == 0 && result == CUniIOProtokoll::kReplied && !queue_.empty() && queue_.front_id() == front) {
    queue_.ConfirmFront();
    PublishQueueLocked();
  }
  return true;
}

void CIOBusDevice::OnPolled() {
  // A sender that holds the lock sends the queue itself.
  std::unique_lock<std::mutex> guard(output_lock_, std::try_to_lock);
  if (!guard.owns_lock() || (queue_.empty() && !rest_unasked_)) return;
  SendQueueLocked();
}

std::optional<uint8_t> CIOBusDevice::AskOutputs() {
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
  // Never while a command is on its way to a module that does not answer.
  if (!module_ || resending_) return std::nullopt;
  return AskOutputs();
}

CIODevice::RestFinding CIOBusDevice::PutOutputsAtRest(const std::vector<int>& off, int hold) {
  std::lock_guard<std::mutex> guard(output_lock_);
  if (!module_) return {};
  // Asked first, before anything is written: what the module kept. One
  // that does not answer is not waited for; the offs join the queue.
  const std::optional<uint8_t> held = resending_ || ModuleSilentLocked() ? std::nullopt : AskOutputs();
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
    rest_told_ = 0;
    rest_told_on_ = 0;
    PublishQueueLocked();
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

void CIOBusDevice::SetTextLog(std::function<void(const std::string&)> log) {
  std::lock_guard<std::mutex> guard(line_lock_);
  text_log_ = std::move(log);
}

std::string CIOBusDevice::WaitingText(const std::vector<kzv::OutputCommandQueue::Command>& commands, bool ask) const {
  using namespace kzv::text_id;
  static constexpr std::pair<IoOutput, unsigned> kNames[] = {
      {IoOutput::kTueroeffnerInnen, kIoModuleOutputTueroeffnerInnen},
      {IoOutput::kMotorschlossAussen, kIoModuleOutputMotorschlossAussen},
      {IoOutput::kAlarmsummer, kIoModuleOutputAlarmsummer},
      {IoOutput::kAnzeigeSchleusefreiInnen, kIoModuleOutputSchleusefreiInnen},
      {IoOutput::kAnzeigeAussenFrei, kIoModuleOutputAussenFrei},
      {IoOutput::kStillerAlarm, kIoModuleOutputStillerAlarm},
  };
  std::string text;
  auto add = [&text](const std::string& item) { text += (text.empty() ? "" : ", ") + item; };
  if (ask) add(kzv::LoadStringId(kIoModuleAskOutputs));
  for (const kzv::OutputCommandQueue::Command& c : commands) {
    std::string output = kzv::FormatStringId(kIoModuleOutputNumber, {std::to_string(c.bit)});
    for (const auto& [which, name] : kNames) {
      if (OutputBit(which) == c.bit) {
        output = kzv::LoadStringId(name);
        break;
      }
    }
    add(kzv::FormatStringId(c.value != 0 ? kIoModuleCommandOn : kIoModuleCommandOff, {output}));
  }
  return text.empty() ? kzv::LoadStringId(kIoModuleNothingWaited) : text;
}

void CIOBusDevice::OnSilenceChange(bool silent) {
  std::string line;
  std::function<void(const std::string&)> log;
  {
    std::lock_guard<std::mutex> guard(line_lock_);
    if (silent == silent_) return;
    silent_ = silent;
    const std::string port = std::to_string(port_);
    if (silent) {
      silent_since_ = last_answer_;
      line = kzv::FormatStringId(kzv::text_id::kIoModuleSilent, {port});
    } else {
      // The commands as they were when the answer came: the one it answered
      // is among them.
      const uint32_t tenths = kzv::TicksBetween(silent_since_, clock_.Now()) / 100;
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%u,%u", tenths / 10, tenths % 10);
      line = kzv::FormatStringId(kzv::text_id::kIoModuleAnswersAgain,
                                 {port, seconds, WaitingText(waiting_, ask_waiting_)});
    }
    log = text_log_;
  }
  if (log) log(line);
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
  last_answer_ = clock_.Now();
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
