// libBelko1DLL.so as a host sees it: the three exports only, over the real
// brel library and the simulated sensor serving development images. The
// library reads its settings from the registry store a site has. It is
// loaded by its path: under its SONAME the build tree holds the hand-reader
// plug-in.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "brel/api/default_settings.h"
#include "platform/debug_sink.h"
#include "platform/event.h"
#include "platform/registry.h"
#include "platform/testing/test_files.h"
#include "plugins/reader_module.h"
#include "sim/fingerprint_sensor.h"

namespace {

namespace fs = std::filesystem;
namespace rm = reader_module;

fs::path DataRoot() {
  if (const char* dir = std::getenv("KZV_FINGERPRINT_DIR"); dir != nullptr && *dir != '\0') return dir;
  const fs::path beside = fs::path(KZV_TEST_SOURCE_ROOT) / "../shared/data/fingerprints";
  return fs::is_directory(beside) ? beside : fs::path("/work/shared/data/fingerprints");
}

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
  EXPECT_EQ(rm::kDone, host.Cmd(rm::kCmdTest, {1, 1}));
  bool seen = false;
  while (auto text = debug.Receive(200)) {
    if (text->rfind("Ravelok: ", 0) == 0 && text->find(" defekte Pixel (von insgesamt 64542 Pixel)") != std::string::npos) {
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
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
  EXPECT_NE(std::string::npos, kzv::test_support::ReadWholeText((site->root / "work/Finger01.log").string()).find("Fehler 991"));
}

TEST(Belko1Dll, AbortAndCloseDuringACapture) {
  site->sensor.FingerOff();
  {
    Host host;
    ASSERT_EQ(rm::kDone, host.Cmd(rm::kCmdIdentify, {1}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(rm::kDone, host.Cmd(rm::kCmdAbort, {1}));
    EXPECT_EQ(0, host.WaitResult(300)) << "an abort ends without a result";
    ASSERT_FALSE(host.States().empty());
    EXPECT_EQ(rm::kStateReady, host.States().back());
    // Closed while the next operation captures.
    ASSERT_EQ(rm::kDone, host.Cmd(rm::kCmdEnroll, {1}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // Open again: the sensor is free.
  Host again;
  EXPECT_EQ(rm::kDone, again.open_result);
}

TEST(Belko1Dll, DeleteOutsideThePersonFolderIsRefused) {
  Host host;
  std::ofstream(site->root / "work/x.FPR") << "bleibt";
  EXPECT_EQ(rm::kRefused, host.Cmd(rm::kCmdDeletePerson, NameBlock("../x")));
  EXPECT_TRUE(fs::exists(site->root / "work/x.FPR"));
}

}  // namespace
