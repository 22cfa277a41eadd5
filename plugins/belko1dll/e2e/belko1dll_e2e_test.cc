// libBelko1DLL.so as a host sees it: the three exports only, over the real
// brel library and the simulated sensor serving development images. The
// library reads its settings from the registry store a site has. It is
// loaded by its path: under its SONAME the build tree holds the hand-reader
// plug-in.
//
// The processing tests run the same reader over the same brel in this
// program, its worker stepped by the test, so the 120 ticks of a result's
// state take no time.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brel.h"
#include "brel/api/default_settings.h"
#include "platform/debug_sink.h"
#include "platform/event.h"
#include "platform/prompter.h"
#include "platform/registry.h"
#include "platform/sound_player.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/test_files.h"
#include "plugins/belko1dll/belko_module.h"
#include "plugins/belko1dll/brel_linked.h"
#include "plugins/belko1dll/testing/belko_fixture.h"
#include "plugins/belko1dll/testing/impressions.h"
#include "plugins/reader_module.h"
#include "sim/fingerprint_sensor.h"
#include "sim/fingerprint_test_images.h"

namespace {

namespace fs = std::filesystem;
namespace rm = reader_module;

fs::path DataRoot() { return kzv::sim::test_images::DevelopmentSets(); }

std::string Image(int finger, int impression, const char* set = "fvc2000_db1b") {
  return (DataRoot() / set / (std::to_string(finger) + "_" + std::to_string(impression) + ".pgm")).string();
}

// The plug-in's three functions, bound by name as the host binds them.
struct PlugIn {
  PlugIn() {
    handle = ::dlopen(KZV_BELKO_LIB, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    cmd = reinterpret_cast<int (*)(int, const char*, int)>(::dlsym(handle, "DurnickCmd"));
    get_data = reinterpret_cast<char (*)(int, void*, int)>(::dlsym(handle, "DurnickGetData"));
    modul_info = reinterpret_cast<int (*)()>(::dlsym(handle, "DurnickGetModulInfo"));
  }
  void* handle = nullptr;
  int (*cmd)(int, const char*, int) = nullptr;
  char (*get_data)(int, void*, int) = nullptr;
  int (*modul_info)() = nullptr;
};

PlugIn& Lib() {
  static PlugIn plugin;
  return plugin;
}
int DurnickCmd(int cmd, const char* data, int len) { return Lib().cmd(cmd, data, len); }
char DurnickGetData(int type, void* buf, int len) { return Lib().get_data(type, buf, len); }
int DurnickGetModulInfo() { return Lib().modul_info(); }

// One site per program: the plug-in works in the current folder, brel reads
// where its settings lie once.
class Site : public ::testing::Environment {
 public:
  void SetUp() override {
    root = fs::temp_directory_path() / ("belko-e2e-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "etc");
    fs::create_directories(root / "work");
    ::setenv("KZV_REGISTRY_ROOT", (root / "registry").c_str(), 1);
    ::setenv("KZV_SENSOR_DIR", (root / "sensor").c_str(), 1);
    ::setenv("KZV_DEBUG_SOCKET", (root / "debug.sock").c_str(), 1);
    ::setenv("KZV_SOUND_DEVICE", "null", 1);
    const kzv::Registry hive((root / "registry").string());
    ASSERT_TRUE(brel::WriteDefaultSettings(hive));
    ASSERT_TRUE(brel::WriteSettingsFolder(hive, (root / "etc").string()));
    // A finger that never comes is given up after one second, not ten.
    kzv::RegistryKey sensor_key;
    ASSERT_EQ(kzv::RegStatus::kOk, hive.CreateKey(std::string(brel::kSdkKey) + "\\Sensor", &sensor_key));
    ASSERT_EQ(kzv::RegStatus::kOk, sensor_key.SetDword("Timeout", 1));
    // Development prints stand in for this sensor's frames.
    sensor.SetSensorGreyRange(true);
    ASSERT_TRUE(sensor.Start((root / "sensor").string()));
    ASSERT_EQ(0, ::chdir((root / "work").c_str()));
  }
  void TearDown() override {
    sensor.Stop();
    if (::chdir("/") != 0) return;
    fs::remove_all(root);
  }
  fs::path root;
  kzv::sim::FingerprintSensorSim sensor;
};

Site* const site = static_cast<Site*>(::testing::AddGlobalTestEnvironment(new Site));

// This program is a host with a log of its own: the lines the plug-in
// hands it through the host hook.
std::mutex host_log_mu;
std::vector<std::string> host_log_lines;

std::vector<std::string> HostLogLines() {
  std::lock_guard<std::mutex> lock(host_log_mu);
  return host_log_lines;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ReaderModuleHostLog(const char* text) {
  std::lock_guard<std::mutex> lock(host_log_mu);
  host_log_lines.emplace_back(text);
  return 1;
}

namespace {

// The host: opens the plug-in with its event and takes every notification.
class Host {
 public:
  Host() {
    id_ = kzv::EventRegistry::Instance().Create(kzv::Event::ResetMode::kManual);
    event_ = kzv::EventRegistry::Instance().Find(id_);
    thread_ = std::thread([this] { Loop(); });
    std::vector<char> open(8, 0);
    rm::PutInt32(reinterpret_cast<uint8_t*>(open.data()), static_cast<int32_t>(id_));
    open_result = DurnickCmd(rm::kCmdOpen, open.data(), 8);
  }
  ~Host() {
    DurnickCmd(rm::kCmdClose, nullptr, 0);
    stop_ = true;
    thread_.join();
    kzv::EventRegistry::Instance().Close(id_);
  }
  int Cmd(int cmd, std::vector<uint8_t> data) {
    return DurnickCmd(cmd, reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
  }
  // The next code other than a state change, within `ms`; 0 for none.
  int WaitResult(int ms) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return !results_.empty(); });
    if (results_.empty()) return 0;
    const int code = results_.front();
    results_.erase(results_.begin());
    return code;
  }
  std::vector<int> States() {
    std::lock_guard<std::mutex> l(mu_);
    return states_;
  }
  // Whether the latest state handed over is `state` within `ms`.
  bool AwaitState(int state, int ms) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return !states_.empty() && states_.back() == state; });
  }
  // Whether the closed state came last within `ms`; read after the close
  // has ended, the plug-in gives no state (0).
  bool AwaitClosed(int ms) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] {
      return !states_.empty() && (states_.back() == rm::kStateOffline || states_.back() == 0);
    });
  }
  int open_result = 0;

 private:
  void Loop() {
    while (!stop_) {
      if (!event_->Wait(5)) continue;
      uint8_t status = 0;
      DurnickGetData(rm::kDataStatus, &status, 1);
      const int code = DurnickGetModulInfo();
      uint8_t buf[8] = {status};
      const int state = DurnickGetData(rm::kDataState, buf, 8) ? rm::GetInt32(buf + 4) : 0;
      {
        std::lock_guard<std::mutex> l(mu_);
        if (code == rm::kMsgStateChanged) {
          states_.push_back(state);
        } else {
          results_.push_back(code);
        }
      }
      cv_.notify_all();
      event_->Reset();
    }
  }
  kzv::EventId id_ = 0;
  std::shared_ptr<kzv::Event> event_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> results_;
  std::vector<int> states_;
  std::thread thread_;
};

float Score(int type = rm::kDataScore) {
  uint8_t buf[8] = {1};
  return DurnickGetData(type, buf, 8) ? rm::GetFloat(buf + 4) : -1;
}

std::string Text() {
  uint8_t buf[41] = {1};
  if (!DurnickGetData(rm::kDataText, buf, 41)) return "<none>";
  return std::string(reinterpret_cast<char*>(buf + 1), strnlen(reinterpret_cast<char*>(buf + 1), 40));
}

std::vector<uint8_t> NameBlock(const std::string& name) {
  std::vector<uint8_t> block(21, 0);
  block[0] = 1;
  std::memcpy(block.data() + 1, name.data(), std::min<size_t>(name.size(), 20));
  return block;
}

TEST(Belko1Dll, ModuleInfoAndCommandsOfAClosedPlugIn) {
  ASSERT_NE(nullptr, Lib().handle) << ::dlerror();
  ASSERT_NE(nullptr, Lib().cmd);
  ASSERT_NE(nullptr, Lib().get_data);
  ASSERT_NE(nullptr, Lib().modul_info);
  uint8_t info[36];
  ASSERT_EQ(1, DurnickGetData(rm::kDataModuleInfo, info, 36));
  EXPECT_STREQ("Belko1 1.01", reinterpret_cast<char*>(info));
  EXPECT_EQ(101, rm::GetInt32(info + 32));
  EXPECT_EQ(rm::kRefused, DurnickCmd(rm::kCmdIdentify, "\x01", 1));
  EXPECT_EQ(rm::kUnknownCommand, DurnickCmd(7, "\x01", 1));
}

TEST(Belko1Dll, TestBitmapsAndSelfTestOnTheSimulatedSensor) {
  std::string error;
  ASSERT_TRUE(site->sensor.FingerOn(Image(101, 1), &error)) << error;
  kzv::DebugListener debug((site->root / "debug.sock").string());
  Host host;
  ASSERT_EQ(rm::kDone, host.open_result);
  EXPECT_EQ(rm::kDone, host.Cmd(rm::kCmdTest, {1, 2}));
  EXPECT_EQ("Test1.bmp", Text());
  const std::string bmp = (site->root / "work/Test1.bmp").string();
  ASSERT_TRUE(fs::exists(bmp));
  EXPECT_GT(fs::file_size(bmp), 224u * 288u);
  // The sensor's frames stay inside its grey range, with a print on the
  // glass and without one.
  for (const bool finger : {true, false}) {
    if (!finger) site->sensor.FingerOff();
    EXPECT_EQ(rm::kDone, host.Cmd(rm::kCmdTest, {1, 1}));
    bool seen = false;
    while (auto text = debug.Receive(200)) {
      if (*text == "Ravelok: 0 defekte Pixel (von insgesamt 64542 Pixel)") seen = true;
    }
    EXPECT_TRUE(seen) << "finger on the glass: " << finger;
  }
}

TEST(Belko1Dll, NoFingerTimesOutTwiceWith991) {
  site->sensor.FingerOff();
  Host host;
  ASSERT_EQ(rm::kDone, host.Cmd(rm::kCmdIdentify, {1}));
  EXPECT_EQ(rm::kMsgIdentifyFailed, host.WaitResult(15000));
  EXPECT_EQ(991, Score());
  EXPECT_TRUE(fs::exists(site->root / "work/Timeout1.bmp"));
  EXPECT_TRUE(fs::exists(site->root / "work/Timeout2.bmp"));
  EXPECT_EQ("Timeout2.bmp", Text());
  EXPECT_NE(std::string::npos,
            kzv::test_support::ReadWholeText((site->root / "work/Finger01.log").string()).find("Fehler 991"));
}

TEST(Belko1Dll, AbortAndCloseDuringACapture) {
  site->sensor.FingerOff();
  {
    Host host;
    ASSERT_EQ(rm::kDone, host.Cmd(rm::kCmdIdentify, {1}));
    ASSERT_TRUE(host.AwaitState(rm::kStateBusy, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the capture runs
    EXPECT_EQ(rm::kDone, host.Cmd(rm::kCmdAbort, {1}));
    EXPECT_EQ(0, host.WaitResult(300)) << "an abort ends without a result";
    EXPECT_TRUE(host.AwaitState(rm::kStateReady, 10000)) << ::testing::PrintToString(host.States());
    // Closed while the next operation captures.
    ASSERT_EQ(rm::kDone, host.Cmd(rm::kCmdEnroll, {1}));
    ASSERT_TRUE(host.AwaitState(rm::kStateBusy, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // Open again: the sensor is free.
  Host again;
  EXPECT_EQ(rm::kDone, again.open_result);
}

// The sensor time-out the library reads on every capture.
void SetSensorTimeout(uint32_t seconds) {
  const kzv::Registry hive((site->root / "registry").string());
  kzv::RegistryKey key;
  ASSERT_EQ(kzv::RegStatus::kOk, hive.CreateKey(std::string(brel::kSdkKey) + "\\Sensor", &key));
  ASSERT_EQ(kzv::RegStatus::kOk, key.SetDword("Timeout", seconds));
}

// Whether the sensor serves frames again within `ms`: a capture is running.
bool CaptureRuns(int ms) {
  const int before = site->sensor.frames_started();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (site->sensor.frames_started() > before + 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Abort and close stop a capture waiting for a finger at once instead of
// when the time runs out. The sensor's time-out is longer than any test may
// run, so a stop that waited it out cannot pass; no call is timed against
// a bound the load could overrun.
TEST(Belko1Dll, AbortAndCloseDoNotWaitOutTheSensorTimeout) {
  site->sensor.FingerOff();
  SetSensorTimeout(3600);
  struct Restore {
    ~Restore() { SetSensorTimeout(1); }
  } restore;
  {
    Host host;
    ASSERT_EQ(rm::kDone, host.Cmd(rm::kCmdIdentify, {1}));
    ASSERT_TRUE(host.AwaitState(rm::kStateBusy, 10000));
    ASSERT_TRUE(CaptureRuns(10000));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rm::kDone, host.Cmd(rm::kCmdAbort, {1}));
    auto took = std::chrono::steady_clock::now() - start;
    ::testing::Test::RecordProperty("abort_ms", static_cast<int>(took / std::chrono::milliseconds(1)));
    EXPECT_TRUE(host.AwaitState(rm::kStateReady, 10000)) << ::testing::PrintToString(host.States());
    EXPECT_EQ(0, host.WaitResult(0)) << "an abort ends without a result";

    ASSERT_EQ(rm::kDone, host.Cmd(rm::kCmdEnroll, {1}));
    ASSERT_TRUE(host.AwaitState(rm::kStateBusy, 10000));
    ASSERT_TRUE(CaptureRuns(10000));
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(rm::kDone, DurnickCmd(rm::kCmdClose, nullptr, 0));
    took = std::chrono::steady_clock::now() - start;
    ::testing::Test::RecordProperty("close_ms", static_cast<int>(took / std::chrono::milliseconds(1)));
    EXPECT_TRUE(host.AwaitClosed(10000)) << ::testing::PrintToString(host.States());
    EXPECT_EQ(0, host.WaitResult(0)) << "a close ends without a result";
  }
  // The sensor was given back and works: open again and capture a finger.
  std::string error;
  ASSERT_TRUE(site->sensor.FingerOn(Image(101, 1), &error)) << error;
  Host again;
  ASSERT_EQ(rm::kDone, again.open_result);
  EXPECT_EQ(rm::kDone, again.Cmd(rm::kCmdTest, {1, 2}));
  site->sensor.FingerOff();
}

// A host that ends without closing the plug-in while its worker waits
// inside the library for a finger: the exit handlers stop the worker before
// the library's own objects go. Each round is a program of its own (this
// one, run for this test alone), which starts a capture and calls exit.
TEST(Belko1Dll, HostEndingWithoutCloseDuringACapture) {
  if (std::getenv("BELKO_EXIT_CHILD") != nullptr) {
    site->sensor.FingerOff();
    SetSensorTimeout(3600);
    Host host;
    ASSERT_EQ(rm::kDone, host.Cmd(rm::kCmdIdentify, {1}));
    ASSERT_TRUE(host.AwaitState(rm::kStateBusy, 10000));
    ASSERT_TRUE(CaptureRuns(10000));
    std::exit(0);
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");
  for (int round = 1; round <= 5; ++round) {
    const fs::path out = site->root / ("exit-child-" + std::to_string(round) + ".out");
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("BELKO_EXIT_CHILD", "1", 1);
      ::execl(self.c_str(), self.c_str(), "--gtest_filter=Belko1Dll.HostEndingWithoutCloseDuringACapture",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    // The child ends mid-test, before its own site is torn down.
    std::error_code ec;
    fs::remove_all(fs::temp_directory_path() / ("belko-e2e-" + std::to_string(pid)), ec);
    const std::string text = kzv::test_support::ReadWholeText(out.string());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": status " << status << "\n"
                                                              << text;
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
    if (HasFailure()) break;
  }
}

// A settings value the library refuses (MaxRotation out of range) is named
// with the library's own text where a site looks: the plug-in's log at
// every failure, the host's log once while it stays, and belko-enrol.
TEST(Belko1Dll, ARefusedSettingsValueIsNamedWithTheLibrarysText) {
  const fs::path ini = site->root / "etc" / "tesmar.ini";
  std::ofstream(ini) << "[MinutiaMatch]\nMaxRotation=200\n";
  struct Restore {
    fs::path ini;
    ~Restore() { fs::remove(ini); }
  } restore{ini};
  std::string error;
  ASSERT_TRUE(site->sensor.FingerOn(Image(101, 1), &error)) << error;
  const std::string named =
      "Fehler 222514: The parameter 'MaxRotation' has been set incorrectly in the file tesmar.ini.";
  const fs::path log = site->root / "work/Finger01.log";
  const std::string log_before = kzv::test_support::ReadWholeText(log.string());
  const size_t host_before = HostLogLines().size();
  {
    Host host;
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(rm::kDone, host.Cmd(rm::kCmdEnrollName, NameBlock("Probe")));
      EXPECT_EQ(rm::kMsgEnrollFailed, host.WaitResult(15000));
      EXPECT_EQ(222514, Score());
    }
  }
  const std::string logged = kzv::test_support::ReadWholeText(log.string()).substr(log_before.size());
  const size_t first = logged.find(named);
  ASSERT_NE(first, std::string::npos) << logged;
  EXPECT_NE(logged.find(named, first + 1), std::string::npos) << "every failure: " << logged;
  const std::vector<std::string> lines = HostLogLines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(host_before), lines.end()),
            std::vector<std::string>{"Ravelok: " + named});

  const kzv::test_support::TempDir work("belko_enrol");
  const std::string command = "cd '" + work.path() + "' && '" KZV_BELKO_ENROL "' --plugin '" KZV_BELKO_LIB
                              "' --timeout 60 Probe 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  const int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  EXPECT_NE(out.find("belko-enrol: Ravelok: " + named + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("belko-enrol: enrolment of Probe failed (222514)"), std::string::npos) << out;
  site->sensor.FingerOff();
}

TEST(Belko1Dll, DeleteOutsideThePersonFolderIsRefused) {
  Host host;
  std::ofstream(site->root / "work/x.FPR") << "bleibt";
  EXPECT_EQ(rm::kRefused, host.Cmd(rm::kCmdDeletePerson, NameBlock("../x")));
  EXPECT_TRUE(fs::exists(site->root / "work/x.FPR"));
}

// ---- processing: the reader in this program over the real brel ----

// A development print laid on the sensor.
std::string Print(int finger, int impression, const char* set = "fvc2000_db1b") {
  return Image(finger, impression, set);
}
constexpr char kSecondSet[] = "fvc2000_db3b";

class Processing : public ::testing::Test {
 protected:
  void SetUp() override {
    work = site->root / ("proc-" + std::to_string(++runs_));
    fs::create_directories(work);
    belko::ModuleOptions options;
    options.brel = &belko::Brel();
    options.sound = &sound;
    options.prompter = &prompter;
    options.work_dir = work.string();
    options.clock = &clock;
    options.sleeper = &sleeper;
    options.manual = true;
    options.debug_socket = (site->root / "debug.sock").string();
    impressions = std::make_unique<belko::testing::Impressions>(site->sensor, options.debug_socket);
    ASSERT_TRUE(impressions->ok());
    module = std::make_unique<belko::BelkoModule>(options);
    host = std::make_unique<belko::testing::HostEvents>(
        [this](int type, uint8_t* buf, int len) { return module->GetData(type, buf, len); },
        [this] { return module->ModuleInfoCode(); });
    std::vector<uint8_t> open(8, 0);
    rm::PutInt32(open.data(), static_cast<int32_t>(host->id()));
    ASSERT_EQ(rm::kDone, module->Command(rm::kCmdOpen, open.data(), 8));
    host->Clear();
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const std::string& text : impressions->Texts()) std::printf("  debug: %s\n", text.c_str());
    }
    module->Command(rm::kCmdClose, nullptr, 0);
    host->Settle();
    host.reset();
    module.reset();
    impressions.reset();
    site->sensor.FingerOff();
    site->sensor.ClearFaults();
  }

  // One operation with these prints laid in turn: the command, the
  // worker's tick (the whole operation), the hand-over. The result code.
  int Run(int cmd, const std::vector<uint8_t>& data, std::vector<std::string> prints) {
    host->Clear();
    sound.Clear();
    EXPECT_TRUE(impressions->Lay(std::move(prints)));
    EXPECT_EQ(rm::kDone, module->Command(cmd, data.data(), static_cast<int>(data.size())));
    module->Tick();
    host->Settle();
    const std::vector<int> results = host->Results();
    EXPECT_EQ(1u, results.size());
    return results.empty() ? 0 : results.back();
  }
  int Enrol(const std::string& name, int finger, std::vector<int> impressions_of, const char* set = "fvc2000_db1b") {
    std::vector<std::string> prints;
    for (int i : impressions_of) prints.push_back(Print(finger, i, set));
    return Run(rm::kCmdEnrollName, belko::testing::NameBlock(name), prints);
  }
  // A finger laid up to three times, as the reader asks.
  int Identify(int finger, std::vector<int> impressions_of) {
    std::vector<std::string> prints;
    for (int i : impressions_of) prints.push_back(Print(finger, i));
    return Run(rm::kCmdIdentify, {1}, prints);
  }
  std::string PersonFile(const std::string& name) {
    return kzv::test_support::ReadWholeText((work / "Daten" / (name + ".FPR")).string());
  }
  float Score(int type = rm::kDataScore) {
    uint8_t buf[8] = {1};
    return module->GetData(type, buf, 8) ? rm::GetFloat(buf + 4) : -1;
  }
  std::string Name(int type = rm::kDataName) {
    uint8_t buf[21] = {1};
    if (!module->GetData(type, buf, 21)) return "<none>";
    return std::string(reinterpret_cast<char*>(buf + 1), strnlen(reinterpret_cast<char*>(buf + 1), 20));
  }
  bool Played(int number) {
    for (const std::string& p : sound.Paths()) {
      if (fs::path(p).filename() == std::to_string(number) + ".WAV") return true;
    }
    return false;
  }

  static inline int runs_ = 0;
  fs::path work;
  kzv::RecordingSoundPlayer sound;
  kzv::ScriptedPrompter prompter;
  kzv::FakeClock clock;
  kzv::FakeSleeper sleeper{clock};
  std::unique_ptr<belko::testing::Impressions> impressions;
  std::unique_ptr<belko::BelkoModule> module;
  std::unique_ptr<belko::testing::HostEvents> host;
};

TEST_F(Processing, EnrolmentFileVerifiesTheSameFingerOnly) {
  ASSERT_EQ(rm::kMsgEnrollOk, Enrol("Meier", 101, {1, 2, 3}));
  EXPECT_EQ((std::vector<int>{rm::kStateBusy, rm::kStateSucceeded}), host->States());
  const std::string file = PersonFile("Meier");
  ASSERT_EQ(768u, file.size());
  for (int s = 0; s < 3; ++s) {
    const int length = static_cast<uint8_t>(file[s * 256]);
    EXPECT_GT(length, 0) << "slot " << s;
    EXPECT_LE(length, 255) << "slot " << s;
  }
  EXPECT_TRUE(Played(28));

  // State 4 stands for 120 ticks.
  host->Clear();
  for (int i = 0; i < 119; ++i) module->Tick();
  host->Settle();
  EXPECT_TRUE(host->States().empty());
  module->Tick();
  host->Settle();
  EXPECT_EQ(std::vector<int>{rm::kStateReady}, host->States());

  // Command 4 with that file: another impression of the finger, then
  // another finger (a fresh impression for each attempt).
  std::vector<uint8_t> verify(1 + 768);
  verify[0] = 1;
  std::memcpy(verify.data() + 1, file.data(), 768);
  EXPECT_EQ(rm::kMsgVerifyOk, Run(rm::kCmdVerify, verify, {Print(101, 5), Print(101, 6), Print(101, 7)}));
  EXPECT_GT(Score(), 0);
  EXPECT_EQ(rm::kMsgVerifyFailed, Run(rm::kCmdVerify, verify, {Print(105, 1), Print(105, 2), Print(105, 3)}));
  EXPECT_TRUE(Played(32));
  EXPECT_EQ(rm::kStateFailed, host->States().back());
  EXPECT_EQ(3u, impressions->laid()) << "all three attempts were made";

  // Ten bytes given: the address and the first nine of the file, nothing
  // beyond (a buffer of exactly that size). The cut reference does not
  // verify the finger that the whole one verified.
  const std::vector<uint8_t> ten(verify.begin(), verify.begin() + 10);
  EXPECT_EQ(rm::kMsgVerifyFailed, Run(rm::kCmdVerify, ten, {Print(101, 5), Print(101, 6), Print(101, 7)}));
  EXPECT_TRUE(Played(32));
}

TEST_F(Processing, ReEnrolmentAndAnotherPersonWithTheSameFinger) {
  ASSERT_EQ(rm::kMsgEnrollOk, Enrol("Meier", 103, {1, 2, 3}, kSecondSet));
  // The name's own file does not stand in the way.
  ASSERT_EQ(rm::kMsgEnrollOk, Enrol("Meier", 103, {4, 5, 6}, kSecondSet));
  ASSERT_EQ(768u, PersonFile("Meier").size());
  EXPECT_EQ(rm::kMsgEnrollFailed, Enrol("Huber", 103, {7, 8, 1}, kSecondSet));
  EXPECT_EQ(992, Score());
  EXPECT_EQ("Meier", Name(rm::kDataName2));
  EXPECT_TRUE(Played(30));
  EXPECT_FALSE(fs::exists(work / "Daten" / "Huber.FPR"));
}

// Person files straight from brel, one slot per impression; the prints of
// different fingers alternate so no two in a row are alike.
void StorePersons(const fs::path& work, const std::vector<std::pair<std::string, std::string>>& persons,
                  const std::vector<int>& impressions) {
  std::vector<std::array<uint8_t, 768>> files(persons.size());
  for (auto& f : files) f.fill(0);
  for (size_t slot = 0; slot < impressions.size(); ++slot) {
    for (size_t p = 0; p < persons.size(); ++p) {
      const std::string print = persons[p].second + std::to_string(impressions[slot]) + ".pgm";
      std::string error;
      ASSERT_TRUE(site->sensor.FingerOn(print, &error)) << error;
      ApiHandle device{}, raw{}, bio{};
      ASSERT_EQ(0, BRELAcquireDevice(&device));
      ASSERT_EQ(0, BRELCapture(&device, &raw, BREL_CAPTURE_SINGLE));
      BRELReleaseDevice(&device);
      ASSERT_EQ(0, BRELProcess(&raw, &bio)) << print;
      ReferenceBlock block{};
      ASSERT_EQ(0, BRELGetBioData(nullptr, nullptr, &bio, &block));
      ASSERT_GT(block.size, 0);
      ASSERT_LE(block.size, 255);
      files[p][slot * 256] = static_cast<uint8_t>(block.size);
      std::memcpy(files[p].data() + slot * 256 + 1, block.data, static_cast<size_t>(block.size));
      BRELFree(&block);
      BRELFree(&bio);
      BRELFree(&raw);
    }
  }
  fs::create_directories(work / "Daten");
  for (size_t p = 0; p < persons.size(); ++p) {
    std::ofstream(work / "Daten" / (persons[p].first + ".FPR"), std::ios::binary)
        .write(reinterpret_cast<const char*>(files[p].data()), 768);
  }
}

TEST_F(Processing, IdentificationAmongTenAndTwoPersonsTooClose) {
  // Ten fingers: 101-109 of one set (110 is too faint for the capture
  // checks) and one of the other.
  std::vector<std::pair<std::string, std::string>> persons;
  for (int f = 101; f <= 109; ++f) {
    persons.emplace_back("P" + std::to_string(f), (DataRoot() / "fvc2000_db1b" / (std::to_string(f) + "_")).string());
  }
  persons.emplace_back("Q101", (DataRoot() / "fvc2000_db3b" / "101_").string());
  StorePersons(work, persons, {1, 2, 3});
  if (HasFatalFailure()) return;
  // Among them three damaged files: garbage, slots laid out right whose
  // data brel cannot read, and P109's reference with zeros after it (taken
  // for a person, it would tie with P109). They are skipped, named in the
  // log, and kept.
  std::string garbage(768, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 131 + 7);
  std::string unreadable(768, '\0');
  unreadable[0] = 120;
  for (int i = 1; i <= 120; ++i) unreadable[i] = static_cast<char>(i * 29 + 3);
  std::ofstream(work / "Daten" / "Wirr.FPR", std::ios::binary) << garbage;
  std::ofstream(work / "Daten" / "Fremd.FPR", std::ios::binary) << unreadable;
  std::ofstream(work / "Daten" / "Lang.FPR", std::ios::binary) << PersonFile("P109") << std::string(1200, '\0');

  ASSERT_EQ(rm::kMsgIdentifyOk, Identify(109, {4, 5, 6}));
  EXPECT_EQ("P109", Name());
  EXPECT_GT(Score(), 0);
  const std::string log = kzv::test_support::ReadWholeText((work / "Finger01.log").string());
  for (const char* name : {"Wirr", "Fremd", "Lang"}) {
    EXPECT_NE(std::string::npos, log.find(std::string("Fehler bei Datei Daten/") + name + ".FPR")) << name;
    EXPECT_TRUE(fs::exists(work / "Daten" / (std::string(name) + ".FPR"))) << name;
  }
  // A light print: the finger is seen on the sensor all the same.
  EXPECT_EQ(rm::kMsgIdentifyOk, Identify(104, {4, 5, 6}));
  EXPECT_EQ("P104", Name());

  // The same finger under two names: neither leads by 25.0.
  fs::copy_file(work / "Daten" / "P109.FPR", work / "Daten" / "Zwilling.FPR");
  ASSERT_EQ(rm::kMsgIdentifyFailed, Identify(109, {7, 8}));
  const std::vector<std::string> names = {Name(), Name(rm::kDataName2)};
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "P109"));
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "Zwilling"));
  EXPECT_FLOAT_EQ(Score(), Score(rm::kDataScore2));
  EXPECT_TRUE(Played(30));
}

// Every file the reader makes is its owner's alone whatever the host's
// umask: the log with its error texts and names, the person files, the
// bitmaps of captures, failures and tests.
TEST_F(Processing, EveryFileItMakesIsOwnerOnlyUnderAnOpenUmask) {
  struct Umask {
    mode_t old = ::umask(022);
    ~Umask() { ::umask(old); }
  } umask;
  ASSERT_EQ(rm::kMsgEnrollOk, Enrol("Meier", 101, {1, 2, 3}));
  site->sensor.FingerOff();
  EXPECT_EQ(rm::kMsgIdentifyFailed, Run(rm::kCmdIdentify, {1}, {}));  // two time-outs
  std::string error;
  ASSERT_TRUE(site->sensor.FingerOn(Print(101, 1), &error)) << error;
  EXPECT_EQ(rm::kDone, module->Command(rm::kCmdTest, std::vector<uint8_t>{1, 2}.data(), 2));
  site->sensor.FingerOff();

  std::vector<std::string> made;
  for (const auto& e : fs::recursive_directory_iterator(work)) {
    const std::string name = fs::relative(e.path(), work).string();
    made.push_back(name);
    struct stat st {};
    ASSERT_EQ(0, ::lstat(e.path().c_str(), &st)) << name;
    EXPECT_EQ(S_ISDIR(st.st_mode) ? 0700u : 0600u, st.st_mode & 07777) << name;
  }
  std::sort(made.begin(), made.end());
  EXPECT_EQ((std::vector<std::string>{"Daten", "Daten/Meier.FPR", "Finger01.log", "Finger1.bmp", "Finger2.bmp",
                                      "Finger3.bmp", "Test1.bmp", "Timeout1.bmp", "Timeout2.bmp"}),
            made);
}

// A failure's log line fills the newest log: the files move up one number
// and the oldest of twenty is dropped. (A silent sensor fails at once.)
TEST_F(Processing, FullLogRotates) {
  const fs::path newest = work / "Finger01.log";
  // The newest log 10 bytes short of its limit.
  const std::uintmax_t before = fs::exists(newest) ? fs::file_size(newest) : 0;
  ASSERT_LT(before, 11000u);
  std::string filler;
  for (std::uintmax_t n = before; n < 11990; ++n) filler += (n + 1) % 100 == 0 ? '\n' : 'x';
  filler.back() = '\n';
  std::ofstream(newest, std::ios::app) << filler;
  ASSERT_EQ(11990u, fs::file_size(newest));
  for (int n = 2; n <= 20; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "Finger%02d.log", n);
    std::ofstream(work / name) << "file " << n << "\n";
  }
  site->sensor.SetSilent(true);
  const int result = Run(rm::kCmdIdentify, {1}, {Print(101, 1)});
  site->sensor.SetSilent(false);
  EXPECT_EQ(rm::kMsgIdentifyFailed, result);

  const std::string moved = kzv::test_support::ReadWholeText((work / "Finger02.log").string());
  EXPECT_EQ(before, moved.find(filler)) << "the full log moved to number 2";
  EXPECT_GT(moved.size(), 12000u);
  EXPECT_NE(std::string::npos, moved.find("Fehler 814501"));
  EXPECT_EQ("file 2\n", kzv::test_support::ReadWholeText((work / "Finger03.log").string()));
  EXPECT_EQ("file 19\n", kzv::test_support::ReadWholeText((work / "Finger20.log").string()));
  EXPECT_FALSE(fs::exists(work / "Finger21.log"));
  int files = 0;
  for (const auto& e : fs::directory_iterator(work)) {
    if (e.path().filename().string().rfind("Finger", 0) == 0 && e.path().extension() == ".log") ++files;
  }
  EXPECT_LE(files, 20);
}

// The capture's failures, each ending an identification with its code,
// sound, bitmaps and brel's text on the debug socket.
TEST_F(Processing, CaptureFailuresWithTheirCodesAndSounds) {
  struct Row {
    const char* what;
    bool silent;                      // the sensor sends nothing
    std::vector<std::string> prints;  // none: no finger on the sensor
    int score;
    int sound;
    const char* heard;
    std::vector<const char*> bitmaps;
  };
  const Row rows[] = {
      // A print whose quality the processing refuses, laid twice.
      {"refused print twice",
       false,
       {Print(107, 8, kSecondSet)},
       990,
       26,
       "(212802)",
       {"Quality1.bmp", "Quality2.bmp"}},
      {"sensor sends nothing", true, {Print(101, 1)}, 814501, 34, "(814501)", {}},
      // The first time-out retries; the second fails.
      {"no finger, twice", false, {}, 991, 25, "(814551)", {"Timeout1.bmp", "Timeout2.bmp"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    site->sensor.FingerOff();
    site->sensor.SetSilent(row.silent);
    EXPECT_EQ(rm::kMsgIdentifyFailed, Run(rm::kCmdIdentify, {1}, row.prints));
    site->sensor.SetSilent(false);
    EXPECT_EQ(row.score, Score());
    EXPECT_TRUE(Played(row.sound));
    EXPECT_TRUE(impressions->Heard(row.heard));
    for (const char* bitmap : row.bitmaps) EXPECT_TRUE(fs::exists(work / bitmap)) << bitmap;
    EXPECT_NE(
        std::string::npos,
        kzv::test_support::ReadWholeText((work / "Finger01.log").string()).find("Fehler " + std::to_string(row.score)));
  }
}

}  // namespace
