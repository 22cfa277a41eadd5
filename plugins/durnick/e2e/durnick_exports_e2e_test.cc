// libDurnick.so.1 through its three exports, with its own polling thread,
// against simulated hand readers on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/ini_file.h"
#include "platform/line_partner.h"
#include "platform/testing/test_steps.h"
#include "platform/testing/wait_until.h"
#include "plugins/reader_module.h"
#include "sim/hand_readers.h"

namespace {

namespace fs = std::filesystem;
namespace rm = reader_module;
using Hand = kzv::sim::HandReadersSim::Hand;

// Closes during traffic: each round a close 0 to 150 ms after the last
// texts. KZV_DURNICK_CLOSE_ROUNDS raises the rounds for a run by hand.
int CloseRounds() {
  const char* text = std::getenv("KZV_DURNICK_CLOSE_ROUNDS");
  const int rounds = text != nullptr ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 20;
}

class DurnickExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("durnick_exports_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);  // DN_DLL.ini lives in the working folder
    ::setenv("KZV_DEBUG_SOCKET", (dir_ / "debug.sock").c_str(), 1);
    event_ = kzv::EventRegistry::Instance().Create(kzv::Event::ResetMode::kManual);
    event_ptr_ = kzv::EventRegistry::Instance().Find(event_);
  }
  void TearDown() override {
    DurnickCmd(rm::kCmdClose, nullptr, 0);
    sim_.reset();
    kzv::EventRegistry::Instance().Close(event_);
    fs::current_path(old_cwd_);
    ::unsetenv("KZV_COM_MAP");
    fs::remove_all(dir_);
  }

  int Open(int readers) {
    sim_ = std::make_unique<kzv::sim::HandReadersSim>(readers);
    EXPECT_TRUE(sim_->Start());
    ::setenv("KZV_COM_MAP", ("COM2=" + sim_->device_path()).c_str(), 1);
    return Reopen(readers);
  }
  // Opens the plug-in again on the readers already there.
  int Reopen(int readers) {
    char open[8] = {};
    rm::PutInt32(reinterpret_cast<uint8_t*>(open), static_cast<int32_t>(event_));
    open[4] = 2;
    open[5] = static_cast<char>(readers);
    return DurnickCmd(rm::kCmdOpen, open, 8);
  }

  // Waits for the next notification as the host does: event, status byte,
  // code, reset. 0 when none came within `ms` (room for a loaded machine:
  // a reader answers within a few polls).
  int Next(uint8_t* status, uint32_t ms = 10000) {
    if (!event_ptr_->Wait(ms)) return 0;
    EXPECT_EQ(DurnickGetData(rm::kDataStatus, status, 1), 1);
    int code = DurnickGetModulInfo();
    event_ptr_->Reset();
    return code;
  }
  int State(int address) {
    uint8_t v[8] = {static_cast<uint8_t>(address)};
    return DurnickGetData(rm::kDataState, v, 8) == 1 ? rm::GetInt32(v + 4) : 0;
  }
  static int DisplayText(int address) {
    char d[48] = {static_cast<char>(address), 'H', 'a', 'n', 'd'};
    return DurnickCmd(rm::kCmdDisplayText, d, 48);
  }
  int WaitFor(int code, uint8_t* status, int max_notes = 20) {
    for (int i = 0; i < max_notes; ++i) {
      int c = Next(status);
      if (c == code || c == 0) return c;
    }
    return -1;
  }

  fs::path dir_, old_cwd_;
  kzv::EventId event_ = 0;
  std::shared_ptr<kzv::Event> event_ptr_;
  std::unique_ptr<kzv::sim::HandReadersSim> sim_;
};

TEST_F(DurnickExportsTest, EnrolAndVerifyEndToEnd) {
  {
    // The settings file it makes is the site account's alone, whatever
    // the host's umask.
    struct Umask {
      mode_t old = ::umask(022);
      ~Umask() { ::umask(old); }
    } umask;
    ASSERT_EQ(Open(1), rm::kDone);
  }
  struct stat st {};
  ASSERT_EQ(::stat("DN_DLL.ini", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(DurnickGetModulInfo(), 0);
  EXPECT_EQ(kzv::IniGetString("DN_DLL.ini", "Durnick", "Threshold", ""), "80");
  EXPECT_EQ(kzv::IniGetString("DN_DLL.ini", "Durnick", "Debug-Information", ""), "0");
  uint8_t status = 0;
  ASSERT_EQ(WaitFor(rm::kMsgStateChanged, &status), rm::kMsgStateChanged);  // online
  const Hand hand = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  sim_->SetHand(1, hand);
  const char enrol[1] = {1};
  ASSERT_EQ(DurnickCmd(rm::kCmdEnroll, enrol, 1), rm::kDone);
  ASSERT_EQ(WaitFor(rm::kMsgEnrollOk, &status), rm::kMsgEnrollOk);
  EXPECT_EQ(status, 1);
  uint8_t t[10] = {1};
  ASSERT_EQ(DurnickGetData(rm::kDataTemplate, t, 10), 1);
  EXPECT_EQ(std::vector<uint8_t>(t + 1, t + 10), std::vector<uint8_t>(hand.begin(), hand.end()));
  ASSERT_EQ(WaitFor(rm::kMsgStateChanged, &status), rm::kMsgStateChanged);
  uint8_t v[8] = {1};
  ASSERT_EQ(DurnickGetData(rm::kDataState, v, 8), 1);
  EXPECT_EQ(rm::GetInt32(v + 4), rm::kStateSucceeded);

  // A new command while the reader still shows its result is taken.
  sim_->SetScore(1, 40);
  char verify[10] = {1};
  std::copy(hand.begin(), hand.end(), verify + 1);
  ASSERT_EQ(DurnickCmd(rm::kCmdVerify, verify, 10), rm::kDone);
  ASSERT_EQ(WaitFor(rm::kMsgVerifyOk, &status), rm::kMsgVerifyOk);
  v[0] = 1;
  ASSERT_EQ(DurnickGetData(rm::kDataScore, v, 8), 1);
  EXPECT_EQ(rm::GetFloat(v + 4), 40.0f);
}

TEST_F(DurnickExportsTest, EveryOpenOfTheLinePollsEachReaderAtOnceAndReportsItsAnswer) {
  sim_ = std::make_unique<kzv::sim::HandReadersSim>(6);
  ASSERT_TRUE(sim_->Start());
  ::setenv("KZV_COM_MAP", ("COM2=" + sim_->device_path()).c_str(), 1);
  // Opens `count` readers, `silent` (0 none) not answering, and takes the
  // host's notifications until each reader has been reported once: every
  // reader is polled in the first round, in the order of the poll
  // position, and reported as it answers or falls silent.
  auto open_and_check_first_round = [&](int count, int silent) {
    SCOPED_TRACE(testing::Message() << count << " readers, silent " << silent);
    sim_->ClearLog();
    ASSERT_EQ(Reopen(count), rm::kDone);
    std::vector<int> order;
    for (int i = 0; i < count; ++i) order.push_back(i + 1 < count ? i + 2 : 1);
    std::vector<uint8_t> sent;
    for (int a : order) {
      const std::vector<uint8_t> f = kzv::sim::HandReadersSim::Frame(static_cast<uint8_t>(a), 0x3B, {});
      sent.insert(sent.end(), f.begin(), f.end());
    }
    std::vector<int> reported;
    std::vector<int> states;
    while (reported.size() < order.size()) {
      const kzv::test_support::TestStep step("report " + std::to_string(reported.size() + 1) + " of " +
                                            std::to_string(count));
      uint8_t status = 0;
      const int code = Next(&status);
      ASSERT_EQ(code, rm::kMsgStateChanged);
      reported.push_back(status);
      states.push_back(State(status));
    }
    EXPECT_EQ(reported, order);
    for (size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(states[i], order[i] == silent ? rm::kStateOffline : rm::kStateReady) << "reader " << order[i];
    }
    // The reports came from the readers' answers to one poll each.
    EXPECT_EQ(sim_->ReceivedBytes(), sent);
  };
  for (int count = 1; count <= 6; ++count) {
    ASSERT_NO_FATAL_FAILURE(open_and_check_first_round(count, 0));
    ASSERT_EQ(DurnickCmd(rm::kCmdClose, nullptr, 0), rm::kDone);
  }
  // A reader silent under one open is a fresh reader to the next.
  sim_->SetSilent(3, true);
  ASSERT_NO_FATAL_FAILURE(open_and_check_first_round(6, 3));
  ASSERT_EQ(DurnickCmd(rm::kCmdClose, nullptr, 0), rm::kDone);
  sim_->SetSilent(3, false);
  ASSERT_NO_FATAL_FAILURE(open_and_check_first_round(6, 0));
  // Its answers are taken: an enrolment on it runs to its end.
  const Hand hand = {3, 3, 3, 3, 3, 3, 3, 3, 3};
  sim_->SetHand(3, hand);
  const char enrol[1] = {3};
  ASSERT_EQ(DurnickCmd(rm::kCmdEnroll, enrol, 1), rm::kDone);
  uint8_t status = 0;
  ASSERT_EQ(WaitFor(rm::kMsgEnrollOk, &status), rm::kMsgEnrollOk);
  EXPECT_EQ(status, 3);
  uint8_t t[10] = {3};
  ASSERT_EQ(DurnickGetData(rm::kDataTemplate, t, 10), 1);
  EXPECT_EQ(std::vector<uint8_t>(t + 1, t + 10), std::vector<uint8_t>(hand.begin(), hand.end()));
}

TEST_F(DurnickExportsTest, CloseDuringTrafficWithANotificationWaiting) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Open(6), rm::kDone);
    for (int a = 1; a <= 6; ++a) sim_->SetHand(a, Hand{static_cast<uint8_t>(a)});
    // The host never takes the first notification: the rest wait behind it.
    ASSERT_TRUE(event_ptr_->Wait(10000));
    std::atomic<bool> stop{false};
    std::thread host([&] {
      char d[48] = {1};
      while (!stop) {
        for (char a = 1; a <= 6 && !stop; ++a) {
          d[0] = a;
          DurnickCmd(rm::kCmdEnroll, d, 1);
          DurnickCmd(rm::kCmdDisplayText, d, 48);
          uint8_t v[8] = {static_cast<uint8_t>(a)};
          DurnickGetData(rm::kDataState, v, 8);
        }
        // A host at a mantrap sends a few commands a second, not a flood
        // that fills the line faster than the readers answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(DurnickCmd(rm::kCmdClose, nullptr, 0), rm::kDone);
    stop = true;
    host.join();
    char a[1] = {1};
    EXPECT_EQ(DurnickCmd(rm::kCmdAbort, a, 1), rm::kRefused);  // closed
    event_ptr_->Reset();
    EXPECT_FALSE(event_ptr_->Wait(300));  // nothing is handed over after close
    sim_.reset();
  }
}

TEST_F(DurnickExportsTest, CloseReturnsOnlyAfterItsLastFrameWhileSixReadersAreBusy) {
  // A line at 9600 baud: six texts take a quarter of a second to go out,
  // so a close 0 to 150 ms after them finds frames still under way.
  sim_ = std::make_unique<kzv::sim::HandReadersSim>(6);
  sim_->SetLineBaud(9600);
  ASSERT_TRUE(sim_->Start());
  ::setenv("KZV_COM_MAP", ("COM2=" + sim_->device_path()).c_str(), 1);
  for (int a = 1; a <= 6; ++a) sim_->SetHand(a, Hand{static_cast<uint8_t>(a)});
  for (int round = 0; round < CloseRounds(); ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    ASSERT_EQ(Reopen(6), rm::kDone);
    {
      // The answer to a text brings a reader online.
      const kzv::test_support::TestStep step("all six readers online");
      for (int a = 1; a <= 6; ++a) ASSERT_EQ(DisplayText(a), rm::kDone);
      ASSERT_TRUE(kzv::test_support::WaitUntil(
          [&] {
            for (int a = 1; a <= 6; ++a) {
              if (State(a) == rm::kStateOffline) return false;
            }
            return true;
          },
          std::chrono::seconds(30)));
    }
    for (int a = 1; a <= 6; ++a) {
      const char enrol[1] = {static_cast<char>(a)};
      EXPECT_EQ(DurnickCmd(rm::kCmdEnroll, enrol, 1), rm::kDone);
      EXPECT_EQ(DisplayText(a), rm::kDone);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 37 % 151));
    ASSERT_EQ(DurnickCmd(rm::kCmdClose, nullptr, 0), rm::kDone);
    // The log's own clock: steady milliseconds.
    const auto closed = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    // Whatever the plug-in wrote, the readers have taken and logged.
    kzv::LinePartners::AwaitHandled(sim_->device_path());
    size_t late = 0;
    for (const kzv::sim::ByteLogEntry& e : sim_->Log()) {
      if (!e.from_device && e.at_ms > closed) late += e.bytes.size();
    }
    EXPECT_EQ(late, 0u) << "bytes reached the readers after close had returned";
    sim_->ClearLog();
  }
}

}  // namespace
