// KZV on the reader-module site ends cleanly while the fingerprint plug-in
// captures: the site of scripts/demo-module-reader with this build's kzv,
// kzv-sim and plug-in, KZV offscreen. In every round a person stands in
// the mantrap with a finger nobody enrolled on the sensor, so the plug-in
// captures and identifies again and again; KZV gets SIGTERM (a service
// manager's stop, the demo's Ctrl+C) right after the plug-in said it took
// an image, while its worker is inside the library, and must end with 0.
//
// KZV_EXIT_ROUNDS raises the number of rounds (default 20).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_sink.h"
#include "platform/testing/test_files.h"
#include "platform/testing/wait_until.h"

namespace {

namespace fs = std::filesystem;
using kzv::test_support::ReadWholeText;
using kzv::test_support::TempDir;
using kzv::test_support::WaitUntil;
using Clock = std::chrono::steady_clock;
// The conditions read files or ask kzv-sim: looked at every 50 ms.
constexpr std::chrono::milliseconds kLook(50);

fs::path Build() { return KZV_BUILD_DIR; }
fs::path Source() { return KZV_SOURCE_DIR; }

fs::path PrintsRoot() {
  if (const char* dir = std::getenv("KZV_FINGERPRINT_DIR"); dir != nullptr && *dir != '\0') return dir;
  return Source() / "../shared/data/fingerprints";
}

// Starts `argv` in `dir` with `env` added; its output goes to `out`.
pid_t Spawn(const std::vector<std::string>& argv, const fs::path& dir, const std::vector<std::string>& env,
            const fs::path& out) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setpgid(0, 0);
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  for (const std::string& e : env) ::putenv(::strdup(e.c_str()));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// The exit code, or -signal; nullopt while it still runs after `limit`.
std::optional<int> Reap(pid_t pid, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    int raw = 0;
    const pid_t r = ::waitpid(pid, &raw, WNOHANG);
    if (r == pid) return WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    if (r < 0 || Clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// kzv-sim's control socket: one command a line, the reply ends with a line
// starting "ok" or "error".
class SimControl {
 public:
  bool Connect(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~SimControl() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::vector<std::string> Run(const std::string& line) {
    const std::string out = line + "\n";
    if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return {"error send"};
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
  bool Must(const std::string& line) {
    const auto reply = Run(line);
    EXPECT_EQ(reply.back().rfind("ok", 0), 0u) << line << ": " << reply.back();
    return reply.back().rfind("ok", 0) == 0;
  }
  // One named card output.
  bool Output(const std::string& name) {
    const auto reply = Run("outputs 0");
    std::istringstream items(reply.empty() ? "" : reply[0]);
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
    return false;
  }
  // How often KZV has asked the scale for its weight.
  long ScalePolls() {
    for (const std::string& line : Run("status")) {
      const size_t at = line.find(" kg, polls ");
      if (at != std::string::npos) return std::stol(line.substr(at + 11));
    }
    return -1;
  }

 private:
  int fd_ = -1;
  std::string buf_;
};

int Rounds() {
  const char* text = std::getenv("KZV_EXIT_ROUNDS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 20;
}

TEST(ModuleReaderExitE2eTest, SigtermWhileThePlugInCapturesEndsKzvWithZero) {
  const fs::path bin = Build() / "bin";
  // Another print each round: the library refuses one that scores too
  // close to the print before as a finger not lifted.
  auto print = [](int round) {
    return PrintsRoot() / "fvc2000_db1b" /
           (std::to_string(101 + round % 10) + "_" + std::to_string(1 + (round / 10) % 8) + ".pgm");
  };
  ASSERT_TRUE(fs::exists(print(0))) << print(0);
  TempDir temp("kzv_exit_capture");
  const fs::path site = fs::path(temp.path()) / "filiale";
  const std::vector<std::string> env = {
      "KZV_REGISTRY_ROOT=" + (site / "registry").string(),
      "KZV_TRAMIX_SHM=/kzv_exit_capture_" + std::to_string(::getpid()),
      "KZV_SOUND_DEVICE=null",
      "QT_QPA_PLATFORM=offscreen",
  };
  fs::create_directories(site / "registry");
  fs::create_directories(site / "Log");
  const fs::path setup_out = site / "Log" / "setup.out";
  std::vector<std::string> setup = {"/usr/bin/env", "python3", (Source() / "scripts/demo-module-reader").string(),
                                    "setup", "--site", site.string(), "--bin", bin.string()};
  ASSERT_EQ(Reap(Spawn(setup, site, env, setup_out), std::chrono::seconds(120)), 0) << ReadWholeText(setup_out);
  // Nobody's finger is in the plug-in's person files: the demo cashier is
  // in the database only.
  fs::remove_all(site / "Daten");

  const fs::path sim_out = site / "Log" / "kzv-sim.out";
  const pid_t sim = Spawn({(bin / "kzv-sim").string(), "--site", site.string(), "--no-stdin", "--fingerprint-sensor"},
                          site, env, sim_out);
  struct StopSim {
    pid_t pid;
    ~StopSim() {
      ::kill(pid, SIGTERM);
      if (!Reap(pid, std::chrono::seconds(10))) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
    }
  } stop_sim{sim};
  ASSERT_TRUE(WaitUntil([&] { return ReadWholeText(sim_out).find("ready\n") != std::string::npos; },
                        std::chrono::seconds(60), kLook))
      << ReadWholeText(sim_out);
  std::vector<std::string> kzv_env = env;
  std::istringstream sim_lines(ReadWholeText(sim_out));
  for (std::string line; std::getline(sim_lines, line);) {
    for (const char* key : {"KZV_COM_MAP=", "KZV_TRAMIX_SHM=", "KZV_SENSOR_DIR="}) {
      if (line.rfind(key, 0) == 0) kzv_env.push_back(line);
    }
  }
  const fs::path debug_socket = site / "Log" / "debug.sock";
  kzv_env.push_back("KZV_DEBUG_SOCKET=" + debug_socket.string());
  kzv_env.push_back("LD_LIBRARY_PATH=" + (site / "plugin").string() + ":" + (Build() / "lib").string());
  SimControl control;
  ASSERT_TRUE(control.Connect(site / "kzv-sim.sock"));

  const fs::path text_log = site / "Log" / "KZVLog.txt";
  const fs::path kzv_out = site / "Log" / "kzv.out";
  const int rounds = Rounds();
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(control.Must("weight 0"));
    ASSERT_TRUE(control.Must("fpsensor finger off"));
    ASSERT_TRUE(control.Must("door outer closed"));
    ASSERT_TRUE(control.Must("door inner closed"));
    kzv::DebugListener debug(debug_socket.string());
    ASSERT_TRUE(debug.ok());
    const size_t log_start = fs::exists(text_log) ? fs::file_size(text_log) : 0;
    auto new_log = [&] {
      const std::string all = ReadWholeText(text_log);
      return all.substr(std::min(log_start, all.size()));
    };
    const pid_t kzv = Spawn({(bin / "kzv").string()}, site, kzv_env, kzv_out);
    struct KillKzv {
      pid_t pid;
      bool reaped = false;
      ~KillKzv() {
        if (!reaped) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
      }
    } guard{kzv};

    // Start-up, then the settling pause: the mantrap is free.
    ASSERT_TRUE(WaitUntil([&] { return new_log().find("Programmstart") != std::string::npos; },
                          std::chrono::seconds(120), kLook))
        << new_log() << ReadWholeText(kzv_out);
    ASSERT_TRUE(
        WaitUntil([&] { return control.Output("ANZEIGE_SCHLEUSEFREI_INNEN"); }, std::chrono::seconds(60), kLook));

    // A person comes in and lays a finger nobody enrolled.
    ASSERT_TRUE(control.Must("fpsensor finger on " + print(round).string()));
    ASSERT_TRUE(control.Must("button down"));
    ASSERT_TRUE(WaitUntil([&] { return control.Output("MOTORSCHLOSS_AUSSEN"); }, std::chrono::seconds(60), kLook));
    ASSERT_TRUE(control.Must("button up"));
    ASSERT_TRUE(control.Must("door outer open"));
    const long polls = control.ScalePolls();
    ASSERT_TRUE(control.Must("weight 78"));
    ASSERT_TRUE(WaitUntil([&] { return control.ScalePolls() >= polls + 2; }, std::chrono::seconds(30), kLook));
    ASSERT_TRUE(control.Must("door outer closed"));

    // The plug-in has taken an image and goes on capturing: KZV is told to
    // end now.
    bool captured = false;
    const auto until = Clock::now() + std::chrono::seconds(120);
    while (!captured && Clock::now() < until) {
      const std::optional<std::string> text = debug.Receive(200);
      captured = text && text->find("Bild ok") != std::string::npos;
    }
    ASSERT_TRUE(captured) << new_log();
    ASSERT_EQ(::kill(kzv, SIGTERM), 0);
    const std::optional<int> code = Reap(kzv, std::chrono::seconds(120));
    guard.reaped = code.has_value();
    ASSERT_TRUE(code.has_value()) << "KZV did not end";
    EXPECT_EQ(*code, 0) << ReadWholeText(kzv_out).substr(0, 20000);
    EXPECT_NE(new_log().find("Programmende"), std::string::npos) << new_log();
    if (HasFailure()) break;
  }
  const std::string out = ReadWholeText(kzv_out);
  EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out.substr(0, 20000);
  EXPECT_EQ(out.find("runtime error:"), std::string::npos) << out.substr(0, 20000);
}

}  // namespace
