/*
 * Implements the fingerprint reader module behind the host's command, data and info exports.
 * Command checks each command's id and length, runs open and close under the exclusive side of
 * api_mu_ and every other command under its shared side; StartOperation only records an enrol,
 * verify or identify for the worker thread. The worker wakes every kTickMs and, in Tick, runs the
 * recorded operation under brel_mu_: it captures through brel, compares against person files or
 * the host's candidates, and reports through state, scores, names and the host's event. Close, a
 * busy start and a timed-out abort bump generation_ under start_mu_, and the worker checks Live()
 * before it reports, so a run that was cut off stays silent. device_mu_ guards the device handle
 * so other threads can cancel a capture, and GetData reads the results under data_mu_.
 */
#include "plugins/belko1dll/belko_module.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/paths.h"
#include "plugins/reader_module.h"

namespace belko {

namespace rm = reader_module;

namespace {

// Whether `len` fits command `cmd`; known commands only.
bool LengthFits(int cmd, int len) {
  // Verify needs the address byte plus at least nine candidate bytes; enrol needs only the address
  // byte. Unknown ids give false, but Command has already sorted those out with KnownCommand.
  switch (cmd) {
    case rm::kCmdOpen: return len == rm::kOpenLength;
    case rm::kCmdClose: return true;
    case rm::kCmdAbort: return len == rm::kAbortLength;
    case rm::kCmdEnroll: return len >= 1;
    case rm::kCmdVerify: return len >= 10;
    case rm::kCmdDisplayText: return len == rm::kDisplayTextLength;
    case rm::kCmdSound: return len == rm::kSoundLength;
    case rm::kCmdEnrollName:
    case rm::kCmdDeletePerson: return len == rm::kNameBlockLength;
    case rm::kCmdIdentify: return len == rm::kIdentifyLength;
    case rm::kCmdTest: return len == rm::kTestLength;
    default: return false;
  }
}

bool KnownCommand(int cmd) {
  switch (cmd) {
    case rm::kCmdOpen: case rm::kCmdClose: case rm::kCmdAbort: case rm::kCmdEnroll: case rm::kCmdVerify:
    case rm::kCmdDisplayText: case rm::kCmdSound: case rm::kCmdEnrollName: case rm::kCmdIdentify:
    case rm::kCmdTest: case rm::kCmdDeletePerson:
      return true;
    default:
      return false;
  }
}

std::string Format(const char* format, int value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Zero-fills the whole field first, so a short text ends in zeros and a long one is cut at `size`
// with no terminator.
void CopyPadded(const std::string& text, uint8_t* out, size_t size) {
  std::memset(out, 0, size);
  std::memcpy(out, text.data(), std::min(text.size(), size));
}

}  // namespace

// A handle counts as live when its cell is set and its tag is not "Invalid"; FreeHandle uses this
// to skip handles brel never filled.
bool HandleLive(const BrelHandle& handle) {
  return handle.cell != 0 && std::strncmp(handle.tag, "Invalid", sizeof handle.tag) != 0;
}

// debug_ reads options_ after the move, so options_ must stay declared before debug_ in the class.
BelkoModule::BelkoModule(ModuleOptions options) : options_(std::move(options)), debug_(options_.debug_socket) {}

// Takes the exclusive lock like a close command, so no command is inside the module while the
// worker is stopped and joined.
BelkoModule::~BelkoModule() {
  std::unique_lock<std::shared_mutex> lock(api_mu_);
  if (open_) Close();
}

// Without the command lock: the host reads data while open or close wait
// for it to take a state change.
bool BelkoModule::IsOpen() const { return open_.load(); }

// ---- exports ----

int BelkoModule::Command(int cmd, const uint8_t* data, int len) {
  if (!KnownCommand(cmd)) return rm::kUnknownCommand;
  // A wrong length is told apart from an unknown id, and a non-zero length with null data is
  // refused before any command reads it.
  if (!LengthFits(cmd, len) || (len > 0 && data == nullptr)) return rm::kWrongLength;
  // Open and close take api_mu_ exclusively: they wait until every other command has left, and no
  // command starts until they are done.
  if (cmd == rm::kCmdOpen || cmd == rm::kCmdClose) {
    std::unique_lock<std::shared_mutex> lock(api_mu_);
    return cmd == rm::kCmdOpen ? Open(data) : Close();
  }
  // Every other command shares the lock, so several host threads may be inside at once.
  std::shared_lock<std::shared_mutex> lock(api_mu_);
  if (!open_) return rm::kRefused;
  switch (cmd) {
    case rm::kCmdAbort: return Abort();
    case rm::kCmdEnroll:
    case rm::kCmdVerify:
    case rm::kCmdEnrollName:
    case rm::kCmdIdentify: return StartOperation(cmd, data, len);
    case rm::kCmdSound: return PlaySoundCommand(data);
    case rm::kCmdTest: return TestCommand(data);
    case rm::kCmdDeletePerson: return DeleteCommand(data);
    default: return rm::kRefused;  // display text: a fingerprint reader has no display
  }
}

// Module info and status are answered even while closed and without data_mu_; every other type
// needs an open module and reads its values under data_mu_.
bool BelkoModule::GetData(int type, uint8_t* buf, int len) {
  if (buf == nullptr) return false;
  if (type == rm::kDataModuleInfo) {
    if (len != rm::kModuleInfoLength) return false;
    std::memset(buf, 0, rm::kModuleNameBytes);
    // sizeof kModuleName includes the terminating zero.
    std::memcpy(buf, kModuleName, sizeof kModuleName);
    rm::PutInt32(buf + rm::kModuleVersionOffset, kModuleVersion);
    return true;
  }
  if (type == rm::kDataStatus) {
    if (len != rm::kStatusLength) return false;
    // status_ is the status byte last passed to Notify.
    buf[0] = status_.load();
    return true;
  }
  if (!IsOpen()) return false;
  std::lock_guard<std::mutex> lock(data_mu_);
  switch (type) {
    case rm::kDataTemplate:
      // The reference goes after a leading byte that is left as the host wrote it, so the buffer
      // must hold that byte and all kReferenceLength bytes.
      if (len < 1 + kReferenceLength || !reference_valid_) return false;
      std::copy(reference_.begin(), reference_.end(), buf + 1);
      return true;
    case rm::kDataScore:
    case rm::kDataScore2: {
      const bool first = type == rm::kDataScore;
      // A score is handed out only when one was set since the last start; otherwise the call fails
      // instead of reporting 0.
      if (len != rm::kValueLength || !(first ? first_valid_ : second_valid_)) return false;
      rm::PutFloat(buf + rm::kValueOffset, first ? first_score_ : second_score_);
      return true;
    }
    case rm::kDataState:
      if (len != rm::kValueLength) return false;
      rm::PutInt32(buf + rm::kValueOffset, state_.load());
      return true;
    case rm::kDataName:
    case rm::kDataName2: {
      const bool first = type == rm::kDataName;
      if (len != rm::kNameDataLength || !(first ? first_name_valid_ : second_name_valid_)) return false;
      CopyPadded(first ? first_name_ : second_name_, buf + 1, kNameMax);
      return true;
    }
    case rm::kDataText:
      if (len != rm::kTextDataLength) return false;
      CopyPadded(text_, buf + 1, kTextMax);
      return true;
    default:
      return false;
  }
}

// ---- open and close ----

int BelkoModule::Open(const uint8_t* data) {
  // host_event_ is replaced before a reopen closes the previous run, so the offline notification
  // of that close already goes to the new event.
  host_event_ = static_cast<kzv::EventId>(rm::GetInt32(data));
  code_ = 0;
  debug_on_ = true;
  if (open_) Close();

  work_dir_ = options_.work_dir;
  // Without a configured folder the current directory is used, or "." when getcwd fails; persons,
  // log, sounds and bitmaps all resolve against it.
  if (work_dir_.empty()) {
    char cwd[4096];
    work_dir_ = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
  }
  store_ = std::make_unique<PersonStore>(work_dir_);
  log_ = std::make_unique<FingerLog>(work_dir_, *options_.clock);
  // A missing brel or a person folder that cannot be made refuses the open; open_ then stays
  // false.
  if (options_.brel == nullptr || !store_->MakeFolder()) {
    Debug("m_pBio: NULL-Pointer");
    return rm::kRefused;
  }
  {
    // Results of a previous session are cleared, so GetData reports none until the first operation
    // sets them.
    std::lock_guard<std::mutex> lock(data_mu_);
    reference_valid_ = false;
    reference_.fill(0);
    enrol_name_.clear();
    candidates_.fill(0);
    first_valid_ = second_valid_ = first_name_valid_ = second_name_valid_ = false;
    first_score_ = second_score_ = 0;
    first_name_.clear();
    second_name_.clear();
    text_.clear();
  }
  {
    // Lock order is brel_mu_ then device_mu_, the same as in the worker, whose Tick holds brel_mu_
    // while AcquireDevice takes device_mu_.
    std::lock_guard<std::mutex> lock(brel_mu_);
    std::lock_guard<std::mutex> device(device_mu_);
    device_held_ = false;
    device_ = BrelHandle{};
    quality_counter_ = timeout_counter_ = 0;
    timeout_retries_ = quality_retries_ = 0;
  }
  {
    std::lock_guard<std::mutex> lock(host_log_mu_);
    host_logged_.clear();
  }
  state_ = rm::kStateOffline;
  hold_ticks_ = 0;
  abort_ = false;
  for (int i = 1; i <= kTestBitmaps; ++i) std::remove(WorkPath(Format("Test%d.bmp", i)).c_str());

  // operation_ and open_ are set before the worker starts, so its first Tick finds them. With
  // options_.manual no thread is made and nothing here calls Tick.
  operation_ = kIdle;
  open_ = true;
  running_ = true;
  if (!options_.manual) {
    stop_.Reset();
    worker_ = std::thread(&BelkoModule::WorkerLoop, this);
  }
  // Ready is announced last, so a host that reacts to the event already finds the module open.
  SetState(rm::kStateReady);
  return rm::kDone;
}

// Runs with api_mu_ held exclusively: from Command, from Open on a reopen, or from the destructor.
int BelkoModule::Close() {
  if (!open_) return rm::kRefused;
  SetState(rm::kStateOffline);
  // The running operation is no longer the reader's: whatever it still
  // does is not reported after the closed state.
  {
    std::lock_guard<std::mutex> lock(start_mu_);
    ++generation_;
    operation_ = kIdle;
  }
  // The worker ends at its next pass, or at once when it waits for a
  // finger, and is joined: nothing it uses goes away while it runs.
  abort_ = true;
  running_ = false;
  stop_.Set();
  // With no generation given, any held device is released, whichever run acquired it.
  CancelCapture(std::nullopt);
  // The join comes before ReleaseDevice, because the worker may still hold brel_mu_ and the
  // device.
  if (worker_.joinable()) worker_.join();
  {
    std::lock_guard<std::mutex> lock(brel_mu_);
    ReleaseDevice();
  }
  open_ = false;
  return rm::kDone;
}

// ---- commands ----

int BelkoModule::StartOperation(int cmd, const uint8_t* data, int len) {
  // Byte 0 addresses the reader; anything but kAddress is dumped to the debug window and refused.
  if (data[0] != kAddress) {
    Dump("Adresse", data, 1);
    return rm::kRefused;
  }
  std::string name;
  if (cmd == rm::kCmdEnrollName) {
    name = NameFromField(data + 1, kNameMax);
    // An empty name is allowed. Enrolment then keeps the reference only in memory: it is neither
    // searched against stored persons nor written.
    if (!name.empty() && !ValidPersonName(name)) {
      Debug("Name ungültig");
      return rm::kRefused;
    }
  }
  // Holding start_mu_ makes the check of operation_ and the start one step with respect to Tick,
  // Close and Abort.
  std::lock_guard<std::mutex> start(start_mu_);
  const int running = operation_.load();
  if (running != kIdle) {
    // The running operation is cancelled: its failure goes out now, and
    // whatever it still does is no longer reported.
    ++generation_;
    abort_ = true;
    // The busy error is reported as the failure of the running operation, with that operation's
    // sound and message, and the new command is refused.
    Fail(kErrBusy, false, running);
    return rm::kRefused;
  }
  abort_ = false;
  ++generation_;  // a tick still ending the one before must not touch this one
  {
    std::lock_guard<std::mutex> lock(data_mu_);
    reference_valid_ = false;
    first_valid_ = second_valid_ = first_name_valid_ = second_name_valid_ = false;
    first_score_ = second_score_ = 0;
    first_name_.clear();
    second_name_.clear();
    text_.clear();
    enrol_name_ = name;
    if (cmd == rm::kCmdVerify) {
      candidates_.fill(0);
      // Up to kReferenceLength bytes after the address become the candidate reference. Shorter
      // data leaves the rest zero, which ComparePerson reads as empty slots.
      const int n = std::min(len - 1, kReferenceLength);
      std::copy(data + 1, data + 1 + n, candidates_.begin());
    }
  }
  SetState(rm::kStateBusy);
  // Enrol with a name and plain enrol both run as kEnrol; they differ only in enrol_name_.
  operation_ = cmd == rm::kCmdVerify ? kVerify : cmd == rm::kCmdIdentify ? kIdentify : kEnrol;
  return rm::kDone;
}

// Releases the device of the current generation to cut a waiting capture short, then polls up to
// kAbortWaitMs, that is 200 polls of 100 ms, for the worker to go idle.
int BelkoModule::Abort() {
  if (operation_.load() == kIdle) return rm::kDone;
  Debug("Abbruch-Kommando");
  const uint64_t generation = generation_.load();
  abort_ = true;
  // Only a device acquired by this generation is released, so a run started in the meantime keeps
  // its device.
  CancelCapture(generation);
  for (uint32_t waited = 0; waited < kAbortWaitMs; waited += kAbortPollMs) {
    if (operation_.load() == kIdle) return rm::kDone;
    options_.sleeper->SleepMs(kAbortPollMs);
  }
  // If the worker is still busy after the wait, the operation is ended here. generation_ is bumped
  // so the worker reports nothing when it returns, and the host gets error 998 as the first score
  // with state ready.
  std::lock_guard<std::mutex> start(start_mu_);
  if (operation_.load() == kIdle) return rm::kDone;
  ++generation_;
  operation_ = kIdle;
  {
    std::lock_guard<std::mutex> lock(data_mu_);
    first_score_ = kErrAbortOrUnknown;
    first_valid_ = true;
  }
  Debug(Format("Fehler %d", kErrAbortOrUnknown));
  SetState(rm::kStateReady);
  return rm::kDone;
}

int BelkoModule::PlaySoundCommand(const uint8_t* data) {
  // data[1] is the sound number, played as <n>.WAV from the work folder in wait mode.
  Sound(data[1], true, true);
  return rm::kDone;
}

int BelkoModule::DeleteCommand(const uint8_t* data) {
  const std::string name = NameFromField(data + 1, kNameMax);
  // The name is checked with ValidPersonName before it becomes part of a path.
  if (!ValidPersonName(name)) return rm::kRefused;
  const std::string file = std::string(kPersonFolder) + "/" + name + kPersonExtension;
  store_->Remove(name);
  Debug(file + " gelöscht");
  return rm::kDone;
}

int BelkoModule::TestCommand(const uint8_t* data) {
  // Kind 1 runs brel's sensor self-test, kind 2 writes a bitmap from a direct capture and kind 3
  // one from a triggered capture.
  const int kind = data[1];
  if (kind < 1 || kind > 3) return rm::kRefused;
  // The sensor is the worker's while an operation runs.
  std::unique_lock<std::mutex> brel(brel_mu_, std::try_to_lock);
  if (!brel.owns_lock() || operation_.load() != kIdle) return rm::kRefused;
  // With current_op_ set to kIdle, a failure that ErrorReport reports during the test plays no
  // operation's sound and sends no operation message.
  current_op_ = kIdle;
  current_gen_ = generation_.load();
  SetState(rm::kStateBusy);
  const bool ok = kind == 1 ? SelfTest() : TestBitmap(kind == 2 ? kCaptureDirect : kCaptureTrigger);
  // Ready follows either way and replaces a failed state that ErrorReport may have set.
  SetState(rm::kStateReady);
  return ok ? rm::kDone : rm::kRefused;
}

bool BelkoModule::SelfTest() {
  BrelApi& brel = *options_.brel;
  BrelHandle device;
  int r = brel.AcquireDevice(&device);
  if (r != 0) {
    ErrorReport(r, true);
    return false;
  }
  int count = 0;
  r = brel.Test(&device, &count);
  // The device is released right after the test, before any result is reported.
  brel.ReleaseDevice(&device);
  if (r != 0) {
    ErrorReport(r, true);
    return false;
  }
  char text[96];
  std::snprintf(text, sizeof text, "%d defekte Pixel (von insgesamt %d Pixel)", count, kSensorPixels);
  if (options_.prompter != nullptr) options_.prompter->Show("Ravelok", text, kzv::PromptIcon::kNone);
  return true;
}

bool BelkoModule::TestBitmap(int mode) {
  BrelApi& brel = *options_.brel;
  BrelHandle device;
  int r = brel.AcquireDevice(&device);
  if (r != 0) {
    ErrorReport(r, true);
    return false;
  }
  Sound(kSndFirstCapture, true, true);
  BrelHandle raw;
  r = brel.Capture(&device, &raw, mode);
  brel.ReleaseDevice(&device);
  int width = 0, height = 0;
  const uint8_t* pixels = nullptr;
  // GetPixel only checks that the image yields pixels; the pixels themselves are not used here.
  if (r == 0) r = brel.GetPixel(&raw, &width, &height, &pixels);
  if (r != 0) {
    FreeHandle(&raw);
    ErrorReport(r, true);
    return false;
  }
  bool written = false;
  // Tries Test1.bmp to Test8.bmp in turn and stops at the first one RawData2BMP writes; that name
  // goes to the text data and to a prompt.
  for (int i = 1; i <= kTestBitmaps && !written; ++i) {
    const std::string name = Format("Test%d.bmp", i);
    if (!WriteBitmap(name, &raw)) continue;
    written = true;
    SetText(name);
    if (options_.prompter != nullptr) {
      options_.prompter->Show("Ravelok", "Bitmap gespeichert: " + name, kzv::PromptIcon::kInformation);
    }
  }
  FreeHandle(&raw);
  return written;
}

// ---- worker ----

void BelkoModule::WorkerLoop() {
  // A true result from stop_.Wait ends the loop without a further tick.
  while (running_.load()) {
    Tick();
    if (stop_.Wait(kTickMs)) break;
  }
}

void BelkoModule::Tick() {
  // Counts hold_ticks_ down by one with compare-exchange, so a SetState from another thread
  // between load and store is not overwritten. The tick that takes the count from 1 to 0 returns
  // to ready, 120 ticks (12 s) after succeeded or failed.
  int hold = hold_ticks_.load();
  while (hold > 0 && !hold_ticks_.compare_exchange_weak(hold, hold - 1)) {
  }
  if (hold == 1) SetState(rm::kStateReady);

  // brel_mu_ is held for the whole operation, so a test command or Close's final device release
  // waits until the tick ends.
  std::lock_guard<std::mutex> brel(brel_mu_);
  {
    std::lock_guard<std::mutex> start(start_mu_);
    // The operation and its generation are copied together under start_mu_, so they always belong
    // to the same start.
    current_op_ = operation_.load();
    current_gen_ = generation_.load();
  }
  if (current_op_ == kIdle) return;
  bool normal = false;
  switch (current_op_) {
    case kEnrol: normal = RunEnrol(); break;
    case kVerify: normal = RunVerify(); break;
    case kIdentify: normal = RunIdentify(); break;
    default: FailCurrent(kErrAbortOrUnknown); break;
  }
  std::lock_guard<std::mutex> start(start_mu_);
  if (!Live()) return;
  // A run that returned false is set idle here. abort_ is cleared only while the run is still
  // live, so an abort meant for a newer start survives.
  if (!normal) operation_ = kIdle;
  abort_ = false;
}

bool BelkoModule::AcquireDevice() {
  // Releases a device still held from before, then records the generation it was acquired for,
  // which CancelCapture compares.
  ReleaseDevice();
  int r = 0;
  {
    std::lock_guard<std::mutex> lock(device_mu_);
    r = options_.brel->AcquireDevice(&device_);
    device_held_ = r == 0;
    device_gen_ = current_gen_;
  }
  if (r != 0) {
    ErrorReport(r, true);
    return false;
  }
  return true;
}

void BelkoModule::ReleaseDevice() {
  std::lock_guard<std::mutex> lock(device_mu_);
  if (!device_held_) return;
  // Already released by a cancel: brel refuses the dead handle, harmless.
  options_.brel->ReleaseDevice(&device_);
  device_ = BrelHandle{};
  device_held_ = false;
}

void BelkoModule::CancelCapture(std::optional<uint64_t> generation) {
  std::lock_guard<std::mutex> lock(device_mu_);
  if (!device_held_ || (generation && *generation != device_gen_)) return;
  // A copy: the worker's handle stays as it is until the worker lets go.
  BrelHandle device = device_;
  options_.brel->ReleaseDevice(&device);
}

// The handle is reset either way, so freeing the same handle twice calls brel only once.
void BelkoModule::FreeHandle(BrelHandle* handle) {
  if (HandleLive(*handle)) options_.brel->Free(handle);
  *handle = BrelHandle{};
}

// k numbers the attempt. Each image that processes well is also saved as Finger<k>.bmp, replacing
// any file of that name, and named in the text data.
BelkoModule::Outcome BelkoModule::CaptureStep(int k, BrelHandle* biometric) {
  BrelApi& brel = *options_.brel;
  BrelHandle raw;
  int r = brel.Capture(&device_, &raw, kCaptureTrigger);
  if (r != 0) {
    FreeHandle(&raw);
    // Cut short by an abort or a close: no retry, sound or failure.
    if (Stopping()) return Outcome::kAborted;
    return ErrorReport(r, false);
  }
  r = brel.Process(&raw, biometric);
  int width = 0, height = 0;
  const uint8_t* pixels = nullptr;
  // The bitmap is written only when processing succeeded and the image has pixels; a failed write
  // does not fail the step.
  if (r == 0 && k > 0 && brel.GetPixel(&raw, &width, &height, &pixels) == 0 && pixels != nullptr) {
    const std::string name = Format("Finger%d.bmp", k);
    std::remove(WorkPath(name).c_str());
    if (WriteBitmap(name, &raw)) SetText(name);
  }
  FreeHandle(&raw);
  if (r == 0) return Outcome::kGood;
  // After a failed Process the biometric handle is freed here, so callers only free the handles of
  // good steps.
  FreeHandle(biometric);
  return ErrorReport(r, false);
}

// Sorts a brel result into retry or stop. A bad image or a timeout allows one retry of each per
// operation, because the counters are reset at each start; a second one fails with 990 or 991. Any
// other result fails with its own code. always_fail turns even a first retry into a failure with
// brel's code. A result of 0 returns kGood without any report.
BelkoModule::Outcome BelkoModule::ErrorReport(int result, bool always_fail) {
  if (result == 0) return Outcome::kGood;
  const std::string text = options_.brel->ErrorText(result);
  char line[320];
  std::snprintf(line, sizeof line, "%s (%d)", text.c_str(), result);
  Debug(line);
  int code = result;
  bool retry = false;
  if (result == kBrelBadImage) {
    SaveFailBitmap("Quality", &quality_counter_);
    Sound(kSndBadImage, true, false);
    // The post-increment tests the count before this failure, so 0 means the first.
    if (quality_retries_++ == 0) retry = true;
    else code = kErrBadImageTwice;
  } else if (result == kBrelTimeout) {
    SaveFailBitmap("Timeout", &timeout_counter_);
    Sound(kSndTimeout, true, false);
    if (timeout_retries_++ == 0) retry = true;
    else code = kErrTimeoutTwice;
  } else if (result == kBrelNoData) {
    Sound(kSndNoData, true, false);
  }
  if (retry && !always_fail) return Outcome::kRetry;
  FailCurrent(code);
  return Outcome::kStop;
}

// Takes one extra direct capture to keep a picture of the failure. The names cycle
// Quality1..Quality9, then Quality0, and round again; each failed write moves on to the next
// number, for up to 8 tries.
void BelkoModule::SaveFailBitmap(const char* prefix, uint32_t* counter) {
  if (!device_held_) return;
  BrelHandle raw;
  if (options_.brel->Capture(&device_, &raw, kCaptureDirect) != 0) {
    FreeHandle(&raw);
    return;
  }
  for (int i = 0; i < kFailBitmapTries; ++i) {
    *counter = (*counter + 1) % 10;
    const std::string name = prefix + std::to_string(*counter) + ".bmp";
    if (WriteBitmap(name, &raw)) {
      SetText(name);
      break;
    }
  }
  FreeHandle(&raw);
}

// Stores code as the first score, optionally logs it, ends the operation and sets the failed
// state. For enrol, verify or identify it also plays that operation's failure sound and sends its
// failure message.
void BelkoModule::Fail(int code, bool log, int operation) {
  {
    std::lock_guard<std::mutex> lock(data_mu_);
    first_score_ = static_cast<float>(code);
    first_valid_ = true;
  }
  if (log) LogFailure(code);
  operation_ = kIdle;
  SetState(rm::kStateFailed);
  switch (operation) {
    case kEnrol:
      Sound(kSndEnrolFailed, false, false);
      Notify(rm::kMsgEnrollFailed, kAddress);
      break;
    case kVerify:
      Sound(kSndVerifyFailed, false, false);
      Notify(rm::kMsgVerifyFailed, kAddress);
      break;
    case kIdentify:
      Sound(kSndNobody, false, false);
      Notify(rm::kMsgIdentifyFailed, kAddress);
      break;
    default:
      break;
  }
}

void BelkoModule::LogFailure(int code) {
  std::string line = Format("Fehler %d", code);
  // Codes from kBrelResultMin up are brel results and get brel's text, with trailing spaces and
  // newlines removed.
  if (code >= kBrelResultMin) {
    std::string text = options_.brel->ErrorText(code);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    if (!text.empty()) line += ": " + text;
  }
  Log(line);
  // A value the site has to mend also goes where the host's people look;
  // once, not at every capture that fails on it.
  if (!BrelSettingsError(code) || !options_.host_log) return;
  const std::string host_line = "Ravelok: " + line;
  {
    std::lock_guard<std::mutex> lock(host_log_mu_);
    // Only a repeat of the very last line is suppressed, so two errors that alternate are both
    // logged every time.
    if (host_line == host_logged_) return;
    host_logged_ = host_line;
  }
  options_.host_log(host_line);
}

void BelkoModule::FailCurrent(int code, bool log) {
  // Reports for the operation this tick runs, not for whatever operation_ holds now.
  if (Live()) Fail(code, log, current_op_);
}

// Ends an aborted run with ready and no failure sound or message; a run that is no longer live
// changes nothing.
void BelkoModule::EndSilently() {
  std::lock_guard<std::mutex> start(start_mu_);
  if (!Live()) return;
  operation_ = kIdle;
  SetState(rm::kStateReady);
}

// An abort, or a run that is no longer live, stops the capture loops.
bool BelkoModule::Stopping() const { return abort_.load() || !Live(); }

// Returns true only through Succeed. Every failing way out has already reported or stays silent,
// and Tick then sets the operation idle.
bool BelkoModule::RunEnrol() {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(data_mu_);
    name = enrol_name_;
  }
  // An existing file of this name is removed first, so the person is not found as already enrolled
  // against their own old reference.
  if (!name.empty() && store_->Remove(name)) {
    Debug(std::string(kPersonFolder) + "/" + name + kPersonExtension + " gelöscht");
  }
  Sound(!name.empty() && name.back() == '2' ? kSndEnrolStartSecond : kSndEnrolStart, true, false);
  if (!AcquireDevice()) return false;
  timeout_retries_ = quality_retries_ = 0;
  DeleteFingerBitmaps();
  Sound(kSndFirstCapture, false, false);

  std::vector<BrelHandle> kept;
  auto free_kept = [&] {
    for (BrelHandle& h : kept) FreeHandle(&h);
    kept.clear();
  };
  bool stopped = false, aborted = false;
  // Runs until three images are kept. Retries do not count, but a second bad image or timeout
  // stops the loop through ErrorReport, so there are at most five passes: three good ones plus one
  // retry for each kind.
  for (int k = 1; static_cast<int>(kept.size()) < kCaptures; ++k) {
    if (Stopping()) {
      Debug("Erfassung: Abbruch");
      aborted = true;
      break;
    }
    if (k > 1) Sound(kSndNextCapture, true, true);
    BrelHandle biometric;
    const Outcome o = CaptureStep(k, &biometric);
    if (o == Outcome::kGood) {
      Debug("Erfassung: Bild ok");
      kept.push_back(biometric);
    } else if (o == Outcome::kRetry) {
      Debug("Erfassung: Wiederholen");
    } else if (o == Outcome::kAborted) {
      Debug("Erfassung: Abbruch");
      aborted = true;
      break;
    } else {
      Debug("Erfassung: Abbruch");
      stopped = true;
      break;
    }
  }
  // The device is let go before the search and the file work, which do not need it.
  ReleaseDevice();
  // A stop has reported its failure already; an abort ends without one.
  if (stopped) {
    free_kept();
    return false;
  }
  if (aborted) {
    free_kept();
    EndSilently();
    return false;
  }
  if (kept.empty()) {
    Debug("Erfassung: kein Bild");
    FailCurrent(kErrNoImage);
    return false;
  }

  // Each kept image is searched against every stored person, and a match with anyone refuses the
  // enrolment as already enrolled.
  if (!name.empty()) {
    for (BrelHandle& h : kept) {
      int count = 0;
      const int r = Search(&h, &count);
      if (r != 0) {
        free_kept();
        FailCurrent(r);
        return false;
      }
      if (count > 0) {
        {
          std::lock_guard<std::mutex> lock(data_mu_);
          // The matching person's score and name move to the second values, because the failure
          // overwrites the first score with 992.
          second_name_ = first_name_;
          second_name_valid_ = first_name_valid_;
          second_score_ = first_score_;
          second_valid_ = true;
        }
        free_kept();
        Sound(kSndAlreadyOrAmbiguous, false, false);
        FailCurrent(kErrAlreadyEnrolled);
        return false;
      }
    }
    // An abort during the search is honoured before anything is stored.
    if (Stopping()) {
      free_kept();
      EndSilently();
      return false;
    }
  }

  Reference reference{};
  int slot = 0;
  int error = 0;
  for (BrelHandle& h : kept) {
    if (error != 0) break;
    std::vector<uint8_t> block;
    error = options_.brel->GetBioData(&h, &block);
    if (error != 0) break;
    // A block longer than the 255 data bytes of a slot is logged and left out; the remaining
    // blocks still fill slots in order, so fewer than three slots may be used.
    if (block.size() > static_cast<size_t>(kSlotDataMax)) {
      char text[64];
      std::snprintf(text, sizeof text, "RefMemBlock = %zu (max. %d)", block.size(), kSlotDataMax);
      Log(text);
      continue;
    }
    // Each slot is a length byte followed by the data: a 200-byte block fills bytes 1 to 200 of
    // its 256, and the rest stays zero from Reference{}.
    uint8_t* s = reference.data() + slot * kSlotLength;
    s[0] = static_cast<uint8_t>(block.size());
    std::copy(block.begin(), block.end(), s + 1);
    ++slot;
  }
  free_kept();
  if (error != 0) {
    FailCurrent(error);
    return false;
  }
  if (slot == 0) {
    FailCurrent(kErrNoReference);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(data_mu_);
    // The reference is available to the host even when saving it below fails.
    reference_ = reference;
    reference_valid_ = true;
  }
  if (!name.empty() && !store_->Write(name, reference)) {
    FailCurrent(kErrWriteFailed);
    return false;
  }
  Sound(kSndEnrolStored, false, false);
  Debug("Erfassung OK: " + name);
  return Succeed(rm::kStateSucceeded, rm::kMsgEnrollOk);
}

// Ends the operation only while the run is live; a run that is no longer live returns false and
// reports nothing.
bool BelkoModule::Succeed(int state, int code) {
  {
    std::lock_guard<std::mutex> start(start_mu_);
    if (!Live()) return false;
    operation_ = kIdle;
  }
  SetState(state);
  Notify(code, kAddress);
  return true;
}

// Counts how many stored persons match the image, while ComparePerson keeps the best two scores
// and their names.
int BelkoModule::Search(BrelHandle* biometric, int* count) {
  *count = 0;
  const std::vector<PersonStore::Stored> persons = store_->List();
  if (persons.empty()) {
    Debug("keine Person gefunden");
    return 0;
  }
  // One damaged file must not shut every person out: it is skipped, named
  // in the log and left for the supervisor. Only when brel fails on every
  // file it reads is the search itself at fault.
  int compared = 0, brel_failed = 0;
  for (const PersonStore::Stored& person : persons) {
    Reference slots;
    const PersonStore::ReadResult read = PersonStore::ReadFile(person.path, &slots);
    if (read == PersonStore::ReadResult::kMissing) continue;  // deleted meanwhile
    if (read == PersonStore::ReadResult::kCorrupt) {
      SkipPersonFile(person.path);
      continue;
    }
    bool matched = false;
    if (ComparePerson(biometric, slots, &person.name, &matched) != 0) {
      ++brel_failed;
      SkipPersonFile(person.path);
      continue;
    }
    ++compared;
    if (matched) ++*count;
  }
  // Example: three files, one corrupt and two where brel fails, leave compared at 0 and give 993.
  // A single file that compares is enough for 0.
  return brel_failed > 0 && compared == 0 ? kErrCompareFailed : 0;
}

void BelkoModule::SkipPersonFile(const std::string& path) {
  Log("Fehler bei Datei " + std::string(kPersonFolder) + "/" + path.substr(path.rfind('/') + 1));
}

// first_empty is taken once per person. When no first score exists yet, every accepted slot of
// this person competes only for the first values; otherwise the slots compete for the second
// values, and the final swap keeps the higher score first. Example: A matches with 40, then B with
// 70 and 50. B's 70 becomes second, then swaps with A's 40, so the first is B with 70 and the
// second A with 40.
int BelkoModule::ComparePerson(BrelHandle* biometric, const Reference& slots, const std::string* name,
                               bool* matched) {
  *matched = false;
  // The slots are compared first and the results taken only when all of
  // them could be: a file brel cannot read leaves no half a result.
  std::vector<float> scores;
  for (int s = 0; s < kSlots; ++s) {
    const uint8_t* slot = slots.data() + s * kSlotLength;
    // A slot with length 0 is empty. rejected starts at 1, so only an explicit 0 from brel counts
    // as accepted.
    if (slot[0] == 0) continue;
    int rejected = 1, score = 0;
    const int r = options_.brel->VerifyVersusBioData(biometric, slot + 1, slot[0], &rejected, &score);
    if (r != 0) {
      char line[320];
      std::snprintf(line, sizeof line, "%s (%d)", options_.brel->ErrorText(r).c_str(), r);
      Debug(line);
      Log(Format("Fehler %d bei VerifyVersusBioData", r));
      return r;
    }
    if (rejected == 0) scores.push_back(static_cast<float>(score));
  }
  *matched = !scores.empty();
  std::lock_guard<std::mutex> lock(data_mu_);
  const bool first_empty = !first_valid_;
  for (const float value : scores) {
    if (first_empty) {
      if (!first_valid_ || value > first_score_) first_score_ = value;
      first_valid_ = true;
      if (name != nullptr) {
        first_name_ = *name;
        first_name_valid_ = true;
      }
    } else if (!second_valid_ || value > second_score_) {
      second_score_ = value;
      second_valid_ = true;
      if (name != nullptr) {
        second_name_ = *name;
        second_name_valid_ = true;
      }
    }
  }
  if (second_valid_ && second_score_ > first_score_) {
    std::swap(first_score_, second_score_);
    std::swap(first_name_, second_name_);
    std::swap(first_name_valid_, second_name_valid_);
  }
  return 0;
}

// The capture rounds of verification and identification: up to kCaptures
// images, each handed to `use`, which says whether the search is over and
// which failure to report (0 none). The device is released on every way out.
BelkoModule::RoundsEnd BelkoModule::CaptureRounds(const char* what,
                                                  const std::function<int(BrelHandle*, bool*)>& use) {
  Sound(kSndFirstCapture, false, false);
  const std::string name(what);
  for (int attempt = 1; attempt <= kCaptures; ++attempt) {
    if (Stopping()) {
      Debug(name + ": Abbruch");
      ReleaseDevice();
      EndSilently();
      return RoundsEnd::kAborted;
    }
    if (attempt > 1) Sound(kSndNextCapture, true, true);
    BrelHandle biometric;
    const Outcome o = CaptureStep(attempt, &biometric);
    // A retry uses up one of the kCaptures attempts here, unlike in enrolment.
    if (o == Outcome::kRetry) {
      Debug(name + ": Wiederholen");
      continue;
    }
    if (o == Outcome::kAborted) {
      Debug(name + ": Abbruch");
      ReleaseDevice();
      EndSilently();
      return RoundsEnd::kAborted;
    }
    if (o == Outcome::kStop) {
      Debug(name + ": Abbruch");
      ReleaseDevice();
      return RoundsEnd::kStopped;
    }
    Debug(name + ": Bild ok");
    bool done = false;
    const int failure = use(&biometric, &done);
    FreeHandle(&biometric);
    if (failure != 0) {
      ReleaseDevice();
      FailCurrent(failure);
      return RoundsEnd::kFailed;
    }
    // The rounds end early once `use` reports done; running out of attempts without that also ends
    // as kDone and leaves the result to the caller.
    if (done) break;
  }
  ReleaseDevice();
  return RoundsEnd::kDone;
}

bool BelkoModule::RunVerify() {
  Reference candidates;
  {
    std::lock_guard<std::mutex> lock(data_mu_);
    // The candidates are copied out under the lock, because ComparePerson takes data_mu_ itself.
    candidates = candidates_;
  }
  timeout_retries_ = quality_retries_ = 0;
  if (!AcquireDevice()) return false;
  bool matched = false;
  const RoundsEnd end = CaptureRounds("Verify", [&](BrelHandle* biometric, bool* done) {
    const int r = ComparePerson(biometric, candidates, nullptr, &matched);
    *done = matched;
    // A brel failure is reported as 993 and not as brel's own code.
    return r != 0 ? kErrCompareFailed : 0;
  });
  if (end != RoundsEnd::kDone) return false;
  Debug("Verifikation beendet");
  if (matched) return Succeed(rm::kStateSucceeded, rm::kMsgVerifyOk);
  if (!Live()) return false;
  Sound(kSndVerifyFailed, true, false);
  return Succeed(rm::kStateFailed, rm::kMsgVerifyFailed);
}

bool BelkoModule::RunIdentify() {
  timeout_retries_ = quality_retries_ = 0;
  if (!AcquireDevice()) return false;
  int count = 0;
  const RoundsEnd end = CaptureRounds("Identify", [&](BrelHandle* biometric, bool* done) {
    const int r = Search(biometric, &count);
    *done = r != 0 || count > 0;
    if (!*done) Debug("nicht identifiziert");
    return r;
  });
  if (end != RoundsEnd::kDone) return false;
  std::string text = Format("%d Person(en) identifiziert", count);
  bool unique_lead = false;
  {
    std::lock_guard<std::mutex> lock(data_mu_);
    char part[64];
    if (first_valid_ && first_name_valid_) {
      std::snprintf(part, sizeof part, " %s %.1f", first_name_.c_str(), first_score_);
      text += part;
    }
    if (second_valid_ && second_name_valid_) {
      std::snprintf(part, sizeof part, "und %s %.1f", second_name_.c_str(), second_score_);
      text += part;
    }
    // Several matches count as one when the best leads the second by more than 25: 90 against 60
    // is unique, 80 against 60 stays ambiguous.
    unique_lead = count > 1 && first_score_ - second_score_ > kUniqueLead;
  }
  Debug(text);
  if (unique_lead) {
    count = 1;
    Log(text);
  }
  if (count == 1) return Succeed(rm::kStateSucceeded, rm::kMsgIdentifyOk);
  if (!Live()) return false;
  // An ambiguous result ends like a plain failure, but with the already/ambiguous sound in place
  // of the nobody sound.
  if (count > 1) {
    {
      std::lock_guard<std::mutex> start(start_mu_);
      if (!Live()) return false;
      operation_ = kIdle;
    }
    SetState(rm::kStateFailed);
    Sound(kSndAlreadyOrAmbiguous, true, false);
    Notify(rm::kMsgIdentifyFailed, kAddress);
    return true;
  }
  Sound(kSndNobody, true, false);
  return Succeed(rm::kStateFailed, rm::kMsgIdentifyFailed);
}

// ---- shared ----

void BelkoModule::SetState(int state) {
  state_ = state;
  // Succeeded and failed are held for kHoldTicks ticks before Tick returns to ready; every other
  // state clears the hold.
  hold_ticks_ = state == rm::kStateSucceeded || state == rm::kStateFailed ? kHoldTicks : 0;
  Notify(rm::kMsgStateChanged, kAddress);
}

// Waits, polling every kNotifyPollMs, while the host's event is still set from the last message,
// and drops the message after kNotifyDropMs. Code and status are stored before the event is set,
// so a host reading them on the event sees the new values.
void BelkoModule::Notify(int code, uint8_t status) {
  std::lock_guard<std::mutex> lock(notify_mu_);
  const std::shared_ptr<kzv::Event> event = kzv::EventRegistry::Instance().Find(host_event_.load());
  // With no event registered under host_event_, code and status are still stored but nobody is
  // signalled.
  if (event != nullptr) {
    for (uint32_t waited = 0; event->IsSet(); waited += rm::kNotifyPollMs) {
      if (waited >= rm::kNotifyDropMs) {
        Debug(">>> Event länger als 5 Sek. gesetzt");
        return;
      }
      options_.notify_sleeper->SleepMs(rm::kNotifyPollMs);
    }
  }
  code_ = code;
  status_ = status;
  if (event != nullptr) event->Set();
}

void BelkoModule::Sound(int number, bool wait, bool allow_default) {
  if (options_.sound == nullptr) return;
  options_.sound->Play(WorkPath(Format("%d.WAV", number)),
                       wait ? kzv::SoundPlayer::Mode::kWait : kzv::SoundPlayer::Mode::kAsync, allow_default);
}

void BelkoModule::Debug(const std::string& text) {
  if (debug_on_.load()) debug_.Send(text);
}

void BelkoModule::Dump(const std::string& name, const uint8_t* bytes, size_t n) {
  std::string text = name + ": ";
  char hex[4];
  // At most the first 30 bytes are shown as hex.
  for (size_t i = 0; i < n && i < 30; ++i) {
    std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
    text += hex;
  }
  Debug(text);
}

void BelkoModule::Log(const std::string& text) {
  // Before the first open log_ is null, and only the debug window gets the line.
  if (log_ != nullptr) log_->Write(text);
  Debug(text);
}

void BelkoModule::SetText(const std::string& text) {
  std::lock_guard<std::mutex> lock(data_mu_);
  // Cut to kTextMax bytes, the size of the text field GetData fills.
  text_ = text.substr(0, kTextMax);
}

bool BelkoModule::WriteBitmap(const std::string& name, BrelHandle* raw) {
  return options_.brel->RawData2BMP(WorkPath(name), raw) == 0;
}

std::string BelkoModule::WorkPath(const std::string& name) const { return kzv::ResolvePath(work_dir_, name); }

// Matches names of at least 10 characters that start with Finger and end in .bmp, ignoring case,
// e.g. finger1.BMP. The names are collected first and removed after closedir, so the folder is not
// changed while it is read.
void BelkoModule::DeleteFingerBitmaps() {
  DIR* dir = opendir(work_dir_.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> doomed;
  while (dirent* e = readdir(dir)) {
    const std::string file = e->d_name;
    if (file.size() >= 10 && strncasecmp(file.c_str(), "Finger", 6) == 0 &&
        strcasecmp(file.c_str() + file.size() - 4, ".bmp") == 0) {
      doomed.push_back(work_dir_ + "/" + file);
    }
  }
  closedir(dir);
  for (const std::string& path : doomed) std::remove(path.c_str());
}

}  // namespace belko
