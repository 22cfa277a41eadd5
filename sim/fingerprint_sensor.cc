/*
 * Simulates a fingerprint sensor reached through three Unix seqpacket sockets, two standing for
 * parallel-port devices and one for a USB bulk device. Start creates the sockets and a thread
 * running Serve, which accepts clients, reads one request per packet, runs the before-request
 * hook, passes the request to Handle and sends back a result word, a length word and data. Both
 * handlers share one frame stream: BeginFrame renders the current finger image, NextBytes hands it
 * out and FrameValid tells when it has all been read. Setters change the image and fault switches
 * under mu_, which Handle holds for each request.
 */
#include "sim/fingerprint_sensor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "sim/sensor_grey.h"

namespace kzv::sim {

namespace {

// The driver's request codes, as its documentation numbers them.
constexpr std::uint32_t kEppStep1 = 0x162010, kEppStep2 = 0x162018, kEppStep3 = 0x162008, kEppStep4 = 0x162020;
constexpr std::uint32_t kReadBytes = 0x16203C, kStopStep2 = 0x162014, kStopStep1 = 0x16201C;
constexpr std::uint32_t kStatusRegister = 0x162054, kControlRegister = 0x162058;
constexpr std::uint32_t kUsbReset = 0x222000, kUsbOpen = 0x222004, kUsbStatus = 0x222008, kUsbClose = 0x22200C;
// Largest request payload Serve can take; its buffer adds room for the 12-byte header.
constexpr std::size_t kMaxRequest = 64 * 1024;

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

void Add32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

void Add16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}

std::string Hex(std::uint32_t x) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", x);
  return b;
}

int Listen(const std::string& path) {
  sockaddr_un addr{};
  // The path plus its terminating zero must fit sun_path, so longer paths are refused; a leftover
  // socket file of the same name is unlinked first so bind can succeed.
  if (path.size() >= sizeof addr.sun_path) return -1;
  ::unlink(path.c_str());
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Seqpacket keeps message boundaries, so each recv in Serve returns exactly one request.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // Access is limited to the owner; any failure closes the socket and gives -1.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

FingerprintSensorSim::FingerprintSensorSim() = default;

FingerprintSensorSim::~FingerprintSensorSim() { Stop(); }

bool FingerprintSensorSim::Start(const std::string& dir, std::string* error) {
  // A second Start while running does nothing and succeeds; an existing directory is reused.
  if (running_) return true;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = "cannot create " + dir;
    return false;
  }
  dir_ = dir;
  for (const char* name : {"par1284-1", "par1284-2", "usbbulk0"}) {
    const int fd = Listen(dir + "/" + name);
    if (fd < 0) {
      if (error) *error = "cannot listen on " + dir + "/" + name;
      Stop();
      return false;
    }
    listeners_.push_back(fd);
  }
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    Stop();
    return false;
  }
  running_ = true;
  // running_ is set before the thread starts so Serve's loop does not exit at once.
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void FingerprintSensorSim::Stop() {
  // exchange lets only the first Stop of a run write the wake byte, which wakes Serve's poll and
  // ends its loop.
  if (running_.exchange(false)) {
    const char b = 1;
    (void)!::write(wake_[1], &b, 1);
  }
  // Descriptors are closed only after the thread has ended, since Serve polls them until then.
  if (thread_.joinable()) thread_.join();
  for (int fd : listeners_) ::close(fd);
  listeners_.clear();
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (!dir_.empty()) {
    for (const char* name : {"par1284-1", "par1284-2", "usbbulk0"}) ::unlink((dir_ + "/" + name).c_str());
  }
}

void FingerprintSensorSim::Serve() {
  // Listener index per connection: 2 is the USB device.
  std::vector<std::pair<int, bool>> clients;
  std::vector<std::uint8_t> buf(kMaxRequest + 16);
  while (running_) {
    std::vector<pollfd> fds;
    fds.push_back({wake_[0], POLLIN, 0});
    for (int fd : listeners_) fds.push_back({fd, POLLIN, 0});
    for (auto& c : clients) fds.push_back({c.first, POLLIN, 0});
    // The 200 ms timeout lets the loop recheck running_; EINTR just starts another pass.
    if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
      if ((fds[1 + i].revents & POLLIN) == 0) continue;
      const int c = ::accept4(listeners_[i], nullptr, nullptr, SOCK_CLOEXEC);
      // Index 2 is usbbulk0, the third name Start listens on.
      if (c >= 0) clients.emplace_back(c, i == 2);
    }
    // Only clients present when fds was built are visited; one accepted just above is first polled
    // on the next pass.
    for (std::size_t i = 0; i < fds.size() - 1 - listeners_.size(); ++i) {
      const pollfd& p = fds[1 + listeners_.size() + i];
      if (p.revents == 0) continue;
      auto& client = clients[i];
      const ssize_t n = ::recv(client.first, buf.data(), buf.size(), 0);
      if (n <= 0) {
        ::close(client.first);
        client.first = -1;
        continue;
      }
      // A request is kind, code and payload length as 32-bit little-endian words, then the
      // payload. The length must match what arrived, so a 20-byte packet needs a length of 8;
      // anything else is dropped with no reply.
      if (n < 12 || Le32(buf.data() + 8) != static_cast<std::uint32_t>(n) - 12) continue;  // not a request
      const std::vector<std::uint8_t> input(buf.begin() + 12, buf.begin() + n);
      {
        // The hook runs under its own mutex, not mu_, so it may call locking setters such as
        // FingerOn before the request sees the sensor state.
        std::lock_guard hook(hook_mu_);
        if (before_request_) before_request_();
      }
      const Reply reply = Handle(client.second, Le32(buf.data()), Le32(buf.data() + 4), input);
      std::vector<std::uint8_t> out;
      Add32(out, reply.result);
      Add32(out, static_cast<std::uint32_t>(reply.data.size()));
      out.insert(out.end(), reply.data.begin(), reply.data.end());
      (void)!::send(client.first, out.data(), out.size(), MSG_NOSIGNAL);
    }
    std::erase_if(clients, [](const auto& c) { return c.first < 0; });
  }
  for (auto& c : clients) ::close(c.first);
}

FingerprintSensorSim::Reply FingerprintSensorSim::Handle(bool usb, std::uint32_t kind, std::uint32_t code,
                                                         const std::vector<std::uint8_t>& input) {
  std::lock_guard lock(mu_);
  if (usb) return HandleUsb(kind, code);
  // A parallel device serves only kind 1, a control request; any other kind is logged and gets
  // result 1.
  if (kind != 1) {
    Note("read on the parallel port");
    return {1, {}};
  }
  return HandleParallel(code, input);
}

FingerprintSensorSim::Reply FingerprintSensorSim::HandleParallel(std::uint32_t code,
                                                                 const std::vector<std::uint8_t>& input) {
  Reply r;
  std::uint16_t status = 0;
  // A forced bad status hits a matching code while bad_status_left_ is nonzero. A negative count
  // never runs down; a count of 2 fails two requests and then clears the code.
  if (code == bad_status_code_ && bad_status_left_ != 0) {
    status = 1;
    if (bad_status_left_ > 0 && --bad_status_left_ == 0) bad_status_code_ = 0;
  }
  switch (code) {
    case kEppStep1:
    case kEppStep2:
    case kEppStep3:
    case kStopStep1:
    case kStopStep2: {
      std::string line = "ctl " + Hex(code);
      // For the log, the first step's four input bytes are read as two 16-bit values and the third
      // step's as one 32-bit value.
      if (code == kEppStep1 && input.size() == 4) {
        line += " port " + std::to_string(Le16(input.data())) + " " + std::to_string(Le16(input.data() + 2));
      }
      if (code == kEppStep3 && input.size() == 4) line += " " + std::to_string(Le32(input.data()));
      Note(line);
      Add16(r.data, status);
      return r;
    }
    case kEppStep4:
      Note("ctl " + Hex(code));
      Add32(r.data, status);
      Add32(r.data, 1);
      return r;
    case kStatusRegister: {
      Note("ctl " + Hex(code) + " status");
      Add16(r.data, status);
      // 0x20 appears only once the whole current frame has been read.
      Add16(r.data, FrameValid() ? 0x20 : 0x00);
      return r;
    }
    case kControlRegister: {
      if (input.size() != 4) return {1, {}};
      const std::uint16_t value = Le16(input.data() + 2);
      Note("ctl " + Hex(code) + " control " + Hex(value));
      // The value sits in the upper two input bytes; 0x24 with a good status starts a new frame,
      // while a forced bad status keeps the old one.
      if (value == 0x24 && status == 0) BeginFrame();
      control_ = value;
      Add16(r.data, status);
      return r;
    }
    case kReadBytes: {
      // The count is the second input word; the reply carries status and a zero word, with pixel
      // bytes only when status is 0.
      if (input.size() != 8) return {1, {}};
      const std::uint32_t count = Le32(input.data() + 4);
      Note("read " + std::to_string(count));
      // Silent mode still logs the read but answers with result 1 and no data.
      if (silent_) return {1, {}};
      Add32(r.data, status);
      Add32(r.data, 0);
      if (status == 0) {
        const auto bytes = NextBytes(count);
        r.data.insert(r.data.end(), bytes.begin(), bytes.end());
      }
      return r;
    }
    default:
      Note("ctl " + Hex(code) + " unknown");
      return {1, {}};
  }
}

FingerprintSensorSim::Reply FingerprintSensorSim::HandleUsb(std::uint32_t kind, std::uint32_t code) {
  Reply r;
  // On USB, kind 2 is a bulk read whose code is the byte count; every other kind is a control
  // request.
  if (kind == 2) {
    Note("read " + std::to_string(code));
    if (silent_) return {1, {}};
    r.data = NextBytes(code);
    return r;
  }
  Note("usb " + Hex(code));
  switch (code) {
    case kUsbReset:
      BeginFrame();
      return r;
    case kUsbOpen:
    case kUsbClose:
      return r;
    case kUsbStatus:
      Add32(r.data, FrameValid() ? 1 : 0);
      return r;
    default:
      return {1, {}};
  }
}

void FingerprintSensorSim::BeginFrame() {
  stream_.clear();
  // Each of the kHeight lines is kWidth pixels plus one mark byte, 0 except on bad_mark_line_, so
  // a frame holds (kWidth + 1) * kHeight bytes.
  stream_.reserve(static_cast<std::size_t>(kWidth + 1) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (pixels_.empty()) {
        // Empty glass is the sensor's white, inside its range when it has one.
        stream_.push_back(grey_range_ ? ToSensorGrey(0xFF) : 0xFF);
        continue;
      }
      const std::uint8_t v = pixels_[static_cast<std::size_t>(y) * kWidth + x];
      stream_.push_back(grey_range_ ? ToSensorGrey(v) : v);
    }
    stream_.push_back(y == bad_mark_line_ ? bad_mark_value_ : 0);
  }
  sent_ = 0;
  ++frames_started_;
}

std::vector<std::uint8_t> FingerprintSensorSim::NextBytes(std::uint32_t count) {
  // A read with no frame, or past the end, starts a new frame, as does one running over the end in
  // the loop below; reads come up short only through the one-shot shortening.
  if (stream_.empty() || sent_ >= stream_.size()) BeginFrame();  // the sensor runs on to its next frame
  std::uint32_t n = count;
  if (short_once_ > 0) {
    // The shortening applies to one read: count 1000 with 10 missing returns 990 bytes, and 1000
    // or more missing returns none.
    n = count > short_once_ ? count - short_once_ : 0;
    short_once_ = 0;
  }
  std::vector<std::uint8_t> out;
  out.reserve(n);
  while (out.size() < n) {
    if (sent_ >= stream_.size()) BeginFrame();
    out.push_back(stream_[sent_++]);
  }
  return out;
}

void FingerprintSensorSim::SetBeforeRequest(std::function<void()> hook) {
  std::lock_guard lock(hook_mu_);
  before_request_ = std::move(hook);
}

// Invalid-end mode keeps this false even at the end of a frame.
bool FingerprintSensorSim::FrameValid() const { return !invalid_end_ && !stream_.empty() && sent_ >= stream_.size(); }

bool FingerprintSensorSim::FingerOn(const std::string& pgm_path, std::string* error) {
  std::ifstream in(pgm_path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  // Only binary PGM with magic P5, maxval 255 and exactly the sensor's size passes; get() consumes
  // the single whitespace byte between maxval and the pixels.
  if (!in || magic != "P5" || w != kWidth || h != kHeight || maxval != 255) {
    if (error) *error = pgm_path + ": not an 8-bit " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " PGM";
    return false;
  }
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h);
  in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  if (in.gcount() != static_cast<std::streamsize>(pixels.size())) {
    if (error) *error = pgm_path + ": short pixel data";
    return false;
  }
  FingerOn(std::move(pixels));
  return true;
}

void FingerprintSensorSim::FingerOn(std::vector<std::uint8_t> pixels) {
  std::lock_guard lock(mu_);
  // An image of the wrong size is ignored; a new image first shows in the next frame, not the one
  // being read.
  if (pixels.size() == static_cast<std::size_t>(kWidth) * kHeight) pixels_ = std::move(pixels);
}

void FingerprintSensorSim::FingerOff() {
  std::lock_guard lock(mu_);
  pixels_.clear();
}

bool FingerprintSensorSim::finger_on() const {
  std::lock_guard lock(mu_);
  return !pixels_.empty();
}

void FingerprintSensorSim::SetSensorGreyRange(bool on) {
  std::lock_guard lock(mu_);
  grey_range_ = on;
}

bool FingerprintSensorSim::sensor_grey_range() const {
  std::lock_guard lock(mu_);
  return grey_range_;
}

void FingerprintSensorSim::SetBadMark(int line, std::uint8_t value) {
  std::lock_guard lock(mu_);
  bad_mark_line_ = line;
  bad_mark_value_ = value;
}

void FingerprintSensorSim::SetInvalidEndStatus(bool on) {
  std::lock_guard lock(mu_);
  invalid_end_ = on;
}

void FingerprintSensorSim::SetShortReadOnce(std::uint32_t bytes_missing) {
  std::lock_guard lock(mu_);
  short_once_ = bytes_missing;
}

void FingerprintSensorSim::SetBadStatusOn(std::uint32_t code, int times) {
  std::lock_guard lock(mu_);
  bad_status_code_ = code;
  bad_status_left_ = times;
}

void FingerprintSensorSim::SetSilent(bool on) {
  std::lock_guard lock(mu_);
  silent_ = on;
}

void FingerprintSensorSim::ClearFaults() {
  std::lock_guard lock(mu_);
  bad_mark_line_ = -1;
  invalid_end_ = false;
  short_once_ = 0;
  bad_status_code_ = 0;
  bad_status_left_ = -1;
  silent_ = false;
}

std::vector<std::string> FingerprintSensorSim::Log() const {
  std::lock_guard lock(mu_);
  return log_;
}

void FingerprintSensorSim::ClearLog() {
  std::lock_guard lock(mu_);
  log_.clear();
}

void FingerprintSensorSim::Note(std::string line) {
  // The log keeps at most 10000 lines and drops later ones; Note runs only inside Handle, which
  // holds mu_.
  if (log_.size() < 10000) log_.push_back(std::move(line));
}

}  // namespace kzv::sim
