// A site's MaxRotation in "tesmar.ini" as libbrel.so's exports meet it: the
// library finds the file through the registry's SettingsFolder, reads it at
// the call, and a refused value fails the call.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "sim/fingerprint_test_images.h"
#include "sim/sensor_grey.h"
#include "tools/brel-eval/api_eval.h"
#include "tools/brel-eval/eval_protocol.h"
#include "tools/brel-eval/variants.h"

#ifdef BREL_EVAL_HAS_API
#include "brel.h"
#include "brel/api/default_settings.h"
#endif

namespace brel::eval {
namespace {

#ifdef BREL_EVAL_HAS_API

namespace fs = std::filesystem;

bool Tagged(const ApiHandle& h, const char* tag) { return std::strcmp(h.tag, tag) == 0; }

// One scratch site for the whole program: the library reads its registry
// root once, at its first call.
class TesmarRotationE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() / ("brel-tesmar-" + std::to_string(::getpid())));
    fs::remove_all(*root_);
    fs::create_directories(*root_);
    ::setenv("KZV_REGISTRY_ROOT", (*root_ / "registry").c_str(), 1);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }
  void SetUp() override {
    const kzv::Registry hive((*root_ / "registry").string());
    ASSERT_TRUE(WriteDefaultSettings(hive, true));
    ASSERT_TRUE(WriteSettingsFolder(hive, root_->string()));
    kzv::RegistryKey key;
    ASSERT_EQ(hive.CreateKey(std::string(kSdkKey) + "\\BiometricProcessing\\Enroll", &key), kzv::RegStatus::kOk);
    ASSERT_EQ(key.SetDword("MaxReferences", 1), kzv::RegStatus::kOk);
    fs::remove(*root_ / "tesmar.ini");
  }
  void TearDown() override {
    if (Tagged(live_, BREL_TAG_BIOMETRIC)) BRELFree(&live_);
    if (block_.data != nullptr) BRELFree(&block_);
  }

  // Saved as an editor saves it: a new file in place of the old one.
  static void Settings(const std::string& text) {
    std::ofstream(*root_ / "tesmar.new") << text;
    fs::rename(*root_ / "tesmar.new", *root_ / "tesmar.ini");
  }

  // A development print in the sensor's grey range, turned by `degrees`,
  // as a BMP file.
  static fs::path Bmp(int impression, double degrees) {
    std::unique_ptr<GrayImage> image =
        ReadPgm(kzv::sim::test_images::DevelopmentPrint("fvc2000_db1b", 102, impression).string());
    if (!image) return {};
    kzv::sim::ToSensorGreyRange(image->pixels(), static_cast<size_t>(image->width()) * image->height());
    const fs::path bmp = *root_ / ("print" + std::to_string(impression) + ".bmp");
    if (!WriteBmp(degrees == 0 ? *image : Turned(*image, degrees), bmp.string())) return {};
    return bmp;
  }

  // Processed with no last finger kept, so the low-variability gate stays out.
  static int Process(const fs::path& bmp, ApiHandle* biometric) {
    fs::remove(*root_ / "fpstd.fp");
    ApiHandle raw{};
    int rc = BRELBMP2RawData(bmp.c_str(), &raw);
    if (rc == 0) rc = BRELProcess(&raw, biometric);
    if (Tagged(raw, BREL_TAG_RAW_DATA)) BRELFree(&raw);
    return rc;
  }

  // The first impression stored as user "1" of a folder archive, and
  // exported as BioData; the third, turned by 25 degrees, as the live print.
  void MakePair() {
    static fs::path reference;
    reference = Bmp(1, 0);
    ASSERT_FALSE(reference.empty());
    ApiHandle archive{};
    ASSERT_EQ(BRELAcquireArchive((*root_ / "users").c_str(), BREL_ARCHIVE_WRITE, &archive), 0);
    ApiUserRecord user{};
    std::strcpy(user.ID, "1");
    fs::remove(*root_ / "fpstd.fp");
    ASSERT_EQ(BRELOffLineEnrollment(&archive, &user,
                                    [](int* flag, ApiHandle* raw) {
                                      return *flag != 0 ? 11150 : BRELBMP2RawData(reference.c_str(), raw);
                                    }),
              0);
    ASSERT_EQ(BRELReleaseArchive(&archive), 0);
    ApiHandle stored{};
    ASSERT_EQ(Process(reference, &stored), 0);
    ASSERT_EQ(BRELGetBioData(nullptr, nullptr, &stored, &block_), 0);
    BRELFree(&stored);
    const fs::path turned = Bmp(3, 25);
    ASSERT_FALSE(turned.empty());
    ASSERT_EQ(Process(turned, &live_), 0);
  }

  // The three comparisons of a site: 0 or the export's result; `accepted`
  // counts those that took the live print for user "1".
  int Compare(int* accepted) {
    *accepted = 0;
    int rejected = 1, score = 0;
    int rc = BRELVerifyVersusBioData(&live_, &block_, &rejected, &score);
    if (rc != 0) return rc;
    *accepted += rejected == 0;
    ApiHandle archive{};
    if (BRELAcquireArchive((*root_ / "users").c_str(), BREL_ARCHIVE_READ, &archive) != 0) return -1;
    rc = BRELVerify(&archive, &live_, "1", &rejected);
    if (rc == 0) *accepted += rejected == 0;
    char id[BREL_ID_SIZE] = "";
    const int identified = BRELIdentify(&archive, &live_, id, &rejected);
    if (identified == 0) *accepted += rejected == 0 && std::strcmp(id, "1") == 0;
    BRELReleaseArchive(&archive);
    return rc != 0 ? rc : identified;
  }

  static fs::path* root_;
  ApiHandle live_{};
  ReferenceBlock block_{};
};

fs::path* TesmarRotationE2eTest::root_ = nullptr;

TEST_F(TesmarRotationE2eTest, MaxRotationDecidesWhetherAPrintTurnedBy25DegreesIsTaken) {
  MakePair();
  struct Step {
    const char* file;  // null: no file
    int accepted;      // of the three comparisons
  };
  const Step steps[] = {
      {nullptr, 0},
      {"[MinutiaMatch]\nMaxRotation=30\n", 3},
      // The built-in default written out, and a file of an existing site.
      {"[MinutiaMatch]\nMaxRotation=15\n", 0},
      {"[General]\nDefaultReplace=0\n[Sensor]\nSensorPort=lpt1\n", 0},
      {"[MinutiaMatch]\nMaxRotation=45\n", 3},
  };
  for (const Step& s : steps) {
    if (s.file != nullptr) {
      Settings(s.file);
    } else {
      fs::remove(*root_ / "tesmar.ini");
    }
    int accepted = -1;
    EXPECT_EQ(Compare(&accepted), 0) << (s.file ? s.file : "no file");
    EXPECT_EQ(accepted, s.accepted) << (s.file ? s.file : "no file");
  }
}

TEST_F(TesmarRotationE2eTest, ARefusedMaxRotationFailsEveryCallThatComparesAndNamesTheKey) {
  MakePair();
  for (const char* value : {"200", "-1", "thirty", "22,5", ""}) {
    Settings(std::string("[MinutiaMatch]\nMaxRotation=") + value + "\n");
    int rejected = 0, score = 7;
    // The settings code (22514) with the export's base, so that its text
    // tells the site which key of which file to mend.
    EXPECT_EQ(BRELVerifyVersusBioData(&live_, &block_, &rejected, &score), 222514) << value;
    EXPECT_EQ(rejected, 1);
    EXPECT_EQ(score, 0);
    int accepted = -1;
    EXPECT_EQ(Compare(&accepted), 222514) << value;
    EXPECT_EQ(accepted, 0);
    ApiHandle biometric{};
    EXPECT_EQ(Process(Bmp(2, 0), &biometric), 222514) << value;
    EXPECT_TRUE(Tagged(biometric, BREL_TAG_INVALID));
    char text[BREL_ERROR_TEXT_SIZE] = {};
    EXPECT_EQ(BRELGetErrorText(222514, text), 0);
    EXPECT_STREQ(text, "The parameter 'MaxRotation' has been set incorrectly in the file tesmar.ini.");
  }
  // Mended, the next call compares again.
  Settings("[MinutiaMatch]\nMaxRotation=30\n");
  int accepted = -1;
  EXPECT_EQ(Compare(&accepted), 0);
  EXPECT_EQ(accepted, 3);
}

#endif

}  // namespace
}  // namespace brel::eval
