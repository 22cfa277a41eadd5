// KZV ended while it holds the inner door released, as a site technician
// ends it: SIGTERM, and SIGKILL with a restart. kzv-sim runs throughout, and
// its card (or bus module) keeps its outputs across KZV's runs as the
// hardware does. The release must not outlive the program, a restart must
// switch it off before the control thread runs, and the two doors are never
// released together. Once with the I/O card, once with the bus module.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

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

const std::string kBin = std::string(KZV_BUILD_DIR) + "/bin/";
constexpr int kCashier = 11;
constexpr int kWeight = 64;
const std::string kGrant = "Innentürfreigabe für Kassierer Anna Berger (ID 11) erteilt";
const std::string kFoundOn = "Innentür-Freigabe war beim Programmstart eingeschaltet und wurde ausgeschaltet";

// The demo's optical site with a scale; `io` is its [TRAMIX] section.
std::string SiteIni(const std::string& io) {
  return "[BIOMETRIE]\nSYSTEM=ORVANTIK\n[BELVARION]\nENROLLMENT_STATION=NEIN\n"
         "[ORVANTIK]\nENROLLMENT_THRESHOLD=2100\nENROLLMENTSCANS=2\nPLACEMENT_TIMEOUT=15\nTRIGGER_THRESHOLD=15\n"
         "VERIFICATION_REJECTS=3\nVERIFICATION_THRESHOLD=100\n"
         "[WAAGE]\nCOMPORT=1\nSCHWELLENWERT=20\nTOLERANZ=10\n[QD4LM]\nCOMPORT=3\n" +
         io +
         "[TIMEOUTS]\nSCHLEUSE_BELEGT=300\nBEDIENER_ABMELDUNG=300\nBESTROMUNG_AUSSEN=300\nBESTROMUNG_INNEN=300\n"
         "DAUER_STILLER_ALARM=10\n[PROTOKOLL]\nBACKUPZYKLUS=500\n[STILLER_ALARM]\nAKTIVIERT=JA\nLETZTE_ZIFFER=4\n"
         "[ALLGEMEIN]\nSPRACHE=DE\nVEREINZELUNGSTECHNIK=WAAGE\n";
}

// A child in `dir` with its output in `out`; `env` comes on top of ours.
pid_t Spawn(const std::vector<std::string>& args, const std::string& dir, const std::string& out,
            const std::vector<std::string>& env) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
  }
  for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

int Run(const std::vector<std::string>& args, const std::string& dir) {
  const pid_t pid = Spawn(args, dir, dir + "/setup.out", {});
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One site: kzv-sim for its devices, KZV started and ended by the test.
class Site {
 public:
  explicit Site(const std::string& io) : temp_("kzv_program_end"), dir_(temp_ / "filiale") {
    fs::create_directories(dir_ + "/Log");
    fs::create_directories(dir_ + "/Daten");
    std::ofstream(dir_ + "/kzv.ini") << SiteIni(io);
    std::ofstream(dir_ + "/ov3com.ini") << "[Comms]\nCom_Port=2\n";
    EXPECT_EQ(Run({kBin + "kzv-admin", "init", dir_, "--supervisor", "Supervisor", "--generate-password"}, dir_), 0);
    EXPECT_EQ(Run({kBin + "kzv-admin", "cashier", dir_, "--id", std::to_string(kCashier), "--name", "Anna Berger",
                   "--weight", std::to_string(kWeight)},
                  dir_),
              0);
  }
  ~Site() {
    Stop(&kzv_, SIGKILL);
    if (sock_ >= 0) ::close(sock_);
    Stop(&sim_, SIGTERM);
  }

  void StartSim() {
    const std::string shm = "KZV_TRAMIX_SHM=/kzv_program_end_" + std::to_string(::getpid());
    sim_ = Spawn({kBin + "kzv-sim", "--site", dir_, "--no-stdin"}, dir_, dir_ + "/Log/kzv-sim.out", {shm});
    ASSERT_TRUE(WaitUntil([&] { return ReadWholeText(dir_ + "/Log/kzv-sim.out").find("\nready") != std::string::npos; },
                          std::chrono::seconds(60), kLook))
        << ReadWholeText(dir_ + "/Log/kzv-sim.out");
    std::smatch m;
    const std::string out = ReadWholeText(dir_ + "/Log/kzv-sim.out");
    ASSERT_TRUE(std::regex_search(out, m, std::regex("(KZV_COM_MAP=[^\\n]*)"))) << out;
    env_.push_back(m[1]);
    // The bus module's site has no card; KZV would not look for one.
    if (std::regex_search(out, m, std::regex("(KZV_TRAMIX_SHM=[^\\n]*)"))) env_.push_back(m[1]);
    sock_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (dir_ + "/kzv-sim.sock").c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }

  // Starts KZV and waits for "Programmstart"; `at_start` runs the moment
  // it stands in the text log.
  void StartKzv(const std::function<void()>& at_start = nullptr) {
    log_from_ = TextLog().size();
    std::vector<std::string> env = env_;
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("KZV_SOUND_DEVICE=null");
    kzv_ = Spawn({kBin + "kzv"}, dir_, dir_ + "/Log/kzv.out", env);
    ASSERT_TRUE(WaitUntil([&] { return NewLog().find("    Programmstart\r\n") != std::string::npos || !Alive(kzv_); },
                          std::chrono::seconds(120), kLook));
    ASSERT_TRUE(Alive(kzv_)) << ReadWholeText(dir_ + "/Log/kzv.out");
    if (at_start) at_start();
  }

  // Ends KZV with `signal`; its exit code, or 1000 + the signal.
  int EndKzv(int signal) {
    ::kill(kzv_, signal);
    int status = 0;
    ::waitpid(kzv_, &status, 0);
    kzv_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }

  // One control command; the reply's lines up to and with its ok/error line.
  std::string Command(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(sock_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string reply;
    for (;;) {
      const size_t nl = carry_.find('\n');
      if (nl != std::string::npos) {
        const std::string l = carry_.substr(0, nl);
        carry_.erase(0, nl + 1);
        reply += l + "\n";
        if (l.rfind("ok", 0) == 0 || l.rfind("error", 0) == 0) return reply;
        continue;
      }
      pollfd p{sock_, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return reply;
      char buf[4096];
      const ssize_t n = ::read(sock_, buf, sizeof buf);
      if (n <= 0) return reply;
      carry_.append(buf, static_cast<size_t>(n));
    }
  }
  void Must(const std::string& line) { EXPECT_EQ(Command(line).rfind("ok", 0), 0u) << line; }

  bool Output(const std::string& name) { return Command("outputs 0").find(" " + name + "=1") != std::string::npos; }
  // The output byte after each write kzv-sim saw, oldest first.
  std::vector<unsigned> Writes() {
    std::vector<unsigned> bytes;
    const std::string text = Command("outputs 100000");
    const std::regex after("->0x([0-9A-F]{2})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), after); it != std::sregex_iterator(); ++it) {
      bytes.push_back(static_cast<unsigned>(std::stoul((*it)[1], nullptr, 16)));
    }
    return bytes;
  }
  int ScalePolls() {
    std::smatch m;
    const std::string status = Command("status");
    return std::regex_search(status, m, std::regex(" kg, polls (\\d+)")) ? std::stoi(m[1]) : -1;
  }

  // The cashier comes in and is let through the inner door: the test
  // returns with the inner door released and still closed.
  void VisitUntilInnerRelease() {
    Must("weight 0");
    Must("door outer closed");
    Must("door inner closed");
    ASSERT_TRUE(WaitUntil([&] { return Output("ANZEIGE_SCHLEUSEFREI_INNEN"); }, std::chrono::seconds(120), kLook))
        << "the mantrap is free";
    Must("button down");
    ASSERT_TRUE(WaitUntil([&] { return Output("MOTORSCHLOSS_AUSSEN"); }, std::chrono::seconds(60), kLook))
        << "the outer door's release";
    Must("button up");
    Must("door outer open");
    ASSERT_TRUE(WaitUntil([&] { return !Output("MOTORSCHLOSS_AUSSEN"); }, std::chrono::seconds(60), kLook))
        << "KZV sees the door open";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int polls = ScalePolls();
    Must("weight " + std::to_string(kWeight));
    ASSERT_TRUE(WaitUntil([&] { return ScalePolls() >= polls + 3; }, std::chrono::seconds(60), kLook))
        << "KZV reads the weight";
    Must("door outer closed");
    Must("finger anna-berger");
    ASSERT_TRUE(WaitUntil([&] { return Command("status").find("waiting for digits") != std::string::npos; },
                          std::chrono::seconds(120), kLook))
        << "the terminal asks for the number";
    Must("key " + std::to_string(kCashier));
    ASSERT_TRUE(WaitUntil([&] { return Output("TUEROEFFNER_INNEN"); }, std::chrono::seconds(180), kLook)) << NewLog();
    ASSERT_TRUE(WaitUntil([&] { return NewLog().find(kGrant) != std::string::npos; }, std::chrono::seconds(30), kLook))
        << NewLog();
  }

  std::string TextLog() { return ReadWholeText(dir_ + "/Log/KZVLog.txt"); }
  std::string NewLog() {
    const std::string all = TextLog();
    return log_from_ <= all.size() ? all.substr(log_from_) : all;
  }
  const std::string& dir() const { return dir_; }

 private:
  static bool Alive(pid_t pid) { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
  static void Stop(pid_t* pid, int signal) {
    if (*pid <= 0) return;
    ::kill(*pid, signal);
    ::waitpid(*pid, nullptr, 0);
    *pid = -1;
  }

  TempDir temp_;
  std::string dir_;
  pid_t sim_ = -1;
  pid_t kzv_ = -1;
  int sock_ = -1;
  std::string carry_;
  std::vector<std::string> env_;
  size_t log_from_ = 0;
};

void NeverBothReleased(Site& site) {
  const std::vector<unsigned> writes = site.Writes();
  EXPECT_FALSE(writes.empty());
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_NE(writes[i] & 0x03u, 0x03u) << "write " << i << " left both doors released";
  }
}

void EndAtTheInnerRelease(const std::string& io) {
  Site site(io);
  ASSERT_NO_FATAL_FAILURE(site.StartSim());

  // SIGTERM while the inner door is released: KZV ends as on Ctrl+Alt+X
  // and switches both releases and the buzzer off before it closes the
  // I/O device.
  ASSERT_NO_FATAL_FAILURE(site.StartKzv());
  ASSERT_NO_FATAL_FAILURE(site.VisitUntilInnerRelease());
  EXPECT_EQ(site.EndKzv(SIGTERM), 0);
  EXPECT_NE(site.NewLog().find("Programmende"), std::string::npos);
  EXPECT_FALSE(site.Output("TUEROEFFNER_INNEN"));
  EXPECT_FALSE(site.Output("MOTORSCHLOSS_AUSSEN"));
  EXPECT_FALSE(site.Output("ALARMSUMMER"));

  // The cashier went in; the next one comes, and KZV dies at the release.
  site.Must("door inner open");
  site.Must("weight 0");
  site.Must("finger none");
  site.Must("door inner closed");
  ASSERT_NO_FATAL_FAILURE(site.StartKzv());
  ASSERT_NO_FATAL_FAILURE(site.VisitUntilInnerRelease());
  EXPECT_EQ(site.EndKzv(SIGKILL), 1000 + SIGKILL);
  EXPECT_TRUE(site.Output("TUEROEFFNER_INNEN")) << "the hardware keeps what it was told";

  // The restart has switched the opener off by "Programmstart", which comes
  // before the settling pause and the control thread's first step.
  site.Must("weight 0");
  bool off_at_start = false;
  ASSERT_NO_FATAL_FAILURE(site.StartKzv([&] { off_at_start = !site.Output("TUEROEFFNER_INNEN"); }));
  EXPECT_TRUE(off_at_start);
  const std::string log = site.NewLog();
  const size_t found = log.find(kFoundOn);
  EXPECT_NE(found, std::string::npos) << log;
  EXPECT_LT(found, log.find("    Programmstart\r\n")) << log;

  // The next entry releases the outer door alone.
  ASSERT_TRUE(WaitUntil([&] { return site.Output("ANZEIGE_SCHLEUSEFREI_INNEN"); }, std::chrono::seconds(120), kLook))
      << "the mantrap is free";
  site.Must("button down");
  ASSERT_TRUE(WaitUntil([&] { return site.Output("MOTORSCHLOSS_AUSSEN"); }, std::chrono::seconds(60), kLook));
  site.Must("button up");
  EXPECT_FALSE(site.Output("TUEROEFFNER_INNEN"));
  NeverBothReleased(site);
  EXPECT_EQ(site.EndKzv(SIGTERM), 0);
  EXPECT_FALSE(site.Output("MOTORSCHLOSS_AUSSEN"));
}

TEST(OutputsAtProgramEndE2eTest, IoCard) { EndAtTheInnerRelease("[TRAMIX]\nTYP=PCI\n"); }

TEST(OutputsAtProgramEndE2eTest, BusModule) { EndAtTheInnerRelease("[TRAMIX]\nTYP=V3800\nCOMPORT=8\n"); }

}  // namespace
