#include "platform/serial_port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/ini_file.h"
#include "platform/io_cancel.h"
#include "platform/line_partner.h"

namespace kzv {

namespace {

constexpr uint32_t kMaxDword = 0xFFFFFFFFu;
// An infinite wait still wakes now and then to look at the cancel counter,
// so a cancel whose wake byte another caller drained is seen anyway.
constexpr int kPollSliceMs = 100;

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "COM12" -> 12, anything else -> 0.
int ComNumber(const std::string& upper_name) {
  if (upper_name.size() < 4 || upper_name.compare(0, 3, "COM") != 0) return 0;
  int n = 0;
  for (size_t i = 3; i < upper_name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(upper_name[i]))) return 0;
    if (n > 100000) return 0;
    n = n * 10 + (upper_name[i] - '0');
  }
  return n;
}

std::string FromEnvironment(const std::string& com) {
  const char* map = std::getenv("KZV_COM_MAP");
  if (map == nullptr) return "";
  std::string all(map);
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t comma = all.find(',', pos);
    if (comma == std::string::npos) comma = all.size();
    std::string item = all.substr(pos, comma - pos);
    size_t eq = item.find('=');
    if (eq != std::string::npos && Upper(Trim(item.substr(0, eq))) == com) {
      std::string path = Trim(item.substr(eq + 1));
      if (!path.empty()) return path;
    }
    pos = comma + 1;
  }
  return "";
}

bool SpeedFor(uint32_t baud, speed_t* speed) {
  static const struct {
    uint32_t baud;
    speed_t speed;
  } kTable[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},
                {150, B150},       {200, B200},       {300, B300},       {600, B600},
                {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
                {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
  for (const auto& e : kTable) {
    if (e.baud == baud) {
      *speed = e.speed;
      return true;
    }
  }
  return false;
}

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, clamped to [0, kPollSliceMs].
int PollMs(bool has_deadline, SteadyClock::time_point deadline) {
  if (!has_deadline) return kPollSliceMs;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  if (left <= 0) return 0;
  // Round up so a poll never returns a hair before the deadline.
  return static_cast<int>(std::min<long long>(left + 1, kPollSliceMs));
}

// The calling thread's serial calls are cancelled; errno tells the caller
// why the call failed.
bool ThreadCancelled() {
  if (!IoCancel::CurrentCancelled()) return false;
  errno = ECANCELED;
  return true;
}

}  // namespace

std::string ComPortMap::Resolve(const std::string& name) {
  std::string n = name;
  if (n.rfind("\\\\.\\", 0) == 0) n = n.substr(4);
  std::string upper = Upper(Trim(n));
  int number = ComNumber(upper);
  if (number == 0) return n;  // a device path, used as given
  std::string com = "COM" + std::to_string(number);
  std::string path = FromEnvironment(com);
  if (!path.empty()) return path;
  path = IniGetString("comports.ini", "COMPORTS", com, "");
  if (!path.empty()) return path;
  return "/dev/ttyS" + std::to_string(number - 1);
}

std::string ComPortMap::Resolve(int number) {
  if (number <= 0) return "";
  return Resolve("COM" + std::to_string(number));
}

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(int com_number) {
  std::string path = ComPortMap::Resolve(com_number);
  if (path.empty()) {
    Close();
    return false;
  }
  return Open(path);
}

bool SerialPort::Open(const std::string& name_or_path) {
  Close();
  std::string path = ComPortMap::Resolve(name_or_path);
  if (path.empty()) return false;
  // A map entry naming a file, FIFO or folder is refused before it is ever
  // opened for writing; the check after the open closes the race.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // TIOCEXCL keeps out other users; root ignores it, so the flock is what
  // really refuses a second open of the same device. The lock comes first:
  // a refused open must not touch the holder's exclusive flag.
  if (!isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  if (::ioctl(fd, TIOCEXCL) != 0) {
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return false;
  }
  if (::pipe2(wake_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    wake_pipe_[0] = wake_pipe_[1] = -1;
    return false;
  }
  fd_ = fd;
  path_ = path;
  {
    std::lock_guard<std::mutex> lock(timeouts_mu_);
    timeouts_ = SerialTimeouts{};
  }
  cancel_count_ = 0;

  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) {
    Close();
    return false;
  }
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
    Close();
    return false;
  }
  // A freshly opened port starts with empty buffers, whatever an earlier
  // user of the line left behind.
  LinePartners::Discard(path_, [&] { ::tcflush(fd_, TCIOFLUSH); });
  return Configure(SerialSettings{});
}

void SerialPort::Close() {
  if (fd_ >= 0) {
    // The exclusive flag outlives this descriptor while someone else keeps
    // the line open (a simulator's own slave end); clear it so the next
    // open by a normal user is not refused.
    ::ioctl(fd_, TIOCNXCL);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
    LinePartners::Released(path_);
  }
  for (int& p : wake_pipe_) {
    if (p >= 0) ::close(p);
    p = -1;
  }
  path_.clear();
}

bool SerialPort::Configure(const SerialSettings& s) {
  if (fd_ < 0) return false;
  termios tio{};
  speed_t speed;
  bool ok = ::tcgetattr(fd_, &tio) == 0 && SpeedFor(s.baud, &speed);
  if (ok) ok = ::cfsetispeed(&tio, speed) == 0 && ::cfsetospeed(&tio, speed) == 0;
  if (ok) {
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    switch (s.data_bits) {
      case 5: tio.c_cflag |= CS5; break;
      case 6: tio.c_cflag |= CS6; break;
      case 7: tio.c_cflag |= CS7; break;
      case 8: tio.c_cflag |= CS8; break;
      default: ok = false;
    }
    switch (s.parity) {
      case Parity::kNone: break;
      case Parity::kOdd: tio.c_cflag |= PARENB | PARODD; break;
      case Parity::kEven: tio.c_cflag |= PARENB; break;
      case Parity::kMark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
      case Parity::kSpace: tio.c_cflag |= PARENB | CMSPAR; break;
      default: ok = false;
    }
    switch (s.stop_bits) {
      case StopBits::kOne: break;
      // A UART sends 1.5 stop bits for "two" at 5 data bits; the Windows
      // driver refuses 1.5 with any other word length, so do we.
      case StopBits::kOneAndHalf:
        if (s.data_bits == 5) tio.c_cflag |= CSTOPB;
        else ok = false;
        break;
      case StopBits::kTwo:
        if (s.data_bits == 5) ok = false;
        else tio.c_cflag |= CSTOPB;
        break;
      default: ok = false;
    }
  }
  if (ok) {
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (s.xon_xoff) tio.c_iflag |= IXON | IXOFF;
    tio.c_cc[VSTART] = 17;
    tio.c_cc[VSTOP] = 19;
  }
  if (ok && ::tcsetattr(fd_, TCSANOW, &tio) != 0) {
    // A pseudo-terminal forces CS8 and drops PARENB; glibc reads the line
    // back and calls that EINVAL although the driver took everything else.
    termios back{};
    constexpr tcflag_t kDropped = CSIZE | PARENB;
    ok = errno == EINVAL && ::tcgetattr(fd_, &back) == 0 && ::cfgetospeed(&back) == speed &&
         back.c_iflag == tio.c_iflag && (back.c_cflag & ~kDropped) == (tio.c_cflag & ~kDropped);
  }
  if (!ok) {
    Close();
    return false;
  }
  return true;
}

bool SerialPort::SetTimeouts(const SerialTimeouts& timeouts) {
  if (fd_ < 0) return false;
  std::lock_guard<std::mutex> lock(timeouts_mu_);
  timeouts_ = timeouts;
  return true;
}

SerialTimeouts SerialPort::Timeouts() const {
  std::lock_guard<std::mutex> lock(timeouts_mu_);
  return timeouts_;
}

void SerialPort::CancelIo() {
  cancel_count_.fetch_add(1);
  if (wake_pipe_[1] >= 0) {
    char c = 1;
    ssize_t n = ::write(wake_pipe_[1], &c, 1);
    (void)n;  // a full pipe wakes the waiters just as well
  }
}

// Polls the line and the wake pipe. Returns 1 when `events` is ready on the
// line, 0 when the slice passed, -1 on cancel or error.
int SerialPort::PollOnce(short events, int timeout_ms, uint64_t cancel_at_start) {
  if (cancel_count_.load() != cancel_at_start || ThreadCancelled()) return -1;
  // The calling thread's own cancel (IoCancel) wakes the wait as well.
  const IoCancel* thread_cancel = IoCancel::Current();
  pollfd fds[3] = {{fd_, events, 0}, {wake_pipe_[0], POLLIN, 0}, {-1, POLLIN, 0}};
  if (thread_cancel != nullptr) fds[2].fd = thread_cancel->fd();
  int r = ::poll(fds, 3, timeout_ms);
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (cancel_count_.load() != cancel_at_start || ThreadCancelled()) return -1;
  if (fds[1].revents & POLLIN) {
    // A stale wake byte from a cancel this call did not see: drop it.
    char buf[64];
    while (::read(wake_pipe_[0], buf, sizeof buf) > 0) {
    }
  }
  if (fds[0].revents & (POLLERR | POLLNVAL)) return -1;
  if (fds[0].revents & events) return 1;
  // Hang-up with nothing left to read: the other end is gone.
  if (fds[0].revents & POLLHUP) return -1;
  return 0;
}

bool SerialPort::Read(void* buffer, size_t length, size_t* read) {
  size_t dummy;
  if (read == nullptr) read = &dummy;
  *read = 0;
  if (fd_ < 0 || ThreadCancelled()) return false;
  if (length == 0) return true;
  const uint64_t cancel_at_start = cancel_count_.load();
  const SerialTimeouts t = Timeouts();
  auto* out = static_cast<uint8_t*>(buffer);

  // The Win32 special cases first.
  const bool return_at_once = t.read_interval == kMaxDword && t.read_total_multiplier == 0 &&
                              t.read_total_constant == 0;
  const bool any_byte_mode = t.read_interval == kMaxDword && t.read_total_multiplier == kMaxDword &&
                             t.read_total_constant != kMaxDword;
  bool has_total = false;
  uint64_t total_ms = 0;
  if (any_byte_mode) {
    has_total = t.read_total_constant != 0;
    total_ms = t.read_total_constant;
  } else if (!return_at_once && (t.read_total_multiplier != 0 || t.read_total_constant != 0)) {
    has_total = true;
    total_ms = static_cast<uint64_t>(t.read_total_multiplier) * length + t.read_total_constant;
  }
  // MAXDWORD outside the special cases means "no interval limit" in practice.
  const bool has_interval = !return_at_once && !any_byte_mode && t.read_interval != 0 &&
                            t.read_interval != kMaxDword;

  const auto start = SteadyClock::now();
  const auto total_deadline = start + std::chrono::milliseconds(std::min<uint64_t>(total_ms, 1ull << 40));
  SteadyClock::time_point interval_deadline{};
  bool partner_done = false;

  for (;;) {
    ssize_t n = ::read(fd_, out + *read, length - *read);
    if (n > 0) {
      partner_done = false;
      *read += static_cast<size_t>(n);
      if (*read == length) return true;
      if (return_at_once || any_byte_mode) return true;
      if (has_interval) interval_deadline = SteadyClock::now() + std::chrono::milliseconds(t.read_interval);
      continue;
    }
    // A raw tty with VMIN=0 answers an empty queue with 0, not EAGAIN.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    if (return_at_once) return true;

    // Nothing queued: wait for the nearest of the two deadlines.
    bool has_deadline = has_total;
    SteadyClock::time_point deadline = total_deadline;
    if (has_interval && *read > 0) {
      deadline = has_total ? std::min(total_deadline, interval_deadline) : interval_deadline;
      has_deadline = true;
    }
    if (has_deadline && SteadyClock::now() >= deadline) {
      if (partner_done) return true;
      // One more look once a simulated device had its turn with all we sent.
      LinePartners::AwaitHandled(path_);
      partner_done = true;
      continue;
    }
    int r = PollOnce(POLLIN, PollMs(has_deadline, deadline), cancel_at_start);
    if (r < 0) return false;
  }
}

bool SerialPort::Write(const void* data, size_t length, size_t* written) {
  size_t dummy;
  if (written == nullptr) written = &dummy;
  *written = 0;
  if (fd_ < 0 || ThreadCancelled()) return false;
  if (length == 0) return true;
  const uint64_t cancel_at_start = cancel_count_.load();
  const SerialTimeouts t = Timeouts();
  const bool has_total = t.write_total_multiplier != 0 || t.write_total_constant != 0;
  const uint64_t total_ms = static_cast<uint64_t>(t.write_total_multiplier) * length + t.write_total_constant;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::min<uint64_t>(total_ms, 1ull << 40));
  const auto* in = static_cast<const uint8_t*>(data);

  while (*written < length) {
    ssize_t n = ::write(fd_, in + *written, length - *written);
    if (n > 0) {
      *written += static_cast<size_t>(n);
      LinePartners::Written(path_, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    if (has_total && SteadyClock::now() >= deadline) return true;  // time-out, not an error
    int r = PollOnce(POLLOUT, PollMs(has_total, deadline), cancel_at_start);
    if (r < 0) return false;
  }
  return true;
}

bool SerialPort::WaitReadable(uint32_t timeout_ms) {
  if (fd_ < 0 || ThreadCancelled()) return false;
  const uint64_t cancel_at_start = cancel_count_.load();
  const bool has_deadline = timeout_ms != kMaxDword;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  bool partner_done = false;
  for (;;) {
    if (BytesAvailable() > 0) return true;
    if (has_deadline && SteadyClock::now() >= deadline) {
      if (partner_done) return false;
      LinePartners::AwaitHandled(path_);
      partner_done = true;
      continue;
    }
    int r = PollOnce(POLLIN, PollMs(has_deadline, deadline), cancel_at_start);
    if (r < 0) return false;
  }
}

size_t SerialPort::BytesAvailable() const {
  if (fd_ < 0) return 0;
  int n = 0;
  if (::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<size_t>(n);
}

bool SerialPort::Purge(bool rx, bool tx) {
  if (fd_ < 0) return false;
  if (!rx && !tx) return true;
  int which = rx && tx ? TCIOFLUSH : (rx ? TCIFLUSH : TCOFLUSH);
  if (!tx) return ::tcflush(fd_, which) == 0;
  bool ok = false;
  LinePartners::Discard(path_, [&] { ok = ::tcflush(fd_, which) == 0; });
  return ok;
}

bool SerialPort::Drain() {
  if (fd_ < 0) return false;
  return ::tcdrain(fd_) == 0;
}

bool SerialPort::WaitSent(uint32_t timeout_ms) {
  if (fd_ < 0) return false;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return false;
    if (queued <= 0) break;
    if (SteadyClock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  LinePartners::AwaitHandled(path_);
  return true;
}

bool SerialPort::SetModemLine(int line, bool on) {
  if (fd_ < 0) return false;
  if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return true;
  // A pseudo-terminal has no modem lines; like a virtual COM port it takes
  // the request without complaint.
  return errno == ENOTTY || errno == EINVAL;
}

bool SerialPort::SetDtr(bool on) { return SetModemLine(TIOCM_DTR, on); }
bool SerialPort::SetRts(bool on) { return SetModemLine(TIOCM_RTS, on); }

}  // namespace kzv
