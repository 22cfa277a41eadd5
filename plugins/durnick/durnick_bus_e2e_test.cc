// The hand-reader plug-in against simulated hand readers on a real
// pseudo-terminal, stepped tick by tick: 100 ticks are 10 s of bus time
// without waiting them out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/testing/debug_texts.h"
#include "platform/testing/fake_clock.h"
#include "platform/tick.h"
#include "plugins/durnick/durnick_module.h"
#include "plugins/reader_module.h"
#include "sim/hand_readers.h"

namespace durnick {
namespace {

namespace fs = std::filesystem;
namespace rm = reader_module;
using Hand = kzv::sim::HandReadersSim::Hand;

struct Note {
  int code;
  int status;
  int state;    // data type 3 of that reader right after
  int score;    // data type 2, -1 when refused
};

class DurnickBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("durnick_bus_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    debug_ = std::make_unique<kzv::test_support::DebugTexts>((dir_ / "debug.sock").string());
    ASSERT_TRUE(debug_->ok());
    event_ = kzv::EventRegistry::Instance().Create(kzv::Event::ResetMode::kManual);
  }
  void TearDown() override {
    module_.reset();
    sim_.reset();
    kzv::EventRegistry::Instance().Close(event_);
    debug_.reset();
    ::unsetenv("KZV_COM_MAP");
    fs::remove_all(dir_);
  }

  // Starts `readers` simulated readers on COM3 and opens the module with
  // `count` readers; the ini gives debug level 1 and the threshold.
  int Open(int readers, int count, int threshold = 80) {
    sim_ = std::make_unique<kzv::sim::HandReadersSim>(readers);
    EXPECT_TRUE(sim_->Start());
    ::setenv("KZV_COM_MAP", ("COM3=" + sim_->device_path()).c_str(), 1);
    std::ofstream((dir_ / "DN_DLL.ini").string())
        << "[Durnick]\nThreshold=" << threshold << "\nDebug-Information=1\n";
    ModuleOptions o;
    o.clock = &clock_;
    o.ini_path = (dir_ / "DN_DLL.ini").string();
    o.manual = true;
    o.debug_socket = (dir_ / "debug.sock").string();
    module_ = std::make_unique<DurnickModule>(o);
    uint8_t open[8] = {};
    rm::PutInt32(open, static_cast<int32_t>(event_));
    open[4] = 3;
    open[5] = static_cast<uint8_t>(count);
    return module_->Command(rm::kCmdOpen, open, 8);
  }

  // One tick of bus time; when it sent a frame that a reader answers, the
  // answer is taken in before the next tick, however long a loaded machine
  // takes to pass it on. A silent reader's time-out is the module's to count.
  void Tick() {
    module_->Tick(100);
    const int awaited = module_->AwaitedReader();
    if (awaited < 0 || silent_.count(awaited + 1) != 0) return;
    const kzv::test_support::TestStep step("taking in the answer of reader " + std::to_string(awaited + 1));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (module_->AwaitedReader() >= 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      module_->ReceivePending();
    }
    ASSERT_LT(module_->AwaitedReader(), 0) << "reader " << awaited + 1 << " did not answer within 30 s";
  }
  // Looks at `done` until it holds, at most 30 s.
  bool Await(const std::string& what, const std::function<bool()>& done) {
    const kzv::test_support::TestStep step(what);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  void SetSilent(int address, bool silent) {
    sim_->SetSilent(address, silent);
    if (silent) {
      silent_.insert(address);
    } else {
      silent_.erase(address);
    }
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) Tick();
  }

  // Hands over every queued notification as a host would take it.
  std::vector<Note> Take() {
    std::vector<Note> notes;
    auto event = kzv::EventRegistry::Instance().Find(event_);
    while (module_->QueuedNotifications() > 0) {
      module_->DeliverStep();
      if (!event->IsSet()) continue;
      uint8_t status = 0;
      EXPECT_TRUE(module_->GetData(rm::kDataStatus, &status, 1));
      Note n{module_->ModuleInfoCode(), status, 0, -1};
      uint8_t value[8] = {status};
      if (module_->GetData(rm::kDataState, value, 8)) n.state = rm::GetInt32(value + 4);
      value[0] = status;
      if (module_->GetData(rm::kDataScore, value, 8)) n.score = static_cast<int>(rm::GetFloat(value + 4));
      notes.push_back(n);
      event->Reset();
    }
    return notes;
  }
  // Ticks until a notification with `code` comes, at most `max` ticks;
  // everything handed over up to the end of that tick.
  std::vector<Note> TickUntil(int code, int max = 50) {
    std::vector<Note> all;
    for (int i = 0; i < max; ++i) {
      Tick();
      for (const Note& n : Take()) all.push_back(n);
      if (Find(all, code).code == code) return all;
    }
    ADD_FAILURE() << "no notification " << code;
    return all;
  }
  static Note Find(const std::vector<Note>& notes, int code) {
    for (const Note& n : notes) {
      if (n.code == code) return n;
    }
    return Note{0, 0, 0, 0};
  }
  int Cmd(int cmd, std::vector<uint8_t> data) {
    return module_->Command(cmd, data.data(), static_cast<int>(data.size()));
  }
  static std::vector<uint8_t> Verify(uint8_t address, const Hand& t) {
    std::vector<uint8_t> d = {address};
    d.insert(d.end(), t.begin(), t.end());
    return d;
  }
  int State(uint8_t address) {
    uint8_t v[8] = {address};
    EXPECT_TRUE(module_->GetData(rm::kDataState, v, 8));
    return rm::GetInt32(v + 4);
  }
  // Brings every reader online (the first answers take them from 1 to 2).
  void AllOnline() {
    Ticks(3 * static_cast<int>(sim_->count()));
    Take();
  }
  // Whether the debug output shows `text`; `each` runs before every look.
  ::testing::AssertionResult DebugSaw(const std::string& text, const std::function<void()>& each = {}) {
    return debug_->Saw(text, each);
  }
  // Every text so far taken: the one a test looks for then finds room in
  // the socket's queue.
  void SettleDebug() { ASSERT_TRUE(debug_->Settle()); }
  size_t Count(const std::vector<uint8_t>& v, uint8_t b) { return std::count(v.begin(), v.end(), b); }

  fs::path dir_;
  std::unique_ptr<kzv::test_support::DebugTexts> debug_;
  std::set<int> silent_;  // addresses of the readers made silent
  kzv::FakeClock clock_;
  kzv::EventId event_ = 0;
  std::unique_ptr<kzv::sim::HandReadersSim> sim_;
  std::unique_ptr<DurnickModule> module_;
};

TEST_F(DurnickBusTest, OpenRefusesSevenAndZeroReadersAndAnUnknownPort) {
  EXPECT_EQ(Open(1, 7), rm::kRefused);
  EXPECT_EQ(Cmd(rm::kCmdAbort, {1}), rm::kRefused);  // nothing open
  uint8_t open0[8] = {};
  rm::PutInt32(open0, static_cast<int32_t>(event_));
  open0[4] = 3;
  EXPECT_EQ(module_->Command(rm::kCmdOpen, open0, 8), rm::kRefused);  // no readers
  open0[4] = 9;
  open0[5] = 1;
  EXPECT_EQ(module_->Command(rm::kCmdOpen, open0, 8), rm::kRefused);  // COM9 does not exist
  uint8_t b[8] = {1};
  EXPECT_FALSE(module_->GetData(rm::kDataState, b, 8));
  open0[4] = 3;
  EXPECT_EQ(module_->Command(rm::kCmdOpen, open0, 8), rm::kDone);
  EXPECT_EQ(module_->ModuleInfoCode(), 0);
  // Open with the debug level of the ini: a refused count says why and
  // leaves the open readers alone.
  open0[5] = 7;
  SettleDebug();
  EXPECT_EQ(module_->Command(rm::kCmdOpen, open0, 8), rm::kRefused);
  EXPECT_TRUE(DebugSaw("DLL kann nur 6 Handleser ansteuern"));
  EXPECT_EQ(Cmd(rm::kCmdAbort, {1}), rm::kDone);
  EXPECT_EQ(Cmd(rm::kCmdClose, {}), rm::kDone);
  EXPECT_EQ(Cmd(rm::kCmdClose, {}), rm::kDone);
}

TEST_F(DurnickBusTest, CommandCodesLengthsAndAddressesAreChecked) {
  ASSERT_EQ(Open(2, 2), rm::kDone);
  struct Case {
    int cmd;
    std::vector<uint8_t> data;
    int result;
  } cases[] = {
      {5, {1}, rm::kUnknownCommand},        {7, {1}, rm::kUnknownCommand},
      {rm::kCmdSound, {1, 2}, rm::kUnknownCommand}, {rm::kCmdEnrollName, std::vector<uint8_t>(21, 1), rm::kUnknownCommand},
      {rm::kCmdIdentify, {1}, rm::kUnknownCommand}, {rm::kCmdTest, {1, 1}, rm::kUnknownCommand},
      {rm::kCmdDeletePerson, std::vector<uint8_t>(21, 1), rm::kUnknownCommand}, {-1, {}, rm::kUnknownCommand},
      {rm::kCmdOpen, std::vector<uint8_t>(7, 0), rm::kWrongLength},
      {rm::kCmdAbort, {1, 0}, rm::kWrongLength},
      {rm::kCmdEnroll, {1, 0}, rm::kWrongLength},
      {rm::kCmdVerify, std::vector<uint8_t>(9, 1), rm::kWrongLength},
      {rm::kCmdDisplayText, std::vector<uint8_t>(47, 1), rm::kWrongLength},
      {rm::kCmdAbort, {0}, rm::kRefused},   {rm::kCmdAbort, {3}, rm::kRefused},
      {rm::kCmdEnroll, {7}, rm::kRefused},  {rm::kCmdEnroll, {1}, rm::kRefused},  // still offline
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cmd " << c.cmd << " len " << c.data.size());
    SettleDebug();  // each refusal's text finds room
    EXPECT_EQ(Cmd(c.cmd, c.data), c.result);
  }
  EXPECT_EQ(module_->QueuedNotifications(), 0u);  // refusals change nothing
  EXPECT_TRUE(DebugSaw("Adresse falsch :03"));

  uint8_t info[36];
  EXPECT_FALSE(module_->GetData(rm::kDataModuleInfo, info, 35));
  ASSERT_TRUE(module_->GetData(rm::kDataModuleInfo, info, 36));
  EXPECT_STREQ(reinterpret_cast<char*>(info), "Durnick 1.04");
  EXPECT_EQ(rm::GetInt32(info + 32), 104);
  uint8_t v[8] = {3};
  EXPECT_FALSE(module_->GetData(rm::kDataState, v, 8));
  v[0] = 2;
  EXPECT_FALSE(module_->GetData(rm::kDataState, v, 7));
  EXPECT_FALSE(module_->GetData(9, v, 8));
}

TEST_F(DurnickBusTest, PollsGoOutAsGoldenFramesAndReadersComeOnline) {
  ASSERT_EQ(Open(2, 2), rm::kDone);
  Tick();  // the poll position moves first: reader 2 is polled first
  EXPECT_EQ(sim_->ReceivedBytes(), (std::vector<uint8_t>{0xFF, 0x0A, 0x02, 0x3B, 0x00, 0xC3, 0xFF}));
  Tick();
  std::vector<Note> notes = Take();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].code, rm::kMsgStateChanged);
  EXPECT_EQ(notes[0].status, 2);
  EXPECT_EQ(notes[0].state, rm::kStateReady);
  EXPECT_EQ(notes[1].status, 1);
  // Idle readers are polled again only after 30 s.
  sim_->ClearLog();
  Ticks(290);
  EXPECT_TRUE(sim_->ReceivedBytes().empty());
  Ticks(20);
  EXPECT_EQ(Count(sim_->CommandsSeen(1), 0x3B), 2u);
  EXPECT_EQ(Count(sim_->CommandsSeen(2), 0x3B), 2u);
}

TEST_F(DurnickBusTest, EnrolGives65WithTheTemplateThenFallsBackAfter12s) {
  ASSERT_EQ(Open(1, 1), rm::kDone);
  AllOnline();
  uint8_t t[10] = {1};
  EXPECT_FALSE(module_->GetData(rm::kDataTemplate, t, 10));  // none yet: zeros
  EXPECT_EQ(t[1], 0);
  const Hand hand = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  sim_->SetHand(1, hand);
  ASSERT_EQ(Cmd(rm::kCmdEnroll, {1}), rm::kDone);
  std::vector<Note> notes = TickUntil(rm::kMsgEnrollOk);
  ASSERT_GE(notes.size(), 3u);
  EXPECT_EQ(notes.front().code, rm::kMsgStateChanged);  // busy
  EXPECT_EQ(notes.front().state, rm::kStateBusy);
  EXPECT_EQ(Find(notes, rm::kMsgEnrollOk).status, 1);
  EXPECT_EQ(notes.back().code, rm::kMsgStateChanged);
  EXPECT_EQ(notes.back().state, rm::kStateSucceeded);
  t[0] = 1;
  ASSERT_TRUE(module_->GetData(rm::kDataTemplate, t, 10));
  EXPECT_EQ(std::vector<uint8_t>(t + 1, t + 10), std::vector<uint8_t>(hand.begin(), hand.end()));
  const std::vector<uint8_t> seen = sim_->CommandsSeen(1);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(seen.end() - 3, seen.end()), (std::vector<uint8_t>{0x49, 0x3B, 0x4B}));
  // Held for 12 whole seconds of the one-second count: 11.1 to 12 s.
  Ticks(110);
  EXPECT_TRUE(Take().empty());
  Ticks(10);
  notes = Take();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].code, rm::kMsgStateChanged);
  EXPECT_EQ(notes[0].state, rm::kStateReady);
}

TEST_F(DurnickBusTest, StateIsTheLiveBusStateWhileTheHostHoldsAnEvent) {
  ASSERT_EQ(Open(1, 1), rm::kDone);
  AllOnline();
  auto event = kzv::EventRegistry::Instance().Find(event_);
  sim_->SetHand(1, Hand{1, 1, 1, 1, 1, 1, 1, 1, 1});
  ASSERT_EQ(Cmd(rm::kCmdEnroll, {1}), rm::kDone);
  // The host takes the "busy" change and keeps its event set.
  while (module_->QueuedNotifications() == 0) Tick();
  module_->DeliverStep();
  ASSERT_TRUE(event->IsSet());
  ASSERT_EQ(module_->ModuleInfoCode(), rm::kMsgStateChanged);
  EXPECT_EQ(State(1), rm::kStateBusy);
  // The enrolment ends; its 65 and the change to 4 wait behind the held one.
  for (int i = 0; i < 50 && module_->QueuedNotifications() < 2; ++i) Tick();
  ASSERT_GE(module_->QueuedNotifications(), 2u);
  EXPECT_EQ(module_->ModuleInfoCode(), rm::kMsgStateChanged);  // still the held one
  EXPECT_EQ(State(1), rm::kStateSucceeded);
}

TEST_F(DurnickBusTest, VerifyScoreDecidesAgainstTheThreshold) {
  ASSERT_EQ(Open(1, 1, 80), rm::kDone);
  AllOnline();
  const Hand enrolled = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  sim_->SetHand(1, enrolled);
  struct Case {
    int score, code, state;
  } cases[] = {{0, rm::kMsgVerifyFailed, rm::kStateFailed},
               {1, rm::kMsgVerifyOk, rm::kStateSucceeded},
               {80, rm::kMsgVerifyOk, rm::kStateSucceeded},
               {81, rm::kMsgVerifyFailed, rm::kStateFailed},
               {300, rm::kMsgVerifyFailed, rm::kStateFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    sim_->SetScore(1, c.score);
    ASSERT_EQ(Cmd(rm::kCmdVerify, Verify(1, enrolled)), rm::kDone);
    std::vector<Note> notes = TickUntil(c.code);
    EXPECT_EQ(Find(notes, c.code).score, c.score);
    EXPECT_EQ(sim_->VerifyTemplate(1), enrolled);
    EXPECT_EQ(notes.back().state, c.state);
  }
}

TEST_F(DurnickBusTest, BusyOfflineAndFailedReadersEndTheirOperations) {
  ASSERT_EQ(Open(2, 2), rm::kDone);
  AllOnline();
  // A second command while one is queued aborts the reader and fails.
  ASSERT_EQ(Cmd(rm::kCmdEnroll, {1}), rm::kDone);
  EXPECT_EQ(Cmd(rm::kCmdVerify, Verify(1, {})), rm::kRefused);
  Ticks(4);
  EXPECT_EQ(Count(sim_->CommandsSeen(1), 0x32), 1u);
  EXPECT_EQ(Count(sim_->CommandsSeen(1), 0x49), 0u);  // the queued enrol went with the abort
  Take();

  // The reader reports a failed command: 66 and state 5.
  sim_->SetFailing(2, true);
  sim_->SetHand(2, Hand{});
  ASSERT_EQ(Cmd(rm::kCmdEnroll, {2}), rm::kDone);
  std::vector<Note> notes = TickUntil(rm::kMsgEnrollFailed);
  EXPECT_EQ(Find(notes, rm::kMsgEnrollFailed).status, 2);
  EXPECT_EQ(Find(notes, rm::kMsgEnrollFailed).score, 9998);
  EXPECT_EQ(notes.back().state, rm::kStateFailed);

  // No hand on reader 1: it stays busy; then it falls silent and the
  // enrolment ends with 66 when it goes offline.
  ASSERT_EQ(Cmd(rm::kCmdEnroll, {1}), rm::kDone);
  Ticks(6);
  Take();
  EXPECT_EQ(State(1), rm::kStateBusy);
  SetSilent(1, true);
  SettleDebug();
  notes = TickUntil(rm::kMsgEnrollFailed, 20);
  EXPECT_EQ(Find(notes, rm::kMsgEnrollFailed).status, 1);
  EXPECT_EQ(notes.back().state, rm::kStateOffline);
  EXPECT_EQ(notes.back().score, 9999);
  EXPECT_EQ(Cmd(rm::kCmdEnroll, {1}), rm::kRefused);  // offline
  EXPECT_TRUE(DebugSaw("Offline :01"));
}

// The host aborts a verification while the reader's answer to a poll is
// still on its way, and verifies again at once. The reader answers in
// order: the poll's answer (results of the aborted verification ready)
// comes after the abort went out. It belongs to the aborted operation: it
// must neither fetch those results nor fail the new verification, whose
// own result must be the one reported.
TEST_F(DurnickBusTest, LateAnswerOfAnAbortedVerificationDoesNotDecideTheNextOne) {
  ASSERT_EQ(Open(1, 1), rm::kDone);
  AllOnline();
  const Hand enrolled = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  sim_->SetHand(1, enrolled);
  sim_->SetScore(1, 40);
  ASSERT_EQ(Cmd(rm::kCmdVerify, Verify(1, enrolled)), rm::kDone);
  Tick();  // the verification goes out; the reader is busy
  Take();

  // The reader has the result at the next poll; its answer comes late.
  sim_->HoldAnswers(1, 0x3B, true);
  const size_t polls = Count(sim_->CommandsSeen(1), 0x3B);
  module_->Tick(100);
  ASSERT_TRUE(Await("the reader takes the poll", [&] { return Count(sim_->CommandsSeen(1), 0x3B) > polls; }));
  sim_->HoldAnswers(1, 0x3B, false);
  ASSERT_EQ(Cmd(rm::kCmdAbort, {1}), rm::kDone);
  sim_->SetScore(1, 20);
  ASSERT_EQ(Cmd(rm::kCmdVerify, Verify(1, enrolled)), rm::kDone);

  // A request for results now would be answered only after the next frame,
  // as a line in real time does: after the new verification went out.
  sim_->HoldAnswers(1, 0x4B, true);
  ASSERT_TRUE(Await("taking in the poll's and the abort's answers", [&] {
    module_->ReceivePending();
    return module_->AwaitedReader() < 0;
  }));
  Tick();  // the new verification goes out
  sim_->HoldAnswers(1, 0x4B, false);
  const std::vector<Note> notes = TickUntil(rm::kMsgVerifyOk);
  EXPECT_EQ(Find(notes, rm::kMsgVerifyFailed).code, 0) << "the new verification failed";
  EXPECT_EQ(Find(notes, rm::kMsgVerifyOk).score, 20) << "the result is the new verification's";
  EXPECT_EQ(Count(sim_->CommandsSeen(1), 0x4B), 1u) << "results asked for once, for the new verification";
}

TEST_F(DurnickBusTest, SilentReaderGoesOfflineAfterOnePollAndIsPolledAgainAfter10s) {
  ASSERT_EQ(Open(1, 1), rm::kDone);
  AllOnline();
  SetSilent(1, true);
  sim_->ClearLog();
  // Force a poll now: a pending operation polls at each turn.
  sim_->SetHand(1, std::nullopt);
  ASSERT_EQ(Cmd(rm::kCmdEnroll, {1}), rm::kDone);
  module_->Tick(100);  // enrol sent, no answer
  for (int i = 0; i < 4; ++i) module_->Tick(100);
  Take();
  EXPECT_EQ(State(1), rm::kStateBusy);
  module_->Tick(100);  // 500 ms of silence
  std::vector<Note> notes = Take();
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[notes.size() - 2].code, rm::kMsgEnrollFailed);
  EXPECT_EQ(notes.back().state, rm::kStateOffline);
  ASSERT_TRUE(sim_->WaitReceived(9, 30000));  // the enrol frame, unanswered
  // The hold-off runs on whole seconds: the next poll comes 9.1 to 10 s on.
  for (int i = 0; i < 90; ++i) module_->Tick(100);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sim_->ReceivedBytes().size(), 9u);
  SetSilent(1, false);
  Ticks(10);
  EXPECT_EQ(sim_->ReceivedBytes().size(), 9u + 7u);
  Take();
  EXPECT_EQ(State(1), rm::kStateReady);
}

TEST_F(DurnickBusTest, BroadcastAddressIsCreditedToTheAwaitedReader) {
  ASSERT_EQ(Open(3, 3), rm::kDone);
  sim_->SetAnswerWithBroadcast(2, true);
  AllOnline();
  EXPECT_EQ(State(2), rm::kStateReady);
  sim_->SetHand(2, Hand{5, 5, 5, 5, 5, 5, 5, 5, 5});
  ASSERT_EQ(Cmd(rm::kCmdEnroll, {2}), rm::kDone);
  EXPECT_EQ(Find(TickUntil(rm::kMsgEnrollOk), rm::kMsgEnrollOk).status, 2);
  // Nobody awaited: a 0xFF frame belongs to no reader.
  SettleDebug();
  sim_->SendFrame(0xFF, '0', {0, 4, 0});
  // Taken in as it arrives, however late the line delivers it.
  EXPECT_TRUE(DebugSaw("Message von/an Adresse FF", [&] { module_->ReceivePending(); }));
}

TEST_F(DurnickBusTest, DisplayAndAbortGoOutOfTurn) {
  ASSERT_EQ(Open(1, 1), rm::kDone);
  AllOnline();
  std::vector<uint8_t> d(48, 0);
  d[0] = 1;
  const std::string text = "Bitte Hand auflegen, danke schoen und mehr";  // over 32
  std::copy(text.begin(), text.begin() + 43, d.begin() + 1);
  rm::PutInt32(d.data() + 44, 300);  // limited to 127, doubled
  sim_->ClearLog();
  ASSERT_EQ(Cmd(rm::kCmdDisplayText, d), rm::kDone);
  ASSERT_TRUE(sim_->WaitReceived(44, 30000));
  std::vector<uint8_t> sent = sim_->ReceivedBytes();
  ASSERT_EQ(sent.size(), 44u);
  EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 2, sent.begin() + 10),
            (std::vector<uint8_t>{0x01, 0x50, 37, 0xFF, 254, 0xFF, 0xFF, 0xFF}));
  ASSERT_TRUE(sim_->WaitReceived(44, 30000));
  Tick();
  EXPECT_EQ(sim_->DisplayText(1), text.substr(0, 32));
  sim_->ClearLog();
  ASSERT_EQ(Cmd(rm::kCmdAbort, {1}), rm::kDone);
  EXPECT_TRUE(sim_->WaitReceived(7, 30000));
  EXPECT_EQ(sim_->ReceivedBytes(), (std::vector<uint8_t>{0xFF, 0x0A, 0x01, 0x32, 0x00, 0xCD, 0xFF}));
}

TEST_F(DurnickBusTest, NotificationNotTakenIsDroppedAfter5s) {
  ASSERT_EQ(Open(2, 2), rm::kDone);
  auto event = kzv::EventRegistry::Instance().Find(event_);
  Ticks(2);  // both readers answer: two 69s queued
  ASSERT_EQ(module_->QueuedNotifications(), 2u);
  module_->DeliverStep();
  ASSERT_TRUE(event->IsSet());
  const int first_code = module_->ModuleInfoCode();
  uint8_t status = 0;
  module_->GetData(rm::kDataStatus, &status, 1);
  // The host keeps the event set: the second waits 5 s from its first
  // look, looking again every 50 ms.
  for (int i = 0; i < 100; ++i) {
    clock_.Advance(50);
    module_->DeliverStep();
  }
  EXPECT_EQ(module_->QueuedNotifications(), 1u);
  uint8_t still = 0;
  module_->GetData(rm::kDataStatus, &still, 1);
  EXPECT_EQ(still, status);  // nothing published while the host holds the first
  SettleDebug();
  clock_.Advance(50);
  module_->DeliverStep();
  EXPECT_EQ(module_->QueuedNotifications(), 0u);
  EXPECT_EQ(module_->ModuleInfoCode(), first_code);
  EXPECT_TRUE(DebugSaw(">>> Event länger als 5 Sek. gesetzt"));
  // Once the host resets, the next one goes through at once.
  event->Reset();
  sim_->SetHand(1, Hand{});
  ASSERT_EQ(Cmd(rm::kCmdEnroll, {1}), rm::kDone);
  Ticks(2);  // reader 1's turn comes round
  module_->DeliverStep();
  EXPECT_TRUE(event->IsSet());
  EXPECT_EQ(module_->ModuleInfoCode(), rm::kMsgStateChanged);
}

}  // namespace
}  // namespace durnick
