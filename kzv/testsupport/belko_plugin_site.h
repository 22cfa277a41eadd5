// The reader-module site over the fingerprint plug-in libBelko1DLL.so, for
// the tests that run it: the plug-in loaded by its path and bound by name
// (as the program binds the library a site installs as libDurnick.so.1),
// brel's settings in a scratch registry, the simulated sensor serving the
// development prints in its grey range, and the debug socket a person at
// the sensor listens on. The test program names the plug-in's path in
// KZV_BELKO_LIB.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brel/api/default_settings.h"
#include "kzv/database/kassierer_set.h"
#include "kzv/mantrap/module_engine.h"
#include "kzv/testsupport/mantrap_rig.h"
#include "platform/registry.h"
#include "plugins/belko1dll/testing/impressions.h"
#include "plugins/reader_module.h"
#include "sim/fingerprint_sensor.h"
#include "sim/fingerprint_test_images.h"

namespace kzv::belko_site {

namespace fs = std::filesystem;

inline fs::path DataRoot() { return sim::test_images::DevelopmentSets(); }

// Impression `impression` of finger `finger` of the first development set.
inline std::string Print(int finger, int impression) {
  return (DataRoot() / "fvc2000_db1b" / (std::to_string(finger) + "_" + std::to_string(impression) + ".pgm")).string();
}

// The plug-in's three functions; empty when it does not load.
inline ReaderModuleApi PlugInApi(const char* path) {
  static void* lib = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return {};
  auto cmd = reinterpret_cast<int (*)(int, const char*, int)>(::dlsym(lib, "DurnickCmd"));
  auto get = reinterpret_cast<char (*)(int, void*, int)>(::dlsym(lib, "DurnickGetData"));
  auto info = reinterpret_cast<int (*)()>(::dlsym(lib, "DurnickGetModulInfo"));
  if (cmd == nullptr || get == nullptr || info == nullptr) return {};
  return {cmd, get, info};
}

// What the plug-in and brel find once per program: brel's settings store,
// the sensor's sockets, the debug window's socket.
class PlugInSite : public ::testing::Environment {
 public:
  void SetUp() override {
    root = fs::temp_directory_path() / ("belko-kzv-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "etc");
    ::setenv("KZV_REGISTRY_ROOT", (root / "registry").c_str(), 1);
    ::setenv("KZV_SENSOR_DIR", (root / "sensor").c_str(), 1);
    ::setenv("KZV_DEBUG_SOCKET", (root / "debug.sock").c_str(), 1);
    ::setenv("KZV_SOUND_DEVICE", "null", 1);
    const Registry hive((root / "registry").string());
    ASSERT_TRUE(brel::WriteDefaultSettings(hive));
    ASSERT_TRUE(brel::WriteSettingsFolder(hive, (root / "etc").string()));
    // A finger that does not come is given up after two seconds.
    RegistryKey key;
    ASSERT_EQ(RegStatus::kOk, hive.CreateKey(std::string(brel::kSdkKey) + "\\Sensor", &key));
    ASSERT_EQ(RegStatus::kOk, key.SetDword("Timeout", 2));
    sensor.SetSensorGreyRange(true);
    ASSERT_TRUE(sensor.Start((root / "sensor").string()));
  }
  void TearDown() override {
    sensor.Stop();
    fs::remove_all(root);
  }
  std::string DebugSocket() const { return (root / "debug.sock").string(); }

  fs::path root;
  sim::FingerprintSensorSim sensor;
};

#ifdef KZV_BELKO_LIB
// The plug-in this test program was built with, and its site, set up once
// for the whole program.
inline ReaderModuleApi BuiltPlugInApi() { return PlugInApi(KZV_BELKO_LIB); }
inline PlugInSite* const plugin_site = static_cast<PlugInSite*>(::testing::AddGlobalTestEnvironment(new PlugInSite));
#endif

// The reader's parts on the rig's devices, database and clock; the caller
// adds how messages (and stored cashiers) reach it.
inline ModuleReaderParts RigReaderParts(site_testing::MantrapRig& rig, db::CKassiererSet* form_cashiers) {
  ModuleReaderParts p;
  p.app = rig.app_.get();
  p.outer = &rig.outer_;
  p.inner = &rig.inner_;
  p.button = &rig.button_;
  p.outer_free_lamp = &rig.outer_free_lamp_;
  p.free_lamp = &rig.free_lamp_;
  p.separation = &rig.separation_;
  p.database = rig.database_.get();
  p.form_cashiers = form_cashiers;
  p.sound = &rig.player_;
  p.sound_dir = rig.dir_.string();
  p.clock = &rig.clock_;
  p.sleeper = &rig.sleeper_;
  return p;
}

// The reader on a rig in the reader-module configuration over the plug-in:
// started with the rig's cashiers and the plug-in's person files in the
// rig's folder, its message boxes collected; stopped in the program's order.
class PlugInReaderTest : public ::testing::Test {
 protected:
  PlugInReaderTest() : rig_(site_testing::RigReader::kNone, {{"BIOMETRIE/SYSTEM", "RAVELOK"}}) {}

  // `adjust` adds to the reader's parts what the test's frame would.
  void StartReader(PlugInSite& site, ReaderModuleApi api, const std::vector<site_testing::CashierRow>& cashiers,
                   const std::function<void(ModuleReaderParts&)>& adjust = {}) {
    site_ = &site;
    api_ = api;
    impressions_ = std::make_unique<belko::testing::Impressions>(site.sensor, site.DebugSocket());
    ASSERT_TRUE(impressions_->ok());
    for (const site_testing::CashierRow& c : cashiers) rig_.AddCashier(c);
    rig_.Start();
    if (HasFatalFailure()) return;
    // The plug-in keeps its person files in the program's working folder.
    old_cwd_ = fs::current_path();
    fs::current_path(rig_.dir_);

    ASSERT_TRUE(api.cmd != nullptr) << ::dlerror();
    form_cashiers_ = std::make_unique<db::CKassiererSet>(rig_.database_.get());
    ModuleReaderParts p = RigReaderParts(rig_, form_cashiers_.get());
    p.post_message = [this](const std::string& text, PromptIcon) {
      std::lock_guard<std::mutex> lock(mu_);
      messages_.push_back(text);
    };
    if (adjust) adjust(p);
    reader_ = std::make_unique<CModuleReader>(p, api);
    ASSERT_TRUE(reader_->Open());
    ASSERT_TRUE(rig_.RunUntil([&] { return reader_->state() == reader_module::kStateReady; }));
  }

  void StopReader() {
    if (HasFailure() && impressions_) {
      for (const std::string& text : impressions_->Texts()) std::printf("  debug: %s\n", text.c_str());
    }
    // The program ends: the reader closes the plug-in (command 1) as it goes.
    reader_.reset();
    impressions_.reset();
    if (site_ != nullptr) site_->sensor.FingerOff();
    form_cashiers_.reset();
    if (!old_cwd_.empty()) fs::current_path(old_cwd_);
    rig_.Shutdown();
    ::unsetenv("KZV_COM_MAP");
  }

  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }

  site_testing::MantrapRig rig_;
  fs::path old_cwd_;
  std::unique_ptr<belko::testing::Impressions> impressions_;
  // The application's cashier set, as the cashier form uses it.
  std::unique_ptr<db::CKassiererSet> form_cashiers_;
  std::unique_ptr<CModuleReader> reader_;

 private:
  PlugInSite* site_ = nullptr;
  ReaderModuleApi api_;
  std::mutex mu_;
  std::vector<std::string> messages_;
};

}  // namespace kzv::belko_site
