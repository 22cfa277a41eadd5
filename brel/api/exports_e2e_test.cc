// The exports over the simulated sensor's sockets and real archives, with
// the library pointed at a test system object, registry and clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <tuple>

#include "brel/api/default_settings.h"
#include "brel/api/export_support.h"
#include "brel/api/library.h"
#include "brel/include/brel.h"
#include "brel/system/system_object.h"
#ifdef BREL_API_HAVE_OPS
#include "brel/ops/picture_operations.h"
#include "brel/ops/verification_operations.h"
#endif
#include "sim/fingerprint_sensor.h"
#include "sim/fingerprint_test_images.h"

namespace brel {
namespace {

namespace fs = std::filesystem;
using kzv::sim::test_images::DevelopmentFrame;
using kzv::sim::test_images::kH;
using kzv::sim::test_images::kW;
using kzv::sim::test_images::Picture;

// Time stands still unless a test or ClockSleeper moves now, so time-outs depend only on the
// pauses the code takes.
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
  // Adds exactly the requested pause, so a loop that waits n milliseconds moves the clock by n.
  void SleepMs(std::uint32_t ms) override { clock_.now += ms; }

 private:
  FakeClock& clock_;
};

// Compares the handle's tag text, which the library sets to names such as Device, RawData or
// Invalid.
bool Tagged(const ApiHandle& h, const char* tag) { return std::strcmp(h.tag, tag) == 0; }

class ExportsE2eTest : public ::testing::Test {
 protected:
  // Each test gets its own pid-named folder and a running sensor simulator reached through
  // KZV_SENSOR_DIR. It also gets default settings in a file-backed registry, and a SystemObject
  // and fake clock installed into the Library singleton.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("brel-exports-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "etc");
    ASSERT_TRUE(sim_.Start((root_ / "sensor").string()));
    ::setenv("KZV_SENSOR_DIR", (root_ / "sensor").c_str(), 1);
    // A finger is on from the start, so plain single captures succeed unless a test changes the
    // frame.
    sim_.FingerOn(Picture());
    // Defaults are written before the SystemObject is made; tests then change single values with
    // SetWord.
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
    // The library is reset and detached from the system and the clock before system_ is destroyed,
    // so the singleton never keeps a pointer to a dead object.
    Library::Get().Reset();
    Library::Get().UseSystemForTesting(nullptr);
    Library::Get().UseClockForTesting(nullptr, nullptr);
    system_.reset();
    sim_.Stop();
    fs::remove_all(root_);
  }
  kzv::Registry Hive() const { return kzv::Registry((root_ / "registry").string()); }
  // Creates the SDK subkey if needed and writes one DWORD. The exports read their settings on each
  // call, so the change applies to the next call.
  void SetWord(const char* subkey, const char* value, std::uint32_t word) {
    kzv::RegistryKey key;
    ASSERT_EQ(Hive().CreateKey(std::string(kSdkKey) + "\\" + subkey, &key), kzv::RegStatus::kOk);
    ASSERT_EQ(key.SetDword(value, word), kzv::RegStatus::kOk);
  }
  void DeleteValue(const char* subkey, const char* value) {
    kzv::RegistryKey key;
    ASSERT_EQ(Hive().CreateKey(std::string(kSdkKey) + "\\" + subkey, &key), kzv::RegStatus::kOk);
    // The result is not checked, so removing a value that is not there is harmless here.
    key.DeleteValue(value);
  }
  ApiHandle Device() {
    ApiHandle device{};
    // EXPECT rather than ASSERT: the test goes on with whatever handle came back.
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
  // Only one device may be open at a time: the second acquire fails, and its handle comes back
  // invalid.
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
  // The captured pixels are the simulator's frame byte for byte.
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
  // Of the five changed pixels, 29, 231 and 1 fall outside the range, so the count is 3; the 100s
  // fill the rest.
  EXPECT_EQ(count, 3);

  // An unknown mode is refused, and the output handle is cleared to Invalid with cell 0.
  EXPECT_EQ(BRELCapture(&device, &raw, 2), 800000 + 29001);
  EXPECT_TRUE(Tagged(raw, "Invalid"));
  EXPECT_EQ(raw.cell, 0u);

  // A copy keeps the old cell and the Device tag after the release invalidates the original.
  const ApiHandle copy = device;
  EXPECT_EQ(BRELReleaseDevice(&device), 0);
  EXPECT_TRUE(Tagged(device, "Invalid"));
  ApiHandle stale = copy;
  // The stale copy passes for a device by its tag, but its cell is gone, so capture and release
  // both give 29002.
  EXPECT_EQ(BRELCapture(&stale, &raw, BREL_CAPTURE_SINGLE), 800000 + 29002);
  EXPECT_EQ(BRELReleaseDevice(&stale), 800000 + 29002);
  // Releasing the already invalidated handle is refused the same way.
  EXPECT_EQ(BRELReleaseDevice(&device), 800000 + 29002);
}

TEST_F(ExportsE2eTest, SensorFaultsAndSettingsReachTheCaller) {
  ApiHandle device = Device();
  ApiHandle raw{};
  // With the simulator silent, the capture fails with a sensor fault code.
  sim_.SetSilent(true);
  EXPECT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_SINGLE), 800000 + 14501);
  sim_.SetSilent(false);
  // A missing Timeout value, and then a SemiAutoContrastHandling of 7, are each caught on the next
  // capture, since the settings are read on every call.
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
  // A Timeout of 3 must end the capture between 3000 and 3999 ticks after it starts.
  SetWord("Sensor", "Timeout", 3);
  sim_.FingerOff();
  // The sensor answers at once; the clock moves only with the pauses, so
  // let each capture take a tenth of a second.
  struct Ticking : kzv::Clock {
    explicit Ticking(FakeClock& c) : clock(c) {}
    // Each reading of the time moves the shared clock on by 100, so the capture loop advances even
    // with no pauses.
    kzv::Tick Now() const override { return clock.now += 100; }
    std::time_t WallNow() const override { return 0; }
    FakeClock& clock;
  } ticking(clock_);
  // TearDown clears the clock, so this local Ticking is not left installed after the test ends.
  Library::Get().UseClockForTesting(&ticking, &sleeper_);
  ApiHandle raw{};
  const kzv::Tick start = clock_.now;
  EXPECT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_TRIGGER), 800000 + 14551);
  EXPECT_TRUE(Tagged(raw, "Invalid"));
  // The time-out is honoured without running a whole extra second past it.
  EXPECT_GE(clock_.now - start, 3000u);
  EXPECT_LT(clock_.now - start, 4000u);

#ifdef BREL_API_HAVE_OPS
  // A finger whose every image is too flat: bad images, not "no finger".
  sim_.FingerOn(std::vector<std::uint8_t>(static_cast<std::size_t>(kW) * kH, 100));
  EXPECT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_TRIGGER), 200000 + 12802);
  EXPECT_TRUE(Tagged(raw, "Invalid"));
#endif

  // With the finger on, two good images in a row end it.
  const std::vector<std::uint8_t> finger = DevelopmentFrame("fvc2000_db1b", 102, 2);
  ASSERT_FALSE(finger.empty());
  sim_.FingerOn(finger);
  ASSERT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_TRIGGER), 0);
  EXPECT_TRUE(Tagged(raw, "RawData"));
  EXPECT_EQ(BRELFree(&raw), 0);
}

// Light prints keep their ridges far above the middle of the grey range;
// empty glass, its sensor noise and pixel noise show no ridge pattern.
TEST_F(ExportsE2eTest, TriggerCaptureSeesLightPrintsAndRefusesEmptyFrames) {
  ApiHandle device = Device();
  SetWord("Sensor", "Timeout", 1);
  struct Ticking : kzv::Clock {
    explicit Ticking(FakeClock& c) : clock(c) {}
    kzv::Tick Now() const override { return clock.now += 100; }
    std::time_t WallNow() const override { return 0; }
    FakeClock& clock;
  } ticking(clock_);
  Library::Get().UseClockForTesting(&ticking, &sleeper_);

  // Both frames come from one fixed-seed generator, so they are the same on every run.
  std::vector<std::uint8_t> glass(static_cast<std::size_t>(kW) * kH);
  std::vector<std::uint8_t> noise(glass.size());
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < glass.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    // glass values lie in 215 to 235: a bright, nearly flat frame.
    glass[i] = static_cast<std::uint8_t>(215 + (seed >> 16) % 21);
    // noise values lie in 30 to 230, spread over the whole grey range with no ridge pattern.
    noise[i] = static_cast<std::uint8_t>(30 + (seed >> 8) % 201);
  }
  struct Case {
    const char* name;
    std::vector<std::uint8_t> frame;  // empty: no finger
    int expected;
  };
  const Case cases[] = {
      {"db1b 104_1", DevelopmentFrame("fvc2000_db1b", 104, 1), 0},
      {"db1b 107_5", DevelopmentFrame("fvc2000_db1b", 107, 5), 0},
      {"db1b 110_1", DevelopmentFrame("fvc2000_db1b", 110, 1), 0},
      {"db1b 103_8", DevelopmentFrame("fvc2000_db1b", 103, 8), 0},
      {"db1b 106_7", DevelopmentFrame("fvc2000_db1b", 106, 7), 0},
      {"db3b 105_2", DevelopmentFrame("fvc2000_db3b", 105, 2), 0},
      {"blank", {}, 800000 + 14551},
      {"empty glass, sensor noise", glass, 800000 + 14551},
      {"pixel noise", noise, 800000 + 14551},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.frame.empty()) {
      // Guards the table: only the no-finger code may go with an empty frame. A development print
      // that failed to load also comes back empty, and it is caught here rather than tested as a
      // blank.
      ASSERT_EQ(c.expected, 800000 + 14551) << "development print missing";
      sim_.FingerOff();
    } else {
      sim_.FingerOn(c.frame);
    }
    ApiHandle raw{};
    // A Timeout of 1, with 100 ticks per time reading, keeps each refused capture short.
    EXPECT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_TRIGGER), c.expected);
    if (c.expected == 0) {
      EXPECT_TRUE(Tagged(raw, "RawData"));
      EXPECT_EQ(BRELFree(&raw), 0);
    } else {
      EXPECT_TRUE(Tagged(raw, "Invalid"));
    }
  }
  EXPECT_EQ(BRELReleaseDevice(&device), 0);
}

// Every light development print (all of DB1_B, DB3_B's lightest finger)
// covers both halves of the frame.
TEST(FingerPresenceTest, LightDevelopmentPrintsShowAFingerOnBothHalves) {
  // Default settings, with no registry involved.
  const SettingsRecord settings;
  // Fingers 101 to 110 of db1b and finger 105 of db3b, eight impressions each: 88 frames in all.
  for (const auto& [set, first, last] : {std::tuple{"fvc2000_db1b", 101, 110}, std::tuple{"fvc2000_db3b", 105, 105}}) {
    for (int finger = first; finger <= last; ++finger) {
      for (int impression = 1; impression <= 8; ++impression) {
        const std::vector<std::uint8_t> frame = DevelopmentFrame(set, finger, impression);
        ASSERT_FALSE(frame.empty()) << set << " " << finger << "_" << impression;
        const GrayImage image(kW, kH, 8, MemBlock(frame.data(), static_cast<std::int64_t>(frame.size())));
        // Both halves, 0 and 1, must reach a presence value of at least 5.
        EXPECT_GE(PresenceValue(image, 0, settings), 5) << set << " " << finger << "_" << impression;
        EXPECT_GE(PresenceValue(image, 1, settings), 5) << set << " " << finger << "_" << impression;
      }
    }
  }
}

TEST_F(ExportsE2eTest, RawDataHandlesFreedOnceAndNeverReachedAgain) {
  ApiHandle device = Device();
  ApiHandle raw{};
  ASSERT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_SINGLE), 0);
  int w = 0, h = 0;
  unsigned char* dib = nullptr;
  // Mode 0 succeeds and sets the frame's size and a non-null pointer.
  ASSERT_EQ(BRELGetDIB(&raw, nullptr, 0, &w, &h, &dib), 0);
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);
  ASSERT_NE(dib, nullptr);
  // An unknown mode is refused with the invalid-handle code, and width goes back to 0 although the
  // previous call set it.
  EXPECT_EQ(BRELGetDIB(&raw, nullptr, 5, &w, &h, &dib), 600000 + 29002);
  EXPECT_EQ(w, 0);

  // A device handle where raw data belongs: refused, never read as raw data.
  unsigned char* pixels = nullptr;
  // A device handle is refused before any read, both with its own tag and with its tag rewritten
  // to RawData. The check therefore goes to the registry, not just the tag.
  EXPECT_EQ(BRELGetPixel(&device, &w, &h, &pixels), 600000 + 29003);
  EXPECT_EQ(BRELGetDIB(&device, nullptr, 0, &w, &h, &dib), 600000 + 29003);
  ApiHandle retagged = device;
  std::strcpy(retagged.tag, "RawData");
  EXPECT_EQ(BRELGetPixel(&retagged, &w, &h, &pixels), 600000 + 29003);

  const ApiHandle copy = raw;
  // Freeing invalidates the handle; the saved copy keeps the freed cell.
  EXPECT_EQ(BRELFree(&raw), 0);
  EXPECT_TRUE(Tagged(raw, "Invalid"));
  ApiHandle stale = copy;
  EXPECT_EQ(BRELGetPixel(&stale, &w, &h, &pixels), 600000 + 29003);
  // Past the handle check the freed cell is not found.
  EXPECT_EQ(BRELRawData2BMP((root_ / "x.bmp").c_str(), &stale), 600000 + 29003);
  // A device handle in the same place gives 29000, where a freed raw cell gives 29003.
  EXPECT_EQ(BRELRawData2BMP((root_ / "x.bmp").c_str(), &device), 600000 + 29000);
  // A second free of the same cell fails and still leaves the handle invalid.
  EXPECT_EQ(BRELFree(&stale), 800000 + 29003);
  EXPECT_TRUE(Tagged(stale, "Invalid"));
  EXPECT_EQ(BRELReleaseDevice(&device), 0);
}

// The results are full codes whose leading digits differ by kind. RawData_CM with cell 0 is the
// only case that succeeds.
TEST_F(ExportsE2eTest, FreeByTag) {
  ApiHandle h{};
  struct Case {
    const char* tag;
    std::uint32_t cell;
    int result;
  } const cases[] = {
      {"Invalid", 0, 229002}, {"Device", 7, 229002},       {"Archive", 7, 229002},
      {"Bogus", 7, 229002},   {"RawData", 0, 829003},      {"Biometric", 0, 229004},
      {"RawData_CM", 0, 0},   {"RawData", 999999, 829003}, {"Biometric", 999999, 229004},
  };
  for (const Case& c : cases) {
    // Each case starts from a zeroed handle, so only the tag and the cell differ.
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
  // A block the library did not hand out is refused, and its tag is left as it was, not
  // invalidated. A null data pointer is refused the same way.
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
  // Write the picture, read it back, and compare the pixels of both raw data handles.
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
    // A file that exists but is no picture gives 29002, a missing one 11010; the output handle is
    // invalid either way.
    EXPECT_EQ(BRELBMP2RawData(c.path.c_str(), &out), c.result) << c.path;
    EXPECT_TRUE(Tagged(out, "Invalid"));
  }
  // A folder that does not exist makes the write fail with 11000.
  EXPECT_EQ(BRELRawData2BMP((root_ / "no" / "such" / "dir.bmp").c_str(), &raw), 600000 + 11000);
  EXPECT_EQ(BRELFree(&raw), 0);
  EXPECT_EQ(BRELFree(&back), 0);
  EXPECT_EQ(BRELReleaseDevice(&device), 0);
}

TEST_F(ExportsE2eTest, ArchiveAndUsersWithoutEnrolment) {
  ApiHandle archive{};
  // Mode 9 lies outside 0 to 5.
  EXPECT_EQ(BRELAcquireArchive((root_ / "arc").c_str(), 9, &archive), 700000 + 29001);
  EXPECT_TRUE(Tagged(archive, "Invalid"));
  ASSERT_EQ(BRELAcquireArchive((root_ / "arc").c_str(), BREL_ARCHIVE_APPEND, &archive), 0);
  EXPECT_TRUE(Tagged(archive, "Archive"));
  ApiUserRecord user{};
  int iterator = 0;
  // An empty archive has no first user, and the iterator stays at 0 after the failure.
  EXPECT_EQ(BRELEnumUsers(&archive, &user, &iterator), 700000 + 11200);
  EXPECT_EQ(iterator, 0);
  iterator = 1;
  // A nonzero iterator with no walk begun is refused with its own code.
  EXPECT_EQ(BRELEnumUsers(&archive, &user, &iterator), 700000 + 29005);
  EXPECT_EQ(BRELGetUserData(&archive, "42", &user), 700000 + 11200);
  EXPECT_EQ(BRELDeleteUser(&archive, "42"), 700000 + 11200);
  // An id the key builder refuses gives 11298 rather than not-found.
  EXPECT_EQ(BRELDeleteUser(&archive, "not valid!"), 700000 + 11298);
  ReferenceBlock block{};
  // Through the archive branch, not-found carries the image base, 600000.
  EXPECT_EQ(BRELGetBioData(&archive, "42", nullptr, &block), 600000 + 11200);
  EXPECT_EQ(BRELGetBioData(&archive, nullptr, nullptr, &block), 600000 + 29007);
  ApiHandle bio{};
  std::strcpy(bio.tag, "Biometric");
  bio.cell = 1;
  // A biometric handle given together with an id is refused before that handle is looked at, and
  // the block comes back tagged Invalid.
  EXPECT_EQ(BRELGetBioData(nullptr, "42", &bio, &block), 600000 + 29007);
  EXPECT_TRUE(Tagged(*reinterpret_cast<ApiHandle*>(&block), "Invalid"));

  // The 200000 base, not the archive's 700000, shows that the failure comes from reading the Crypt
  // setting, not from opening the archive.
  SetWord("General", "Crypt", 5);
  ApiHandle other{};
  EXPECT_EQ(BRELAcquireArchive((root_ / "arc2").c_str(), BREL_ARCHIVE_WRITE, &other), 200000 + 24029);

  const ApiHandle copy = archive;
  EXPECT_EQ(BRELReleaseArchive(&archive), 0);
  EXPECT_TRUE(Tagged(archive, "Invalid"));
  ApiHandle stale = copy;
  // The stale copy is refused by both the walk and a second release.
  EXPECT_EQ(BRELEnumUsers(&stale, &user, &iterator), 700000 + 29002);
  EXPECT_EQ(BRELReleaseArchive(&stale), 700000 + 29002);
}

// Stored texts longer than the caller's fields are refused, never cut or
// written past the field.
TEST_F(ExportsE2eTest, UserTextsThatDoNotFitTheRecordAreRefused) {
  ApiHandle archive{};
  ASSERT_EQ(BRELAcquireArchive((root_ / "long").c_str(), BREL_ARCHIVE_APPEND, &archive), 0);
  // Users are added straight through the archive object, past the exports, so texts longer than
  // the record's fields can be stored.
  UserArchive* opened = Library::Get().archives.Lookup(archive.cell);
  ASSERT_NE(opened, nullptr);
  struct Case {
    const char* id;
    std::string finger;
    std::string comment;
    int result;
  } const cases[] = {
      {"7", "RI", std::string(255, 'k'), 0},
      {"8", "RI", std::string(256, 'k'), 700000 + 11299},
      {"9", "RIX", "short", 700000 + 11299},
  };
  for (const Case& c : cases) {
    FingerprintObjectSet set(UserDataObject(c.id, "Vor", "Nach", c.finger, c.comment));
    // A 255-character comment fits. A 256-character comment, or a three-letter finger, makes the
    // read fail with 11299.
    ASSERT_EQ(opened->Add(set, kPolicyOwnId), 0) << c.id;
    ApiUserRecord user;
    // Filled with x, so a missing terminator or a partial copy would show.
    std::memset(&user, 'x', sizeof user);
    EXPECT_EQ(BRELGetUserData(&archive, c.id, &user), c.result) << c.id;
    if (c.result == 0) {
      EXPECT_EQ(std::string(user.Kommentar), c.comment);
    }
  }
  // The walk meets the first user, which fits, then one that does not.
  ApiUserRecord user{};
  int iterator = 0;
  EXPECT_EQ(BRELEnumUsers(&archive, &user, &iterator), 0);
  EXPECT_EQ(BRELEnumUsers(&archive, &user, &iterator), 700000 + 11299);
  EXPECT_EQ(BRELReleaseArchive(&archive), 0);
}

TEST_F(ExportsE2eTest, EnrollImageNeedsItsSetting) {
  ApiHandle image{};
  // With CreateEnrollImage unset, the handle is refused at once.
  EXPECT_EQ(BRELGetImageDataHandle(&image), 600000 + 29008);
  SetWord("General", "CreateEnrollImage", 1);
  // With it set but no enrolment image made yet, HandOutEnrollImage finds nothing to hand out.
  EXPECT_EQ(BRELGetImageDataHandle(&image), 600000 + 29002);
  EXPECT_TRUE(Tagged(image, "Invalid"));
}

// A FIFO (or anything but a regular file) given as a picture is refused at
// once: the read never waits for a writer.
TEST_F(ExportsE2eTest, FifoGivenAsAPictureIsRefusedAtOnce) {
  const fs::path fifo = root_ / "planted.bmp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ApiHandle raw{};
  // Runs on its own thread, so a blocked open cannot hang the test.
  auto call = std::async(std::launch::async, [&] { return BRELBMP2RawData(fifo.c_str(), &raw); });
  if (call.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Let the blocked open go so the test can end.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    call.wait();
    FAIL() << "the read of a FIFO blocked";
  }
  // Refused with the same code as a missing file, and the handle is left invalid.
  EXPECT_EQ(call.get(), 600000 + 11010);
  EXPECT_TRUE(Tagged(raw, "Invalid"));
}

#ifdef BREL_API_HAVE_OPS

// Every export that meets a handle whose object was freed or released
// answers the invalid-handle code of that kind, with the export's base.
TEST_F(ExportsE2eTest, StaleHandlesGetTheInvalidHandleCodes) {
  sim_.FingerOn(DevelopmentFrame("fvc2000_db1b", 102, 2));
  ApiHandle device = Device();
  ApiHandle raw{};
  // live_raw and live_archive stay valid, so each call's other arguments pass and only the stale
  // handle can be the reason for a refusal.
  ApiHandle live_raw{};
  ASSERT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_SINGLE), 0);
  ASSERT_EQ(BRELCapture(&device, &live_raw, BREL_CAPTURE_SINGLE), 0);
  ApiHandle bio{};
  ASSERT_EQ(BRELProcess(&raw, &bio), 0);
  ReferenceBlock block{};
  ASSERT_EQ(BRELGetBioData(nullptr, nullptr, &bio, &block), 0);
  ApiHandle archive{};
  ApiHandle live_archive{};
  ASSERT_EQ(BRELAcquireArchive((root_ / "gone").c_str(), BREL_ARCHIVE_APPEND, &archive), 0);
  ASSERT_EQ(BRELAcquireArchive((root_ / "kept.mdb").c_str(), BREL_ARCHIVE_APPEND, &live_archive), 0);
  const ApiHandle stale_raw = raw, stale_bio = bio, stale_archive = archive;
  ASSERT_EQ(BRELFree(&raw), 0);
  ASSERT_EQ(BRELFree(&bio), 0);
  ASSERT_EQ(BRELReleaseArchive(&archive), 0);

  ApiHandle r, b, a;
  int w = 0, h = 0, rejected = 0, score = 0;
  unsigned char* bytes = nullptr;
  char id[BREL_ID_SIZE] = "";
  ApiUserRecord user{};
  std::strcpy(user.ID, "1");
  ReferenceBlock out{};
  // A callback that always returns 11150.
  const auto refuse = [](int*, ApiHandle*) { return 11150; };
  struct Case {
    const char* call;
    std::function<int()> run;
    int expected;
  } const cases[] = {
      {"BRELProcess", [&] { return BRELProcess(&r, &b); }, 229003},
      {"BRELGetPixel", [&] { return BRELGetPixel(&r, &w, &h, &bytes); }, 629003},
      {"BRELGetDIB", [&] { return BRELGetDIB(&r, nullptr, 0, &w, &h, &bytes); }, 629003},
      {"BRELRawData2BMP", [&] { return BRELRawData2BMP((root_ / "x.bmp").c_str(), &r); }, 629003},
      {"BRELFree raw", [&] { return BRELFree(&r); }, 829003},
      {"BRELIdentify", [&] { return BRELIdentify(&live_archive, &b, id, &rejected); }, 229004},
      {"BRELVerifyVersusBioData", [&] { return BRELVerifyVersusBioData(&b, &block, &rejected, &score); }, 229004},
      {"BRELGetBioData bio", [&] { return BRELGetBioData(nullptr, nullptr, &b, &out); }, 629004},
      {"BRELGetDIB overlay", [&] { return BRELGetDIB(&live_raw, &b, 1, &w, &h, &bytes); }, 629004},
      {"BRELFree bio", [&] { return BRELFree(&b); }, 229004},
      {"BRELEnumUsers", [&] { return BRELEnumUsers(&a, &user, &w); }, 729002},
      {"BRELDeleteUser", [&] { return BRELDeleteUser(&a, "1"); }, 729002},
      {"BRELGetUserData", [&] { return BRELGetUserData(&a, "1", &user); }, 729002},
      {"BRELChangeUserData", [&] { return BRELChangeUserData(&a, &user); }, 729002},
      {"BRELGetBioData archive", [&] { return BRELGetBioData(&a, "1", nullptr, &out); }, 729002},
      {"BRELVerify", [&] { return BRELVerify(&a, &b, "1", &rejected); }, 729002},
      {"BRELOffLineEnrollment", [&] { return BRELOffLineEnrollment(&a, &user, refuse); }, 729002},
      {"BRELReleaseArchive", [&] { return BRELReleaseArchive(&a); }, 729002},
  };
  // The stale handles are restored before each case, because a refused call may have invalidated
  // its arguments. w doubles as BRELEnumUsers' iterator, so it is set back to 0.
  for (const Case& c : cases) {
    r = stale_raw;
    b = stale_bio;
    a = stale_archive;
    w = 0;
    EXPECT_EQ(c.run(), c.expected) << c.call;
  }
  const ApiHandle stale_device = device;
  ASSERT_EQ(BRELReleaseDevice(&device), 0);
  ApiHandle d = stale_device;
  // A stale device handle after release: the test picture and live verification are both refused
  // with the device base.
  EXPECT_EQ(BRELTest(&d, &w), 829002);
  EXPECT_EQ(BRELLiveVerify(&d, BREL_CAPTURE_SINGLE, &live_archive, "1", &rejected), 829002);
  EXPECT_EQ(BRELFree(&block), 0);
  EXPECT_EQ(BRELFree(&live_raw), 0);
  EXPECT_EQ(BRELReleaseArchive(&live_archive), 0);
}

// Whether another account (nobody) can open the file for reading; only
// tried when the test runs as root, false otherwise.
bool OtherAccountReads(const fs::path& path) {
  // Without root the test cannot switch accounts, so it answers false.
  if (::geteuid() != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child drops to the given group and user ids; if that fails it exits with 2, which counts
    // as not readable.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    // O_NONBLOCK keeps the open from waiting if the path is a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // True only when the child exited normally with 0, that is, when the open worked.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// With the usual umask 022, whatever the library makes that holds prints,
// templates or users is its owner's alone: folders 0700, files 0600. With
// no settings folder set, the template file goes to the account's own data
// folder, never beside the library.
TEST_F(ExportsE2eTest, FilesOfFingerprintsAreTheOwnersAlone) {
  // umask 022 is forced, so any stricter mode seen below comes from the library itself.
  const mode_t old_mask = ::umask(022);
  const fs::path data = root_ / "data";
  const char* old_data = std::getenv("XDG_DATA_HOME");
  const std::string kept_data = old_data ? old_data : "";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  // These options set no settings folder, so the template folder follows XDG_DATA_HOME, here
  // data/kzv/brel.
  SystemOptions options;
  options.registry_root = (root_ / "registry").string();
  options.sleeper = &sleeper_;
  options.working_directory = [this] { return root_.string(); };
  auto unset = std::make_unique<SystemObject>(std::move(options));
  Library::Get().UseSystemForTesting(unset.get());
  ASSERT_EQ(unset->TemplateFolder(), (data / "kzv/brel").string());
  SetWord("BiometricProcessing\\Enroll", "MaxReferences", 1);

  sim_.FingerOn(DevelopmentFrame("fvc2000_db1b", 102, 2));
  ApiHandle device = Device();
  ApiHandle raw{};
  ASSERT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_SINGLE), 0);
  ASSERT_EQ(BRELRawData2BMP((root_ / "print.bmp").c_str(), &raw), 0);
  // One archive as a folder and one as a users.mdb file; each is enrolled and then changed.
  for (const char* path : {"folder", "users.mdb"}) {
    ApiHandle archive{};
    ASSERT_EQ(BRELAcquireArchive((root_ / path).c_str(), BREL_ARCHIVE_APPEND, &archive), 0);
    // A static pointer, since the callback must be a lambda without captures to convert to
    // BRELUserCallback.
    static ApiHandle* camera = nullptr;
    camera = &device;
    ApiUserRecord user{};
    std::strcpy(user.ID, "1");
    ASSERT_EQ(BRELOffLineEnrollment(&archive, &user,
                                    [](int* flag, ApiHandle* given) {
                                      // Returns 11150 when the flag is 1; otherwise it captures
                                      // one image into the handle it is given.
                                      return *flag == 1 ? 11150 : BRELCapture(camera, given, BREL_CAPTURE_SINGLE);
                                    }),
              0)
        << path;
    // The changed user is written back through ReplaceUser, so the files that step makes are
    // checked as well.
    ASSERT_EQ(BRELChangeUserData(&archive, &user), 0);
    ASSERT_EQ(BRELReleaseArchive(&archive), 0);
  }
  EXPECT_EQ(BRELFree(&raw), 0);
  EXPECT_EQ(BRELReleaseDevice(&device), 0);

  std::vector<fs::path> made = {root_ / "print.bmp", root_ / "folder", root_ / "users.mdb", data / "kzv",
                                data / "kzv/brel"};
  // Every entry in the folder archive and the template folder, plus every root entry whose name
  // starts with users.mdb.
  for (const fs::path& folder : {root_ / "folder", data / "kzv/brel"}) {
    for (const auto& entry : fs::directory_iterator(folder)) made.push_back(entry.path());
  }
  for (const auto& entry : fs::directory_iterator(root_)) {
    if (entry.path().filename().string().rfind("users.mdb", 0) == 0) made.push_back(entry.path());
  }
  EXPECT_TRUE(fs::exists(data / "kzv/brel/fpstd.fp"));
  // Five fixed paths plus at least four entries found.
  EXPECT_GE(made.size(), 9u);
  for (const fs::path& path : made) {
    struct stat st {};
    // lstat, so a symbolic link is judged by itself, not by its target.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // Folders must be 0700 and everything else 0600, with no other bits set.
    EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << path;
    if (!S_ISDIR(st.st_mode)) {
      EXPECT_FALSE(OtherAccountReads(path)) << path;
    }
  }
  // Nothing of it beside the library (linked into this program here).
  char self[4096] = {};
  // The zeroed buffer and the size minus one keep the path NUL-terminated.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  EXPECT_FALSE(fs::exists(fs::path(self).parent_path() / "fpstd.fp"));

  // Puts back the fixture's system object, XDG_DATA_HOME and the umask.
  Library::Get().UseSystemForTesting(system_.get());
  if (old_data) {
    ::setenv("XDG_DATA_HOME", kept_data.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  ::umask(old_mask);
}

// A faint print with a sixth of its contrast left: too washed out for the
// extraction to find its ridges (a third is still found).
std::vector<std::uint8_t> WashedOut(std::vector<std::uint8_t> frame) {
  if (frame.empty()) return frame;
  const std::uint8_t bright = *std::max_element(frame.begin(), frame.end());
  // Each v becomes bright - (bright - v) / 6 in integer steps: with bright 240, a pixel at 60
  // becomes 210 and one at 240 stays 240.
  for (std::uint8_t& v : frame) v = static_cast<std::uint8_t>(bright - (bright - v) / 6);
  return frame;
}

TEST_F(ExportsE2eTest, ProcessRejectionsComeBackAsPictureQuality) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> frame;
  } const cases[] = {
      {"flat grey: poor histogram", std::vector<std::uint8_t>(static_cast<std::size_t>(kW) * kH, 100)},
      {"washed-out print: poor histogram", WashedOut(DevelopmentFrame("fvc2000_db1b", 110, 1))},
      {"too few minutiae", DevelopmentFrame("fvc2000_db3b", 107, 8)},
  };
  ApiHandle device = Device();
  for (const Case& c : cases) {
    ASSERT_FALSE(c.frame.empty()) << c.what;
    sim_.FingerOn(c.frame);
    ApiHandle raw{};
    ASSERT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_SINGLE), 0) << c.what;
    ApiHandle bio{};
    // Each frame captures fine, but processing refuses it with 12802 and the biometric handle
    // stays invalid.
    EXPECT_EQ(BRELProcess(&raw, &bio), 200000 + 12802) << c.what;
    EXPECT_TRUE(Tagged(bio, "Invalid")) << c.what;
    EXPECT_EQ(BRELFree(&raw), 0);
  }
  EXPECT_EQ(BRELReleaseDevice(&device), 0);
}

// A reference block is read as exactly its size, and only a plausible one.
TEST_F(ExportsE2eTest, ReferenceBlocksAreReadAsExactlyTheirSize) {
  const std::vector<std::uint8_t> finger = DevelopmentFrame("fvc2000_db1b", 102, 2);
  ASSERT_FALSE(finger.empty());
  sim_.FingerOn(finger);
  ApiHandle device = Device();
  ApiHandle raw{};
  ASSERT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_SINGLE), 0);
  ApiHandle bio{};
  ASSERT_EQ(BRELProcess(&raw, &bio), 0);
  ReferenceBlock own{};
  ASSERT_EQ(BRELGetBioData(nullptr, nullptr, &bio, &own), 0);
  // Large enough that the size minus 4 case below is still positive.
  ASSERT_GT(own.size, 10);
  std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(own.data),
                                  static_cast<const std::uint8_t*>(own.data) + own.size);
  struct Case {
    std::int32_t size;
    bool null_data;
    int result;
  } const cases[] = {
      {own.size, false, 0},
      {0, false, 200000 + 29006},
      {-4, false, 200000 + 29006},
      {(1 << 20) + 1, false, 200000 + 29006},
      {own.size, true, 200000 + 29006},
      // A block one minutia short no longer adds up.
      {own.size - 4, false, 200000 + 29000},
  };
  for (const Case& c : cases) {
    // Exactly the bytes the block names, so ASan sees any read past them.
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.begin() + std::max(0, std::min(c.size, own.size)));
    ReferenceBlock block{};
    std::strcpy(block.tag, "Reference");
    block.size = c.size;
    // An empty copy (size 0 or negative) still gets a real pointer, so only the size can be the
    // reason for refusal.
    block.data = c.null_data ? nullptr : (copy.empty() ? bytes.data() : copy.data());
    int rejected = -1;
    int score = -1;
    EXPECT_EQ(BRELVerifyVersusBioData(&bio, &block, &rejected, &score), c.result) << c.size;
    // rejected is written even on failure: 0 only for an accepted block, 1 otherwise.
    EXPECT_EQ(rejected, c.result == 0 ? 0 : 1) << c.size;
  }
  EXPECT_EQ(BRELFree(&own), 0);
  EXPECT_EQ(BRELFree(&bio), 0);
  EXPECT_EQ(BRELFree(&raw), 0);
  EXPECT_EQ(BRELReleaseDevice(&device), 0);
}

// The template file keeps the last processed finger; the next one scoring
// above 13 against it (quick score) was not lifted in between.
TEST_F(ExportsE2eTest, LowVariabilityGateRefusesAQuickScoreAbove13) {
  const std::vector<std::uint8_t> finger = DevelopmentFrame("fvc2000_db1b", 102, 2);
  ASSERT_FALSE(finger.empty());
  sim_.FingerOn(finger);
  ApiHandle device = Device();
  ApiHandle raw{};
  ASSERT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_SINGLE), 0);
  ApiHandle bio{};
  ASSERT_EQ(BRELProcess(&raw, &bio), 0);  // no template yet: nothing to compare
  const std::string folder = system_->SettingsFolder();
  std::unique_ptr<FingerprintObjectSet> kept;
  // The first processing wrote the template file; kept is what it holds.
  ASSERT_EQ(ReadTemplateFile(folder, kept), 0);
  FingerprintObjectSet* const processed = Library::Get().biometric.Lookup(bio.cell);
  ASSERT_NE(processed, nullptr);
  FingerprintObjectSet& live = *processed;
  // The same finger again would score far above the bar: that is the gate.
  ApiHandle again{};
  // Processing the same raw data again scores far above 13 against the kept template and is
  // refused with 11800.
  EXPECT_EQ(BRELProcess(&raw, &again), 200000 + 11800);
  EXPECT_TRUE(Tagged(again, "Invalid"));

  // Templates scoring exactly 14 and 13: the kept finger with only some of
  // its minutiae, and some moved away.
  MinutiaList* list = nullptr;
  // The first minutia list in the kept set; editing it edits kept itself.
  for (std::size_t k = 0; k < kept->size() && list == nullptr; ++k) list = kept->at(k).CastToMinutiaList();
  ASSERT_NE(list, nullptr);
  const std::vector<MinutiaRecord> all = list->entries();
  const std::string name = list->name();
  std::map<int, std::unique_ptr<FingerprintObjectSet>> by_score;
  // The search keeps the first keep minutiae, then adds the last moved ones shifted half a frame
  // in x and y, wrapping at the edges. It stops once templates scoring 13 and 14 are both found.
  for (std::size_t keep = 1; keep <= all.size() && by_score.size() < 2; ++keep) {
    for (std::size_t moved = 0; moved <= all.size() && by_score.size() < 2; ++moved) {
      list->Reset();
      list->set_name(name);
      for (std::size_t i = 0; i < keep; ++i) list->Append(all[i]);
      for (std::size_t i = 0; i < moved; ++i) {
        MinutiaRecord m = all[all.size() - 1 - i];
        // With a width of 100, x 10 moves to 60 and x 70 wraps to 20.
        m.XPos = (m.XPos + kW / 2) % kW;
        m.YPos = (m.YPos + kH / 2) % kH;
        list->Append(m);
      }
      int score = -1;
      // Too few minutiae to align: no score at all.
      if (QuickMinutiaScore(system_->settings(), live, *kept, &score) != 0) continue;
      if ((score == 13 || score == 14) && by_score.count(score) == 0) {
        // The set is copied at this moment, since kept keeps changing as the search goes on.
        by_score[score] = std::make_unique<FingerprintObjectSet>(*kept);
      }
    }
  }
  ASSERT_EQ(by_score.size(), 2u) << "no templates scoring 13 and 14";
  for (const auto& [score, tpl] : by_score) {
    // Each template is written to the file and read back, and its score is checked again, so the
    // gate sees exactly the intended score.
    ASSERT_EQ(WriteTemplateFile(folder, *tpl), 0);
    std::unique_ptr<FingerprintObjectSet> written;
    ASSERT_EQ(ReadTemplateFile(folder, written), 0);
    int check = -1;
    ASSERT_EQ(QuickMinutiaScore(system_->settings(), live, *written, &check), 0);
    ASSERT_EQ(check, score);
    ApiHandle next{};
    // 14 is refused and 13 accepted: the gate refuses scores above 13.
    EXPECT_EQ(BRELProcess(&raw, &next), score == 14 ? 200000 + 11800 : 0) << score;
    if (score == 13) {
      // Only an accepted processing hands out a handle to free.
      EXPECT_EQ(BRELFree(&next), 0);
    }
  }
  EXPECT_EQ(BRELFree(&bio), 0);
  EXPECT_EQ(BRELFree(&raw), 0);
  EXPECT_EQ(BRELReleaseDevice(&device), 0);
}

#endif

}  // namespace
}  // namespace brel
