/*
 * Turns text lines into simulator actions and serves them from standard input and a Unix socket.
 * Control splits a line into words, lowercases the verb, and Run checks its built-in verbs before
 * the verbs that devices register, so a device verb with a built-in name is never reached. Format
 * then folds each reply into the "ok"/"error" form. ControlServer owns the listening socket, the
 * client list and a self-pipe. Its Run polls all of them and hands each source's buffered bytes to
 * Serve, which feeds complete lines to the one shared Control; the loop ends when Control reports
 * quit or a byte arrives on the pipe.
 */
#include "sim/control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kzv::sim {

namespace {

// Longest unterminated tail Serve keeps buffering before it drops the tail and replies with an
// error.
constexpr size_t kMaxLine = 4096;
// A connection accepted while this many clients are open gets an error line and is closed at once.
constexpr size_t kMaxClients = 16;

// Splits on runs of whitespace, so leading, trailing and repeated blanks never yield empty words,
// and an all-blank line yields no words.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Traced: Ok("bye") gives "ok bye"; text "a\nb\n" gives "a\nb\nok"; text "a\nb" gives "a\nb\nok";
// empty text gives just "ok" or "error".
std::string Format(const ControlReply& r) {
  const char* word = r.ok ? "ok" : "error";
  if (r.text.empty()) return word;
  // A text ending in a newline is a body of lines above the status word.
  if (r.text.back() == '\n') return r.text + word;
  if (r.text.find('\n') == std::string::npos) return std::string(word) + " " + r.text;
  return r.text + "\n" + word;
}

// Accepts only a whole-string unsigned number no greater than max, leaving *out untouched on
// failure; strtoul would quietly negate a leading minus, hence the explicit check.
bool ParseNumber(const std::string& s, unsigned long max, unsigned long* out, int base = 10) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // With base 16, strtoul also accepts a "0x" prefix, so "1F" and "0x1F" both give 31.
  unsigned long v = std::strtoul(s.c_str(), &end, base);
  if (*end != '\0' || errno != 0 || v > max || s[0] == '-') return false;
  *out = v;
  return true;
}

// Each byte becomes a space and two upper-case hex digits; buf holds those three characters plus
// the terminator. For example, {0x55, 0x20} gives " 55 20".
std::string HexBytes(const std::vector<uint8_t>& bytes) {
  std::string s;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, " %02X", b);
    s += buf;
  }
  return s;
}

// Loops until every byte is written, because send and write may take only part of the text; EINTR
// retries, while zero or any other error returns false.
bool WriteAll(int fd, const std::string& text, bool is_socket) {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL makes a write to a closed client return an error instead of raising SIGPIPE.
    // Plain write is used for non-socket descriptors, where send does not work.
    ssize_t n = is_socket ? ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL)
                          : ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// Indexes every device verb. The first device in devices() order that claims a verb keeps it, and
// each later claim is recorded as "verb of label" for Status to report. The map holds pointers to
// the specs themselves.
Control::Control(SimSite& site) : site_(site) {
  for (const auto& device : site_.devices()) {
    for (const CommandSpec& spec : device->Commands()) {
      if (!verbs_.emplace(spec.verb, &spec).second) {
        conflicts_.push_back(spec.verb + " of " + device->label());
      }
    }
  }
}

std::string Control::Execute(const std::string& line) {
  std::vector<std::string> words = Words(line);
  // words[0] always has at least one character, because Words drops empty words. A "#" comment
  // line returns "", so Serve sends nothing for it.
  if (words.empty() || words[0][0] == '#') return "";
  std::string verb = Lower(words[0]);
  // Only the verb is lowercased; arguments such as device labels keep their case.
  CommandArgs args(words.begin() + 1, words.end());
  return Format(Run(verb, args));
}

ControlReply Control::Run(const std::string& verb, const CommandArgs& args) {
  if (verb == "quit" || verb == "exit") {
    quit_ = true;
    return ControlReply::Ok("bye");
  }
  if (verb == "help") return Help();
  if (verb == "status") return Status();
  if (verb == "env") {
    std::string text;
    // Joins the lines with newlines and adds a trailing one, so Format puts them above a bare
    // "ok".
    for (const std::string& l : site_.EnvironmentLines()) text += (text.empty() ? "" : "\n") + l;
    return ControlReply::Ok(text + "\n");
  }
  if (verb == "fault") return Fault(args);
  if (verb == "log") return Log(args);
  auto it = verbs_.find(verb);
  if (it == verbs_.end()) return ControlReply::Error("unknown command: " + verb + " (try help)");
  return it->second->run(args);
}

ControlReply Control::Help() const {
  std::string text =
      "status                show the devices and their state\n"
      "env                   environment for the program under test\n"
      "fault DEV clear|[silent] [delay MS] [corrupt I] [truncate N] [garbage HEX..] [once]\n"
      "log DEV [clear]       byte log of a device\n"
      "quit                  stop the simulator";
  // verbs_ is a std::map, so device usages follow the fixed text in alphabetical verb order.
  for (const auto& [verb, spec] : verbs_) text += "\n" + spec->usage;
  return ControlReply::Ok(text + "\n");
}

ControlReply Control::Status() const {
  std::string text = "site " + site_.config().dir();
  for (const auto& d : site_.devices()) {
    text += "\ndevice " + d->label() + " (" + d->kind() + ")";
    std::string s = d->Status();
    if (!s.empty()) text += " " + s;
  }
  for (const std::string& w : site_.warnings()) text += "\nwarning " + w;
  for (const std::string& c : conflicts_) text += "\nwarning command claimed twice: " + c;
  // Traced for two devices: "site DIR\ndevice ...\ndevice ...\n2 device(s)" has inner newlines and
  // no trailing one, so Format appends "\nok".
  return ControlReply::Ok(text + "\n" + std::to_string(site_.devices().size()) + " device(s)");
}

ControlReply Control::Fault(const CommandArgs& args) {
  static const char* kUsage =
      "usage: fault DEV clear|[silent] [delay MS] [corrupt I] [truncate N] [garbage HEX..] [once]";
  // Needs a device plus at least one option word.
  if (args.size() < 2) return ControlReply::Error(kUsage);
  SimDevice* device = site_.Find(args[0]);
  if (device == nullptr) return ControlReply::Error("no device " + args[0]);
  std::vector<Peer*> peers = device->Peers();
  if (peers.empty()) return ControlReply::Error(device->label() + " has no serial line");
  Faults f;
  // Only exactly "fault DEV clear" leaves f at its defaults. "clear" mixed with other words
  // reaches the final else and gets the usage error.
  if (!(args.size() == 2 && args[1] == "clear")) {
    // Options are read left to right, and a consumed value advances i. A repeated option
    // overwrites the earlier one: "delay 10 delay 20" keeps 20. A value that fails ParseNumber
    // makes the whole branch false, so the word ends in the usage error.
    for (size_t i = 1; i < args.size(); ++i) {
      const std::string& w = args[i];
      unsigned long v = 0;
      bool has_value = i + 1 < args.size();
      if (w == "silent") {
        f.silent = true;
      } else if (w == "once") {
        f.once = true;
      } else if (w == "delay" && has_value && ParseNumber(args[i + 1], 600000, &v)) {
        f.delay_ms = static_cast<uint32_t>(v);
        ++i;
      } else if (w == "corrupt" && has_value && ParseNumber(args[i + 1], 65535, &v)) {
        f.corrupt_byte = static_cast<int>(v);
        ++i;
      } else if (w == "truncate" && has_value && ParseNumber(args[i + 1], 65535, &v)) {
        f.truncate_to = v;
        ++i;
      } else if (w == "garbage" && has_value) {
        // Takes following words while they parse as hex bytes: "garbage 55 aa once" collects 0x55
        // and 0xAA, then reads "once" as an option.
        while (i + 1 < args.size() && ParseNumber(args[i + 1], 0xFF, &v, 16)) {
          f.garbage_before.push_back(static_cast<uint8_t>(v));
          ++i;
        }
        if (f.garbage_before.empty()) return ControlReply::Error(kUsage);
      } else {
        return ControlReply::Error(kUsage);
      }
    }
  }
  // Every peer of the device gets the same Faults, replacing whatever it had before; "clear" thus
  // installs the defaults.
  for (Peer* p : peers) p->SetFaults(f);
  return ControlReply::Ok();
}

ControlReply Control::Log(const CommandArgs& args) {
  // Accepts "log DEV" or "log DEV clear" and nothing else.
  if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "clear")) {
    return ControlReply::Error("usage: log DEV [clear]");
  }
  SimDevice* device = site_.Find(args[0]);
  if (device == nullptr) return ControlReply::Error("no device " + args[0]);
  std::vector<Peer*> peers = device->Peers();
  if (peers.empty()) return ControlReply::Error(device->label() + " has no serial line");
  if (args.size() == 2) {
    for (Peer* p : peers) p->ClearLog();
    return ControlReply::Ok();
  }
  std::string text;
  constexpr size_t kLast = 50;
  for (Peer* p : peers) {
    auto log = p->Log();
    // Shows at most the last 50 entries of each peer. A log of 120 entries starts at index 70, and
    // a shorter one starts at 0.
    size_t from = log.size() > kLast ? log.size() - kLast : 0;
    for (size_t i = from; i < log.size(); ++i) {
      // One line per entry, such as "1500 host> 55 20": timestamp, direction, then the bytes in
      // hex.
      text += std::to_string(log[i].at_ms) + (log[i].from_device ? " dev>" : " host>") + HexBytes(log[i].bytes) + "\n";
    }
  }
  return ControlReply::Ok(text + "log of " + device->label());
}

ControlServer::ControlServer(Control& control) : control_(control) {
  // On failure both ends stay -1. RequestStop then writes nothing, and poll skips the negative
  // descriptor.
  if (::pipe2(stop_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
}

// The socket file is unlinked only when Listen succeeded, since path_ is set only then.
ControlServer::~ControlServer() {
  CloseClients();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }
  for (int p : stop_pipe_) {
    if (p >= 0) ::close(p);
  }
}

bool ControlServer::Listen(const std::string& path, std::string* error) {
  sockaddr_un addr{};
  // sun_path needs room for the terminating NUL, so a path of exactly its size is refused.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    if (error) *error = "control socket path too long: " + path;
    return false;
  }
  struct stat st{};
  // lstat does not follow links, so a symbolic link at the path counts as "not a socket" and is
  // left in place.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      if (error) *error = path + " exists and is not a socket";
      return false;
    }
    ::unlink(path.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = "socket: " + std::string(std::strerror(errno));
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Only the owner may drive the simulator.
  mode_t old = ::umask(0077);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::listen(fd, 8) != 0) {
    // errno comes from whichever of bind or listen failed.
    if (error) *error = "cannot listen on " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  listen_fd_ = fd;
  path_ = path;
  return true;
}

void ControlServer::RequestStop() {
  if (stop_pipe_[1] >= 0) {
    char c = 1;
    // One byte is enough to wake poll. If the non-blocking pipe is full, the write fails, but a
    // byte is already waiting.
    ssize_t n = ::write(stop_pipe_[1], &c, 1);
    (void)n;
  }
}

// Takes complete lines off the front of pending. A trailing CR is stripped, so CRLF clients work.
bool ControlServer::Serve(std::string& pending, int reply_fd, bool is_socket) {
  size_t nl;
  while ((nl = pending.find('\n')) != std::string::npos) {
    std::string line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string reply = control_.Execute(line);
    // A failed write ends only a socket client. Failures writing to out_fd are ignored, so reading
    // from in_fd goes on.
    if (!reply.empty() && reply_fd >= 0 && !WriteAll(reply_fd, reply + "\n", is_socket) && is_socket) return false;
    // After quit, any further lines stay unprocessed in pending.
    if (control_.quit_requested()) return true;
  }
  // Checked only after all complete lines are removed, so this measures the unterminated tail;
  // 5000 bytes without a newline are dropped with an error reply.
  if (pending.size() > kMaxLine) {
    pending.clear();
    if (reply_fd >= 0) WriteAll(reply_fd, "error line too long\n", is_socket);
  }
  return true;
}

void ControlServer::CloseClients() {
  for (Client& c : clients_) ::close(c.fd);
  clients_.clear();
}

void ControlServer::Run(int in_fd, int out_fd) {
  std::string stdin_pending;
  char buf[1024];
  while (!control_.quit_requested()) {
    // Rebuilt on every pass because clients come and go. Index 0 is the stop pipe, 1 is in_fd, 2
    // is the listener, and 3 onward are clients in clients_ order.
    std::vector<pollfd> fds;
    fds.push_back({stop_pipe_[0], POLLIN, 0});
    fds.push_back({in_fd, POLLIN, 0});  // a negative fd is ignored by poll
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const Client& c : clients_) fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    if (in_fd >= 0 && fds[1].revents != 0) {
      ssize_t n = ::read(in_fd, buf, sizeof buf);
      if (n > 0) {
        stdin_pending.append(buf, static_cast<size_t>(n));
        Serve(stdin_pending, out_fd, false);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        if (!stdin_pending.empty()) {
          stdin_pending += "\n";
          Serve(stdin_pending, out_fd, false);
        }
        in_fd = -1;  // end of input: keep serving the socket
      }
    }
    // A client accepted here has no slot in fds yet; it is polled from the next pass on.
    if (listen_fd_ >= 0 && (fds[2].revents & POLLIN)) {
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        if (clients_.size() >= kMaxClients) {
          WriteAll(c, "error too many control connections\n", true);
          ::close(c);
        } else {
          timeval tv{1, 0};  // a client that stops reading cannot stall the simulator
          ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
          clients_.push_back({c, ""});
        }
      }
    }
    // Clients in the order polled; one that hung up or failed goes.
    std::vector<int> gone;
    // Stops as soon as a command sets quit, so clients later in the list are not read on that
    // pass.
    for (size_t i = 3; i < fds.size() && !control_.quit_requested(); ++i) {
      if (fds[i].revents == 0) continue;
      auto it = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.fd == fds[i].fd; });
      if (it == clients_.end()) continue;
      ssize_t n = ::recv(it->fd, buf, sizeof buf, 0);
      if (n <= 0) {
        // EINTR skips this client for now; its pending data stays in the socket for the next poll.
        if (n < 0 && errno == EINTR) continue;
        gone.push_back(it->fd);
        continue;
      }
      it->pending.append(buf, static_cast<size_t>(n));
      if (!Serve(it->pending, it->fd, true)) gone.push_back(it->fd);
    }
    // Closing and erasing wait until the scan ends, so the iterators into clients_ stay valid
    // while it runs.
    for (int fd : gone) {
      ::close(fd);
      clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.fd == fd; }),
                     clients_.end());
    }
  }
}

}  // namespace kzv::sim
