// The unit demo's scripted visit against the real kzv-sim: scripts/demo-unit
// writes the site, kzv-sim runs its devices, KZV's core objects run here,
// and the script's visit drives the cashier through kzv-sim's control
// socket. The visit must end with the inner door released.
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

#include "kzv/core/access_cycle_test_rig.h"

namespace {

using namespace kzv::vesk_testing;

// Cuts this file's compile-time path at "/kzv/core/", leaving the source root that holds scripts/.
std::string SourceRoot() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind("/kzv/core/"));
}

// The test binary's folder, found through /proc/self/exe, where kzv-sim and kzv-admin are looked
// for; "." when the link cannot be read.
std::string BinaryDir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// pid is -1 when the pipe or fork failed.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // execv needs a null-terminated array of char*; the strings in args stay alive until the exec.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  // In the child both stdout and stderr go into the pipe; if execv fails the child exits with 127.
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

// Reads byte by byte so nothing past the newline is consumed; false after ms without a byte, at
// end of file or on a read error.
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

// Runs a child to its end and returns its exit code and output.
int RunToEnd(const std::vector<std::string>& args, std::string* output) {
  // Collects output until the child closes the pipe or stays silent 60 s, then reaps it; -1 unless
  // it exited normally.
  Child c = Spawn(args);
  std::string line;
  while (ReadLine(c.out, &line, 60000)) *output += line + "\n";
  int status = -1;
  ::waitpid(c.pid, &status, 0);
  ::close(c.out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UnitDemoE2eTest, ScriptedVisitThroughKzvSimEndsWithTheInnerDoorReleased) {
  const std::string bin = BinaryDir();
  const std::string script = SourceRoot() + "/scripts/demo-unit";
  if (::access((bin + "/kzv-sim").c_str(), X_OK) != 0 || ::access((bin + "/kzv-admin").c_str(), X_OK) != 0) {
    GTEST_SKIP() << "kzv-sim or kzv-admin is not built";
  }
  // The pid keeps the site folders of parallel runs apart.
  const fs::path site = fs::temp_directory_path() / ("kzv_unit_demo_" + std::to_string(::getpid()));
  fs::remove_all(site);
  std::string setup_out;
  ASSERT_EQ(RunToEnd({script, "setup", "--site", site.string(), "--bin", bin}, &setup_out), 0) << setup_out;

  // The script's finger is the one the simulated unit builds.
  const auto records = finger_record_file::Load((site / "Daten" / "BelvarionDaten.txt").string());
  // The script must have written exactly one finger record, equal to kzv-sim's template for unit
  // 1.
  ASSERT_EQ(records.size(), 1u);
  const auto t = kzv::sim::ZorUnit::TemplateFor(1);
  EXPECT_EQ(records[0].template_data, std::vector<uint8_t>(t.begin(), t.end()));

  // A shared-memory name unique to this process; a name kzv-sim announces replaces it.
  const std::string shm = "/kzv_unit_demo_" + std::to_string(::getpid());
  setenv("KZV_TRAMIX_SHM", shm.c_str(), 1);
  Child sim = Spawn({bin + "/kzv-sim", "--site", site.string(), "--no-stdin"});
  ASSERT_GT(sim.pid, 0);
  std::string line;
  bool ready = false;
  // Takes the variables kzv-sim announces until it prints "ready"; 20 s of silence fails the
  // start.
  while (ReadLine(sim.out, &line, 20000)) {
    // 12 and 15 are the lengths of the "KZV_COM_MAP=" and "KZV_TRAMIX_SHM=" prefixes.
    if (line.rfind("KZV_COM_MAP=", 0) == 0) setenv("KZV_COM_MAP", line.substr(12).c_str(), 1);
    if (line.rfind("KZV_TRAMIX_SHM=", 0) == 0) setenv("KZV_TRAMIX_SHM", line.substr(15).c_str(), 1);
    if (line == "ready") {
      ready = true;
      break;
    }
  }
  ASSERT_TRUE(ready) << "kzv-sim did not start: " << line;
  // Keeps reading kzv-sim's output so it never blocks on a full pipe; the 200 ms poll lets the
  // flag be checked.
  std::atomic<bool> draining{true};
  std::thread drain([&] {
    std::string ignored;
    while (draining) {
      if (!ReadLine(sim.out, &ignored, 200)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  {
    // The scope shuts the rig down before kzv-sim is stopped.
    UnitMantrapRig rig;
    rig.UseSite(site);
    rig.StartKzv();
    Child visit = Spawn({script, "visit", "--site", site.string(), "--timeout", "60"});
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
    // RunUntil runs KZV's objects while checking without blocking whether the visit has exited,
    // for up to 120 s.
    const bool ended = rig.RunUntil([&] { return ::waitpid(visit.pid, &status, WNOHANG) == visit.pid; }, 120000);
    // A hung visit is killed and reaped so the reader thread reaches end of file and can be
    // joined.
    if (!ended) {
      ::kill(visit.pid, SIGKILL);
      ::waitpid(visit.pid, &status, 0);
    }
    reader.join();
    ::close(visit.out);
    std::lock_guard<std::mutex> g(out_mu);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // The script prints the release with its score, and the rig's event log must hold the same
    // event.
    EXPECT_NE(output.find("Innentürfreigabe für Kassierer Demo (ID 1) erteilt, Score: "), std::string::npos)
        << output;
    EXPECT_FALSE(rig.EventStarting("Innentürfreigabe für Kassierer Demo (ID 1) erteilt").empty());
    rig.Shutdown();
  }
  // kzv-sim is stopped and reaped before the drain ends, so its last output is still read.
  int status = 0;
  ::kill(sim.pid, SIGTERM);
  ::waitpid(sim.pid, &status, 0);
  draining = false;
  drain.join();
  ::close(sim.out);
  // Unsets both so later tests in this process do not inherit them.
  unsetenv("KZV_TRAMIX_SHM");
  unsetenv("KZV_COM_MAP");
  // On failure the site folder is kept for inspection.
  if (!::testing::Test::HasFailure()) fs::remove_all(site);
}

}  // namespace
