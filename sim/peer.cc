/*
 * Plays a serial device on a pseudo-terminal, with one reader thread per peer. Start opens the pty
 * and a stop pipe, optionally registers the device path with LinePartners, and runs ReaderLoop.
 * ReaderLoop reads host bytes, optionally paced to the baud rate, logs them and hands them to
 * OnBytes, and calls OnIdle about every 10 ms. Replies go through Send, which applies the
 * configured faults, then WriteAll, which logs and writes under write_mu_. The byte log and the
 * faults are guarded by mu_, and log_cv_ wakes WaitReceived on each new entry.
 */
#include "sim/peer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/line_partner.h"

namespace kzv::sim {

namespace {

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Largest poll wait in ReaderLoop and the spacing of OnIdle calls.
constexpr uint64_t kIdleMs = 10;
// A paced line hands over this many bytes at a time (8 ms at 9600 baud).
constexpr size_t kPacedChunk = 8;

}  // namespace

Peer::Peer(std::string name) : name_(std::move(name)) {}

Peer::~Peer() { Stop(); }

// A second Start is a no-op. If the pipe fails, the pty is closed again, so a later Start begins
// from scratch.
bool Peer::Start() {
  if (running_) return true;
  if (!pty_.Open()) return false;
  if (::pipe2(stop_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
    stop_pipe_[0] = stop_pipe_[1] = -1;
    pty_.Close();
    return false;
  }
  if (device_time_) {
    registered_path_ = device_path();
    LinePartners::Register(registered_path_);
  }
  running_ = true;
  thread_ = std::thread([this] { ReaderLoop(); });
  return true;
}

void Peer::Stop() {
  // Ports waiting on this simulator go on; the name is still ours here.
  if (!registered_path_.empty()) LinePartners::Unregister(registered_path_);
  registered_path_.clear();
  if (thread_.joinable()) {
    running_ = false;
    char c = 1;
    // One byte on the stop pipe wakes every poll that watches it: in ReaderLoop,
    // SleepUnlessStopping and WriteAll. The fds are closed only after the join.
    ssize_t n = ::write(stop_pipe_[1], &c, 1);
    (void)n;
    thread_.join();
  }
  running_ = false;
  for (int& p : stop_pipe_) {
    if (p >= 0) ::close(p);
    p = -1;
  }
  pty_.Close();
}

void Peer::SetFaults(const Faults& faults) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_ = faults;
}

Faults Peer::faults() const {
  std::lock_guard<std::mutex> lock(mu_);
  return faults_;
}

std::vector<ByteLogEntry> Peer::Log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

void Peer::ClearLog() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

// Concatenates one direction's entries in log order, losing the write boundaries.
std::vector<uint8_t> Peer::LoggedBytes(bool from_device) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<uint8_t> all;
  for (const auto& e : log_) {
    if (e.from_device == from_device) all.insert(all.end(), e.bytes.begin(), e.bytes.end());
  }
  return all;
}

std::vector<uint8_t> Peer::ReceivedBytes() const { return LoggedBytes(false); }
std::vector<uint8_t> Peer::SentBytes() const { return LoggedBytes(true); }

// Sums only host-to-device bytes and waits until there are at least `count` of them. It returns
// false on timeout, and AddLog's notify re-runs the check.
bool Peer::WaitReceived(size_t count, uint32_t timeout_ms) const {
  std::unique_lock<std::mutex> lock(mu_);
  return log_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    size_t n = 0;
    for (const auto& e : log_) {
      if (!e.from_device) n += e.bytes.size();
    }
    return n >= count;
  });
}

void Peer::AddLog(bool from_device, const uint8_t* data, size_t length) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    log_.push_back(ByteLogEntry{from_device, std::vector<uint8_t>(data, data + length), NowMs()});
  }
  log_cv_.notify_all();
}

// Returns true only if the whole time passed while running. The stop byte is never read, so once
// Stop writes it, every later call returns false at once.
bool Peer::SleepUnlessStopping(uint32_t ms) {
  const uint64_t until = NowMs() + ms;
  for (;;) {
    uint64_t now = NowMs();
    if (now >= until) return running_;
    pollfd p{stop_pipe_[0], POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(until - now));
    if (r > 0 || !running_) return false;
  }
}

void Peer::Send(const std::vector<uint8_t>& bytes) {
  Faults f;
  {
    std::lock_guard<std::mutex> lock(mu_);
    f = faults_;
    // A once fault applies to this reply only; the stored faults reset to defaults.
    if (f.once) faults_ = Faults{};
  }
  if (f.silent) return;
  if (f.delay_ms > 0) {
    // A late reply is the device's own: the host's window runs meanwhile.
    const size_t handled = in_hand_.exchange(0);
    if (device_time_ && handled > 0) LinePartners::Handled(device_path(), handled);
    if (!SleepUnlessStopping(f.delay_ms)) return;
  }
  std::vector<uint8_t> reply = bytes;
  // Corruption comes before truncation, so a flipped byte past truncate_to is cut away. With
  // corrupt_byte 2, byte 2 is XORed with 0xFF.
  if (f.corrupt_byte >= 0 && static_cast<size_t>(f.corrupt_byte) < reply.size()) {
    reply[static_cast<size_t>(f.corrupt_byte)] ^= 0xFF;
  }
  if (reply.size() > f.truncate_to) reply.resize(f.truncate_to);
  std::vector<uint8_t> out = f.garbage_before;
  out.insert(out.end(), reply.begin(), reply.end());
  WriteAll(out);
}

// Bypasses the faults.
void Peer::SendRaw(const std::vector<uint8_t>& bytes) { WriteAll(bytes); }

void Peer::WriteAll(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return;
  // Serialises writers, so Send from the reader thread and SendRaw from other threads never
  // interleave their bytes.
  std::lock_guard<std::mutex> lock(write_mu_);
  const int fd = pty_.master_fd();
  if (fd < 0) return;
  // Logged before the write: the host may read the bytes and a test look at
  // the log before write() even returns here.
  AddLog(true, bytes.data(), bytes.size());
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Any error other than EINTR or EAGAIN ends the write. EAGAIN, and a zero-byte write, wait for
    // room instead.
    if (n < 0 && errno != EAGAIN) break;
    // The host does not read and the pty buffer is full: wait, unless
    // the simulator is being stopped.
    pollfd fds[2] = {{fd, POLLOUT, 0}, {stop_pipe_[0], POLLIN, 0}};
    // The 100 ms limit lets running_ be checked again while the host is not reading.
    if (::poll(fds, 2, 100) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0 || !running_) break;
  }
}

size_t Peer::TakeFromHost(int fd, uint8_t* buf, size_t size) {
  auto read = [&]() -> size_t {
    const ssize_t n = ::read(fd, buf, size);
    return n > 0 ? static_cast<size_t>(n) : 0;
  };
  // With device time, the read runs inside LinePartners::Take. A failed read or end of file counts
  // as 0 bytes.
  return device_time_ ? LinePartners::Take(device_path(), read) : read();
}

bool Peer::AwaitLineTime(size_t count) {
  using std::chrono::steady_clock;
  const uint32_t baud = line_baud_.load();
  if (baud == 0) return true;
  const auto now = steady_clock::now();
  // Ten bit times per byte: 8 bytes at 9600 baud add 8333 µs, and ceil makes that a 9 ms sleep
  // when the line was free. The max with now means idle time builds up no credit.
  line_free_at_ = std::max(line_free_at_, now) + std::chrono::microseconds(count * 10'000'000u / baud);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(line_free_at_ - now).count();
  return left <= 0 || SleepUnlessStopping(static_cast<uint32_t>(left));
}

void Peer::ReaderLoop() {
  const int fd = pty_.master_fd();
  uint64_t last_idle = NowMs();
  uint8_t buf[4096];
  while (running_) {
    uint64_t since = NowMs() - last_idle;
    // Shortens the poll so it returns when the next OnIdle is due.
    int wait = since >= kIdleMs ? 0 : static_cast<int>(kIdleMs - since);
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    int r = ::poll(fds, 2, wait);
    if (r < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) break;
    if (fds[0].revents & POLLIN) {
      // Paced lines take 8 bytes at a time, so each chunk waits out its own line time.
      const size_t n = TakeFromHost(fd, buf, line_baud_.load() != 0 ? kPacedChunk : sizeof buf);
      if (n > 0 && !AwaitLineTime(n)) break;
      if (n > 0) {
        AddLog(false, buf, n);
        // Set before OnBytes so a delayed Send can report these bytes early.
        in_hand_ = n;
        OnBytes(buf, n);
        const size_t handled = in_hand_.exchange(0);
        if (device_time_ && handled > 0) LinePartners::Handled(device_path(), handled);
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      // Should not happen while we hold the slave end; do not spin on it.
      pollfd stop{stop_pipe_[0], POLLIN, 0};
      ::poll(&stop, 1, static_cast<int>(kIdleMs));
    }
    // OnIdle runs on schedule even while bytes keep arriving, and TurnDone follows it with device
    // time.
    if (NowMs() - last_idle >= kIdleMs) {
      last_idle = NowMs();
      OnIdle();
      if (device_time_) LinePartners::TurnDone(device_path());
    }
  }
}

}  // namespace kzv::sim
