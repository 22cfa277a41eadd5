/*
 * Drives up to six hand readers on one serial line for the host. Command and GetData check their
 * input, then take api_mu_ and, for bus work, bus_mu_. Enrol and verify are only queued in
 * pending_command, while aborts, texts and result requests go out at once through Send. Tick, run
 * by the polling thread or step by step in manual mode, feeds line bytes through receiver_ into
 * OnAnswer, counts hold and poll times, declares a silent reader offline and sends to the next
 * reader in turn. SetState and Notify queue snapshots that DeliverStep hands to the host one at a
 * time.
 */
#include "plugins/durnick/durnick_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lintrax/lintrax.h"
#include "platform/ini_file.h"
#include "platform/regular_file.h"
#include "plugins/reader_module.h"

namespace durnick {

namespace rm = reader_module;

namespace {

// The data length each known command needs; -1 any, 0 unknown command.
int CommandLength(int cmd) {
  switch (cmd) {
    case rm::kCmdOpen: return rm::kOpenLength;
    // Close needs no data: -1 skips the length and null checks in Command, so the host may pass a
    // null pointer and 0.
    case rm::kCmdClose: return -1;
    case rm::kCmdAbort: return rm::kAbortLength;
    // Enrol carries only the reader address; verify carries the address plus the 9-byte template,
    // so it needs 10 bytes.
    case rm::kCmdEnroll: return 1;
    case rm::kCmdVerify: return 1 + kTemplateLength;
    case rm::kCmdDisplayText: return rm::kDisplayTextLength;
    default: return 0;
  }
}

// A file the plug-in makes is the site account's alone, whatever the
// host's umask; a write into an existing file keeps its mode.
void CreateOwnerOnly(const std::string& path) {
  // With O_EXCL the open fails on an existing file, which is then left as it is; fchmod sets 0600
  // exactly, since the mode given to open is narrowed by the umask.
  const int fd = kzv::OpenRegularFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace

DurnickModule::DurnickModule(ModuleOptions options)
    : options_(std::move(options)), debug_(options_.debug_socket) {
  // The hooks run from receiver_.Feed, which ReadLine calls with bus_mu_ held, so they may touch
  // readers_ and awaited_ directly.
  receiver_.SetHooks({
      [this] { return awaited_; },
      [this](int reader, uint8_t command) { readers_[reader].last_command = command; },
      [this](const FrameReceiver::Answer& a) { OnAnswer(a); },
      [this](const std::string& text, int level) { Debug(text, level); },
  });
}

DurnickModule::~DurnickModule() {
  // Taking api_mu_ keeps Close from running while an export is still inside the module.
  std::lock_guard<std::mutex> lock(api_mu_);
  if (open_) Close();
}

void DurnickModule::Debug(const std::string& text, int level) {
  // debug_level_ is atomic because Open changes it while the polling thread may be logging.
  if (debug_level_.load() >= level) debug_.Send(text);
}

// Logs at most the first 30 bytes as hex, each as two digits and a space (three chars plus the
// terminator fit hex[4]); for example, FF 0A is logged as "SEND :FF 0A ".
void DurnickModule::Dump(const std::string& name, const uint8_t* bytes, size_t n, int level) {
  if (debug_level_.load() < level) return;
  std::string text = name + " :";
  char hex[4];
  for (size_t i = 0; i < n && i < 30; ++i) {
    std::snprintf(hex, sizeof hex, "%2.2X ", bytes[i]);
    text += hex;
  }
  debug_.Send(text);
}

// ---- exports ----

int DurnickModule::Command(int cmd, const uint8_t* data, int len) {
  // need 0 means an unknown command; a positive need demands exactly that length and a non-null
  // buffer, so a verify with 9 bytes is refused.
  const int need = CommandLength(cmd);
  if (need == 0) return rm::kUnknownCommand;
  if (need > 0 && (len != need || data == nullptr)) return rm::kWrongLength;

  // api_mu_ serialises the exports, so no export sees the module halfway through Open or Close.
  std::lock_guard<std::mutex> api(api_mu_);
  if (cmd == rm::kCmdOpen) return Open(data);
  if (cmd == rm::kCmdClose) {
    Close();
    return rm::kDone;
  }
  // After Close, readers_ is empty, so every reader command is refused until the next Open.
  if (!open_) return rm::kRefused;
  int reader = -1;
  // data[0] is the 1-based reader address; it becomes the 0-based index into readers_.
  if (!CheckAddress(data[0], &reader)) return rm::kRefused;

  // The polling thread's Tick uses the same readers and serial line, so both are touched only
  // under bus_mu_.
  std::lock_guard<std::mutex> bus(bus_mu_);
  Reader& r = readers_[reader];
  switch (cmd) {
    case rm::kCmdAbort:
      Abort(reader);
      return rm::kDone;
    case rm::kCmdEnroll:
    case rm::kCmdVerify:
      if (r.state == rm::kStateOffline) return rm::kRefused;
      // A second enrol or verify while one is running or queued cancels the running one and is
      // itself refused; the host must send it again.
      if (r.pending_op != 0 || r.pending_command != kSendNone) {
        Abort(reader);
        return rm::kRefused;
      }
      // The template is kept with the reader and copied into the frame only when Tick sends it.
      if (cmd == rm::kCmdVerify) std::copy(data + 1, data + 1 + kTemplateLength, r.verify.begin());
      // Only queued here; Tick sends it at the reader's next turn instead of a poll.
      r.pending_command = cmd == rm::kCmdEnroll ? kSendEnrol : kSendVerify;
      return rm::kDone;
    case rm::kCmdDisplayText: {
      // The attribute is clamped so that doubling still fits a byte: 5 becomes 10, while 200 is
      // clamped to 127 and becomes 254.
      int attribute = std::clamp(rm::GetInt32(data + rm::kDisplayAttributeOffset), 0, 127);
      std::vector<uint8_t> display = {0xFF, static_cast<uint8_t>(attribute * 2), 0xFF, 0xFF, 0xFF};
      // Text is taken from data[1] until a NUL, the attribute offset or 32 characters; the 5
      // header bytes plus 32 characters give the 37-byte frame, and "Hand" is padded with 28
      // zeros.
      for (int i = 1; i < rm::kDisplayAttributeOffset && i <= kDisplayTextMax && data[i] != 0; ++i) {
        display.push_back(data[i]);
      }
      display.resize(kDisplayFrameLength, 0);
      // Texts go out at once, out of turn, so the reader written to becomes the awaited one.
      Send(reader, kSendDisplay, display);
      return rm::kDone;
    }
    default:
      return rm::kUnknownCommand;
  }
}

bool DurnickModule::CheckAddress(uint8_t address, int* reader) {
  // The address is checked against the count given at Open: with 3 readers, 1 to 3 pass, while 0
  // and 4 are rejected and logged.
  if (address < 1 || address > readers_.size()) {
    Dump("Adresse falsch", &address, 1);
    return false;
  }
  *reader = address - 1;
  return true;
}

void DurnickModule::Abort(int reader) {
  Reader& r = readers_[reader];
  // A queued enrol or verify goes with the operation; it must not reach
  // the reader after the abort.
  r.pending_op = 0;
  r.pending_command = kSendNone;
  // Send marks every answer still owed as late and puts the reader back to ready.
  Send(reader, kSendAbort);
}

bool DurnickModule::GetData(int type, uint8_t* buf, int len) {
  if (buf == nullptr) return false;
  std::lock_guard<std::mutex> api(api_mu_);
  if (!open_) return false;
  // bus_mu_ is held only for the address check and is released before published_mu_ is taken.
  auto reader_of = [&](int* reader) {
    std::lock_guard<std::mutex> bus(bus_mu_);
    return CheckAddress(buf[0], reader);
  };
  int reader = -1;
  switch (type) {
    case rm::kDataStatus: {
      if (len != rm::kStatusLength) return false;
      std::lock_guard<std::mutex> lock(published_mu_);
      // The status byte is the address of the reader whose notification was handed over last.
      buf[0] = status_;
      return true;
    }
    case rm::kDataTemplate: {
      if (len != 1 + kTemplateLength || !reader_of(&reader)) return false;
      std::lock_guard<std::mutex> lock(published_mu_);
      const ReaderData& d = published_[reader];
      // Without a valid result, the template bytes are zeroed and the call fails.
      if (!d.result_valid) {
        std::memset(buf + 1, 0, kTemplateLength);
        return false;
      }
      std::copy(d.result.begin(), d.result.end(), buf + 1);
      return true;
    }
    case rm::kDataScore: {
      if (len != rm::kValueLength || !reader_of(&reader)) return false;
      std::lock_guard<std::mutex> lock(published_mu_);
      const int score = published_[reader].score;
      // Only an unmeasured score fails; the offline (9999) and failed-command (9998) values are
      // returned as scores.
      if (score == kScoreUnknown) return false;
      rm::PutFloat(buf + rm::kValueOffset, static_cast<float>(score));
      return true;
    }
    case rm::kDataState: {
      // The reader's state on the bus now, not the one a notification the
      // host still holds was made with.
      if (len != rm::kValueLength) return false;
      std::lock_guard<std::mutex> bus(bus_mu_);
      if (!CheckAddress(buf[0], &reader)) return false;
      rm::PutInt32(buf + rm::kValueOffset, readers_[reader].state);
      return true;
    }
    case rm::kDataModuleInfo:
      if (len != rm::kModuleInfoLength) return false;
      std::memset(buf, 0, rm::kModuleNameBytes);
      // The name is copied with its terminator into a field that is zeroed up to kModuleNameBytes.
      std::memcpy(buf, kModuleName, sizeof kModuleName);
      rm::PutInt32(buf + rm::kModuleVersionOffset, kModuleVersion);
      return true;
    default:
      return false;
  }
}

int DurnickModule::ModuleInfoCode() {
  std::lock_guard<std::mutex> lock(published_mu_);
  // The code of the last handed-over notification; Open resets it to 0.
  return code_;
}

size_t DurnickModule::QueuedNotifications() const {
  std::lock_guard<std::mutex> lock(notify_mu_);
  return queue_.size();
}

int DurnickModule::AwaitedReader() {
  std::lock_guard<std::mutex> bus(bus_mu_);
  return awaited_;
}

// ---- open and close ----

int DurnickModule::Open(const uint8_t* data) {
  // Open data: bytes 0 to 3 hold the host's event id as int32, byte 4 the COM number and byte 5
  // the reader count, which must be 1 to 6.
  const kzv::EventId event = static_cast<kzv::EventId>(rm::GetInt32(data));
  const int com = data[4];
  const int count = data[5];
  Debug("Handleser-Init");
  char text[64];
  if (count > kMaxReaders) {
    std::snprintf(text, sizeof text, "DLL kann nur %d Handleser ansteuern", kMaxReaders);
    Debug(text);
    return rm::kRefused;
  }
  if (count < 1) {
    Debug("Anzahl Leser 0");
    return rm::kRefused;
  }
  // Reopening first tears down any earlier thread, port, queue and published data.
  Close();
  host_event_ = event;
  {
    std::lock_guard<std::mutex> lock(published_mu_);
    code_ = 0;
  }

  threshold_ = kzv::IniGetInt(options_.ini_path, kIniSection, "Threshold", kDefaultThreshold);
  const int level = kzv::IniGetInt(options_.ini_path, kIniSection, "Debug-Information", kDefaultDebugLevel);
  debug_level_ = level;
  // Both values at their defaults means the file was absent or already held them; the file is then
  // made owner-only if it is new, and the defaults are written out.
  if (threshold_ == kDefaultThreshold && level == kDefaultDebugLevel) {
    CreateOwnerOnly(options_.ini_path);
    kzv::IniWriteString(options_.ini_path, kIniSection, "Threshold", std::to_string(kDefaultThreshold));
    kzv::IniWriteString(options_.ini_path, kIniSection, "Debug-Information", std::to_string(kDefaultDebugLevel));
  }

  void* serial = CreateSerialIO();
  // For example, com 2 gives the port name "COM2".
  std::snprintf(text, sizeof text, "COM%d", com);
  Debug(text);
  if (serial == nullptr || !SerInitPort(serial, text)) {
    DestroySerialIO(serial);
    return rm::kRefused;
  }
  // 9600 baud and 8 data bits.
  SerSetDCB(serial, 9600, 8, 0, 0, 0);
  char b;
  // Discards up to 500 bytes left on the line, so stale bytes are not fed to the receiver as the
  // start of a frame.
  for (int i = 0; i < kMaxDrainAtOpen && SerReadSync(serial, &b, 1) == 1; ++i) {
  }

  {
    std::lock_guard<std::mutex> bus(bus_mu_);
    serial_ = serial;
    // Every open starts its readers afresh, whatever an earlier open saw of
    // them: offline, no hold-off, each polled at its first turn.
    readers_.assign(static_cast<size_t>(count), Reader{});
    for (Reader& r : readers_) {
      // After 2 s, Tick counts hold down to 0 and reports each reader as ready; awaited_ is -1, so
      // reply_timer only starts counting once a frame is sent.
      r.hold = kOpenHoldSeconds;
      r.reply_timer = kReplyWaitMs;
    }
    awaited_ = -1;
    // Tick advances poll_pos_ before it sends, so the first round starts at index 1: with 3
    // readers the order is addresses 2, 3, 1.
    poll_pos_ = 0;
    ms_acc_ = 0;
    receiver_.SetReaderCount(count);
    receiver_.Reset();
    const auto n = static_cast<uint8_t>(count);
    Dump("Anzahl Leser", &n, 1);
  }
  {
    std::lock_guard<std::mutex> lock(published_mu_);
    // published_ has the same size as readers_, so a reader index is valid in both.
    published_.assign(static_cast<size_t>(count), ReaderData{});
  }
  open_ = true;
  // In manual mode no thread starts; tests call Tick and DeliverStep themselves.
  if (!options_.manual) {
    running_ = true;
    // stop_ is a manual-reset event, so it must be clear before the new thread waits on it.
    stop_.Reset();
    poller_ = std::thread(&DurnickModule::PollLoop, this);
  }
  return rm::kDone;
}

void DurnickModule::Close() {
  Debug("Handleser-DeInit");
  // The thread goes first: nothing it uses is freed while it runs.
  running_ = false;
  stop_.Set();
  if (poller_.joinable()) poller_.join();
  // Cleared again so that a later Open starts with an event that is not set.
  stop_.Reset();
  {
    std::lock_guard<std::mutex> bus(bus_mu_);
    DestroySerialIO(serial_);
    serial_ = nullptr;
    readers_.clear();
    awaited_ = -1;
    receiver_.SetReaderCount(0);
  }
  {
    std::lock_guard<std::mutex> lock(notify_mu_);
    // Queued notifications are discarded, so nothing is handed to the host after Close.
    queue_.clear();
    head_waiting_ = false;
  }
  {
    std::lock_guard<std::mutex> lock(published_mu_);
    published_.clear();
  }
  open_ = false;
}

// ---- the polling thread ----

void DurnickModule::PollLoop() {
  // One pass is one tick plus two hand-over steps, each followed by a wait of kNotifyPollMs; stop_
  // being set ends the loop at once instead of after the wait.
  while (running_.load()) {
    Tick(kTickMs);
    DeliverStep();
    if (stop_.Wait(rm::kNotifyPollMs)) break;
    DeliverStep();
    if (stop_.Wait(rm::kNotifyPollMs)) break;
  }
}

void DurnickModule::Tick(int elapsed_ms) {
  std::lock_guard<std::mutex> bus(bus_mu_);
  // Not open, or closed meanwhile: nothing to poll.
  if (readers_.empty()) return;
  const int count = static_cast<int>(readers_.size());
  if (serial_ == nullptr) {
    for (int i = 0; i < count; ++i) {
      if (readers_[i].state != rm::kStateOffline) SetState(i, rm::kStateOffline);
    }
    return;
  }
  // Arrived bytes are handled first, so an answer that came in time re-arms reply_timer before the
  // timeout check below.
  ReadLine();
  if (serial_ == nullptr) return;

  ms_acc_ += elapsed_ms;
  // Hold and hold-off count whole seconds: at 100 ms a tick, they drop by one every tenth tick, so
  // a 12 s result hold ends in ready after 120 ticks.
  while (ms_acc_ >= 1000) {
    ms_acc_ -= 1000;
    for (int i = 0; i < count; ++i) {
      Reader& r = readers_[i];
      if (r.hold > 0 && --r.hold == 0) SetState(i, rm::kStateReady);
      if (r.poll_holdoff > 0) --r.poll_holdoff;
    }
  }

  // The silence that counts is that of the reader last sent to, which after
  // an out-of-turn abort or text need not be the one at the poll position.
  if (awaited_ >= 0 && readers_[awaited_].reply_timer > 0) {
    const int silent = awaited_;
    // With 500 ms and 100 ms ticks, five silent ticks make the reader offline; nothing else is
    // sent meanwhile, so only one frame is outstanding at a time.
    readers_[silent].reply_timer -= elapsed_ms;
    if (readers_[silent].reply_timer > 0) return;
    SetState(silent, rm::kStateOffline);
    // An offline reader is polled again only every 10 s.
    readers_[silent].poll_holdoff = kOfflinePollSeconds;
    return;
  }

  // One reader per tick, in a ring.
  poll_pos_ = (poll_pos_ + 1) % count;
  awaited_ = -1;
  Reader& r = readers_[poll_pos_];
  // A queued command replaces the poll for this turn.
  if (r.pending_command != kSendNone) {
    const int kind = r.pending_command;
    r.pending_command = kSendNone;
    Send(poll_pos_, kind);
    return;
  }
  // A reader with an operation running is polled at each turn; an idle one only once its 30 s
  // hold-off has run out.
  if (r.pending_op != 0 || r.poll_holdoff <= 0) {
    r.poll_holdoff = kIdlePollSeconds;
    Send(poll_pos_, kSendPoll);
  }
}

void DurnickModule::ReceivePending() {
  std::lock_guard<std::mutex> bus(bus_mu_);
  if (serial_ != nullptr) ReadLine();
}

void DurnickModule::ReadLine() {
  char c;
  // Takes at most 30 bytes a call; if a 31st is there, it is fed too and the full buffer is
  // logged, and the rest waits for the next tick.
  for (int n = 0; SerReadSync(serial_, &c, 1) == 1; ++n) {
    auto b = static_cast<uint8_t>(c);
    Dump("Received", &b, 1, 2);
    receiver_.Feed(b);
    if (n + 1 == kMaxBytesPerTick) {
      if (SerReadSync(serial_, &c, 1) == 1) {
        b = static_cast<uint8_t>(c);
        Dump("Received", &b, 1, 2);
        receiver_.Feed(b);
        Debug("Schnittstellenpuffer nicht leer");
      }
      return;
    }
  }
}

void DurnickModule::Send(int reader, int kind, const std::vector<uint8_t>& display) {
  Reader& r = readers_[reader];
  uint8_t command = 0;
  std::vector<uint8_t> data;
  switch (kind) {
    case kSendAbort: command = kCmdAbort; break;
    case kSendPoll: command = kCmdStatusPoll; break;
    // Enrol sends two zero bytes as its data.
    case kSendEnrol: command = kCmdEnrol; data = {0, 0}; break;
    case kSendVerify:
      command = kCmdVerify;
      // Two zero bytes, then the template.
      data.assign(2 + r.verify.size(), 0);
      std::copy(r.verify.begin(), r.verify.end(), data.begin() + 2);
      break;
    case kSendResults: command = kCmdRequestResults; break;
    case kSendDisplay: command = kCmdDisplayText; data = display; break;
    default: return;
  }
  const std::vector<uint8_t> frame = BuildFrame(static_cast<uint8_t>(reader + 1), command, data);
  // If BuildFrame returns no bytes, nothing is written and the reader's counters and state stay as
  // they were.
  if (frame.empty()) return;
  Dump("SEND", frame.data(), frame.size());
  SerWrite(serial_, reinterpret_cast<const char*>(frame.data()), static_cast<int>(frame.size()));
  r.last_command = command;
  // Answers still owed before this frame become late: after a poll (owed 1), an enrol sets
  // owed_late 1 and owed 2, so the poll's answer is skipped and the enrol's decides.
  if (kind == kSendAbort || kind == kSendEnrol || kind == kSendVerify) r.owed_late = r.owed;
  ++r.owed;
  switch (kind) {
    case kSendAbort:
      SetState(reader, rm::kStateReady);
      break;
    case kSendEnrol:
    case kSendVerify:
      r.pending_op = kind == kSendEnrol ? 1 : 2;
      r.score = kScoreUnknown;
      r.result_valid = false;
      SetState(reader, rm::kStateBusy);
      break;
    default:
      break;
  }
  // Tick sends nothing more until this reader answers or its 500 ms run out.
  awaited_ = reader;
  r.reply_timer = kReplyWaitMs;
}

void DurnickModule::SetState(int reader, int state) {
  Reader& r = readers_[reader];
  // Any state change ends a running hold; only the result states set a new one below.
  r.hold = 0;
  switch (state) {
    case rm::kStateOffline: {
      r.score = kScoreOffline;
      r.result_valid = false;
      r.reply_timer = 0;
      // Nothing is pending any more that a late answer could decide.
      r.owed = 0;
      r.owed_late = 0;
      // The failure of a running enrol or verify is queued before the state change itself.
      if (r.pending_op == 1) Notify(rm::kMsgEnrollFailed, reader);
      if (r.pending_op == 2) Notify(rm::kMsgVerifyFailed, reader);
      r.pending_op = 0;
      if (awaited_ == reader) awaited_ = -1;
      if (r.state != rm::kStateOffline) {
        const auto address = static_cast<uint8_t>(reader + 1);
        Dump("Offline", &address, 1);
      }
      break;
    }
    case rm::kStateReady:
      r.pending_op = 0;
      break;
    case rm::kStateSucceeded:
    case rm::kStateFailed:
      // A result stays shown for 12 s; then Tick returns the reader to ready.
      r.hold = kHoldSeconds;
      r.pending_op = 0;
      break;
    default:
      break;
  }
  r.state = state;
  // Every call notifies, even when the state is unchanged.
  Notify(rm::kMsgStateChanged, reader);
}

void DurnickModule::OnAnswer(const FrameReceiver::Answer& a) {
  Reader& r = readers_[a.reader];
  char text[64];
  std::snprintf(text, sizeof text, "#%-2.2X: ANTWORT %c", a.address, a.command);
  Dump(text, a.data.data(), a.data.size());
  std::snprintf(text, sizeof text, "Message von Adresse %d", a.address);
  Debug(text, 2);
  // Any answer brings an offline reader back as ready.
  if (r.state == rm::kStateOffline) {
    SetState(a.reader, rm::kStateReady);
    Dump("Online", &a.address, 1);
  }
  r.reply_timer = kReplyWaitMs;
  // Only status and results answers pay off owed frames; a late one returns before awaited_ is
  // cleared, so Tick keeps waiting for the answer that counts.
  if (a.command == kAnsStatus || a.command == kAnsResults) {
    const bool late = r.owed_late > 0;
    r.owed = std::max(r.owed - 1, 0);
    r.owed_late = std::max(r.owed_late - 1, 0);
    if (late) {
      // The answer to the frame sent last is still to come.
      Debug("Verspätete Antwort übergangen", 2);
      return;
    }
  }
  awaited_ = -1;
  const int len = static_cast<int>(a.data.size());
  if (a.command == kAnsStatus && len == kAnsStatusLength) {
    const uint8_t flags = a.data[1];
    // Busy: the operation is still running; the next poll asks again.
    if (flags & kFlagBusy) return;
    if (flags & kFlagFailed) {
      r.score = kScoreCommandFailed;
      r.result_valid = false;
      r.result.fill(0);
      FailedStatus(a.reader);
    } else if (flags & kFlagResultsReady) {
      // Results are requested at once, out of turn.
      Send(a.reader, kSendResults);
    }
  } else if (a.command == kAnsResults && len == kAnsResultsLength) {
    // The score is a little-endian 16-bit value, kept only for a verify: bytes 0x28 0x00 give 40;
    // the remaining 9 bytes are the template.
    r.score = r.pending_op == 2 ? (a.data[0] | a.data[1] << 8) : kScoreUnknown;
    std::copy(a.data.begin() + 2, a.data.end(), r.result.begin());
    r.result_valid = true;
    ResultsReady(a.reader);
  } else if (a.command == kAnsDatalog && len == kAnsDatalogLength) {
    Dump("Datalog", a.data.data(), a.data.size());
  }
}

void DurnickModule::ResultsReady(int reader) {
  Reader& r = readers_[reader];
  Debug("Status RSLTS_RDY", 2);
  if (r.pending_op == 1) {
    Notify(rm::kMsgEnrollOk, reader);
    SetState(reader, rm::kStateSucceeded);
  } else if (r.pending_op == 2) {
    // A lower score is a better match: with threshold 80, a score of 40 matches, while 0 or 81
    // fail.
    const bool match = r.score > 0 && r.score <= threshold_;
    Notify(match ? rm::kMsgVerifyOk : rm::kMsgVerifyFailed, reader);
    SetState(reader, match ? rm::kStateSucceeded : rm::kStateFailed);
  }
}

void DurnickModule::FailedStatus(int reader) {
  Reader& r = readers_[reader];
  Debug("Status FAILED_CMD", 2);
  // A failed-command status with no enrol or verify running changes nothing.
  if (r.pending_op == 0) return;
  Notify(r.pending_op == 1 ? rm::kMsgEnrollFailed : rm::kMsgVerifyFailed, reader);
  SetState(reader, rm::kStateFailed);
}

// ---- handing notifications over ----

void DurnickModule::Notify(int code, int reader) {
  const Reader& r = readers_[reader];
  // The snapshot is taken now, so the host later reads the data as of this notification, not the
  // reader's current data.
  Notification n{code, static_cast<uint8_t>(reader + 1), reader, {r.result, r.result_valid, r.score, r.state}};
  std::lock_guard<std::mutex> lock(notify_mu_);
  // At most 64 notifications wait; any more are dropped.
  if (queue_.size() >= kMaxQueuedNotifications) {
    Debug("Meldung verworfen: Warteschlange voll");
    return;
  }
  queue_.push_back(n);
}

void DurnickModule::DeliverStep() {
  std::shared_ptr<kzv::Event> event;
  bool dropped = false;
  {
    std::lock_guard<std::mutex> lock(notify_mu_);
    if (queue_.empty()) return;
    event = kzv::EventRegistry::Instance().Find(host_event_.load());
    // The host has not yet reset its event: the head waits, and its waiting time starts at the
    // first step that sees this.
    if (event && event->IsSet()) {
      const kzv::Tick now = options_.clock->Now();
      if (!head_waiting_) {
        head_waiting_ = true;
        head_since_ = now;
        return;
      }
      if (kzv::TicksBetween(head_since_, now) < rm::kNotifyDropMs) return;
      // After kNotifyDropMs of waiting, the head is dropped without setting the event again.
      dropped = true;
      event.reset();
    } else if (event) {
      const Notification& n = queue_.front();
      std::lock_guard<std::mutex> pub(published_mu_);
      code_ = n.code;
      status_ = n.status;
      // Code, status and the reader's data are published together, so the host reads them as one
      // set.
      if (static_cast<size_t>(n.reader) < published_.size()) published_[n.reader] = n.data;
    }
    // Without a live host event there is nobody to tell: the notification goes.
    queue_.pop_front();
    head_waiting_ = false;
  }
  if (dropped) Debug(">>> Event länger als 5 Sek. gesetzt");
  // The shared_ptr keeps the event alive after notify_mu_ is released.
  if (event) event->Set();
}

}  // namespace durnick
