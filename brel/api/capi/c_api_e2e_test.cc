// The library as a caller sees it: brel.h and libbrel.so only, over the
// simulated sensor's sockets and archives in a scratch folder. The library
// reads its settings from the registry store KZV_REGISTRY_ROOT names, as a
// site set up by kzv-admin has them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "brel.h"
#include "brel/api/default_settings.h"
#include "sim/fingerprint_sensor.h"

namespace {

namespace fs = std::filesystem;

// The development sets: $KZV_FINGERPRINT_DIR, else shared/ beside the tree.
fs::path DataRoot() {
  if (const char* dir = std::getenv("KZV_FINGERPRINT_DIR"); dir != nullptr && *dir != '\0') return dir;
  const fs::path beside = fs::path(KZV_TEST_SOURCE_ROOT) / "../shared/data/fingerprints";
  return fs::is_directory(beside) ? beside : fs::path("/work/shared/data/fingerprints");
}

bool Tagged(const ApiHandle& h, const char* tag) { return std::strcmp(h.tag, tag) == 0; }

// One site per test program: the library reads where its settings lie once.
class Site : public ::testing::Environment {
 public:
  void SetUp() override {
    root = fs::temp_directory_path() / ("brel-capi-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "etc");
    ::setenv("KZV_REGISTRY_ROOT", (root / "registry").c_str(), 1);
    ::setenv("KZV_SENSOR_DIR", (root / "sensor").c_str(), 1);
    const kzv::Registry hive((root / "registry").string());
    ASSERT_TRUE(brel::WriteDefaultSettings(hive));
    ASSERT_TRUE(brel::WriteSettingsFolder(hive, (root / "etc").string()));
    ASSERT_TRUE(sensor.Start((root / "sensor").string()));
  }
  void TearDown() override {
    sensor.Stop();
    fs::remove_all(root);
  }
  fs::path root;
  kzv::sim::FingerprintSensorSim sensor;
};

Site* const site = static_cast<Site*>(::testing::AddGlobalTestEnvironment(new Site));

TEST(CApi, ErrorTextsThroughTheExport) {
  struct Case {
    int code;
    const char* text;
    int result;
  } const cases[] = {
      {800000 + 12802, "The picture quality is not acceptable.", 0},
      {-29002, "Unknown errorcode", 629000},
      {99999, "Unknown errorcode", 0},
      {700000 + 29005, "Invalid iterator. First call must be NULL", 0},
  };
  for (const Case& c : cases) {
    char text[BREL_ERROR_TEXT_SIZE];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(BRELGetErrorText(c.code, text), c.result) << c.code;
    EXPECT_STREQ(text, c.text) << c.code;
  }
  EXPECT_EQ(BRELGetErrorText(24840, nullptr), BREL_BASE_IMAGE + BREL_INVALID_HANDLE);
}

TEST(CApi, CaptureADevelopmentImage) {
  std::string error;
  ASSERT_TRUE(site->sensor.FingerOn((DataRoot() / "fvc2000_db1b/101_1.pgm").string(), &error)) << error;
  ApiHandle device{};
  ASSERT_EQ(BRELAcquireDevice(&device), 0);
  ApiHandle raw{};
  ASSERT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_SINGLE), 0);
  EXPECT_TRUE(Tagged(raw, BREL_TAG_RAW_DATA));
  int width = 0, height = 0;
  unsigned char* pixels = nullptr;
  ASSERT_EQ(BRELGetPixel(&raw, &width, &height, &pixels), 0);
  EXPECT_EQ(width, 224);
  EXPECT_EQ(height, 288);
  const ApiHandle copy = raw;
  EXPECT_EQ(BRELFree(&raw), 0);
  ApiHandle stale = copy;
  EXPECT_EQ(BRELGetPixel(&stale, &width, &height, &pixels), BREL_BASE_IMAGE + BREL_INVALID_RAW_DATA);
  EXPECT_EQ(BRELFree(&stale), BREL_BASE_DEVICE + BREL_FATAL);
  EXPECT_EQ(BRELReleaseDevice(&device), 0);
}

}  // namespace
