// libLintrax.so through its exported functions, on a real pseudo-terminal.
#include "lintrax/lintrax.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/event.h"
#include "sim/hand_readers.h"
#include "sim/pty.h"

namespace {

class LintraxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.Open());
    ::setenv("KZV_COM_MAP", ("COM4=" + pty_.slave_path() + ",COM9=/nonexistent/tty").c_str(), 1);
    io_ = CreateSerialIO();
    ASSERT_NE(io_, nullptr);
  }
  void TearDown() override {
    DestroySerialIO(io_);
    ::unsetenv("KZV_COM_MAP");
  }

  void DeviceSends(const std::string& bytes) {
    ASSERT_EQ(::write(pty_.master_fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string DeviceReceives(size_t n) {
    std::string out;
    while (out.size() < n) {
      pollfd p{pty_.master_fd(), POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      char buf[256];
      ssize_t r = ::read(pty_.master_fd(), buf, sizeof buf);
      if (r <= 0) break;
      out.append(buf, static_cast<size_t>(r));
    }
    return out;
  }
  // The line settings as the port sees them (the master reports its slave's).
  termios LineSettings() {
    termios t{};
    EXPECT_EQ(::tcgetattr(pty_.master_fd(), &t), 0);
    return t;
  }
  // Reads with SerReadSync until n bytes came or 2 s passed.
  std::string ReadSync(size_t n) {
    std::string out;
    for (int i = 0; i < 400 && out.size() < n; ++i) {
      char buf[64];
      int got = SerReadSync(io_, buf, sizeof buf);
      EXPECT_GE(got, 0);
      if (got > 0) out.append(buf, static_cast<size_t>(got));
      else ::usleep(5000);
    }
    return out;
  }

  kzv::sim::PtyPair pty_;
  void* io_ = nullptr;
};

TEST_F(LintraxTest, InitOpensEvenParityAndMovesBytesBothWays) {
  EXPECT_FALSE(SerInitPort(io_, "COM9"));
  EXPECT_FALSE(SerInitPort(io_, nullptr));
  ASSERT_TRUE(SerInitPort(io_, "com4"));
  termios t = LineSettings();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  // A pty keeps no byte size or parity enable; odd/mark would show.
  EXPECT_FALSE(t.c_cflag & (PARODD | CMSPAR));
  EXPECT_FALSE(t.c_cflag & CSTOPB);
  EXPECT_FALSE(t.c_iflag & IXON);

  const std::string frame("\xFF\x0A\x01\x3B\x00\xC4\xFF", 7);
  EXPECT_EQ(SerWrite(io_, frame.data(), static_cast<int>(frame.size())), 1);
  EXPECT_EQ(DeviceReceives(frame.size()), frame);

  char buf[8];
  EXPECT_EQ(SerReadSync(io_, buf, sizeof buf), 0);  // nothing queued: at once
  DeviceSends(std::string("\x00\x01\x02\xFF", 4));
  EXPECT_EQ(ReadSync(4), std::string("\x00\x01\x02\xFF", 4));
}

TEST_F(LintraxTest, SetDcbTakesEachCodeAndRefusesBadOnesWithoutTouchingTheLine) {
  ASSERT_TRUE(SerInitPort(io_, "COM4"));
  struct Case {
    unsigned baud, size, stop, parity, flow;
    bool ok;
    tcflag_t cflag_set, cflag_clear, iflag_set, iflag_clear;
  } cases[] = {
      // A pty drops the byte size and the parity enable; the rest sticks.
      {9600, 8, 0, 0, 0, true, 0, PARODD | CSTOPB, 0, IXON | IXOFF},
      {19200, 7, 2, 1, 1, true, PARODD | CSTOPB, CMSPAR, IXON | IXOFF, 0},
      {9600, 8, 0, 3, 0, true, PARODD | CMSPAR, CSTOPB, 0, IXON | IXOFF},
      {9600, 8, 0, 2, 0, true, 0, PARODD | CMSPAR | CSTOPB, 0, IXON | IXOFF},
      {4800, 8, 0, 0, 2, false, 0, 0, 0, 0},  // flow 2
      {4800, 8, 0, 5, 0, false, 0, 0, 0, 0},  // no such parity
      {4800, 8, 3, 0, 0, false, 0, 0, 0, 0},  // no such stop bits
      {4800, 9, 0, 0, 0, false, 0, 0, 0, 0},  // no such byte size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.baud << "/" << c.size << "/" << c.stop << "/" << c.parity << "/" << c.flow);
    termios before = LineSettings();
    EXPECT_EQ(SerSetDCB(io_, c.baud, c.size, c.stop, c.parity, c.flow), c.ok);
    termios after = LineSettings();
    if (!c.ok) {
      EXPECT_EQ(after.c_cflag, before.c_cflag);
      EXPECT_EQ(after.c_iflag, before.c_iflag);
      EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
      continue;
    }
    EXPECT_EQ(after.c_cflag & (c.cflag_set | c.cflag_clear), c.cflag_set & (c.cflag_set | c.cflag_clear));
    EXPECT_EQ(after.c_iflag & (c.iflag_set | c.iflag_clear), c.iflag_set);
    speed_t want = c.baud == 19200 ? B19200 : B9600;
    EXPECT_EQ(cfgetospeed(&after), want);
    if (c.flow == 1) {
      EXPECT_EQ(after.c_cc[VSTART], 17);
      EXPECT_EQ(after.c_cc[VSTOP], 19);
    }
  }
}

TEST_F(LintraxTest, FailuresAreReportedNotSwallowed) {
  char buf[4] = {1, 2, 3, 4};
  // Not initialised: nothing reaches a port, and the caller learns it.
  EXPECT_EQ(SerWrite(io_, buf, 4), 0);
  EXPECT_EQ(SerReadSync(io_, buf, 4), -1);
  EXPECT_FALSE(SerSetDCB(io_, 9600, 8, 0, 0, 0));
  EXPECT_FALSE(SerStartOp(io_, kzv::EventRegistry::Instance().Create(kzv::Event::ResetMode::kManual)));
  // Pointers that are not live objects are refused, never dereferenced.
  int not_an_object = 0;
  EXPECT_EQ(SerWrite(&not_an_object, buf, 4), 0);
  EXPECT_EQ(SerReadSync(&not_an_object, buf, 4), -1);
  EXPECT_FALSE(SerIsConnected(&not_an_object));
  DestroySerialIO(&not_an_object);
  DestroySerialIO(nullptr);
  void* gone = CreateSerialIO();
  DestroySerialIO(gone);
  EXPECT_EQ(SerWrite(gone, buf, 4), 0);
  DestroySerialIO(gone);
}

TEST_F(LintraxTest, DestroyReturnsOnceWhatWasWrittenHasGoneOut) {
  // A device at the far end of a 9600-baud line takes 300 bytes in about
  // a third of a second.
  kzv::sim::HandReadersSim device(1);
  device.SetLineBaud(9600);
  ASSERT_TRUE(device.Start());
  void* io = CreateSerialIO();
  ASSERT_TRUE(SerInitPort(io, device.device_path().c_str()));
  const std::string frame("\xFF\x0A\x01\x3B\x00\xC4\xFF", 7);
  std::string sent;
  while (sent.size() < 300) sent += frame;
  ASSERT_EQ(SerWrite(io, sent.data(), static_cast<int>(sent.size())), 1);
  DestroySerialIO(io);
  EXPECT_EQ(device.ReceivedBytes().size(), sent.size());
}

TEST_F(LintraxTest, NotifyThreadSignalsEachArrivalAfterTheCallerDrained) {
  auto& reg = kzv::EventRegistry::Instance();
  const kzv::EventId ev = reg.Create(kzv::Event::ResetMode::kManual);
  std::shared_ptr<kzv::Event> event = reg.Find(ev);
  ASSERT_TRUE(SerInitPort(io_, "COM4"));

  DeviceSends("ab");
  char buf[16];
  EXPECT_EQ(SerReadAsync(io_, buf, sizeof buf), 0);  // not started: the bytes stay
  EXPECT_FALSE(SerStartOp(io_, 0));
  EXPECT_FALSE(SerIsConnected(io_));
  ASSERT_TRUE(SerStartOp(io_, ev));
  ASSERT_TRUE(SerStartOp(io_, ev));  // one thread only
  EXPECT_TRUE(SerIsConnected(io_));

  for (const std::string chunk : {"hello", "world!"}) {
    SCOPED_TRACE(chunk);
    DeviceSends(chunk);
    ASSERT_TRUE(event->Wait(2000));
    event->Reset();
    std::string got;
    for (int i = 0; i < 400 && got.size() < chunk.size(); ++i) {
      int n = SerReadAsync(io_, buf, 3);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      else ::usleep(5000);  // the rest is still on its way
    }
    EXPECT_EQ(got, chunk);
    EXPECT_EQ(SerReadAsync(io_, buf, sizeof buf), 0);  // drained: the thread watches again
    EXPECT_FALSE(event->IsSet());
  }
  SerFlush(io_);

  SerStopOp(io_);
  EXPECT_FALSE(SerIsConnected(io_));
  DeviceSends("x");
  EXPECT_FALSE(event->Wait(200));
  EXPECT_EQ(ReadSync(1), "x");
  ASSERT_TRUE(SerStartOp(io_, ev));  // and again after a stop
  DeviceSends("y");
  EXPECT_TRUE(event->Wait(2000));
  // Destroy with the thread running and the caller not yet drained.
  DestroySerialIO(io_);
  io_ = nullptr;
  reg.Close(ev);
}

}  // namespace
