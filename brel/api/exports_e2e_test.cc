// The exports over the simulated sensor's sockets and real archives, with
// the library pointed at a test system object, registry and clock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "brel/api/default_settings.h"
#include "brel/api/library.h"
#include "brel/include/brel.h"
#include "brel/system/system_object.h"
#include "sim/fingerprint_sensor.h"

namespace brel {
namespace {

namespace fs = std::filesystem;
constexpr int kW = kzv::sim::FingerprintSensorSim::kWidth;
constexpr int kH = kzv::sim::FingerprintSensorSim::kHeight;

std::vector<std::uint8_t> Picture() {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(kW) * kH);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(1 + (i * 7 + i / kW) % 254);
  return p;
}

std::string DevelopmentPrint(const std::string& name) {
  if (const char* dir = std::getenv("KZV_FINGERPRINT_DIR"); dir != nullptr && *dir != '\0') {
    return std::string(dir) + "/" + name;
  }
  const fs::path beside = fs::path(KZV_TEST_SOURCE_ROOT) / "../shared/data/fingerprints";
  return ((fs::is_directory(beside) ? beside : fs::path("/work/shared/data/fingerprints")) / name).string();
}

class FakeClock : public kzv::Clock {
 public:
  kzv::Tick Now() const override { return now; }
  std::time_t WallNow() const override { return 0; }
  kzv::Tick now = 5000;
};

// Every pause and every sensor read moves the clock on.
class ClockSleeper : public kzv::Sleeper {
 public:
  explicit ClockSleeper(FakeClock& clock) : clock_(clock) {}
  void SleepMs(std::uint32_t ms) override { clock_.now += ms; }

 private:
  FakeClock& clock_;
};

bool Tagged(const ApiHandle& h, const char* tag) { return std::strcmp(h.tag, tag) == 0; }

class ExportsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("brel-exports-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "etc");
    ASSERT_TRUE(sim_.Start((root_ / "sensor").string()));
    ::setenv("KZV_SENSOR_DIR", (root_ / "sensor").c_str(), 1);
    sim_.FingerOn(Picture());
    ASSERT_TRUE(WriteDefaultSettings(Hive()));
    SystemOptions options;
    options.registry_root = (root_ / "registry").string();
    options.settings_folder = (root_ / "etc").string();
    options.sleeper = &sleeper_;
    options.working_directory = [this] { return root_.string(); };
    system_ = std::make_unique<SystemObject>(std::move(options));
    Library::Get().UseSystemForTesting(system_.get());
    Library::Get().UseClockForTesting(&clock_, &sleeper_);
  }
  void TearDown() override {
    Library::Get().Reset();
    Library::Get().UseSystemForTesting(nullptr);
    Library::Get().UseClockForTesting(nullptr, nullptr);
    system_.reset();
    sim_.Stop();
    fs::remove_all(root_);
  }
  kzv::Registry Hive() const { return kzv::Registry((root_ / "registry").string()); }
  void SetWord(const char* subkey, const char* value, std::uint32_t word) {
    kzv::RegistryKey key;
    ASSERT_EQ(Hive().CreateKey(std::string(kSdkKey) + "\\" + subkey, &key), kzv::RegStatus::kOk);
    ASSERT_EQ(key.SetDword(value, word), kzv::RegStatus::kOk);
  }
  void DeleteValue(const char* subkey, const char* value) {
    kzv::RegistryKey key;
    ASSERT_EQ(Hive().CreateKey(std::string(kSdkKey) + "\\" + subkey, &key), kzv::RegStatus::kOk);
    key.DeleteValue(value);
  }
  ApiHandle Device() {
    ApiHandle device{};
    EXPECT_EQ(BRELAcquireDevice(&device), 0);
    EXPECT_TRUE(Tagged(device, "Device"));
    return device;
  }

  fs::path root_;
  kzv::sim::FingerprintSensorSim sim_;
  FakeClock clock_;
  ClockSleeper sleeper_{clock_};
  std::unique_ptr<SystemObject> system_;
};

TEST_F(ExportsE2eTest, DeviceOpenCaptureTestRelease) {
  ApiHandle device = Device();
  ApiHandle second{};
  EXPECT_EQ(BRELAcquireDevice(&second), 800000 + 24101);
  EXPECT_TRUE(Tagged(second, "Invalid"));

  ApiHandle raw{};
  ASSERT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_SINGLE), 0);
  EXPECT_TRUE(Tagged(raw, "RawData"));
  int width = 0, height = 0;
  unsigned char* pixels = nullptr;
  ASSERT_EQ(BRELGetPixel(&raw, &width, &height, &pixels), 0);
  EXPECT_EQ(width, kW);
  EXPECT_EQ(height, kH);
  const std::vector<std::uint8_t> sent = Picture();
  EXPECT_EQ(std::memcmp(pixels, sent.data(), sent.size()), 0);

  // Values 30 and 230 are inside the grey range.
  std::vector<std::uint8_t> edges(static_cast<std::size_t>(kW) * kH, 100);
  edges[0] = 30;
  edges[1] = 230;
  edges[2] = 29;
  edges[3] = 231;
  edges[4] = 1;
  sim_.FingerOn(edges);
  int count = -1;
  EXPECT_EQ(BRELTest(&device, &count), 0);
  EXPECT_EQ(count, 3);

  EXPECT_EQ(BRELCapture(&device, &raw, 2), 800000 + 29001);
  EXPECT_TRUE(Tagged(raw, "Invalid"));
  EXPECT_EQ(raw.cell, 0u);

  const ApiHandle copy = device;
  EXPECT_EQ(BRELReleaseDevice(&device), 0);
  EXPECT_TRUE(Tagged(device, "Invalid"));
  ApiHandle stale = copy;
  EXPECT_EQ(BRELCapture(&stale, &raw, BREL_CAPTURE_SINGLE), 800000 + 29000);
  EXPECT_EQ(BRELReleaseDevice(&stale), 800000 + 29000);
  EXPECT_EQ(BRELReleaseDevice(&device), 800000 + 29002);
}

TEST_F(ExportsE2eTest, SensorFaultsAndSettingsReachTheCaller) {
  ApiHandle device = Device();
  ApiHandle raw{};
  sim_.SetSilent(true);
  EXPECT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_SINGLE), 800000 + 14501);
  sim_.SetSilent(false);
  DeleteValue("Sensor", "Timeout");
  EXPECT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_SINGLE), 800000 + 24013);
  SetWord("Sensor", "Timeout", 2);
  SetWord("Sensor", "SemiAutoContrastHandling", 7);
  EXPECT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_SINGLE), 800000 + 24019);
  EXPECT_TRUE(Tagged(raw, "Invalid"));
  EXPECT_EQ(BRELReleaseDevice(&device), 0);
}

TEST_F(ExportsE2eTest, TriggerCaptureWithoutFingerTimesOut) {
  ApiHandle device = Device();
  SetWord("Sensor", "Timeout", 3);
  sim_.FingerOff();
  // The sensor answers at once; the clock moves only with the pauses, so
  // let each capture take a tenth of a second.
  struct Ticking : kzv::Clock {
    explicit Ticking(FakeClock& c) : clock(c) {}
    kzv::Tick Now() const override { return clock.now += 100; }
    std::time_t WallNow() const override { return 0; }
    FakeClock& clock;
  } ticking(clock_);
  Library::Get().UseClockForTesting(&ticking, &sleeper_);
  ApiHandle raw{};
  const kzv::Tick start = clock_.now;
  EXPECT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_TRIGGER), 800000 + 14551);
  EXPECT_TRUE(Tagged(raw, "Invalid"));
  EXPECT_GE(clock_.now - start, 3000u);
  EXPECT_LT(clock_.now - start, 4000u);

#ifdef BREL_API_HAVE_OPS
  // A finger whose every image is too flat: bad images, not "no finger".
  sim_.FingerOn(std::vector<std::uint8_t>(static_cast<std::size_t>(kW) * kH, 100));
  EXPECT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_TRIGGER), 200000 + 12802);
  EXPECT_TRUE(Tagged(raw, "Invalid"));
#endif

  // With the finger on, two good images in a row end it.
  std::string error;
  ASSERT_TRUE(sim_.FingerOn(DevelopmentPrint("fvc2000_db1b/102_2.pgm"), &error)) << error;
  ASSERT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_TRIGGER), 0);
  EXPECT_TRUE(Tagged(raw, "RawData"));
  EXPECT_EQ(BRELFree(&raw), 0);
}

TEST_F(ExportsE2eTest, RawDataHandlesFreedOnceAndNeverReachedAgain) {
  ApiHandle device = Device();
  ApiHandle raw{};
  ASSERT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_SINGLE), 0);
  int w = 0, h = 0;
  unsigned char* dib = nullptr;
  ASSERT_EQ(BRELGetDIB(&raw, nullptr, 0, &w, &h, &dib), 0);
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(BRELGetDIB(&raw, nullptr, 5, &w, &h, &dib), 600000 + 29002);
  EXPECT_EQ(w, 0);

  // A device handle where raw data belongs: refused, never read as raw data.
  unsigned char* pixels = nullptr;
  EXPECT_EQ(BRELGetPixel(&device, &w, &h, &pixels), 600000 + 29003);
  EXPECT_EQ(BRELGetDIB(&device, nullptr, 0, &w, &h, &dib), 600000 + 29003);
  ApiHandle retagged = device;
  std::strcpy(retagged.tag, "RawData");
  EXPECT_EQ(BRELGetPixel(&retagged, &w, &h, &pixels), 600000 + 29003);

  const ApiHandle copy = raw;
  EXPECT_EQ(BRELFree(&raw), 0);
  EXPECT_TRUE(Tagged(raw, "Invalid"));
  ApiHandle stale = copy;
  EXPECT_EQ(BRELGetPixel(&stale, &w, &h, &pixels), 600000 + 29003);
  // Past the handle check the freed cell is not found.
  EXPECT_EQ(BRELRawData2BMP((root_ / "x.bmp").c_str(), &stale), 600000 + 29000);
  EXPECT_EQ(BRELRawData2BMP((root_ / "x.bmp").c_str(), &device), 600000 + 29000);
  EXPECT_EQ(BRELFree(&stale), 800000 + 29000);
  EXPECT_TRUE(Tagged(stale, "Invalid"));
  EXPECT_EQ(BRELReleaseDevice(&device), 0);
}

TEST_F(ExportsE2eTest, FreeByTag) {
  ApiHandle h{};
  struct Case {
    const char* tag;
    std::uint32_t cell;
    int result;
  } const cases[] = {
      {"Invalid", 0, 229002}, {"Device", 7, 229002}, {"Archive", 7, 229002}, {"Bogus", 7, 229002},
      {"RawData", 0, 829003}, {"Biometric", 0, 229004}, {"RawData_CM", 0, 0},
      {"RawData", 999999, 829000}, {"Biometric", 999999, 229000},
  };
  for (const Case& c : cases) {
    std::memset(&h, 0, sizeof h);
    std::strcpy(h.tag, c.tag);
    h.cell = c.cell;
    EXPECT_EQ(BRELFree(&h), c.result) << c.tag << " " << c.cell;
  }
  EXPECT_EQ(BRELFree(nullptr), 129002);

  // A reference block is freed only when this library handed it out.
  unsigned char foreign[8] = {};
  ReferenceBlock block{};
  std::strcpy(block.tag, "Reference");
  block.size = 8;
  block.data = foreign;
  EXPECT_EQ(BRELFree(&block), 229006);
  EXPECT_TRUE(std::strcmp(block.tag, "Reference") == 0);
  block.data = nullptr;
  EXPECT_EQ(BRELFree(&block), 229006);
}

TEST_F(ExportsE2eTest, BmpFilesBothWays) {
  ApiHandle device = Device();
  ApiHandle raw{};
  ASSERT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_SINGLE), 0);
  const std::string file = (root_ / "finger.bmp").string();
  ASSERT_EQ(BRELRawData2BMP(file.c_str(), &raw), 0);
  ApiHandle back{};
  ASSERT_EQ(BRELBMP2RawData(file.c_str(), &back), 0);
  EXPECT_TRUE(Tagged(back, "RawData"));
  int w = 0, h = 0;
  unsigned char* a = nullptr;
  unsigned char* b = nullptr;
  ASSERT_EQ(BRELGetPixel(&raw, &w, &h, &a), 0);
  ASSERT_EQ(BRELGetPixel(&back, &w, &h, &b), 0);
  EXPECT_EQ(std::memcmp(a, b, static_cast<std::size_t>(w) * h), 0);

  struct Case {
    std::string path;
    std::string bytes;  // written first unless empty
    int result;
  } const cases[] = {
      {(root_ / "missing.bmp").string(), "", 600000 + 11010},
      {(root_ / "junk.bmp").string(), "not a picture at all, not even close to one", 600000 + 29002},
  };
  for (const Case& c : cases) {
    if (!c.bytes.empty()) std::ofstream(c.path) << c.bytes;
    ApiHandle out{};
    EXPECT_EQ(BRELBMP2RawData(c.path.c_str(), &out), c.result) << c.path;
    EXPECT_TRUE(Tagged(out, "Invalid"));
  }
  EXPECT_EQ(BRELRawData2BMP((root_ / "no" / "such" / "dir.bmp").c_str(), &raw), 600000 + 11000);
  EXPECT_EQ(BRELFree(&raw), 0);
  EXPECT_EQ(BRELFree(&back), 0);
  EXPECT_EQ(BRELReleaseDevice(&device), 0);
}

TEST_F(ExportsE2eTest, ArchiveAndUsersWithoutEnrolment) {
  ApiHandle archive{};
  EXPECT_EQ(BRELAcquireArchive((root_ / "arc").c_str(), 9, &archive), 700000 + 29001);
  EXPECT_TRUE(Tagged(archive, "Invalid"));
  ASSERT_EQ(BRELAcquireArchive((root_ / "arc").c_str(), BREL_ARCHIVE_APPEND, &archive), 0);
  EXPECT_TRUE(Tagged(archive, "Archive"));
  ApiUserRecord user{};
  int iterator = 0;
  EXPECT_EQ(BRELEnumUsers(&archive, &user, &iterator), 700000 + 11200);
  EXPECT_EQ(iterator, 0);
  iterator = 1;
  EXPECT_EQ(BRELEnumUsers(&archive, &user, &iterator), 700000 + 29005);
  EXPECT_EQ(BRELGetUserData(&archive, "42", &user), 700000 + 11200);
  EXPECT_EQ(BRELDeleteUser(&archive, "42"), 700000 + 11200);
  EXPECT_EQ(BRELDeleteUser(&archive, "not valid!"), 700000 + 11298);
  ReferenceBlock block{};
  EXPECT_EQ(BRELGetBioData(&archive, "42", nullptr, &block), 600000 + 11200);
  EXPECT_EQ(BRELGetBioData(&archive, nullptr, nullptr, &block), 600000 + 29007);
  ApiHandle bio{};
  std::strcpy(bio.tag, "Biometric");
  bio.cell = 1;
  EXPECT_EQ(BRELGetBioData(nullptr, "42", &bio, &block), 600000 + 29007);
  EXPECT_TRUE(Tagged(*reinterpret_cast<ApiHandle*>(&block), "Invalid"));

  SetWord("General", "Crypt", 5);
  ApiHandle other{};
  EXPECT_EQ(BRELAcquireArchive((root_ / "arc2").c_str(), BREL_ARCHIVE_WRITE, &other), 200000 + 24029);

  const ApiHandle copy = archive;
  EXPECT_EQ(BRELReleaseArchive(&archive), 0);
  EXPECT_TRUE(Tagged(archive, "Invalid"));
  ApiHandle stale = copy;
  EXPECT_EQ(BRELEnumUsers(&stale, &user, &iterator), 700000 + 29000);
  EXPECT_EQ(BRELReleaseArchive(&stale), 700000 + 29000);
}

TEST_F(ExportsE2eTest, EnrollImageNeedsItsSetting) {
  ApiHandle image{};
  EXPECT_EQ(BRELGetImageDataHandle(&image), 600000 + 29008);
  SetWord("General", "CreateEnrollImage", 1);
  EXPECT_EQ(BRELGetImageDataHandle(&image), 600000 + 29002);
  EXPECT_TRUE(Tagged(image, "Invalid"));
}

}  // namespace
}  // namespace brel
