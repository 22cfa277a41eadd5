// The plug-in stepped by a test: a scripted brel, recorded sounds and
// notices, a fake clock for the abort wait, a host thread that takes each
// notification the way the mantrap program does, and the debug texts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_sink.h"
#include "platform/event.h"
#include "platform/prompter.h"
#include "platform/sound_player.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/test_files.h"
#include "plugins/belko1dll/belko_module.h"
#include "plugins/belko1dll/testing/fake_brel.h"
#include "plugins/reader_module.h"

namespace belko::testing {

namespace rm = reader_module;

// The host's side of the hand-over: wait for the event, read code, status
// and state, reset the event.
class HostEvents {
 public:
  // One notification as the host read it; state stays 0 when the module offers no state data.
  struct Note {
    int code;
    int status;
    int state;
  };
  using Reader = std::function<bool(int type, uint8_t* buf, int len)>;
  using CodeReader = std::function<int()>;

  // The event is manual-reset and registered, so Open can pass its id to the module. The thread
  // starts last because Loop uses event_.
  HostEvents(Reader get_data, CodeReader code)
      : get_data_(std::move(get_data)), code_(std::move(code)) {
    id_ = kzv::EventRegistry::Instance().Create(kzv::Event::ResetMode::kManual);
    event_ = kzv::EventRegistry::Instance().Find(id_);
    thread_ = std::thread([this] { Loop(); });
  }
  // The thread is stopped and joined before the event is closed, so the loop never waits on a
  // closed event.
  ~HostEvents() {
    stop_ = true;
    thread_.join();
    kzv::EventRegistry::Instance().Close(id_);
  }
  kzv::EventId id() const { return id_; }
  // Stops taking notifications (the host is busy).
  void Hold(bool on) { hold_ = on; }

  // Notes are copied under the lock because the loop thread appends to them.
  std::vector<Note> Notes() const {
    std::lock_guard<std::mutex> l(mu_);
    return notes_;
  }
  // The codes other than state changes.
  std::vector<int> Results() const {
    std::vector<int> codes;
    for (const Note& n : Notes()) {
      if (n.code != rm::kMsgStateChanged) codes.push_back(n.code);
    }
    return codes;
  }
  std::vector<int> States() const {
    std::vector<int> states;
    for (const Note& n : Notes()) {
      if (n.code == rm::kMsgStateChanged) states.push_back(n.state);
    }
    return states;
  }
  // Waits (real time, briefly) until `n` notifications were taken.
  bool WaitForCount(size_t n, int ms = 3000) const {
    std::unique_lock<std::mutex> l(mu_);
    // The predicate guards against spurious wakeups; the call returns false when the time runs out
    // with fewer notes.
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return notes_.size() >= n; });
  }
  // Until nothing has been set for a while: the hand-over is complete.
  void Settle() const {
    // The loop resets the event only after the note is stored, so once the event reads clear the
    // note is in notes_. While Hold is on, this waits the full 200 × 5 ms.
    for (int i = 0; i < 200 && event_->IsSet(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void Clear() {
    // Settling first keeps a late note from the previous step from arriving after the clear.
    Settle();
    std::lock_guard<std::mutex> l(mu_);
    notes_.clear();
  }

 private:
  void Loop() {
    while (!stop_) {
      // hold_ is tested again after the wait, so a notification that arrives just as Hold(true) is
      // called stays set and untaken. The sleep keeps the held loop from spinning, because Wait is
      // skipped.
      if (hold_ || !event_->Wait(5) || hold_) {
        if (hold_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      uint8_t status = 0;
      get_data_(rm::kDataStatus, &status, 1);
      // Status is read first, then the code, then the state from bytes 4 to 7 of the 8-byte reply.
      Note note{code_(), status, 0};
      uint8_t buf[8] = {1};
      if (get_data_(rm::kDataState, buf, 8)) note.state = rm::GetInt32(buf + 4);
      {
        std::lock_guard<std::mutex> l(mu_);
        notes_.push_back(note);
      }
      cv_.notify_all();
      // The reset comes last: it is the host's acknowledgement, and Settle relies on it.
      event_->Reset();
    }
  }

  Reader get_data_;
  CodeReader code_;
  kzv::EventId id_ = 0;
  std::shared_ptr<kzv::Event> event_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hold_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Note> notes_;
  std::thread thread_;
};

// Names longer than kNameMax are cut; shorter ones are padded with zeros to the block length.
inline std::vector<uint8_t> NameBlock(const std::string& name) {
  std::vector<uint8_t> block(rm::kNameBlockLength, 0);
  block[0] = kAddress;
  std::memcpy(block.data() + 1, name.data(), std::min<size_t>(name.size(), kNameMax));
  return block;
}

class BelkoTest : public ::testing::Test {
 protected:
  // The three flags are read here, so a derived fixture must set them before SetUp runs, for
  // example in its constructor.
  void SetUp() override {
    ModuleOptions options;
    options.brel = &brel;
    options.sound = &sound;
    options.prompter = &prompter;
    options.work_dir = dir.path();
    options.clock = &clock;
    options.sleeper = real_abort_wait_ ? &kzv::Sleeper::System() : &sleeper;
    if (fake_notify_wait_) options.notify_sleeper = &sleeper;
    options.manual = manual_;
    options.debug_socket = dir / "debug.sock";
    // The listener binds the socket before the module receives the socket's path.
    listener = std::make_unique<kzv::DebugListener>(dir / "debug.sock");
    module = std::make_unique<BelkoModule>(options);
    // The callbacks reach the module through `this`, so host must go before module, which is the
    // order TearDown keeps.
    host = std::make_unique<HostEvents>(
        [this](int type, uint8_t* buf, int len) { return module->GetData(type, buf, len); },
        [this] { return module->ModuleInfoCode(); });
  }
  void TearDown() override {
    // Closed while the host still takes the last state change.
    module->Command(rm::kCmdClose, nullptr, 0);
    host->Settle();
    host.reset();
    module.reset();
  }

  int Cmd(int cmd, const std::vector<uint8_t>& data) {
    return module->Command(cmd, data.data(), static_cast<int>(data.size()));
  }
  void Open() {
    std::vector<uint8_t> data(8, 0);
    // The host event id is written as a 32-bit value into the first 4 of the 8 bytes; Clear then
    // drops the notes that opening produced.
    rm::PutInt32(data.data(), static_cast<int32_t>(host->id()));
    ASSERT_EQ(rm::kDone, Cmd(rm::kCmdOpen, data));
    host->Clear();
  }
  // One operation: the command, the worker's tick, the hand-over.
  int Run(int cmd, const std::vector<uint8_t>& data) {
    const int r = Cmd(cmd, data);
    // Tick runs the worker's step on the test thread, so each Run is synchronous.
    module->Tick();
    host->Settle();
    return r;
  }
  int Enrol(const std::string& name) { return Run(rm::kCmdEnrollName, NameBlock(name)); }
  int Identify() { return Run(rm::kCmdIdentify, {kAddress}); }

  // Sound numbers played, in order.
  std::vector<int> Sounds() const {
    std::vector<int> numbers;
    // atoi stops at the first non-digit, so a file name "12.wav" yields 12.
    for (const std::string& p : sound.Paths()) numbers.push_back(std::atoi(p.substr(p.rfind('/') + 1).c_str()));
    return numbers;
  }
  std::vector<std::string> DebugTexts() {
    std::vector<std::string> texts;
    while (auto t = listener->Receive(0)) texts.push_back(*t);
    return texts;
  }
  bool HasDebug(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  float Score(int type = rm::kDataScore) {
    uint8_t buf[8] = {1};
    // -1 marks that GetData refused; otherwise the float is read from bytes 4 to 7.
    return module->GetData(type, buf, 8) ? rm::GetFloat(buf + 4) : -1;
  }
  std::string Name(int type = rm::kDataName) {
    uint8_t buf[21] = {1};
    if (!module->GetData(type, buf, 21)) return "<none>";
    // strnlen caps the name at 20, so a full field with no zero still reads correctly.
    return std::string(reinterpret_cast<char*>(buf + 1), strnlen(reinterpret_cast<char*>(buf + 1), 20));
  }
  std::string Text() {
    uint8_t buf[41] = {1};
    if (!module->GetData(rm::kDataText, buf, 41)) return "<none>";
    return std::string(reinterpret_cast<char*>(buf + 1), strnlen(reinterpret_cast<char*>(buf + 1), 40));
  }

  bool manual_ = true;
  bool fake_notify_wait_ = false;
  bool real_abort_wait_ = false;
  kzv::test_support::TempDir dir{"belko"};
  FakeBrel brel;
  kzv::RecordingSoundPlayer sound;
  kzv::ScriptedPrompter prompter;
  kzv::FakeClock clock;
  kzv::FakeSleeper sleeper{clock};
  std::unique_ptr<kzv::DebugListener> listener;
  std::unique_ptr<BelkoModule> module;
  std::unique_ptr<HostEvents> host;
};

}  // namespace belko::testing
