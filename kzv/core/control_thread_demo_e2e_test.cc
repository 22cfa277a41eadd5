// The demo's scripted visit against the real kzv-sim: the devices run in
// kzv-sim on its pseudo-terminals and card image, KZV's core objects run
// here, and scripts/demo-visit drives the cashier through kzv-sim's control
// socket. The visit must end with the inner door released (event 2510).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kzv/core/control_thread_test_rig.h"

namespace {

using namespace kzv::testing;

std::string SourceRoot() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind("/kzv/core/"));
}

std::string BinaryDir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// A child process with its standard output and error on a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// One line of the child's output; false at its end or after `ms`.
bool ReadLine(int fd, std::string* line, int ms) {
  line->clear();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char c;
    if (::read(fd, &c, 1) != 1) return false;
    if (c == '\n') return true;
    *line += c;
  }
}

TEST(MantrapDemoE2eTest, ScriptedVisitThroughKzvSimEndsWithTheInnerDoorReleased) {
  const std::string sim_path = BinaryDir() + "/kzv-sim";
  const std::string script = SourceRoot() + "/scripts/demo-visit";
  if (::access(sim_path.c_str(), X_OK) != 0) GTEST_SKIP() << "kzv-sim is not built";

  MantrapRig rig(Ini{{"TIMEOUTS/BESTROMUNG_INNEN", "100"}, {"TIMEOUTS/BESTROMUNG_AUSSEN", "100"}});
  rig.AddCashier({1, "Demo", 0, /*enrolled=*/false});
  rig.PrepareSite();
  const std::string shm = "/kzv_demo_visit_" + std::to_string(::getpid());
  setenv("KZV_TRAMIX_SHM", shm.c_str(), 1);
  Child sim = Spawn({sim_path, "--site", rig.dir_.string(), "--no-stdin"});
  ASSERT_GT(sim.pid, 0);
  std::string line;
  bool ready = false;
  while (ReadLine(sim.out, &line, 20000)) {
    if (line.rfind("KZV_COM_MAP=", 0) == 0) setenv("KZV_COM_MAP", line.substr(12).c_str(), 1);
    if (line.rfind("KZV_TRAMIX_SHM=", 0) == 0) setenv("KZV_TRAMIX_SHM", line.substr(15).c_str(), 1);
    if (line == "ready") {
      ready = true;
      break;
    }
  }
  ASSERT_TRUE(ready) << "kzv-sim did not start: " << line;
  // kzv-sim keeps talking; drain it so it never blocks on a full pipe.
  std::atomic<bool> draining{true};
  std::thread drain([&] {
    std::string ignored;
    while (draining) {
      if (!ReadLine(sim.out, &ignored, 200)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  rig.StartKzv();
  Child visit = Spawn({script, "--site", rig.dir_.string(), "--cashier", "1", "--finger", "demo", "--timeout", "60"});
  ASSERT_GT(visit.pid, 0);
  std::mutex out_mu;
  std::string output;
  std::thread reader([&] {
    std::string l;
    while (ReadLine(visit.out, &l, 120000)) {
      std::lock_guard<std::mutex> g(out_mu);
      output += l + "\n";
    }
  });
  int status = -1;
  const bool ended = rig.RunUntil([&] { return ::waitpid(visit.pid, &status, WNOHANG) == visit.pid; }, 120000);
  if (!ended) {
    ::kill(visit.pid, SIGKILL);
    ::waitpid(visit.pid, &status, 0);
  }
  reader.join();
  {
    std::lock_guard<std::mutex> g(out_mu);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[KZV]"), std::string::npos) << "the events are shown as they happen";
    EXPECT_NE(output.find("Innentürfreigabe für Kassierer Demo (ID 1) erteilt"), std::string::npos) << output;
  }
  EXPECT_TRUE(rig.HasEvent("Innentürfreigabe für Kassierer Demo (ID 1) erteilt"));
  EXPECT_TRUE(rig.HasEvent("Gewicht für Kassierer Demo (ID 1) registriert: 78 kg"));

  rig.Shutdown();
  ::kill(sim.pid, SIGTERM);
  ::waitpid(sim.pid, &status, 0);
  draining = false;
  drain.join();
  ::close(sim.out);
  ::close(visit.out);
}

}  // namespace
