// The kzv-sim program itself: started on a site folder, driven over its
// standard input and its control socket, with libTramix as the other side
// of the I/O card.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_port.h"
#include "tramix/tramix.h"

namespace {

namespace fs = std::filesystem;

std::string SimBinary() { return (fs::read_symlink("/proc/self/exe").parent_path() / "kzv-sim").string(); }

// Reads from fd until `text` appears (or 10 s pass); returns all read.
std::string ReadUntil(int fd, const std::string& text, std::string* carry) {
  std::string& got = *carry;
  auto start = std::chrono::steady_clock::now();
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  size_t at = got.find(text);
  if (at == std::string::npos) return got;
  std::string head = got.substr(0, at + text.size());
  got.erase(0, at + text.size());
  return head;
}

class KzvSim : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kzv_sim_e2e_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    shm_ = "/kzv_sim_e2e_" + std::to_string(getpid());
    setenv("KZV_TRAMIX_SHM", shm_.c_str(), 1);
  }
  void TearDown() override {
    // Ended as a site ends it, so that it removes its card image; killed
    // only when it does not go.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (WaitExit() < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    fs::remove_all(dir_);
    unsetenv("KZV_TRAMIX_SHM");
  }

  void Launch(const char* kzv_ini) {
    if (kzv_ini != nullptr) std::ofstream(dir_ / "kzv.ini") << kzv_ini;
    Spawn(dir_, &pid_, &in_, &out_);
    banner_ = ReadUntil(out_, "ready\n", &carry_);
    ASSERT_NE(banner_.find("ready\n"), std::string::npos) << banner_;
  }

  // Starts kzv-sim on `site` with pipes on its standard input and output.
  static void Spawn(const fs::path& site_dir, pid_t* pid, int* in, int* out) {
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    const std::string bin = SimBinary();
    const std::string site = site_dir.string();
    *pid = fork();
    ASSERT_GE(*pid, 0);
    if (*pid == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      execl(bin.c_str(), bin.c_str(), "--site", site.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    *in = to_child[1];
    *out = from_child[0];
  }

  int Connect() {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir_ / "kzv-sim.sock").string();
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    return fd;
  }

  // One command on the socket; the reply up to its ok/error line.
  std::string Command(int fd, const std::string& line, std::string* carry) {
    std::string text = line + "\n";
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string reply;
    for (;;) {
      std::string l = ReadUntil(fd, "\n", carry);
      if (l.empty() || l.back() != '\n') return reply + l;
      reply += l;
      if (l.rfind("ok", 0) == 0 || l.rfind("error", 0) == 0) return reply;
    }
  }

  int WaitExit() {
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
      }
      usleep(10000);
    }
    return -1;
  }

  fs::path dir_;
  std::string shm_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string banner_, carry_;
};

TEST_F(KzvSim, DrivesTheIoCardOverTheSocketAndStandardInput) {
  Launch("[BIOMETRIE]\nSYSTEM=ORVANTIK\n[TRAMIXAUSGAENGE]\nSTILLER_ALARM=5\n");
  EXPECT_NE(banner_.find("KZV_COM_MAP="), std::string::npos) << banner_;
  EXPECT_NE(banner_.find("KZV_TRAMIX_SHM=" + shm_ + "\n"), std::string::npos) << banner_;
  EXPECT_TRUE(fs::exists(dir_ / "comports.ini"));

  CTramix tramix;
  tramix.Init();
  ASSERT_TRUE(tramix.IsOpen());

  int sock = Connect();
  std::string carry;
  EXPECT_EQ(Command(sock, "input 4 on", &carry), "ok inputs 0x10\n");
  unsigned int in = 0;
  tramix.GetInByte(&in);
  EXPECT_EQ(in, 0x10u);
  EXPECT_EQ(Command(sock, "door outer open", &carry), "ok inputs 0x13\n");
  tramix.GetInByte(&in);
  EXPECT_EQ(in, 0x13u);

  tramix.SetOutBit(2, true);
  tramix.SetOutBit(5, true);
  std::string outputs = Command(sock, "outputs", &carry);
  EXPECT_NE(outputs.find("outputs 0x24 "), std::string::npos) << outputs;
  EXPECT_NE(outputs.find("ALARMSUMMER=1"), std::string::npos) << outputs;
  EXPECT_NE(outputs.find("STILLER_ALARM=1"), std::string::npos) << outputs;
  EXPECT_NE(outputs.find("write #1 "), std::string::npos) << outputs;
  EXPECT_NE(outputs.find("bit 5 on 0x04->0x24"), std::string::npos) << outputs;

  EXPECT_EQ(Command(sock, "weight 80", &carry), "error unknown command: weight (try help)\n");

  // Standard input works alongside the socket.
  std::string status = "status\n";
  ASSERT_EQ(write(in_, status.data(), status.size()), static_cast<ssize_t>(status.size()));
  std::string reply = ReadUntil(out_, "\nok\n", &carry_);
  EXPECT_NE(reply.find("device io-card (TRAMIX) shm " + shm_ + " inputs 0x13 outputs 0x24"), std::string::npos)
      << reply;

  EXPECT_EQ(Command(sock, "quit", &carry), "ok bye\n");
  close(sock);
  EXPECT_EQ(WaitExit(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "kzv-sim.sock"));
  // The card is gone with the simulator.
  CTramix late;
  late.Init();
  EXPECT_FALSE(late.IsOpen());
}

TEST_F(KzvSim, StopsOnTerminateAndKeepsRunningAfterStandardInputEnds) {
  Launch("[BIOMETRIE]\nSYSTEM=ORVANTIK\n");
  close(in_);
  in_ = -1;
  int sock = Connect();
  std::string carry;
  EXPECT_NE(Command(sock, "status", &carry).find("1 device(s)\nok\n"), std::string::npos);
  close(sock);
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(), 0);
}

TEST_F(KzvSim, RunsWithoutKzvIniButNotWithoutASiteFolder) {
  // A site still being set up: nothing to simulate, but the channel works.
  Launch(nullptr);
  int sock = Connect();
  std::string carry;
  std::string status = Command(sock, "status", &carry);
  EXPECT_NE(status.find("warning no kzv.ini in " + dir_.string() + "; no devices named"), std::string::npos) << status;
  EXPECT_NE(status.find("0 device(s)\nok\n"), std::string::npos) << status;
  EXPECT_EQ(Command(sock, "quit", &carry), "ok bye\n");
  close(sock);
  EXPECT_EQ(WaitExit(), 0);

  const std::string bin = SimBinary();
  const std::string no_dir = "'" + bin + "' --site '" + dir_.string() + "/nonexistent' </dev/null >/dev/null 2>&1";
  int rc = system(no_dir.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  const std::string no_site = "'" + bin + "' </dev/null >/dev/null 2>&1";
  rc = system(no_site.c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 2);
}

// Without KZV_TRAMIX_SHM each site has its own card, named after its
// folder; KZV started in that folder finds it, and a second site's start
// leaves the first one's card alone.
TEST_F(KzvSim, TwoSitesOnOneHostEachHaveTheirOwnCard) {
  unsetenv("KZV_TRAMIX_SHM");
  Launch("[BIOMETRIE]\nSYSTEM=ORVANTIK\n");
  const size_t at = banner_.find("KZV_TRAMIX_SHM=/kzv_tramix_");
  ASSERT_NE(at, std::string::npos) << banner_;
  const std::string first = banner_.substr(at + 15, banner_.find('\n', at) - at - 15);

  const fs::path other = dir_ / "zweite Filiale";
  fs::create_directories(other);
  std::ofstream(other / "kzv.ini") << "[BIOMETRIE]\nSYSTEM=ORVANTIK\n";
  pid_t pid = -1;
  int in = -1, out = -1;
  Spawn(other, &pid, &in, &out);
  std::string carry;
  const std::string banner = ReadUntil(out, "ready\n", &carry);
  EXPECT_NE(banner.find("ready\n"), std::string::npos) << banner;
  EXPECT_NE(banner.find("KZV_TRAMIX_SHM=/kzv_tramix_"), std::string::npos) << banner;
  EXPECT_EQ(banner.find("KZV_TRAMIX_SHM=" + first + "\n"), std::string::npos) << banner;

  // KZV runs in its site folder; symbolic links lead to the same card.
  const fs::path link = dir_.parent_path() / (dir_.filename().string() + "_link");
  fs::remove(link);
  fs::create_directory_symlink(dir_, link);
  const fs::path before = fs::current_path();
  fs::current_path(link);
  CTramix tramix;
  tramix.Init();
  fs::current_path(before);
  fs::remove(link);
  ASSERT_TRUE(tramix.IsOpen());
  tramix.SetOutBit(5, true);
  int sock = Connect();
  std::string sock_carry;
  EXPECT_NE(Command(sock, "outputs 1", &sock_carry).find("0x20"), std::string::npos);
  close(sock);
  tramix.DeInit();

  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(in);
  close(out);
}

// KZV waits for the identification unit's answers in the protocol's fixed
// windows (250 ms for the presence query). kzv-sim runs in a process of its
// own; when the machine leaves it unscheduled for longer than a window, the
// window still counts in its time, so its unit is not taken for a silent one.
TEST_F(KzvSim, UnitThatIsNotScheduledInTimeStillAnswersWithinItsWindow) {
  Launch("[BIOMETRIE]\nSYSTEM=VESK\n[BELVARION]\nCOMPORT=3\n[WAAGE]\nCOMPORT=5\n");
  const size_t at = banner_.find("COM3=");
  ASSERT_NE(at, std::string::npos) << banner_;
  const std::string unit_path = banner_.substr(at + 5, banner_.find_first_of(",\n", at) - at - 5);
  kzv::SerialPort port;
  ASSERT_TRUE(port.Open(unit_path)) << unit_path;
  ASSERT_TRUE(port.Configure(kzv::SerialSettings{}));  // 9600, where the unit listens
  kzv::SerialTimeouts window;
  window.read_interval = 250;
  window.read_total_multiplier = 50;  // 250 ms for the five bytes of the answer
  window.write_total_multiplier = 100;
  ASSERT_TRUE(port.SetTimeouts(window));

  // The presence query (0x20) goes out while kzv-sim is stopped, and kzv-sim
  // runs again only well after the window has passed.
  ASSERT_EQ(kill(pid_, SIGSTOP), 0);
  // The stop takes each thread as it next runs: all are stopped once the
  // parent hears of it.
  int stopped = 0;
  ASSERT_EQ(waitpid(pid_, &stopped, WUNTRACED), pid_);
  ASSERT_TRUE(WIFSTOPPED(stopped));
  const std::vector<uint8_t> query = {0x02, 0x01, 0x20, 0xDD};
  size_t written = 0;
  EXPECT_TRUE(port.Write(query.data(), query.size(), &written));
  EXPECT_EQ(written, query.size());
  std::atomic<bool> continued{false};
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    continued = true;
    kill(pid_, SIGCONT);
  });
  std::vector<uint8_t> answer(5);
  size_t got = 0;
  const bool read = port.Read(answer.data(), answer.size(), &got);
  const bool after_continue = continued.load();
  later.join();
  EXPECT_TRUE(read);
  EXPECT_TRUE(after_continue) << "the read ended while kzv-sim was stopped";
  answer.resize(got);
  EXPECT_EQ(answer, (std::vector<uint8_t>{0x02, 0x02, 0x20, 0x86, 0x56})) << "accepted";
}

}  // namespace
