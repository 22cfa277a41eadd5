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
#include <vector>

#include "brel.h"
#include "brel/api/default_settings.h"
#include "sim/fingerprint_sensor.h"
#include "sim/fingerprint_test_images.h"

namespace {

namespace fs = std::filesystem;

using kzv::sim::test_images::DevelopmentFrame;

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
  const std::vector<std::uint8_t> finger = DevelopmentFrame("fvc2000_db1b", 101, 1);
  ASSERT_FALSE(finger.empty());
  site->sensor.FingerOn(finger);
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
  EXPECT_EQ(BRELFree(&stale), BREL_BASE_DEVICE + BREL_INVALID_RAW_DATA);
  EXPECT_EQ(BRELReleaseDevice(&device), 0);
}

// The enrolment callback presents the next impression of the finger being
// enrolled each time the library asks for a capture.
struct Presenter {
  std::string folder;
  int finger = 0;
  std::vector<int> impressions;
  std::size_t next = 0;
  int asked = 0;
  int rejected = 0;
  ApiHandle* device = nullptr;  // off-line enrolment captures on it
};
Presenter presenter;

// The finger on the sensor as the sensor would deliver it (its grey range).
void Present(int finger, int impression) {
  const std::vector<std::uint8_t> frame = DevelopmentFrame(presenter.folder, finger, impression);
  ASSERT_FALSE(frame.empty()) << finger << "_" << impression;
  site->sensor.FingerOn(frame);
}

int PresentNext(int* flag, ApiHandle* raw_data) {
  if (raw_data != nullptr) return 11150;
  if (*flag == 1) {
    ++presenter.rejected;
    return 0;
  }
  ++presenter.asked;
  Present(presenter.finger, presenter.impressions[presenter.next++ % presenter.impressions.size()]);
  return 0;
}

// Off-line enrolment: the callback hands in each picture as raw data.
int PresentOffLine(int* flag, ApiHandle* raw_data) {
  if (raw_data == nullptr) return 11150;
  if (*flag == 1) {
    ++presenter.rejected;
    return 0;
  }
  ++presenter.asked;
  Present(presenter.finger, presenter.impressions[presenter.next++ % presenter.impressions.size()]);
  return BRELCapture(presenter.device, raw_data, BREL_CAPTURE_SINGLE);
}

ApiHandle Processed(ApiHandle& device, int finger, int impression) {
  Present(finger, impression);
  ApiHandle raw{};
  ApiHandle bio{};
  EXPECT_EQ(BRELCapture(&device, &raw, BREL_CAPTURE_SINGLE), 0);
  EXPECT_EQ(BRELProcess(&raw, &bio), 0) << finger << "_" << impression;
  EXPECT_EQ(BRELFree(&raw), 0);
  return bio;
}

TEST(CApi, EnrolVerifyIdentifyChangeDelete) {
#ifndef BREL_API_HAVE_OPS
  GTEST_SKIP() << "built without the operations layer";
#endif
  presenter.folder = "fvc2000_db1b";
  const fs::path archive_path = site->root / "users";
  ApiHandle device{};
  ApiHandle archive{};
  ASSERT_EQ(BRELAcquireDevice(&device), 0);
  ASSERT_EQ(BRELAcquireArchive(archive_path.c_str(), BREL_ARCHIVE_APPEND, &archive), 0);

  kzv::RegistryKey enroll;
  ASSERT_EQ(kzv::Registry((site->root / "registry").string())
                .CreateKey(std::string(brel::kSdkKey) + "\\BiometricProcessing\\Enroll", &enroll),
            kzv::RegStatus::kOk);
  // One sample each: this is about the calls (several samples are the
  // next test's).
  ASSERT_EQ(enroll.SetDword("MaxReferences", 1), kzv::RegStatus::kOk);
  // The lowest level (threshold 10): this is about the calls, not the matcher.
  kzv::RegistryKey security;
  ASSERT_EQ(kzv::Registry((site->root / "registry").string())
                .CreateKey(std::string(brel::kSdkKey) + "\\BiometricProcessing\\Security", &security),
            kzv::RegStatus::kOk);
  ASSERT_EQ(security.SetDword("SecurityLevel", 0), kzv::RegStatus::kOk);
  // Three users.
  // Prints of this set whose pixels lie in the sensor's grey range.
  const int fingers[] = {102, 105, 109};
  const std::vector<int> impressions[] = {{2, 4, 5}, {1, 2, 3}, {1, 3, 4}};
  std::string ids[3];
  for (int i = 0; i < 3; ++i) {
    ApiUserRecord user{};
    std::strcpy(user.VorName, "Vor");
    std::strcpy(user.NachName, ("Nach" + std::to_string(fingers[i])).c_str());
    std::strcpy(user.Finger, "RI");
    std::strcpy(user.Kommentar, "enrolled by the test");
    std::strcpy(user.ID, "1");
    presenter.finger = fingers[i];
    presenter.impressions = impressions[i];
    presenter.next = 0;
    presenter.asked = 0;
    ASSERT_EQ(BRELEnrollment(&device, BREL_CAPTURE_SINGLE, &archive, &user, PresentNext), 0) << fingers[i];
    EXPECT_GE(presenter.asked, 1);
    ASSERT_NE(user.ID[0], '\0');
    ids[i] = user.ID;
  }
  EXPECT_NE(ids[0], ids[1]);

  // Enumerate: all three, with their data.
  ApiUserRecord listed{};
  int iterator = 0;
  int count = 0;
  while (BRELEnumUsers(&archive, &listed, &iterator) == 0) {
    ++count;
    EXPECT_STREQ(listed.VorName, "Vor");
  }
  EXPECT_EQ(count, 3);

  // Verify: the right finger is accepted, another one rejected, an unknown ID rejected.
  ApiHandle live = Processed(device, 102, 6);
  int rejected = -1;
  EXPECT_EQ(BRELVerify(&archive, &live, ids[0].c_str(), &rejected), 0);
  EXPECT_EQ(rejected, 0);
  EXPECT_EQ(BRELVerify(&archive, &live, ids[2].c_str(), &rejected), 0);
  EXPECT_EQ(rejected, 1);
  EXPECT_EQ(BRELVerify(&archive, &live, "99", &rejected), 0);
  EXPECT_EQ(rejected, 1);

  // BioData out of the archive and back in a comparison.
  ReferenceBlock block{};
  ASSERT_EQ(BRELGetBioData(&archive, ids[0].c_str(), nullptr, &block), 0);
  EXPECT_STREQ(block.tag, BREL_TAG_REFERENCE);
  EXPECT_GT(block.size, 0);
  int score = -1;
  EXPECT_EQ(BRELVerifyVersusBioData(&live, &block, &rejected, &score), 0);
  EXPECT_EQ(rejected, 0);
  EXPECT_GE(score, 10);
  ReferenceBlock other{};
  ASSERT_EQ(BRELGetBioData(&archive, ids[2].c_str(), nullptr, &other), 0);
  EXPECT_EQ(BRELVerifyVersusBioData(&live, &other, &rejected, &score), 0);
  EXPECT_EQ(rejected, 1);
  EXPECT_EQ(score, 0);
  ReferenceBlock own{};
  ASSERT_EQ(BRELGetBioData(nullptr, nullptr, &live, &own), 0);
  EXPECT_EQ(BRELFree(&block), 0);
  EXPECT_EQ(BRELFree(&other), 0);
  EXPECT_EQ(BRELFree(&own), 0);
  EXPECT_EQ(BRELFree(&own), BREL_BASE_PROCESSING + BREL_INVALID_HANDLE);
  EXPECT_EQ(BRELFree(&live), 0);

  // Identify with FastIdent: the user found goes to the head of the archive.
  kzv::RegistryKey key;
  ASSERT_EQ(kzv::Registry((site->root / "registry").string())
                .CreateKey(std::string(brel::kSdkKey) + "\\BiometricProcessing\\Recognition", &key),
            kzv::RegStatus::kOk);
  ASSERT_EQ(key.SetDword("FastIdent", 1), kzv::RegStatus::kOk);
  live = Processed(device, 109, 6);
  char id[BREL_ID_SIZE] = "x";
  ASSERT_EQ(BRELIdentify(&archive, &live, id, &rejected), 0);
  EXPECT_EQ(rejected, 0);
  EXPECT_EQ(std::string(id), ids[2]);
  EXPECT_EQ(BRELFree(&live), 0);
  iterator = 0;
  ASSERT_EQ(BRELEnumUsers(&archive, &listed, &iterator), 0);
  EXPECT_EQ(std::string(listed.ID), ids[2]);
  ASSERT_EQ(key.SetDword("FastIdent", 0), kzv::RegStatus::kOk);

  // Change and read back; delete and the walk has two users left.
  ApiUserRecord changed{};
  ASSERT_EQ(BRELGetUserData(&archive, ids[2].c_str(), &changed), 0);
  std::strcpy(changed.Kommentar, "changed");
  ASSERT_EQ(BRELChangeUserData(&archive, &changed), 0);
  ApiUserRecord back{};
  ASSERT_EQ(BRELGetUserData(&archive, ids[2].c_str(), &back), 0);
  EXPECT_STREQ(back.Kommentar, "changed");
  EXPECT_STREQ(back.NachName, "Nach109");
  ASSERT_EQ(BRELDeleteUser(&archive, ids[0].c_str()), 0);
  EXPECT_EQ(BRELGetUserData(&archive, ids[0].c_str(), &back), BREL_BASE_ARCHIVE + BREL_USER_NOT_FOUND);
  iterator = 0;
  count = 0;
  while (BRELEnumUsers(&archive, &listed, &iterator) == 0) ++count;
  EXPECT_EQ(count, 2);

  // The live functions in one call each.
  Present(109, 7);
  EXPECT_EQ(BRELLiveVerify(&device, BREL_CAPTURE_SINGLE, &archive, ids[2].c_str(), &rejected), 0);
  EXPECT_EQ(rejected, 0);
  Present(102, 8);
  EXPECT_EQ(BRELLiveIdentify(&device, BREL_CAPTURE_SINGLE, &archive, id, &rejected), 0);
  EXPECT_EQ(rejected, 1);
  EXPECT_STREQ(id, "");

  EXPECT_EQ(BRELReleaseArchive(&archive), 0);
  EXPECT_EQ(BRELReleaseDevice(&device), 0);
}

// A fresh site's settings: three samples per enrolment, the selection
// policy choosing among them (and, with FusionEnroll on, fusing the chosen
// ones into one reference), checked at the default security level with a
// fourth impression.
TEST(CApi, EnrolThreeSamplesWithTheSiteDefaults) {
#ifndef BREL_API_HAVE_OPS
  GTEST_SKIP() << "built without the operations layer";
#endif
  const kzv::Registry hive((site->root / "registry").string());
  ASSERT_TRUE(brel::WriteDefaultSettings(hive, true));
  kzv::RegistryKey enroll;
  ASSERT_EQ(hive.CreateKey(std::string(brel::kSdkKey) + "\\BiometricProcessing\\Enroll", &enroll), kzv::RegStatus::kOk);
  presenter.folder = "fvc2000_db1b";
  ApiHandle device{};
  ASSERT_EQ(BRELAcquireDevice(&device), 0);
  for (const std::uint32_t fusion : {0u, 1u}) {
    SCOPED_TRACE("FusionEnroll " + std::to_string(fusion));
    ASSERT_EQ(enroll.SetDword("FusionEnroll", fusion), kzv::RegStatus::kOk);
    ApiHandle archive{};
    const fs::path folder = site->root / ("defaults" + std::to_string(fusion));
    ASSERT_EQ(BRELAcquireArchive(folder.c_str(), BREL_ARCHIVE_APPEND, &archive), 0);

    ApiUserRecord user{};
    std::strcpy(user.VorName, "Vor");
    std::strcpy(user.NachName, "Nach");
    std::strcpy(user.Finger, "RI");
    std::strcpy(user.ID, "1");
    presenter.finger = 102;
    presenter.impressions = {1, 2, 3};
    presenter.next = 0;
    presenter.asked = 0;
    presenter.rejected = 0;
    ASSERT_EQ(BRELEnrollment(&device, BREL_CAPTURE_SINGLE, &archive, &user, PresentNext), 0);
    EXPECT_EQ(presenter.asked, 3);
    EXPECT_EQ(presenter.rejected, 0);
    const std::string id = user.ID;
    ASSERT_FALSE(id.empty());

    // What was kept: views with their minutiae; fused, exactly one.
    ReferenceBlock block{};
    ASSERT_EQ(BRELGetBioData(&archive, id.c_str(), nullptr, &block), 0);
    ASSERT_GE(block.size, 4);
    const auto* bytes = static_cast<const unsigned char*>(block.data);
    const int views = bytes[0] | (bytes[1] << 8);
    if (fusion == 1) {
      EXPECT_EQ(views, 1);
    } else {
      EXPECT_GE(views, 1);
      EXPECT_LE(views, 3);
    }
    EXPECT_EQ(BRELFree(&block), 0);

    // Another finger first: it is refused, and it is what the template
    // file holds when the fourth impression comes (no low-variability gate).
    ApiHandle other = Processed(device, 105, 1);
    int rejected = -1;
    EXPECT_EQ(BRELVerify(&archive, &other, id.c_str(), &rejected), 0);
    EXPECT_EQ(rejected, 1);
    char found[BREL_ID_SIZE] = "x";
    EXPECT_EQ(BRELIdentify(&archive, &other, found, &rejected), 0);
    EXPECT_EQ(rejected, 1);
    EXPECT_STREQ(found, "");
    EXPECT_EQ(BRELFree(&other), 0);

    ApiHandle live = Processed(device, 102, 4);
    EXPECT_EQ(BRELVerify(&archive, &live, id.c_str(), &rejected), 0);
    EXPECT_EQ(rejected, 0);
    EXPECT_EQ(BRELIdentify(&archive, &live, found, &rejected), 0);
    EXPECT_EQ(rejected, 0);
    EXPECT_EQ(std::string(found), id);
    // A copy kept past BRELFree reaches nothing: the invalid-handle code,
    // never a crash.
    ApiHandle stale = live;
    EXPECT_EQ(BRELFree(&live), 0);
    EXPECT_EQ(BRELVerify(&archive, &stale, id.c_str(), &rejected), BREL_BASE_PROCESSING + BREL_INVALID_BIOMETRIC);
    EXPECT_EQ(rejected, 1);
    int score = -1;
    ASSERT_EQ(BRELGetBioData(&archive, id.c_str(), nullptr, &block), 0);
    EXPECT_EQ(BRELVerifyVersusBioData(&stale, &block, &rejected, &score),
              BREL_BASE_PROCESSING + BREL_INVALID_BIOMETRIC);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(BRELFree(&block), 0);
    ReferenceBlock none{};
    EXPECT_EQ(BRELGetBioData(nullptr, nullptr, &stale, &none), BREL_BASE_IMAGE + BREL_INVALID_BIOMETRIC);
    EXPECT_EQ(BRELFree(&stale), BREL_BASE_PROCESSING + BREL_INVALID_BIOMETRIC);

    // A fifth impression offered as an update: taken, or no improvement.
    presenter.impressions = {5};
    presenter.next = 0;
    ApiUserRecord update{};
    std::strcpy(update.ID, id.c_str());
    const int updated = BRELUpdateEnrollment(&device, BREL_CAPTURE_SINGLE, &archive, &update, PresentNext);
    EXPECT_TRUE(updated == 0 || updated == BREL_BASE_ARCHIVE + 11170) << updated;
    EXPECT_EQ(BRELReleaseArchive(&archive), 0);
  }

  // Off-line: the same with pictures the caller hands in.
  ApiHandle archive{};
  ASSERT_EQ(BRELAcquireArchive((site->root / "offline").c_str(), BREL_ARCHIVE_APPEND, &archive), 0);
  ApiUserRecord user{};
  std::strcpy(user.NachName, "Off");
  std::strcpy(user.Finger, "LI");
  std::strcpy(user.ID, "1");
  presenter.finger = 102;
  presenter.impressions = {1, 2, 3};
  presenter.next = 0;
  presenter.asked = 0;
  presenter.device = &device;
  ASSERT_EQ(BRELOffLineEnrollment(&archive, &user, PresentOffLine), 0);
  EXPECT_EQ(presenter.asked, 3);
  ApiHandle other = Processed(device, 105, 1);
  EXPECT_EQ(BRELFree(&other), 0);
  ApiHandle live = Processed(device, 102, 4);
  int rejected = -1;
  EXPECT_EQ(BRELVerify(&archive, &live, user.ID, &rejected), 0);
  EXPECT_EQ(rejected, 0);
  EXPECT_EQ(BRELFree(&live), 0);
  EXPECT_EQ(BRELReleaseArchive(&archive), 0);
  EXPECT_EQ(BRELReleaseDevice(&device), 0);
}

}  // namespace
