// kzv-sim with the fingerprint sensor: the program is started on a site
// folder, driven over its standard input, and the system object captures
// through the sockets it announces.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "brel/records/failure.h"
#include "brel/records/image_records.h"
#include "brel/system/system_object.h"
#include "sim/sensor_grey.h"

namespace brel {
namespace {

namespace fs = std::filesystem;
// Width and height, in pixels, of the picture written to finger.pgm.
constexpr int kW = 224;
constexpr int kH = 288;

// Expects the simulator binary next to the test executable, found through the /proc/self/exe link.
std::string SimBinary() { return (fs::read_symlink("/proc/self/exe").parent_path() / "kzv-sim").string(); }

// A sleeper that returns at once, so the system object's waits cost no time.
class NoPause : public kzv::Sleeper {
 public:
  void SleepMs(std::uint32_t) override {}
};

class KzvSimSensorE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id. The folder is removed first so that it starts empty.
    site_ = fs::temp_directory_path() / ("brel-kzvsim-" + std::to_string(::getpid()));
    fs::remove_all(site_);
    fs::create_directories(site_ / "etc");
    pixels_.resize(static_cast<std::size_t>(kW) * kH);
    // Each value is 1 plus i*13 mod 250, so values run from 1 to 250 and are never 0: pixel 0 is
    // 1, pixel 1 is 14, pixel 20 is 11.
    for (std::size_t i = 0; i < pixels_.size(); ++i) pixels_[i] = static_cast<std::uint8_t>(1 + (i * 13) % 250);
    std::ofstream pgm(site_ / "finger.pgm", std::ios::binary);
    // Binary PGM (P5) header: width, height and maximum grey 255, followed by the raw bytes.
    pgm << "P5\n" << kW << " " << kH << "\n255\n";
    pgm.write(reinterpret_cast<const char*>(pixels_.data()), static_cast<std::streamsize>(pixels_.size()));
  }
  void TearDown() override {
    // The system object is destroyed before the simulator process is killed and reaped.
    system_.reset();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    fs::remove_all(site_);
  }

  void Launch() {
    int to_child[2], from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    const std::string bin = SimBinary();
    const std::string site = site_.string();
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    // In the child, the pipe ends become stdin and stdout before exec; if exec returns, the child
    // exits with 127.
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::execl(bin.c_str(), bin.c_str(), "--site", site.c_str(), "--fingerprint-sensor", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    // Launch waits for the banner ending in "ready" before building the system object. The banner
    // is kept for the socket-folder check.
    banner_ = ReadUntil("ready\n");
    ASSERT_NE(banner_.find("ready\n"), std::string::npos) << banner_;

    SystemOptions options;
    options.registry_root = (site_ / "registry").string();
    options.settings_folder = (site_ / "etc").string();
    // The sleeper is passed by pointer and lives as long as the fixture.
    options.sleeper = &no_pause_;
    system_ = std::make_unique<SystemObject>(std::move(options));
  }

  std::string ReadUntil(const std::string& text) {
    const auto start = std::chrono::steady_clock::now();
    // Reading goes on until the text appears, 10 seconds pass, or the pipe ends or fails.
    while (carry_.find(text) == std::string::npos &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
      pollfd p{out_, POLLIN, 0};
      // Each poll waits at most 100 ms, so the deadline is checked between reads.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) break;
      carry_.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t at = carry_.find(text);
    // If the text is not found, everything read so far is returned and carry_ keeps it.
    if (at == std::string::npos) return carry_;
    // If it is found, everything up to and including the text is returned; anything after it stays
    // in carry_ for the next call.
    std::string head = carry_.substr(0, at + text.size());
    carry_.erase(0, at + text.size());
    return head;
  }

  // One command; its reply up to the ok/error line.
  std::string Command(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string reply;
    for (;;) {
      const std::string l = ReadUntil("\n");
      // A line without a newline means the read timed out or the pipe ended; the partial reply is
      // returned.
      if (l.empty() || l.back() != '\n') return reply + l;
      reply += l;
      // Only a line starting with "ok" or "error" ends the reply.
      if (l.rfind("ok", 0) == 0 || l.rfind("error", 0) == 0) return reply;
    }
  }

  // Writes tesmar.ini into the etc folder that the system object is given as its settings folder.
  void Settings(const std::string& text) { std::ofstream(site_ / "etc" / "tesmar.ini") << text; }

  // Returns 0 on success, filling pixels when asked; otherwise returns the code of the Failure
  // that the capture throws.
  int CaptureCode(std::vector<std::uint8_t>* pixels = nullptr) {
    try {
      std::unique_ptr<GrayImage> image = system_->CaptureTestPicture();
      if (pixels != nullptr) pixels->assign(image->pixels(), image->pixels() + image->pixel_block().length());
      return 0;
    } catch (const Failure& f) {
      return f.code;
    }
  }

  fs::path site_;
  std::vector<std::uint8_t> pixels_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string carry_;
  std::string banner_;
  NoPause no_pause_;
  std::unique_ptr<SystemObject> system_;
};

TEST_F(KzvSimSensorE2eTest, FingerCommandsChooseWhatTheSensorServes) {
  Launch();
  const std::string sockets = (site_ / "fpsensor").string();
  // The banner names the socket folder, and the environment variable points the system object's
  // sensor at it.
  ASSERT_NE(banner_.find("KZV_SENSOR_DIR=" + sockets + "\n"), std::string::npos) << banner_;
  ::setenv("KZV_SENSOR_DIR", sockets.c_str(), 1);

  EXPECT_EQ(Command("finger on finger.pgm").rfind("ok", 0), 0u);
  Settings("[Sensor]\nSensorPort=usb\n");
  system_->OpenSensor();
  // Served as this sensor's frame: mapped into its grey range, unless
  // switched off.
  std::vector<std::uint8_t> mapped = pixels_;
  // The expected frame goes through the same grey mapping the simulator applies.
  kzv::sim::ToSensorGreyRange(mapped.data(), mapped.size());
  std::vector<std::uint8_t> got;
  ASSERT_EQ(CaptureCode(&got), 0);
  EXPECT_EQ(got, mapped);
  EXPECT_EQ(Command("fpsensor grey off").rfind("ok", 0), 0u);
  ASSERT_EQ(CaptureCode(&got), 0);
  EXPECT_EQ(got, pixels_);
  EXPECT_NE(Command("fpsensor grey sideways").find("error"), std::string::npos);

  // No finger: a blank frame (white, which the marker colours keep at 254).
  EXPECT_EQ(Command("fpsensor finger off").rfind("ok", 0), 0u);
  ASSERT_EQ(CaptureCode(&got), 0);
  // Every pixel of the blank frame must be 254.
  EXPECT_EQ(std::count(got.begin(), got.end(), 254), kW * kH);

  EXPECT_NE(Command("finger on absent.pgm").find("error"), std::string::npos);
  EXPECT_NE(Command("finger sideways").find("error"), std::string::npos);
  system_->CloseSensor();
}

TEST_F(KzvSimSensorE2eTest, FaultCommandsReachTheSensor) {
  Launch();
  ::setenv("KZV_SENSOR_DIR", (site_ / "fpsensor").c_str(), 1);
  // The replies to these setup commands are not checked.
  Command("finger on " + (site_ / "finger.pgm").string());
  Command("fpsensor grey off");
  Settings("[Sensor]\nSensorPort=lpt1\n");
  system_->OpenSensor();

  struct Case {
    const char* command;
    int code;
  };
  const Case cases[] = {
      {"fpsensor mark 7 0x10", 4502},
      {"fpsensor endstatus on", 4503},
      {"fpsensor silent on", 4501},
      {"fpsensor short 50", 4823},
      {"fpsensor badstatus 16203C 1", 0},  // 4818 once, retried, then the picture
      {"fpsensor badstatus 16203C", 4501},    // the probe fails as well
  };
  // Each case arms one fault, expects its code from one capture, and clears the fault before the
  // next case.
  for (const Case& c : cases) {
    ASSERT_EQ(Command(c.command).rfind("ok", 0), 0u) << c.command;
    EXPECT_EQ(CaptureCode(), c.code) << c.command;
    EXPECT_EQ(Command("fpsensor clear").rfind("ok", 0), 0u);
  }
  // After all the cases, a capture again returns the unmapped picture.
  std::vector<std::uint8_t> got;
  ASSERT_EQ(CaptureCode(&got), 0);
  EXPECT_EQ(got, pixels_);

  // The log is cleared so that the log read after CloseSensor holds only what closing sent.
  EXPECT_EQ(Command("fpsensor log clear").rfind("ok", 0), 0u);
  system_->CloseSensor();
  const std::string log = Command("fpsensor log");
  EXPECT_NE(log.find("ctl 0x16201C"), std::string::npos) << log;
  EXPECT_NE(log.find("ctl 0x162014"), std::string::npos) << log;
  // A mark command with 999 must be answered with an error.
  EXPECT_NE(Command("fpsensor mark 999 1").find("error"), std::string::npos);
  EXPECT_NE(Command("status").find("fpsensor"), std::string::npos);
}

}  // namespace
}  // namespace brel
