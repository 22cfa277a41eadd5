// Debug texts for the "Debug Terminal": each text is one datagram on a Unix
// socket. Nobody listening is the normal case; a text is then dropped.
// Sending never blocks.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kzv {

class DebugSink {
 public:
  // $KZV_DEBUG_SOCKET, else $XDG_RUNTIME_DIR/kzv-debug.sock, else
  // /tmp/kzv-debug.sock.
  static std::string DefaultPath();

  explicit DebugSink(std::string path = DefaultPath());
  ~DebugSink();
  DebugSink(const DebugSink&) = delete;
  DebugSink& operator=(const DebugSink&) = delete;

  // True when a listener took the text. Texts over kMaxText bytes are cut.
  // Only a socket owned by this user (or root) gets texts, so nobody else
  // can catch them by binding the name first in a shared folder.
  bool Send(std::string_view text) const;
  const std::string& path() const { return path_; }

  static constexpr std::size_t kMaxText = 64 * 1024;

 private:
  std::string path_;
  int fd_ = -1;
  sockaddr_un addr_{};
  socklen_t addr_len_ = 0;
};

// The receiving end: what the Debug Terminal window (and tests) use.
class DebugListener {
 public:
  explicit DebugListener(std::string path = DebugSink::DefaultPath());
  ~DebugListener();  // removes the socket it made
  DebugListener(const DebugListener&) = delete;
  DebugListener& operator=(const DebugListener&) = delete;

  // False when the socket could not be made (another listener is live, the
  // path is too long or not writable).
  bool ok() const { return fd_ >= 0; }
  // The next text, or nullopt after timeout_ms.
  std::optional<std::string> Receive(uint32_t timeout_ms);

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace kzv
