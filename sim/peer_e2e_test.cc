// The peer harness seen from the host side, through SerialPort on the pty.
#include "sim/peer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/serial_port.h"

namespace kzv::sim {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// A line device: answers each CR-terminated line with the line in upper
// case, and counts its idle calls.
class LinePeer : public Peer {
 public:
  // The host's windows here are a few hundred milliseconds: counted in
  // the device's time, so an unscheduled reader thread is no silent line.
  LinePeer() : Peer("line") { AnswerInDeviceTime(); }
  ~LinePeer() override { Stop(); }
  std::atomic<int> idle_calls{0};
  void Reply(const Bytes& b) { Send(b); }
  void Raw(const Bytes& b) { SendRaw(b); }

 protected:
  void OnBytes(const uint8_t* data, size_t length) override {
    for (size_t i = 0; i < length; ++i) {
      if (data[i] == '\r') {
        Bytes reply;
        for (char c : line_) reply.push_back(static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(c))));
        reply.push_back('\r');
        line_.clear();
        Send(reply);
      } else {
        line_.push_back(static_cast<char>(data[i]));
      }
    }
  }
  void OnIdle() override { ++idle_calls; }

 private:
  std::string line_;
};

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.Start());
    ASSERT_TRUE(port_.Open(peer_.device_path()));
    ASSERT_TRUE(port_.SetTimeouts({50, 0, 300, 0, 1000}));
  }
  // Sends a line and collects the `want` bytes of its answer, however long a
  // busy machine takes. Silence (want 0) is judged after the peer took the
  // line, by one read time-out.
  Bytes Ask(const std::string& line, size_t want) {
    const size_t before = peer_.ReceivedBytes().size();
    Bytes out = B(line + "\r");
    size_t n = 0;
    EXPECT_TRUE(port_.Write(out.data(), out.size(), &n));
    Bytes in;
    Bytes chunk(64);
    if (want == 0) {
      EXPECT_TRUE(peer_.WaitReceived(before + out.size(), 30000));
      size_t got = 0;
      EXPECT_TRUE(port_.Read(chunk.data(), chunk.size(), &got));
      in.assign(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
      return in;
    }
    const auto start = SteadyClock::now();
    while (in.size() < want && SteadyClock::now() - start < 30s) {
      size_t got = 0;
      EXPECT_TRUE(port_.Read(chunk.data(), std::min(chunk.size(), want - in.size()), &got));
      in.insert(in.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return in;
  }

  LinePeer peer_;
  SerialPort port_;
};

TEST_F(PeerTest, AnswersWithoutEchoAndLogsBothWays) {
  EXPECT_EQ(Ask("hello", 6), B("HELLO\r"));
  EXPECT_EQ(Ask("ab", 3), B("AB\r"));
  EXPECT_EQ(peer_.ReceivedBytes(), B("hello\rab\r"));
  EXPECT_EQ(peer_.SentBytes(), B("HELLO\rAB\r"));
  auto log = peer_.Log();
  ASSERT_FALSE(log.empty());
  EXPECT_FALSE(log.front().from_device);
  EXPECT_TRUE(log.back().from_device);
  for (size_t i = 1; i < log.size(); ++i) EXPECT_LE(log[i - 1].at_ms, log[i].at_ms);
  peer_.ClearLog();
  EXPECT_TRUE(peer_.Log().empty());
}

TEST_F(PeerTest, HostMayCloseAndReopenThePort) {
  EXPECT_EQ(Ask("one", 4), B("ONE\r"));
  port_.Close();
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(port_.Open(peer_.device_path()));
  ASSERT_TRUE(port_.SetTimeouts({50, 0, 300, 0, 1000}));
  EXPECT_EQ(Ask("two", 4), B("TWO\r"));
}

TEST_F(PeerTest, FaultInjection) {
  struct Case {
    const char* what;
    Faults faults;
    Bytes expected;
  };
  Faults silent;
  silent.silent = true;
  Faults corrupt;
  corrupt.corrupt_byte = 1;
  Faults truncated;
  truncated.truncate_to = 2;
  Faults garbage;
  garbage.garbage_before = {0x00, 0xFF};
  Faults corrupt_past_end;
  corrupt_past_end.corrupt_byte = 50;
  const Case cases[] = {
      {"silent", silent, {}},
      {"corrupt", corrupt, {'A', static_cast<uint8_t>('B' ^ 0xFF), 'C', '\r'}},
      {"truncate", truncated, B("AB")},
      {"garbage", garbage, {0x00, 0xFF, 'A', 'B', 'C', '\r'}},
      {"corrupt index past the reply", corrupt_past_end, B("ABC\r")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer_.SetFaults(c.faults);
    EXPECT_EQ(Ask("abc", c.expected.size()), c.expected);
    // The fault stays until cleared.
    EXPECT_EQ(Ask("abc", c.expected.size()), c.expected);
    peer_.SetFaults({});
    EXPECT_EQ(Ask("abc", 4), B("ABC\r"));
  }
}

TEST_F(PeerTest, OnceClearsTheFaultAfterOneReply) {
  Faults f;
  f.silent = true;
  f.once = true;
  peer_.SetFaults(f);
  EXPECT_EQ(Ask("x", 0), Bytes{});
  EXPECT_FALSE(peer_.faults().silent);
  EXPECT_EQ(Ask("y", 2), B("Y\r"));
}

TEST_F(PeerTest, DelayHoldsTheReplyBack) {
  Faults f;
  f.delay_ms = 150;
  peer_.SetFaults(f);
  ASSERT_TRUE(port_.SetTimeouts({0, 0, 3000, 0, 1000}));
  auto start = SteadyClock::now();
  EXPECT_EQ(Ask("late", 5), B("LATE\r"));
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count(), 150);
}

TEST_F(PeerTest, SendRawBypassesTheFaultsAndIdleTicks) {
  Faults f;
  f.silent = true;
  peer_.SetFaults(f);
  peer_.Raw(B("ALIVE"));
  Bytes in(5);
  size_t got = 0;
  ASSERT_TRUE(port_.Read(in.data(), in.size(), &got));
  EXPECT_EQ(in, B("ALIVE"));
  // Idle ticks go on (about every 10 ms) while the peer is silent.
  const int before = peer_.idle_calls.load();
  const auto start = std::chrono::steady_clock::now();
  while (peer_.idle_calls.load() - before < 3 && std::chrono::steady_clock::now() - start < 30s) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(peer_.idle_calls.load() - before, 3);
}

TEST_F(PeerTest, WaitReceivedAndStopWhileTheHostHoldsThePort) {
  Bytes out = B("abc");
  size_t n = 0;
  ASSERT_TRUE(port_.Write(out.data(), out.size(), &n));
  EXPECT_TRUE(peer_.WaitReceived(3, 2000));
  EXPECT_FALSE(peer_.WaitReceived(4, 30));
  // Stop returns although the host still holds the port (a stop that
  // waited for the host would never return, and the watchdog would say so).
  peer_.Stop();
  EXPECT_FALSE(peer_.running());
  // The host sees the line go away.
  uint8_t b;
  size_t got = 0;
  EXPECT_FALSE(port_.Read(&b, 1, &got));
}

// Echoes every chunk straight back.
class EchoPeer : public Peer {
 public:
  EchoPeer() : Peer("echo") { AnswerInDeviceTime(); }
  ~EchoPeer() override { Stop(); }

 protected:
  void OnBytes(const uint8_t* data, size_t length) override { Send(Bytes(data, data + length)); }
};

TEST(PeerDuplex, ReaderAndWriterThreadsShareThePort) {
  EchoPeer peer;
  ASSERT_TRUE(peer.Start());
  SerialPort port;
  ASSERT_TRUE(port.Open(peer.device_path()));
  ASSERT_TRUE(port.SetTimeouts({0, 0, 5000, 0, 5000}));
  Bytes sent(20000);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 31 + i / 256);
  Bytes got(sent.size());
  size_t read = 0;
  bool read_ok = false;
  // The receive side runs on its own thread, as the callers' receive threads do.
  std::thread receiver([&] { read_ok = port.Read(got.data(), got.size(), &read); });
  for (size_t off = 0; off < sent.size(); off += 700) {
    size_t n = std::min<size_t>(700, sent.size() - off), written = 0;
    ASSERT_TRUE(port.Write(sent.data() + off, n, &written));
    ASSERT_EQ(written, n);
  }
  receiver.join();
  EXPECT_TRUE(read_ok);
  EXPECT_EQ(read, sent.size());
  EXPECT_EQ(got, sent);
  EXPECT_EQ(peer.ReceivedBytes(), sent);
}

// A device answering in device time whose thread the test holds, as a
// loaded machine may: it has the host's bytes but is not scheduled.
class HeldPeer : public Peer {
 public:
  explicit HeldPeer(bool silent) : Peer("held"), silent_(silent) { AnswerInDeviceTime(); }
  ~HeldPeer() override {
    Release();
    Stop();
  }
  void AwaitHeld() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return held_; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 protected:
  void OnBytes(const uint8_t* data, size_t length) override {
    {
      std::unique_lock<std::mutex> lock(mu_);
      held_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
    }
    if (!silent_) Send(Bytes(data, data + length));
  }

 private:
  const bool silent_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool released_ = false;
};

// The host's read window runs out while the device is held; the reply it
// gives once it runs is still taken, and a silent device still times out.
TEST(PeerDeviceTime, ReadWindowEndsOnlyOnceTheDeviceHadItsTurn) {
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "answering");
    HeldPeer peer(silent);
    ASSERT_TRUE(peer.Start());
    SerialPort port;
    ASSERT_TRUE(port.Open(peer.device_path()));
    ASSERT_TRUE(port.SetTimeouts({0, 0, 50, 0, 1000}));
    const Bytes out = B("ping");
    size_t n = 0;
    ASSERT_TRUE(port.Write(out.data(), out.size(), &n));
    peer.AwaitHeld();
    Bytes in(4);
    size_t got = 0;
    std::atomic<bool> returned{false};
    const auto start = SteadyClock::now();
    std::thread host([&] {
      EXPECT_TRUE(port.Read(in.data(), in.size(), &got));
      returned = true;
    });
    // The whole window passes with the device held.
    while (SteadyClock::now() - start < 200ms) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(returned.load());
    peer.Release();
    host.join();
    EXPECT_EQ(got, silent ? 0u : 4u);
    if (!silent) {
      EXPECT_EQ(in, out);
    }
  }
}

TEST(Pty, SlaveIsRawAndPathsDiffer) {
  PtyPair a, b;
  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(b.Open());
  EXPECT_NE(a.slave_path(), b.slave_path());
  EXPECT_GE(a.master_fd(), 0);
  a.Close();
  EXPECT_EQ(a.master_fd(), -1);
  EXPECT_TRUE(a.slave_path().empty());
}

}  // namespace
}  // namespace kzv::sim
