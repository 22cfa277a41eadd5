/*
 * Connects the sensor transports to their devices and carries each driver operation across as a
 * request and reply. `ParDriver` and `USBDriver` get a `DeviceChannel` from the opener in `start`,
 * hand it the cancel they hold, and send setup requests. `Read`, `SetMode` and `stop` then become
 * `Control` or `Read` calls on that channel; they need `start` first and otherwise answer
 * `kDrvNotStarted`. `SocketChannel` frames each request as three little-endian u32 words plus the
 * input, sends it over a Unix `SOCK_SEQPACKET` socket and waits with `poll` on the socket and the
 * cancel's descriptor. Replies to requests it gave up on are counted in `owed_` and drained before
 * the next request, so replies always pair with requests in order.
 */
#include "brel/device/sensor_driver.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "brel/device/capture_cancel.h"
#include "brel/device/sensor_channel_format.h"

namespace brel {

namespace sc = sensor_channel;

namespace {

// Lowercases ASCII letters for case-insensitive port-name matching. The cast to unsigned char
// keeps bytes above 127 out of `tolower`'s undefined negative range.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Writes low byte first: 0x1234 becomes 34 12.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Writes little-endian, least significant byte first: 0x01020304 becomes 04 03 02 01.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The caller must ensure that four bytes are readable at `p`. Every call site checks the reply
// size first.
std::uint32_t GetU32(const std::uint8_t* p) {
  return p[0] | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

// Call sites read this only from replies already checked to hold at least two bytes at that
// offset.
std::uint16_t GetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Spaces out control-register writes so that each level is held for at least a millisecond.
void WaitOneMillisecond() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// Owns `fd_` and closes it on destruction. Only one request is in flight at a time, and each reply
// is read as one whole message.
class SocketChannel final : public DeviceChannel {
 public:
  SocketChannel(int fd, int reply_timeout_ms) : fd_(fd), timeout_ms_(reply_timeout_ms) {}
  ~SocketChannel() override { ::close(fd_); }

  bool Control(std::uint32_t code, std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output) override {
    // A control request carries its code and input bytes.
    return Exchange(sc::kKindControl, code, input, output);
  }
  bool Read(std::uint32_t count, std::vector<std::uint8_t>& output) override {
    // A read carries the wanted byte count in the code word and has no input.
    return Exchange(sc::kKindRead, count, {}, output);
  }
  // The pointer is stored but not owned. It is read at every wait, so the cancel must stay alive
  // while set, or be replaced with null.
  void WatchCancel(const CaptureCancel* cancel) override { cancel_ = cancel; }

 private:
  enum class Wait { kReply, kTimeout, kCancelled };

  bool Cancelled() const { return cancel_ != nullptr && cancel_->requested(); }

  // Waits for the device's next message, waking early on a cancel.
  Wait AwaitReply() const {
    // The deadline is fixed once, so poll restarts after EINTR use only the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
    for (;;) {
      // Checked before every poll, so a cancel raised before or during the wait ends it on the
      // next pass.
      if (Cancelled()) return Wait::kCancelled;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() < 0) return Wait::kTimeout;
      // A descriptor of -1 makes `poll` ignore that entry, so without a cancel only the socket is
      // watched.
      pollfd p[2] = {{fd_, POLLIN, 0}, {cancel_ != nullptr ? cancel_->fd() : -1, POLLIN, 0}};
      // When `left` is 0, `poll` checks once without blocking.
      const int n = ::poll(p, 2, static_cast<int>(left.count()));
      // After an interrupt the loop polls again with the remaining time. Any other poll error
      // counts as a time-out.
      if (n < 0 && errno != EINTR) return Wait::kTimeout;
      if (n > 0 && (p[0].revents & POLLIN) != 0) return Wait::kReply;
      // An error or hang-up with no data to read will never produce a reply.
      if (n > 0 && (p[0].revents & (POLLERR | POLLHUP)) != 0) return Wait::kTimeout;
      if (n == 0) return Wait::kTimeout;
    }
  }

  // A request given up on may still be answered: its reply must not be
  // taken for the next one's. Owed replies are read and dropped first; one
  // that does not come within the time-out is taken as lost.
  bool DropOwedReplies() {
    // `MSG_TRUNC` discards whatever part of a message does not fit, so one buffer of the largest
    // message size drains any reply.
    std::vector<std::uint8_t> junk(sc::kMaxMessage);
    while (owed_ > 0) {
      const Wait w = AwaitReply();
      // `owed_` is kept, so a later exchange still drains these replies.
      if (w == Wait::kCancelled) return false;
      // One missing reply means all the owed replies are treated as lost, and the new request goes
      // ahead.
      if (w == Wait::kTimeout) {
        owed_ = 0;
        break;
      }
      if (::recv(fd_, junk.data(), junk.size(), MSG_TRUNC) < 0) return false;
      --owed_;
    }
    return true;
  }

  bool Exchange(std::uint32_t kind, std::uint32_t code, std::span<const std::uint8_t> input,
                std::vector<std::uint8_t>& output) {
    output.clear();
    // Input and header must fit into one message. Larger input fails before anything is sent.
    if (input.size() > sc::kMaxMessage - sc::kHeaderSize) return false;
    // Draining first ensures that the reply read below belongs to this request.
    if (!DropOwedReplies() || Cancelled()) return false;
    std::vector<std::uint8_t> request;
    PutU32(request, kind);
    PutU32(request, code);
    PutU32(request, static_cast<std::uint32_t>(input.size()));
    request.insert(request.end(), input.begin(), input.end());
    // `MSG_NOSIGNAL` turns a closed peer into an error return instead of SIGPIPE. A failed send
    // owes no reply.
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      return false;
    }
    if (AwaitReply() != Wait::kReply) {
      // The request was sent but not answered in time, or was cancelled. Its reply may still
      // arrive, so it is counted for `DropOwedReplies`.
      ++owed_;
      return false;
    }
    std::vector<std::uint8_t> reply(sc::kMaxMessage);
    const ssize_t n = ::recv(fd_, reply.data(), reply.size(), MSG_TRUNC);
    // With `MSG_TRUNC`, a length above the buffer marks a message that did not fit. It is refused
    // rather than parsed in part.
    if (n < 0 || n > static_cast<ssize_t>(reply.size())) return false;
    // Only the `n` bytes received are parsed, not the whole buffer.
    return ParseSensorReply(std::span(reply).first(static_cast<std::size_t>(n)), output);
  }

  int fd_;
  int timeout_ms_;
  const CaptureCancel* cancel_ = nullptr;
  // The number of sent requests whose replies have not been read.
  int owed_ = 0;
};

}  // namespace

// The reply starts with a u32 result and a u32 length, then the output. For example, result 0 and
// length 2 with 2 bytes after the header gives those 2 bytes, while length 3 with 2 bytes fails.
bool ParseSensorReply(std::span<const std::uint8_t> message, std::vector<std::uint8_t>& output) {
  // Cleared first, so every false return leaves `output` empty.
  output.clear();
  // A reply is outside input: its header and length must agree exactly.
  if (message.size() < sc::kReplyHeaderSize) return false;
  const std::uint32_t result = GetU32(message.data());
  const std::uint32_t length = GetU32(message.data() + 4);
  if (length != message.size() - sc::kReplyHeaderSize || result != 0) return false;
  output.assign(message.begin() + sc::kReplyHeaderSize, message.end());
  return true;
}

std::unique_ptr<DeviceChannel> OpenSocketChannel(const std::string& device, int reply_timeout_ms) {
  const char* dir = std::getenv("KZV_SENSOR_DIR");
  // An empty variable counts as unset. Device "usbbulk0" with the variable unset gives
  // `kDefaultDir` + "/usbbulk0".
  const std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : sc::kDefaultDir) + "/" + device;
  sockaddr_un addr{};
  // The path and its terminating NUL must fit in `sun_path`, so a path of exactly the field's size
  // is refused.
  if (path.size() >= sizeof addr.sun_path) return nullptr;
  addr.sun_family = AF_UNIX;
  // Copies the NUL as well; `addr` was zeroed above.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // `SOCK_SEQPACKET` keeps message boundaries, so each `recv` returns exactly one reply.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return nullptr;
  }
  // Only a sensor served by this user or by root may deliver fingerprints.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || (peer.uid != ::getuid() && peer.uid != 0)) {
    ::close(fd);
    return nullptr;
  }
  // The descriptor now belongs to the channel, which closes it.
  return std::make_unique<SocketChannel>(fd, reply_timeout_ms);
}

ChannelOpener SocketChannelOpener() {
  // Uses `OpenSocketChannel`'s default reply time-out.
  return [](const std::string& device) { return OpenSocketChannel(device); };
}

// ---- ParDriver ----

ParDriver::ParDriver(ChannelOpener opener, TraceSink trace) : opener_(std::move(opener)), trace_(std::move(trace)) {}

ParDriver::~ParDriver() {
  // Sends the stop requests, so a driver dropped while started still shuts the port down.
  if (started_) stop();
}

void ParDriver::Trace(std::string_view text) const {
  if (trace_) trace_(text);
}

int ParDriver::start(const PortDescriptor& port) {
  // The name checks come before the started check, so a second `start` without a name answers
  // `kDrvParNoName`.
  if (!port.name) return Keep(kDrvParNoName);
  if (started_) return Keep(kDrvAlreadyStarted);
  const std::string name = Lower(*port.name);
  // Matching ignores case and allows a trailing colon: "LPT2:" selects port 2.
  if (name == "lpt1" || name == "lpt1:") {
    port_ = 1;
  } else if (name == "lpt2" || name == "lpt2:") {
    port_ = 2;
  } else {
    return Keep(kDrvWrongPortName);
  }
  // There is no driver service to install here: a device that cannot be
  // opened is a missing driver.
  channel_ = opener_ ? opener_(sc::kParallelName + std::to_string(port_)) : nullptr;
  if (!channel_) return Keep(kDrvNoDriverFile);
  // A cancel set before `start` reaches the new channel here.
  channel_->WatchCancel(cancel_);
  // The driver counts as started before setup runs, so a failing `startEPP` returns its code but
  // still leaves `stop` and the destructor able to close the port.
  started_ = true;
  return Keep(startEPP(port_));
}

int ParDriver::Request16(std::uint32_t code, std::span<const std::uint8_t> input, std::size_t output_size,
                         int status_code, std::vector<std::uint8_t>* output) {
  std::vector<std::uint8_t> out;
  // The reply must be exactly `output_size` bytes. Since every caller passes at least 2, the
  // status read below stays in bounds.
  if (!channel_->Control(code, input, out) || out.size() != output_size) return kDrvRequestFailed;
  if (GetU16(out.data()) != 0) return status_code;
  // Returns plain codes without `Keep`; the public callers record them.
  if (output != nullptr) *output = std::move(out);
  return kDrvOk;
}

int ParDriver::startEPP(int port) {
  std::vector<std::uint8_t> in;
  // Setup 1 input is u16 port, then u16 1.
  PutU16(in, static_cast<std::uint16_t>(port));
  PutU16(in, 1);
  // The four setup requests run in order, and the first failure ends setup with its code.
  if (int r = Request16(sc::kParSetup1, in, 2, kDrvSetup1Status); r != kDrvOk) return r;
  if (int r = Request16(sc::kParSetup2, {}, 2, kDrvSetup2Status); r != kDrvOk) return r;
  in.clear();
  // Setup 3 input is a single u32 with value 32.
  PutU32(in, 32);
  if (int r = Request16(sc::kParSetup3, in, 2, kDrvSetup3Status); r != kDrvOk) return r;
  in.clear();
  PutU16(in, 1);
  std::vector<std::uint8_t> out;
  if (!channel_->Control(sc::kParSetup4, in, out) || out.size() != 8) return kDrvRequestFailed;
  // Setup 4 answers two u32 words: status 0, then 1. Anything else is `kDrvSetup4Status`.
  if (GetU32(out.data()) != 0 || GetU32(out.data() + 4) != 1) return kDrvSetup4Status;
  Trace("ParDriver:startEPP:ende");
  return kDrvOk;
}

int ParDriver::stop() {
  Trace("ParDriver:stop");
  if (!started_) return Keep(kDrvNotStarted);
  // If a stop request fails, the channel and `started_` are kept, so `stop` can be called again.
  if (int r = Request16(sc::kParStop1, {}, 2, kDrvStop1Status); r != kDrvOk) return Keep(r);
  if (int r = Request16(sc::kParStop2, {}, 2, kDrvStop2Status); r != kDrvOk) return Keep(r);
  channel_.reset();
  started_ = false;
  return Keep(kDrvOk);
}

int ParDriver::Read(std::span<std::uint8_t> buffer, std::uint32_t count, std::uint32_t& out_count) {
  out_count = 0;
  if (!started_) return Keep(kDrvNotStarted);
  // The buffer is checked before sending, so the copy below cannot overrun it.
  if (buffer.size() < count) return Keep(kDrvRequestFailed);
  std::vector<std::uint8_t> in;
  PutU32(in, 0);  // the bytes come back in the reply, not through an address
  PutU32(in, count);
  std::vector<std::uint8_t> out;
  // The reply is a u32 status followed by the bytes read.
  if (!channel_->Control(sc::kParRead, in, out) || out.size() < 8) return Keep(kDrvRequestFailed);
  if (GetU32(out.data()) != 0) return Keep(kDrvReadStatus);
  // The reply must carry exactly `count` bytes after the status: a `count` of 100 needs 108 bytes.
  if (out.size() != 8 + static_cast<std::size_t>(count)) return Keep(kDrvRequestFailed);
  std::copy(out.begin() + 8, out.end(), buffer.begin());
  out_count = count;
  return Keep(kDrvOk);
}

void ParDriver::WatchCancel(const CaptureCancel* cancel) {
  SensorDriver::WatchCancel(cancel);
  if (channel_) channel_->WatchCancel(cancel);
}

int ParDriver::WriteControl(std::uint16_t value) {
  std::vector<std::uint8_t> in;
  // Input is u16 2 followed by the register value.
  PutU16(in, 2);
  PutU16(in, value);
  return Request16(sc::kParWriteControl, in, 2, kDrvControlStatus);
}

int ParDriver::SetMode(int mode, std::uint32_t* argument) {
  if (!started_) return Keep(kDrvNotStarted);
  switch (mode) {
    case 0: {
      // Mode 0 is a reset pulse: idle, wait 1 ms, capture, wait 1 ms. A failed idle write stops
      // before the capture write.
      if (int r = WriteControl(sc::kControlIdle); r != kDrvOk) return Keep(r);
      WaitOneMillisecond();
      const int r = WriteControl(sc::kControlCapture);
      WaitOneMillisecond();
      return Keep(r);
    }
    case 1: {
      std::vector<std::uint8_t> in;
      PutU16(in, 1);
      std::vector<std::uint8_t> out;
      if (int r = Request16(sc::kParReadStatus, in, 4, kDrvStatusRegStatus, &out); r != kDrvOk) return Keep(r);
      // The status word sits at reply bytes 2 and 3. `argument` gets 1 when the image-valid bit is
      // set, otherwise 0.
      if (argument != nullptr) *argument = (GetU16(out.data() + 2) & sc::kStatusImageValid) != 0 ? 1 : 0;
      return Keep(kDrvOk);
    }
    case 2:
    case 3: {
      // Mode 2 writes idle and mode 3 writes capture, each followed by a 1 ms hold.
      const int r = WriteControl(mode == 2 ? sc::kControlIdle : sc::kControlCapture);
      WaitOneMillisecond();
      return Keep(r);
    }
    default:
      return Keep(kDrvUnknownMode);
  }
}

// ---- USBDriver ----

USBDriver::USBDriver(ChannelOpener opener, TraceSink trace) : opener_(std::move(opener)), trace_(std::move(trace)) {}

USBDriver::~USBDriver() {
  // The stop request's result is ignored. The channel is released by its own destructor right
  // after.
  if (started_) {
    std::vector<std::uint8_t> out;
    channel_->Control(sc::kUsbStop, {}, out);
  }
}

void USBDriver::Trace(std::string_view text) const {
  if (trace_) trace_(text);
}

void USBDriver::WatchCancel(const CaptureCancel* cancel) {
  SensorDriver::WatchCancel(cancel);
  if (channel_) channel_->WatchCancel(cancel);
}

int USBDriver::ControlNoData(std::uint32_t code) {
  std::vector<std::uint8_t> out;
  // Succeeds only on a reply with no output bytes.
  return channel_->Control(code, {}, out) && out.empty() ? kDrvOk : kDrvRequestFailed;
}

int USBDriver::start(const PortDescriptor& port) {
  if (!port.name) return Keep(kDrvUsbNoName);
  if (started_) return Keep(kDrvAlreadyStarted);
  if (Lower(*port.name) != "usb") return Keep(kDrvWrongPortName);
  channel_ = opener_ ? opener_(sc::kUsbName) : nullptr;
  if (!channel_) return Keep(kDrvUsbOpen);
  channel_->WatchCancel(cancel_);
  // Set before the start request, so a failed `kUsbStart` returns its code with the driver left
  // started and `stop` still possible.
  started_ = true;
  return Keep(ControlNoData(sc::kUsbStart));
}

int USBDriver::stop() {
  if (!started_) return Keep(kDrvNotStarted);
  // The result is ignored. The channel is released and the state reset either way.
  ControlNoData(sc::kUsbStop);
  channel_.reset();
  started_ = false;
  Trace("USBDriver:stop:ende");
  return Keep(kDrvOk);
}

int USBDriver::Read(std::span<std::uint8_t> buffer, std::uint32_t count, std::uint32_t& out_count) {
  out_count = 0;
  if (!started_) return Keep(kDrvNotStarted);
  if (buffer.size() < count) return Keep(kDrvRequestFailed);
  std::uint32_t done = 0;
  std::vector<std::uint8_t> piece;
  while (done < count) {
    // Reads in pieces of at most `kUsbMaxPiece` bytes. A count of two and a half pieces takes
    // three reads, the last one half a piece.
    const std::uint32_t want = std::min(count - done, sc::kUsbMaxPiece);
    // A short or failed piece fails the whole read with `out_count` 0, even though earlier pieces
    // are already in `buffer`.
    if (!channel_->Read(want, piece) || piece.size() != want) return Keep(kDrvRequestFailed);
    std::copy(piece.begin(), piece.end(), buffer.begin() + done);
    done += want;
  }
  out_count = count;
  return Keep(kDrvOk);
}

int USBDriver::SetMode(int mode, std::uint32_t* argument) {
  if (!started_) return Keep(kDrvNotStarted);
  switch (mode) {
    case 0:
      return Keep(ControlNoData(sc::kUsbReset));
    case 1: {
      std::vector<std::uint8_t> out;
      if (!channel_->Control(sc::kUsbStatus, {}, out) || out.size() != 4) return Keep(kDrvRequestFailed);
      // Hands on the device's raw u32 status unchanged.
      if (argument != nullptr) *argument = GetU32(out.data());
      return Keep(kDrvOk);
    }
    case 2:
    case 3:
      // Accepted without any request; the USB device needs no idle or capture levels.
      return Keep(kDrvOk);
    default:
      return Keep(kDrvUnknownMode);
  }
}

}  // namespace brel
