// CComPort against a pseudo-terminal: byte delivery, writes, the tick
// thread, reopening and the failure paths of InitPort.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kzv/devices/com_port.h"
#include "sim/peer.h"
#include "sim/pty.h"

namespace {

using namespace std::chrono_literals;

// Records what the host wrote; sends on request.
class RecordingPeer : public kzv::sim::Peer {
 public:
  RecordingPeer() : Peer("recorder") {}
  // Stop runs here while mu_, cv_ and received_ still exist. The base destructor would run only
  // after they are gone, and OnBytes uses them.
  ~RecordingPeer() override { Stop(); }

  // The string is copied byte by byte, so zero bytes and bytes above 0x7F go out unchanged.
  void Push(const std::string& s) { SendRaw(std::vector<uint8_t>(s.begin(), s.end())); }

  std::string Received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }
  bool WaitReceived(size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate is checked under mu_ before waiting, so bytes that came before the call are
    // not missed. The result is false when the limit passes first.
    return cv_.wait_for(lock, limit, [&] { return received_.size() >= n; });
  }

 protected:
  void OnBytes(const uint8_t* data, size_t length) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Chunks are appended in arrival order. notify_all wakes every waiter, each of which rechecks
    // its own count.
    received_.append(reinterpret_cast<const char*>(data), length);
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string received_;
};

class ProbePort : public CComPort {
 public:
  // The port is closed while mu_ and cv_ still exist, because the callbacks from the port's
  // threads lock them.
  ~ProbePort() override { ClosePort(); }
  void OnReceiveChar(CComPort* port, unsigned char ch) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Each received byte must name the port that received it.
    EXPECT_EQ(port, this);
    bytes_.push_back(static_cast<char>(ch));
    cv_.notify_all();
  }
  void OnTick() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++ticks_;
    cv_.notify_all();
  }
  bool WaitBytes(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return bytes_.size() >= n; });
  }
  bool WaitTicks(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return ticks_ >= n; });
  }
  std::string Bytes() {
    std::lock_guard<std::mutex> lock(mu_);
    return bytes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string bytes_;
  int ticks_ = 0;
};

// Each test gets a started peer. Through KZV_COM_MAP, port 7 reaches the peer's device and port 8
// reaches a path that does not exist.
class ComPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.Start());
    std::string map = "COM7=" + peer_.device_path() + ",COM8=/nonexistent/tty-io-scale";
    setenv("KZV_COM_MAP", map.c_str(), 1);
  }
  void TearDown() override { unsetenv("KZV_COM_MAP"); }

  RecordingPeer peer_;
};

TEST_F(ComPortTest, DeliversEveryByteInOrderAndWritesWithoutTerminator) {
  ProbePort port;
  ASSERT_TRUE(port.InitPort(7, 1200, 'N', 8, 1, 9, 512));
  EXPECT_TRUE(port.IsOpen());

  std::string sent;
  // All 256 byte values are sent, including 0 and 0xFF, so no byte may be taken as a terminator or
  // dropped.
  for (int i = 0; i < 256; ++i) sent.push_back(static_cast<char>(i));
  peer_.Push(sent);
  ASSERT_TRUE(port.WaitBytes(sent.size()));
  EXPECT_EQ(port.Bytes(), sent);

  port.WriteToPort("<A>");
  const uint8_t binary[] = {0x00, 0x02, 0xFF};
  port.WriteToPort(binary, sizeof(binary));
  // The peer must receive 3 bytes from "<A>" and 3 binary bytes, 6 in all, so any terminator added
  // would show.
  ASSERT_TRUE(peer_.WaitReceived(6));
  // The length constructor is needed because the literal holds a zero byte.
  EXPECT_EQ(peer_.Received(), std::string("<A>\x00\x02\xFF", 6));
}

TEST_F(ComPortTest, LongTextGoesOutWholeAndConcurrentWritesDoNotInterleave) {
  ProbePort port;
  ASSERT_TRUE(port.InitPort(7, 4800, 'N', 8, 1, 9, 16));

  // Longer than the write buffer: it used to overrun it.
  const std::string long_text(100, 'L');
  port.WriteToPort(long_text.c_str());
  ASSERT_TRUE(peer_.WaitReceived(long_text.size()));
  EXPECT_EQ(peer_.Received(), long_text);

  // There are 2 threads × 40 writes × 50 bytes, which is 4000 bytes after the 100 from long_text,
  // 4100 in all.
  constexpr int kWrites = 40;
  const std::string a(50, 'a'), b(50, 'b');
  std::thread ta([&] {
    for (int i = 0; i < kWrites; ++i) port.WriteToPort(a.c_str());
  });
  std::thread tb([&] {
    for (int i = 0; i < kWrites; ++i) port.WriteToPort(b.c_str());
  });
  ta.join();
  tb.join();
  const size_t total = long_text.size() + 2 * kWrites * a.size();
  ASSERT_TRUE(peer_.WaitReceived(total));
  const std::string got = peer_.Received().substr(long_text.size());
  ASSERT_EQ(got.size(), 2 * kWrites * a.size());
  // Blocks start at multiples of 50 after long_text. Any interleaving of two writes would leave a
  // block with both letters.
  for (size_t i = 0; i < got.size(); i += a.size()) {
    EXPECT_EQ(got.substr(i, a.size()), std::string(a.size(), got[i])) << "block at " << i;
  }
}

TEST_F(ComPortTest, TickThreadRunsAtItsIntervalAndReopenRestartsBothThreads) {
  ProbePort port;
  // The interval is set before InitPort, which starts the tick thread.
  port.SetTickInterval(20);
  ASSERT_TRUE(port.InitPort(7, 1200, 'N', 8, 1, 9, 512));
  EXPECT_TRUE(port.WaitTicks(3));

  // Opening an open port closes it and opens it again.
  ASSERT_TRUE(port.InitPort(7, 1200, 'N', 8, 1, 9, 512));
  EXPECT_TRUE(port.IsOpen());
  peer_.Push("xy");
  ASSERT_TRUE(port.WaitBytes(2));
  EXPECT_EQ(port.Bytes(), "xy");
  // The tick count runs on across the reopen, so 6 means at least three more ticks after it.
  EXPECT_TRUE(port.WaitTicks(6));

  port.ClosePort();
  EXPECT_FALSE(port.IsOpen());
  port.WriteToPort("ignored");  // silent on a closed port
}

TEST(ComPortStallTest, StuckLineHoldsAWriterAboutOneSecondOnly) {
  // Nobody reads the other end: the line's buffer fills and writes stall.
  kzv::sim::PtyPair pty;
  ASSERT_TRUE(pty.Open());
  // This test has no fixture, so it maps COM9 to the pty's slave itself. No one reads the master
  // side.
  setenv("KZV_COM_MAP", ("COM9=" + pty.slave_path()).c_str(), 1);
  ProbePort port;
  ASSERT_TRUE(port.InitPort(9, 1200, 'N', 8, 1, 9, 512));
  const std::string block(64 * 1024, 'x');
  for (int i = 0; i < 2; ++i) {
    const auto start = std::chrono::steady_clock::now();
    port.WriteToPort(block.c_str());
    // Each 64 KiB write to the full line must return within 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "write " << i;
  }
  port.ClosePort();
  unsetenv("KZV_COM_MAP");
}

TEST_F(ComPortTest, PortThatCannotOpenFailsWithoutMessage) {
  ProbePort port;
  int reports = 0;
  port.SetErrorReporter([&](const std::string&, const std::string&) { ++reports; });
  EXPECT_FALSE(port.InitPort(8, 1200, 'N', 8, 1, 9, 512));
  EXPECT_FALSE(port.IsOpen());
  // A port that cannot be opened returns false without any report.
  EXPECT_EQ(reports, 0);
}

TEST_F(ComPortTest, BadLineSettingIsReportedAndClosesThePort) {
  struct Case {
    unsigned baud;
    char parity;
    unsigned data_bits, stop_bits;
    const char* call;
  };
  // Parity X, 9 data bits and 3 stop bits must fail in BuildCommDCB. Baud 12345 passes it and must
  // fail in SetCommState.
  for (const Case& c : {Case{1200, 'X', 8, 1, "BuildCommDCB()"}, Case{1200, 'N', 9, 1, "BuildCommDCB()"},
                        Case{1200, 'N', 8, 3, "BuildCommDCB()"}, Case{12345, 'N', 8, 1, "SetCommState()"}}) {
    SCOPED_TRACE(c.call);
    ProbePort port;
    std::vector<std::pair<std::string, std::string>> reports;
    port.SetErrorReporter(
        [&](const std::string& caption, const std::string& text) { reports.emplace_back(caption, text); });
    EXPECT_FALSE(port.InitPort(7, c.baud, c.parity, c.data_bits, c.stop_bits, 9, 512));
    EXPECT_FALSE(port.IsOpen());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, "Application Error");
    const std::string head = std::string("WARNING:  ") + c.call + " Failed with the following error: \n";
    // rfind(head, 0) == 0 means the text starts with head.
    EXPECT_EQ(reports[0].second.rfind(head, 0), 0u) << reports[0].second;
    EXPECT_NE(reports[0].second.find("\nPort: 7\n"), std::string::npos);
  }
  // Through the operator's message box.
  ProbePort boxed;
  // With a prompter set, the report is shown through it and answered by the one queued OK.
  kzv::ScriptedPrompter prompter;
  prompter.QueueAnswer(kzv::PromptAnswer::kOk);
  boxed.SetPrompter(&prompter);
  EXPECT_FALSE(boxed.InitPort(7, 1200, 'Q', 8, 1, 9, 512));
  ASSERT_EQ(prompter.CallCount(), 1u);
  EXPECT_EQ(prompter.Calls()[0].caption, "Application Error");
  EXPECT_EQ(prompter.Calls()[0].icon, kzv::PromptIcon::kStop);
  EXPECT_TRUE(prompter.Problems().empty());

  // The same peer serves a good open afterwards.
  ProbePort port;
  // Lowercase parity, 7 data bits and 2 stop bits are accepted, and the peer still serves after
  // the failed opens.
  EXPECT_TRUE(port.InitPort(7, 1200, 'e', 7, 2, 9, 512));
}

}  // namespace
