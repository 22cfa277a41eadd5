/*
 * Sends debug texts as single datagrams to a Unix socket path (DebugSink) and receives them there
 * (DebugListener). FillAddress builds the socket address for both ends, and both use non-blocking,
 * close-on-exec datagram sockets. The sink checks the path again before every send, so a listener
 * can come and go at any time. The listener clears a stale socket file before binding and unlinks
 * its own socket when it is destroyed.
 */
#include "platform/debug_sink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kzv {
namespace {

bool FillAddress(const std::string& path, sockaddr_un* addr, socklen_t* len) {
  // The path must be shorter than sun_path, so the zeroed byte after it stays as the terminator.
  if (path.empty() || path.size() >= sizeof(addr->sun_path)) return false;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, path.data(), path.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

int DatagramSocket() {
  return ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

}  // namespace

std::string DebugSink::DefaultPath() {
  if (const char* p = std::getenv("KZV_DEBUG_SOCKET"); p != nullptr && *p != '\0') return p;
  if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d != nullptr && *d != '\0') {
    return std::string(d) + "/kzv-debug.sock";
  }
  return "/tmp/kzv-debug.sock";
}

DebugSink::DebugSink(std::string path) : path_(std::move(path)) {
  // If the address does not fit, fd_ stays -1 and every Send returns false.
  if (FillAddress(path_, &addr_, &addr_len_)) fd_ = DatagramSocket();
}

DebugSink::~DebugSink() {
  if (fd_ >= 0) ::close(fd_);
}

bool DebugSink::Send(std::string_view text) const {
  if (fd_ < 0) return false;
  struct stat st {};
  // lstat runs on every send, so a listener bound later is found, and a symlink is never followed
  // because it does not report as a socket.
  if (::lstat(path_.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
      (st.st_uid != ::geteuid() && st.st_uid != 0)) {
    return false;
  }
  if (text.size() > kMaxText) text = text.substr(0, kMaxText);
  const ssize_t n = ::sendto(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&addr_), addr_len_);
  // With no listener or a full queue, sendto fails at once under MSG_DONTWAIT and the text is
  // dropped.
  return n == static_cast<ssize_t>(text.size());
}

DebugListener::DebugListener(std::string path) : path_(std::move(path)) {
  sockaddr_un addr{};
  socklen_t len = 0;
  if (!FillAddress(path_, &addr, &len)) return;
  const int fd = DatagramSocket();
  if (fd < 0) return;
  // A socket left by a listener that died is replaced; a live one is not,
  // and nothing that is not a socket is ever removed.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    const int probe = DatagramSocket();
    // Connecting fails when no socket is bound at that path, which marks the file as left by a
    // dead listener.
    const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
    if (probe >= 0) ::close(probe);
    if (!live) ::unlink(path_.c_str());
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

DebugListener::~DebugListener() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

std::optional<std::string> DebugListener::Receive(uint32_t timeout_ms) {
  if (fd_ < 0) return std::nullopt;
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    // Timeouts above INT_MAX, kInfinite among them, become -1, which makes poll wait forever.
    r = ::poll(&p, 1, static_cast<int>(timeout_ms > 0x7FFFFFFFu ? -1 : static_cast<int>(timeout_ms)));
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return std::nullopt;
  // One spare byte lets a full kMaxText text plus a trailing terminator arrive whole.
  std::vector<char> buf(DebugSink::kMaxText + 1);
  const ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
  if (n < 0) return std::nullopt;
  std::string text(buf.data(), static_cast<std::size_t>(n));
  // Senders that copy a C string with its terminator.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace kzv
