// The whole system as a site runs it, for the process tests: kzv-sim and
// KZV as child processes in a site folder, kzv-sim driven through its
// control socket, KZV followed through its text log and ended by a signal.
// Header only; the test program names the build (KZV_BUILD_DIR).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_files.h"
#include "platform/testing/wait_until.h"

namespace kzv::test_support {

// The conditions below read files or ask kzv-sim: looked at every 50 ms.
inline constexpr std::chrono::milliseconds kProcessLook(50);

#ifdef KZV_BUILD_DIR
inline std::filesystem::path BuildBin() { return std::filesystem::path(KZV_BUILD_DIR) / "bin"; }
#endif

// Starts `argv` in `dir` with `env` on top of ours; standard output and
// error go to `out`. The child dies with the test, so a test that fails
// hard leaves no simulator or KZV running.
inline pid_t SpawnProcess(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                          const std::vector<std::string>& env, const std::filesystem::path& out) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(125);
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
  }
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  for (const std::string& e : env) ::putenv(::strdup(e.c_str()));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// The child's exit code, or minus the signal that ended it; nothing while
// it still runs after `limit`.
inline std::optional<int> ReapProcess(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    const pid_t r = ::waitpid(pid, &raw, WNOHANG);
    if (r == pid) return WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    if (r < 0 || std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Sends `signal` and reaps the child; one that is still there after
// `limit` is killed. Its result as ReapProcess gives it.
inline std::optional<int> StopProcess(pid_t* pid, int signal,
                                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  if (*pid <= 0) return std::nullopt;
  ::kill(*pid, signal);
  std::optional<int> code = ReapProcess(*pid, limit);
  if (!code) {
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
  }
  *pid = -1;
  return code;
}

inline bool ProcessAlive(pid_t pid) { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

// Runs a command to its end (at most `limit`); its result as ReapProcess.
inline std::optional<int> RunProcess(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                                     const std::filesystem::path& out, const std::vector<std::string>& env = {},
                                     std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  pid_t pid = SpawnProcess(argv, dir, env, out);
  std::optional<int> code = ReapProcess(pid, limit);
  if (!code) StopProcess(&pid, SIGKILL);
  return code;
}

// How a child ended and what it wrote on its standard output and error.
struct ChildRun {
  int status = -1;  // exit code; -1 when killed or not ended in time
  std::string out;  // standard output and error together
};

// Forks a child in a process group of its own with its standard output and
// error on a pipe and runs `in_child` there (it execs, or _exits); collects
// what the child writes until it ends, and kills the whole group after
// `limit`.
inline ChildRun RunInChild(const std::function<void()>& in_child, std::chrono::milliseconds limit) {
  ChildRun run;
  int fds[2];
  if (::pipe(fds) != 0) return run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    in_child();
    ::_exit(127);
  }
  ::close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    run.out.append(buf, static_cast<size_t>(n));
  }
  if (timed_out) ::kill(-pid, SIGKILL);
  ::close(fds[0]);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  run.status = !timed_out && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// kzv-sim's control socket: one command a line; a reply ends with a line
// that starts with "ok" or "error".
class SimControl {
 public:
  SimControl() = default;
  SimControl(const SimControl&) = delete;
  SimControl& operator=(const SimControl&) = delete;
  ~SimControl() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Connect(const std::filesystem::path& path) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }

  // The reply's lines, the ok/error line last.
  std::vector<std::string> Run(const std::string& line) {
    const std::string text = line + "\n";
    if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
      return {"error send"};
    }
    std::vector<std::string> lines;
    for (;;) {
      size_t nl;
      while ((nl = buf_.find('\n')) == std::string::npos) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) return {"error no answer"};
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return {"error closed"};
        buf_.append(chunk, static_cast<size_t>(n));
      }
      lines.push_back(buf_.substr(0, nl));
      buf_.erase(0, nl + 1);
      if (lines.back().rfind("ok", 0) == 0 || lines.back().rfind("error", 0) == 0) return lines;
    }
  }

  // A command that must succeed; a refusal fails the test and says which.
  bool Must(const std::string& line) {
    const std::vector<std::string> reply = Run(line);
    const bool ok = reply.back().rfind("ok", 0) == 0;
    EXPECT_TRUE(ok) << line << ": " << reply.back();
    return ok;
  }

  // One named output of the card or bus module ("TUEROEFFNER_INNEN"); a
  // bit may carry several names ("A/B=1").
  bool Output(const std::string& name) {
    for (const std::string& line : Run("outputs 0")) {
      std::istringstream items(line);
      std::string item;
      while (items >> item) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        std::istringstream keys(item.substr(0, eq));
        std::string key;
        while (std::getline(keys, key, '/')) {
          if (key == name) return item.substr(eq + 1) == "1";
        }
      }
    }
    return false;
  }

  // The output byte after each write kzv-sim saw, oldest first.
  std::vector<unsigned> Writes() {
    std::vector<unsigned> bytes;
    for (const std::string& line : Run("outputs 100000")) {
      for (size_t at = line.find("->0x"); at != std::string::npos; at = line.find("->0x", at + 4)) {
        bytes.push_back(static_cast<unsigned>(std::stoul(line.substr(at + 4, 2), nullptr, 16)));
      }
    }
    return bytes;
  }

  // How often KZV has asked the scale for its weight; -1 without a scale.
  long ScalePolls() {
    for (const std::string& line : Run("status")) {
      const size_t at = line.find(" kg, polls ");
      if (at != std::string::npos) return std::stol(line.substr(at + 11));
    }
    return -1;
  }

  std::string Status() {
    std::string all;
    for (const std::string& line : Run("status")) all += line + "\n";
    return all;
  }

 private:
  int fd_ = -1;
  std::string buf_;
};

// kzv-sim for a site folder, started and asked for the environment KZV
// needs (COM map, card, sensor folder); ended with SIGTERM, so that it
// removes its card image and its ports.
class SimProcess {
 public:
  SimProcess() = default;
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  ~SimProcess() { Stop(); }

  // `extra` follows "--site DIR --no-stdin"; `env` comes on top of ours.
  void Start(const std::filesystem::path& bin, const std::filesystem::path& site,
             const std::vector<std::string>& extra = {}, const std::vector<std::string>& env = {}) {
    out_ = site / "Log" / "kzv-sim.out";
    std::filesystem::create_directories(out_.parent_path());
    std::vector<std::string> argv = {(bin / "kzv-sim").string(), "--site", site.string(), "--no-stdin"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid_ = SpawnProcess(argv, site, env, out_);
    ASSERT_TRUE(
        WaitUntil([&] { return ReadWholeText(out_).find("ready\n") != std::string::npos || !ProcessAlive(pid_); },
                  std::chrono::seconds(60), kProcessLook))
        << ReadWholeText(out_);
    ASSERT_TRUE(ProcessAlive(pid_)) << ReadWholeText(out_);
    std::istringstream lines(ReadWholeText(out_));
    for (std::string line; std::getline(lines, line);) {
      for (const char* key : {"KZV_COM_MAP=", "KZV_TRAMIX_SHM=", "KZV_SENSOR_DIR="}) {
        if (line.rfind(key, 0) == 0) environment_.push_back(line);
      }
    }
    ASSERT_TRUE(control_.Connect(site / "kzv-sim.sock"));
  }

  void Stop() { StopProcess(&pid_, SIGTERM, std::chrono::seconds(10)); }

  SimControl& control() { return control_; }
  // The lines of kzv-sim's banner KZV must see in its environment.
  const std::vector<std::string>& environment() const { return environment_; }
  std::string Output() const { return ReadWholeText(out_); }

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_;
  std::vector<std::string> environment_;
  SimControl control_;
};

// KZV started in a site folder and ended by a signal; its text log is read
// from where it stood at the start.
class KzvProcess {
 public:
  KzvProcess() = default;
  KzvProcess(const KzvProcess&) = delete;
  KzvProcess& operator=(const KzvProcess&) = delete;
  ~KzvProcess() { StopProcess(&pid_, SIGKILL); }

  // Starts KZV offscreen without sound; `env` comes on top (kzv-sim's).
  void Start(const std::filesystem::path& bin, const std::filesystem::path& site, std::vector<std::string> env) {
    site_ = site;
    const std::string all = TextLog();
    log_from_ = all.size();
    out_from_ = ReadWholeText(out()).size();
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("KZV_SOUND_DEVICE=null");
    pid_ = SpawnProcess({(bin / "kzv").string()}, site, env, out());
  }

  // Starts KZV and waits for "Programmstart"; `at_start` runs the moment
  // it stands in the text log.
  void StartAndAwaitProgramStart(const std::filesystem::path& bin, const std::filesystem::path& site,
                                 std::vector<std::string> env, const std::function<void()>& at_start = nullptr) {
    Start(bin, site, std::move(env));
    ASSERT_TRUE(AwaitLog("    Programmstart\r\n", std::chrono::seconds(120))) << NewLog() << Output();
    if (at_start) at_start();
  }

  // Whether `text` comes up in the new part of the text log while KZV
  // runs; false when KZV ended first or `limit` passed.
  bool AwaitLog(const std::string& text, std::chrono::milliseconds limit) {
    WaitUntil([&] { return NewLog().find(text) != std::string::npos || !ProcessAlive(pid_); }, limit, kProcessLook);
    return NewLog().find(text) != std::string::npos;
  }

  // Sends `signal` and waits for the end; the exit code, or minus the
  // signal; nothing when KZV did not end within `limit` (it is killed).
  std::optional<int> End(int signal, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    return StopProcess(&pid_, signal, limit);
  }

  bool Running() const { return ProcessAlive(pid_); }
  pid_t pid() const { return pid_; }

  std::string TextLog() const { return ReadWholeText(site_ / "Log" / "KZVLog.txt"); }
  // The text log written since this start.
  std::string NewLog() const {
    const std::string all = TextLog();
    return log_from_ <= all.size() ? all.substr(log_from_) : all;
  }
  // Standard output and error of this start.
  std::string Output() const {
    const std::string all = ReadWholeText(out());
    return out_from_ <= all.size() ? all.substr(out_from_) : all;
  }

 private:
  std::filesystem::path out() const { return site_ / "Log" / "kzv.out"; }

  pid_t pid_ = -1;
  std::filesystem::path site_;
  size_t log_from_ = 0;
  size_t out_from_ = 0;
};

}  // namespace kzv::test_support
