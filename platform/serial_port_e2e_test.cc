// SerialPort against a real pseudo-terminal: the test holds the master end
// the way a device would.
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kzv {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr uint32_t kMax = 0xFFFFFFFFu;

long long MsSince(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

class PtyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(slave_, &tio), 0);
    ::cfmakeraw(&tio);
    ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &tio), 0);
    char name[128];
    ASSERT_EQ(::ptsname_r(master_, name, sizeof name), 0);
    path_ = name;
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }

  void MasterWrite(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads from the master until `count` bytes came or two seconds passed.
  std::vector<uint8_t> MasterRead(size_t count) {
    std::vector<uint8_t> got;
    auto start = SteadyClock::now();
    while (got.size() < count && MsSince(start) < 2000) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      uint8_t buf[4096];
      ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - got.size()));
      if (n > 0) got.insert(got.end(), buf, buf + n);
    }
    return got;
  }

  int master_ = -1;
  int slave_ = -1;  // kept open like the simulator does
  std::string path_;
};

// A pty hands written bytes over to the other side on a kernel worker:
// wait until all of them are queued, not for a fixed time.
bool WaitQueued(SerialPort& port, size_t count) {
  const auto start = SteadyClock::now();
  while (port.BytesAvailable() < count) {
    if (MsSince(start) > 30000) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST_F(PtyFixture, RoundTripKeepsOrderBothWays) {
  SerialPort port;
  ASSERT_TRUE(port.Open(path_));
  EXPECT_EQ(port.Path(), path_);
  ASSERT_TRUE(port.SetTimeouts({0, 0, 2000, 0, 2000}));

  // Host to device, larger than one pty chunk.
  std::vector<uint8_t> out = Pattern(3000, 1);
  std::thread reader([&] { EXPECT_EQ(MasterRead(out.size()), out); });
  size_t written = 0;
  ASSERT_TRUE(port.Write(out.data(), out.size(), &written));
  EXPECT_EQ(written, out.size());
  reader.join();

  // Device to host, in two pieces that the read joins.
  std::vector<uint8_t> in = Pattern(600, 99);
  MasterWrite({in.begin(), in.begin() + 200});
  std::thread late([&] {
    std::this_thread::sleep_for(30ms);
    MasterWrite({in.begin() + 200, in.end()});
  });
  std::vector<uint8_t> got(in.size());
  size_t read = 0;
  ASSERT_TRUE(port.Read(got.data(), got.size(), &read));
  late.join();
  EXPECT_EQ(read, in.size());
  EXPECT_EQ(got, in);
}

TEST_F(PtyFixture, SecondOpenFailsUntilTheFirstCloses) {
  SerialPort first, second;
  ASSERT_TRUE(first.Open(path_));
  EXPECT_FALSE(second.Open(path_));
  EXPECT_FALSE(second.IsOpen());
  first.Close();
  EXPECT_TRUE(second.Open(path_));
  // Reopening the same object also works (the old descriptor goes first).
  EXPECT_TRUE(second.Open(path_));
}

// Root passes TIOCEXCL, so the flock is what refuses root; an ordinary user
// is refused by TIOCEXCL, and must get in again once the port is closed even
// though the simulator keeps its end of the line open.
TEST_F(PtyFixture, ExclusiveFlagRefusesOtherUsersUntilClose) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  ASSERT_EQ(::fchmod(slave_, 0666), 0);
  auto open_as_nobody = [&]() -> int {
    pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
      SerialPort port;
      _exit(port.Open(path_) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  SerialPort port;
  ASSERT_TRUE(port.Open(path_));
  EXPECT_EQ(open_as_nobody(), 1);
  port.Close();
  EXPECT_EQ(open_as_nobody(), 0);
}

TEST_F(PtyFixture, OpenFlushesWhatAnEarlierUserLeftUnread) {
  MasterWrite({1, 2, 3});
  SerialPort port;
  ASSERT_TRUE(port.Open(path_));
  EXPECT_EQ(port.BytesAvailable(), 0u);
}

TEST_F(PtyFixture, TotalConstantTimesOutOnASilentLine) {
  SerialPort port;
  ASSERT_TRUE(port.Open(path_));
  ASSERT_TRUE(port.SetTimeouts({0, 0, 20, 0, 0}));
  // Every run waits at least the 20 ms; the quickest of a few must come in
  // under 60 ms, which a loaded machine still manages once.
  long long quickest = 1 << 30;
  for (int i = 0; i < 5; ++i) {
    uint8_t buf[8];
    size_t read = 99;
    auto start = SteadyClock::now();
    ASSERT_TRUE(port.Read(buf, sizeof buf, &read));
    long long ms = MsSince(start);
    EXPECT_EQ(read, 0u);
    EXPECT_GE(ms, 20);
    EXPECT_LT(ms, 2000);
    quickest = std::min(quickest, ms);
  }
  EXPECT_LE(quickest, 60);
}

TEST_F(PtyFixture, TotalMultiplierScalesWithLength) {
  SerialPort port;
  ASSERT_TRUE(port.Open(path_));
  ASSERT_TRUE(port.SetTimeouts({0, 10, 0, 0, 0}));
  MasterWrite({7, 8});
  uint8_t buf[6];
  size_t read = 0;
  auto start = SteadyClock::now();
  ASSERT_TRUE(port.Read(buf, sizeof buf, &read));
  EXPECT_GE(MsSince(start), 60);  // 6 bytes x 10 ms
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(buf[0], 7);
  EXPECT_EQ(buf[1], 8);
}

TEST_F(PtyFixture, IntervalTimeoutEndsAReadAfterTheLastByte) {
  SerialPort port;
  ASSERT_TRUE(port.Open(path_));
  ASSERT_TRUE(port.SetTimeouts({100, 0, 0, 0, 0}));
  // Bytes 30 ms apart stay within the interval and are gathered; then the
  // line goes quiet and the interval ends the read. The clock starts before
  // the feeder: it may write its first byte before this thread runs on.
  const auto start = SteadyClock::now();
  std::thread feeder([&] {
    for (uint8_t b = 1; b <= 4; ++b) {
      MasterWrite({b});
      std::this_thread::sleep_for(30ms);
    }
  });
  uint8_t buf[16];
  size_t read = 0;
  ASSERT_TRUE(port.Read(buf, sizeof buf, &read));
  long long ms = MsSince(start);
  feeder.join();
  ASSERT_EQ(read, 4u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_GE(ms, 90 + 100);  // three gaps, then the interval
}

TEST_F(PtyFixture, IntervalAloneWaitsForTheFirstByteAndCancelEndsIt) {
  SerialPort port;
  ASSERT_TRUE(port.Open(path_));
  ASSERT_TRUE(port.SetTimeouts({20, 0, 0, 0, 0}));
  // No byte ever comes: the interval timer never starts, the read blocks
  // until another thread cancels it.
  bool result = true;
  std::thread blocked([&] {
    uint8_t buf[4];
    size_t read = 0;
    result = port.Read(buf, sizeof buf, &read);
  });
  std::this_thread::sleep_for(150ms);
  port.CancelIo();
  blocked.join();
  EXPECT_FALSE(result);
  // The port works as before after a cancel.
  ASSERT_TRUE(port.SetTimeouts({kMax, 0, 0, 0, 0}));
  MasterWrite({5});
  ASSERT_TRUE(port.WaitReadable(2000));
  uint8_t b = 0;
  size_t read = 0;
  EXPECT_TRUE(port.Read(&b, 1, &read));
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(b, 5);
}

TEST_F(PtyFixture, MaxDwordSpecialCases) {
  SerialPort port;
  ASSERT_TRUE(port.Open(path_));
  uint8_t buf[16];
  size_t read = 99;

  // MAXDWORD, 0, 0: return at once with what is queued, even nothing.
  ASSERT_TRUE(port.SetTimeouts({kMax, 0, 0, 0, 0}));
  auto start = SteadyClock::now();
  ASSERT_TRUE(port.Read(buf, sizeof buf, &read));
  EXPECT_EQ(read, 0u);
  EXPECT_LT(MsSince(start), 1000);
  MasterWrite({1, 2, 3});
  ASSERT_TRUE(WaitQueued(port, 3));
  ASSERT_TRUE(port.Read(buf, sizeof buf, &read));
  EXPECT_EQ(read, 3u);

  // MAXDWORD, MAXDWORD, c: wait up to c for the first byte, then return.
  ASSERT_TRUE(port.SetTimeouts({kMax, kMax, 5000, 0, 0}));
  start = SteadyClock::now();  // before the feeder, which may run first
  std::thread feeder([&] {
    std::this_thread::sleep_for(50ms);
    MasterWrite({9});
  });
  ASSERT_TRUE(port.Read(buf, sizeof buf, &read));
  long long ms = MsSince(start);
  feeder.join();
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(buf[0], 9);
  EXPECT_GE(ms, 40);
  EXPECT_LT(ms, 4000);

  ASSERT_TRUE(port.SetTimeouts({kMax, kMax, 30, 0, 0}));
  start = SteadyClock::now();
  ASSERT_TRUE(port.Read(buf, sizeof buf, &read));
  EXPECT_EQ(read, 0u);
  EXPECT_GE(MsSince(start), 30);
}

TEST_F(PtyFixture, WriteTimeoutReturnsSuccessWithFewerBytes) {
  SerialPort port;
  ASSERT_TRUE(port.Open(path_));
  ASSERT_TRUE(port.SetTimeouts({0, 0, 0, 0, 50}));
  // Nobody reads the master: the pty fills up and the write time-out ends it.
  std::vector<uint8_t> big(4 << 20, 0x55);
  size_t written = 0;
  auto start = SteadyClock::now();
  ASSERT_TRUE(port.Write(big.data(), big.size(), &written));
  EXPECT_GE(MsSince(start), 50);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, big.size());
}

TEST_F(PtyFixture, PurgeDropsQueuedInput) {
  SerialPort port;
  ASSERT_TRUE(port.Open(path_));
  MasterWrite({1, 2, 3, 4});
  ASSERT_TRUE(WaitQueued(port, 4));
  EXPECT_EQ(port.BytesAvailable(), 4u);
  EXPECT_TRUE(port.Purge(true, true));
  EXPECT_EQ(port.BytesAvailable(), 0u);
  EXPECT_FALSE(port.WaitReadable(30));
  EXPECT_TRUE(port.Drain());
  // A pty has no modem lines; the requests are taken all the same.
  EXPECT_TRUE(port.SetDtr(true));
  EXPECT_TRUE(port.SetRts(false));
}

TEST_F(PtyFixture, HangUpEndsAReadWithFailure) {
  SerialPort port;
  ASSERT_TRUE(port.Open(path_));
  ASSERT_TRUE(port.SetTimeouts({0, 0, 2000, 0, 0}));
  ::close(master_);
  master_ = -1;
  uint8_t buf[4];
  size_t read = 0;
  auto start = SteadyClock::now();
  EXPECT_FALSE(port.Read(buf, sizeof buf, &read));
  EXPECT_LT(MsSince(start), 1500);
}

TEST_F(PtyFixture, ConfigureSetsTheLineAndFailureClosesThePort) {
  struct Case {
    SerialSettings s;
    bool ok;
    speed_t speed;
    tcflag_t parity;  // PARENB|PARODD|CMSPAR bits expected
    bool two_stop;
  };
  const Case cases[] = {
      {{1200, 8, Parity::kNone, StopBits::kOne}, true, B1200, 0, false},
      {{38400, 7, Parity::kEven, StopBits::kTwo}, true, B38400, PARENB, true},
      {{4800, 8, Parity::kOdd, StopBits::kOne}, true, B4800, PARENB | PARODD, false},
      {{9600, 8, Parity::kMark, StopBits::kOne}, true, B9600, PARENB | PARODD | CMSPAR, false},
      {{9600, 6, Parity::kSpace, StopBits::kOne}, true, B9600, PARENB | CMSPAR, false},
      {{9600, 5, Parity::kNone, StopBits::kOneAndHalf}, true, B9600, 0, true},
      {{9600, 8, Parity::kNone, StopBits::kOneAndHalf}, false, 0, 0, false},
      {{9600, 9, Parity::kNone, StopBits::kOne}, false, 0, 0, false},
      {{12345, 8, Parity::kNone, StopBits::kOne}, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s.baud << " " << int(c.s.data_bits));
    SerialPort port;
    ASSERT_TRUE(port.Open(path_));
    EXPECT_EQ(port.Configure(c.s), c.ok);
    EXPECT_EQ(port.IsOpen(), c.ok);
    if (!c.ok) continue;
    termios tio{};
    ASSERT_EQ(::tcgetattr(slave_, &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), c.speed);
    // The pty driver forces CS8 and clears PARENB; what it keeps shows the
    // rest of the request arrived.
    EXPECT_EQ(tio.c_cflag & (PARODD | CMSPAR), c.parity & (PARODD | CMSPAR));
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.two_stop);
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON), 0u);
  }
  SerialPort closed;
  EXPECT_FALSE(closed.Configure({}));
  EXPECT_FALSE(closed.SetTimeouts({}));
}

class ComMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("kzv_com_map_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    const char* env = std::getenv("KZV_COM_MAP");
    had_env_ = env != nullptr;
    if (had_env_) old_env_ = env;
    ::unsetenv("KZV_COM_MAP");
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
    if (had_env_) ::setenv("KZV_COM_MAP", old_env_.c_str(), 1);
    else ::unsetenv("KZV_COM_MAP");
  }
  std::filesystem::path old_cwd_, dir_;
  bool had_env_ = false;
  std::string old_env_;
};

TEST_F(ComMapTest, EnvironmentWinsThenIniThenTtyS) {
  std::ofstream("comports.ini") << "; written by kzv-sim\n[ComPorts]\ncom1=/dev/pts/77\nCOM2 = /dev/ttyUSB0\n";
  ::setenv("KZV_COM_MAP", " com1 = /dev/pts/3 ,COM5=/dev/ttyACM1", 1);

  EXPECT_EQ(ComPortMap::Resolve("COM1"), "/dev/pts/3");   // environment over ini
  EXPECT_EQ(ComPortMap::Resolve("com5"), "/dev/ttyACM1");  // environment only
  EXPECT_EQ(ComPortMap::Resolve(2), "/dev/ttyUSB0");       // ini only
  EXPECT_EQ(ComPortMap::Resolve("\\\\.\\COM2"), "/dev/ttyUSB0");
  EXPECT_EQ(ComPortMap::Resolve("COM3"), "/dev/ttyS2");    // neither
  EXPECT_EQ(ComPortMap::Resolve(12), "/dev/ttyS11");
  EXPECT_EQ(ComPortMap::Resolve("/dev/pts/9"), "/dev/pts/9");  // a path as is
  EXPECT_EQ(ComPortMap::Resolve(0), "");

  ::unsetenv("KZV_COM_MAP");
  EXPECT_EQ(ComPortMap::Resolve("COM1"), "/dev/pts/77");
  std::filesystem::remove("comports.ini");
  EXPECT_EQ(ComPortMap::Resolve("COM1"), "/dev/ttyS0");
}

TEST_F(ComMapTest, OpenByNumberGoesThroughTheMap) {
  int m = -1, s = -1;
  ASSERT_EQ(::openpty(&m, &s, nullptr, nullptr, nullptr), 0);
  char name[128];
  ASSERT_EQ(::ptsname_r(m, name, sizeof name), 0);
  ::setenv("KZV_COM_MAP", (std::string("COM4=") + name).c_str(), 1);
  SerialPort port;
  EXPECT_TRUE(port.Open(4));
  EXPECT_EQ(port.Path(), name);
  SerialPort missing;
  std::ofstream("comports.ini") << "[COMPORTS]\nCOM6=/nonexistent/tty\n";
  EXPECT_FALSE(missing.Open("COM6"));
  port.Close();
  ::close(m);
  ::close(s);
}

// A mistyped map entry may name a file, a FIFO or a folder: none of them is
// opened at all, so nothing there sees a writer.
TEST_F(ComMapTest, EntryThatIsNoCharacterDeviceIsNeverOpened) {
  std::ofstream("kzvdaten.mdb") << "data";
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  std::filesystem::create_directory("folder");
  const int watch_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch_fd, 0);
  for (const char* name : {"kzvdaten.mdb", "fifo", "folder"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir_ / name).string();
    ASSERT_GE(::inotify_add_watch(watch_fd, path.c_str(), IN_OPEN), 0);
    ::setenv("KZV_COM_MAP", ("COM4=" + path).c_str(), 1);
    SerialPort port;
    EXPECT_FALSE(port.Open(4));
    char events[4096];
    EXPECT_LT(::read(watch_fd, events, sizeof events), 0) << "the entry was opened";
  }
  ::close(watch_fd);
}

}  // namespace
}  // namespace kzv
