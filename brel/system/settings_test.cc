// Settings: the registry groups over a real file-backed store, the
// settings file, the copy into the extraction context, the quality text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "brel/archive/archive_test_support.h"
#include "brel/archive/passing_fault.h"
#include "brel/extraction/extraction_context.h"
#include "brel/system/registry_settings.h"
#include "brel/system/settings_file.h"
#include "brel/system/settings_record.h"

namespace brel {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, named from the process id and the test name, so runs and tests
// running side by side do not share files.
class TempFolder {
 public:
  TempFolder() {
    path_ = fs::temp_directory_path() / ("brel-settings-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same pid and test name may have left, so each test
    // starts from an empty folder.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  std::string str() const { return path_.string(); }
  std::string File(const std::string& name, const std::string& contents) const {
    const fs::path p = path_ / name;
    // The temporary stream is destroyed at the end of this statement, which closes the file. The
    // contents are written before the path is returned.
    std::ofstream(p) << contents;
    return p.string();
  }

 private:
  fs::path path_;
};

// A site whose installer wrote every value with an accepted setting.
void WriteGoodValues(const kzv::Registry& hive) {
  // Each group's values are written under the key path SettingsKeyPath builds, one subkey per
  // processing part. Every case below changes one of these from a state in which all three groups
  // read 0.
  kzv::RegistryKey key;
  ASSERT_EQ(hive.CreateKey(SettingsKeyPath(kSensorGroup), &key), kzv::RegStatus::kOk);
  key.SetDword("Timeout", 10);
  key.SetDword("SemiAutoContrastHandling", 1);
  ASSERT_EQ(hive.CreateKey(SettingsKeyPath(kGeneralGroup), &key), kzv::RegStatus::kOk);
  key.SetDword("Crypt", 1);
  key.SetDword("CreateEnrollImage", 0);
  ASSERT_EQ(hive.CreateKey(SettingsKeyPath(kProcessingGroup, "Enroll"), &key), kzv::RegStatus::kOk);
  key.SetDword("MaxReferences", 3);
  key.SetDword("FusionEnroll", 0);
  ASSERT_EQ(hive.CreateKey(SettingsKeyPath(kProcessingGroup, "Security"), &key), kzv::RegStatus::kOk);
  key.SetDword("SecurityLevel", 1);
  ASSERT_EQ(hive.CreateKey(SettingsKeyPath(kProcessingGroup, "Recognition"), &key), kzv::RegStatus::kOk);
  key.SetDword("FastIdent", 1);
}

TEST(RegistrySettingsTest, KeyPathJoinsVersionGroupAndSubkey) {
  EXPECT_EQ(SettingsKeyPath(kSensorGroup), "SOFTWARE\\Korvanta Technologies\\Ravelok\\1.50\\SDK\\Sensor");
  EXPECT_EQ(SettingsKeyPath(kProcessingGroup, "Enroll"),
            "SOFTWARE\\Korvanta Technologies\\Ravelok\\1.50\\SDK\\BiometricProcessing\\Enroll");
}

TEST(RegistrySettingsTest, WordReaderAnswersByType) {
  TempFolder dir;
  kzv::Registry hive(dir.str());
  kzv::RegistryKey key;
  ASSERT_EQ(hive.CreateKey("SOFTWARE\\T", &key), kzv::RegStatus::kOk);
  // 0xFFFFFFFE only shows that the word reader hands back the full 32 bits unchanged.
  key.SetDword("word", 0xFFFFFFFE);
  key.SetDwordBigEndian("big", 7);
  key.SetString("text", "lpt2");
  const std::uint8_t three[] = {1, 2, 3};
  // A value typed as a word but only three bytes long reads as missing for both readers, not as a
  // wrong type.
  key.SetValue("short", kzv::RegType::kDword, three);
  struct Case {
    const char* key;
    const char* value;
    int word_code;
    int text_code;
  };
  // Each value answers both readers. A big-endian word gets its own code from the word reader,
  // text gets kRegNotWord, and a key that cannot be opened gives kRegKeyNotOpened before any value
  // is looked at.
  const Case cases[] = {
      {"SOFTWARE\\T", "word", kRegRead, kRegNotWord},
      {"SOFTWARE\\T", "big", kRegBigEndianWord, kRegNotWord},
      {"SOFTWARE\\T", "text", kRegNotWord, kRegRead},
      {"SOFTWARE\\T", "short", kRegValueMissing, kRegValueMissing},
      {"SOFTWARE\\T", "none", kRegValueMissing, kRegValueMissing},
      {"SOFTWARE\\Nowhere", "word", kRegKeyNotOpened, kRegKeyNotOpened},
  };
  for (const Case& c : cases) {
    std::uint32_t word = 0;
    std::string text;
    EXPECT_EQ(ReadRegistryWord(hive, c.key, c.value, word), c.word_code) << c.value;
    EXPECT_EQ(ReadRegistryText(hive, c.key, c.value, text), c.text_code) << c.value;
  }
  std::uint32_t word = 0;
  // The key path and the value name match without regard to case: "software\\t" and "WORD" find
  // the value written as "SOFTWARE\\T" and "word".
  ReadRegistryWord(hive, "software\\t", "WORD", word);
  EXPECT_EQ(word, 0xFFFFFFFEu);
}

TEST(RegistrySettingsTest, GoodValuesReadIntoTheThreeGroups) {
  TempFolder dir;
  kzv::Registry hive(dir.str());
  WriteGoodValues(hive);
  SensorGroupValues sensor;
  GeneralGroupValues general;
  ProcessingGroupValues processing;
  ASSERT_EQ(ReadSensorGroup(hive, sensor), 0);
  ASSERT_EQ(ReadGeneralGroup(hive, general), 0);
  ASSERT_EQ(ReadProcessingGroup(hive, processing), 0);
  EXPECT_EQ(sensor.timeout, 10);
  EXPECT_EQ(sensor.semi_auto_contrast, 1);
  EXPECT_EQ(general.crypt, 1);
  EXPECT_EQ(general.create_enroll_image, 0);
  EXPECT_EQ(processing.max_references, 3);
  // FusionEnroll reads as the stored word plus one. Here the stored 0 becomes 1, and at the later
  // check a stored 1 becomes 2 (kFusionEnrollOn).
  EXPECT_EQ(processing.fusion_enroll, 1);  // 0 is stored as 1
  EXPECT_EQ(processing.security_level, 1);
  EXPECT_EQ(processing.fast_ident, 1);
}

// One value changed from the good set; the group's answer and, when it
// passes, what it reads as.
struct ValueCase {
  const char* name;
  const char* subkey;
  const char* group;
  std::function<void(kzv::RegistryKey&)> change;
  int code;
};

// Dispatches on the group name. Only the processing group fills `fusion` and `level`; for the
// other two groups both stay as the caller set them.
int ReadGroup(const kzv::Registry& hive, const std::string& group, std::int32_t* fusion, std::int32_t* level) {
  if (group == kSensorGroup) {
    SensorGroupValues v;
    return ReadSensorGroup(hive, v);
  }
  if (group == kGeneralGroup) {
    GeneralGroupValues v;
    return ReadGeneralGroup(hive, v);
  }
  ProcessingGroupValues v;
  const int code = ReadProcessingGroup(hive, v);
  *fusion = v.fusion_enroll;
  *level = v.security_level;
  return code;
}

TEST(RegistrySettingsTest, EachValueMissingOrOutOfRangeGivesItsCode) {
  const auto set = [](const char* value, std::uint32_t v) {
    return [value, v](kzv::RegistryKey& k) { k.SetDword(value, v); };
  };
  const auto drop = [](const char* value) { return [value](kzv::RegistryKey& k) { k.DeleteValue(value); }; };
  const auto as_text = [](const char* value) { return [value](kzv::RegistryKey& k) { k.SetString(value, "1"); }; };
  const auto big = [](const char* value) { return [value](kzv::RegistryKey& k) { k.SetDwordBigEndian(value, 1); }; };
  // Codes per value: missing, wrong type and out of range each have their own code. Timeout passes
  // any word, even 0xFFFFFFFF. MaxReferences refuses both 0 and 0xFFFFFFFF with one code. A
  // big-endian Crypt gives the same code as a missing Crypt.
  const ValueCase cases[] = {
      {"Timeout", "", kSensorGroup, drop("Timeout"), 24013},
      {"Timeout", "", kSensorGroup, set("Timeout", 0xFFFFFFFF), 0},
      {"SemiAutoContrastHandling", "", kSensorGroup, set("SemiAutoContrastHandling", 2), 24019},
      {"SemiAutoContrastHandling", "", kSensorGroup, as_text("SemiAutoContrastHandling"), 24018},
      {"Crypt", "", kGeneralGroup, big("Crypt"), 24028},
      {"Crypt", "", kGeneralGroup, set("Crypt", 0xFFFFFFFF), 24029},
      {"CreateEnrollImage", "", kGeneralGroup, drop("CreateEnrollImage"), 24030},
      {"CreateEnrollImage", "", kGeneralGroup, set("CreateEnrollImage", 5), 24031},
      {"MaxReferences", "Enroll", kProcessingGroup, set("MaxReferences", 0), 24021},
      {"MaxReferences", "Enroll", kProcessingGroup, set("MaxReferences", 0xFFFFFFFF), 24021},
      {"MaxReferences", "Enroll", kProcessingGroup, drop("MaxReferences"), 24020},
      {"FusionEnroll", "Enroll", kProcessingGroup, set("FusionEnroll", 2), 24027},
      {"FusionEnroll", "Enroll", kProcessingGroup, as_text("FusionEnroll"), 24026},
      {"SecurityLevel", "Security", kProcessingGroup, set("SecurityLevel", 4), 24023},
      {"SecurityLevel", "Security", kProcessingGroup, set("SecurityLevel", 0xFFFFFFFB), 0},  // -5 passes
      {"SecurityLevel", "Security", kProcessingGroup, drop("SecurityLevel"), 24022},
      {"FastIdent", "Recognition", kProcessingGroup, set("FastIdent", 2), 24025},
      {"FastIdent", "Recognition", kProcessingGroup, drop("FastIdent"), 24024},
  };
  for (const ValueCase& c : cases) {
    // A fresh folder and store for every case, so one case's change never carries into the next.
    TempFolder dir;
    kzv::Registry hive(dir.str());
    WriteGoodValues(hive);
    kzv::RegistryKey key;
    ASSERT_EQ(hive.OpenKey(SettingsKeyPath(c.group, c.subkey), &key), kzv::RegStatus::kOk);
    c.change(key);
    std::int32_t fusion = 0, level = 0;
    EXPECT_EQ(ReadGroup(hive, c.group, &fusion, &level), c.code) << c.name;
    // 0xFFFFFFFB taken as a signed 32-bit value is -5, which SecurityLevel accepts. 4 is refused
    // above.
    if (std::string(c.name) == "SecurityLevel" && c.code == 0) {
      EXPECT_EQ(level, -5);
    }
  }
}

TEST(RegistrySettingsTest, FirstFailureInTableOrderWinsAndMissingKeysCountAsMissing) {
  TempFolder dir;
  kzv::Registry hive(dir.str());
  WriteGoodValues(hive);
  kzv::RegistryKey key;
  hive.OpenKey(SettingsKeyPath(kProcessingGroup, "Enroll"), &key);
  // Both FusionEnroll 7 and SecurityLevel 9 are out of range, but FusionEnroll comes first in the
  // table, so its code 24027 is the answer.
  key.SetDword("FusionEnroll", 7);
  hive.OpenKey(SettingsKeyPath(kProcessingGroup, "Security"), &key);
  key.SetDword("SecurityLevel", 9);
  ProcessingGroupValues v;
  EXPECT_EQ(ReadProcessingGroup(hive, v), 24027);
  EXPECT_EQ(v.max_references, 3);  // read before the failure

  // Removing the whole Recognition subkey makes FastIdent read as missing (24024), the same as
  // deleting the value alone.
  ASSERT_EQ(hive.DeleteTree(SettingsKeyPath(kProcessingGroup, "Recognition")), kzv::RegStatus::kOk);
  hive.OpenKey(SettingsKeyPath(kProcessingGroup, "Enroll"), &key);
  key.SetDword("FusionEnroll", 1);
  hive.OpenKey(SettingsKeyPath(kProcessingGroup, "Security"), &key);
  key.SetDword("SecurityLevel", 3);
  // The values before FastIdent were read and kept, so fusion_enroll holds the stored 1 read as 2.
  EXPECT_EQ(ReadProcessingGroup(hive, v), 24024);
  EXPECT_EQ(v.fusion_enroll, 2);

  TempFolder empty;
  kzv::Registry bare(empty.str());
  SensorGroupValues s;
  GeneralGroupValues g;
  // An empty store answers each group with the missing code of its first value in table order:
  // Timeout, Crypt and MaxReferences.
  EXPECT_EQ(ReadSensorGroup(bare, s), 24013);
  EXPECT_EQ(ReadGeneralGroup(bare, g), 24028);
  EXPECT_EQ(ReadProcessingGroup(bare, v), 24020);
}

// A value the store could not read now (no file handle left) is no
// missing value: every group answers "could not be read now", and the same
// reads answer as ever once handles are free again. A key file that reads
// and is damaged stays "missing or unreadable".
TEST(RegistrySettingsTest, AValueThatCannotBeReadNowIsNotMissing) {
  TempFolder dir;
  kzv::Registry hive(dir.str());
  WriteGoodValues(hive);
  kzv::RegistryKey key;
  ASSERT_EQ(hive.CreateKey(SettingsKeyPath(kGeneralGroup), &key), kzv::RegStatus::kOk);
  key.SetString("SettingsFolder", "/srv/site/brel");
  SensorGroupValues s;
  GeneralGroupValues g;
  ProcessingGroupValues p;
  std::string folder;
  int sensor = 0, general = 0, processing = 0, text = 0;
  {
    // While `none` lives, no file handle can be opened. The reads inside this scope are the only
    // ones that meet that state.
    const testing::NoFileHandlesLeft none;
    ASSERT_TRUE(none.ready());
    sensor = ReadSensorGroup(hive, s);
    general = ReadGeneralGroup(hive, g);
    processing = ReadProcessingGroup(hive, p);
    text = ReadRegistryText(hive, SettingsKeyPath(kGeneralGroup), "SettingsFolder", folder);
  }
  EXPECT_EQ(sensor, kSettingNotNow);
  EXPECT_EQ(general, kSettingNotNow);
  EXPECT_EQ(processing, kSettingNotNow);
  EXPECT_EQ(text, kRegNotNow);
  // Once the handles are free again, the same store reads as before. Nothing from the failed reads
  // was kept as missing.
  EXPECT_EQ(ReadSensorGroup(hive, s), 0);
  EXPECT_EQ(ReadGeneralGroup(hive, g), 0);
  EXPECT_EQ(ReadProcessingGroup(hive, p), 0);
  EXPECT_EQ(ReadRegistryText(hive, SettingsKeyPath(kGeneralGroup), "SettingsFolder", folder), kRegRead);
  EXPECT_EQ(folder, "/srv/site/brel");

  // Overwrites the `.values` file found in a folder named `enroll` with text that does not parse,
  // a file that opens and reads but is damaged.
  for (const auto& entry : fs::recursive_directory_iterator(dir.str())) {
    if (entry.path().filename() == ".values" && entry.path().parent_path().filename() == "enroll") {
      std::ofstream(entry.path(), std::ios::trunc) << "garbage\n";
    }
  }
  // A damaged file that can be read counts as missing, so the group answers with MaxReferences'
  // missing code, its first value.
  EXPECT_EQ(ReadProcessingGroup(hive, p), kRegMaxReferencesMissing);
}

// The settings file likewise: one that could not be read now is no file
// without keys, so no key of it is missing.
TEST(SettingsFileTest, AFileThatCannotBeReadNowHasNoMissingKey) {
  TempFolder dir;
  const std::string path = dir.File("tesmar.ini", "[General]\nDefaultReplace=0\n[Sensor]\nSensorPort=lpt2\n");
  SensorSettings sensor;
  SettingsFileOutcome outcome;
  int code = 0;
  {
    const testing::NoFileHandlesLeft none;
    ASSERT_TRUE(none.ready());
    // The file cannot even be opened here, so its keys are not judged and no missing key is
    // reported.
    code = ReadSettingsFile(path, SensorSettings{}, sensor, outcome);
  }
  // kUnreadableNow with an empty text, unlike 2002, which always carries the missing key's name.
  EXPECT_EQ(code, archive_code::kUnreadableNow);
  EXPECT_EQ(outcome.error_text, "");
  // With handles back, DefaultReplace=0 applies. The port is read first, and the reading stops at
  // SensorResX, the next key, which the file lacks.
  EXPECT_EQ(ReadSettingsFile(path, SensorSettings{}, sensor, outcome), kSettingsFileKeyMissing);
  EXPECT_NE(outcome.error_text.find("SensorResX"), std::string::npos);
  EXPECT_EQ(sensor.port, "lpt2");
}

TEST(SettingsFileTest, KeysOverDefaultsPortCommentAndMissingKeys) {
  TempFolder dir;
  const SensorSettings defaults;
  struct Case {
    const char* contents;
    int code;
    const char* port;
    std::int32_t res_x;
    std::int32_t retry;
  };
  // Each case writes over the same file, so only its own contents count.
  const Case cases[] = {
      // No file content at all: every built-in default stays.
      {"", 0, "lpt1", 224, 2},
      {"[Sensor]\nSensorPort = lpt2 # the second port\nSensorResX=256\nSensorRetry=0\n", 0, "lpt2", 256, 0},
      {"[General]\nDefaultReplace=1\n[Sensor]\nSensorPort=  USB\t\n", 0, "USB", 224, 2},
      {"[General]\nDefaultReplace=0\n[Sensor]\nSensorPort=lpt1\nSensorResX=0\nSensorResY=288\nSensorBitsPerPixel=8\n"
       "SensorLineEndMark=1\nSensorCheckLineEndMark=1\nSensorContrast=1\nSensorRotatePicture=0\nSensorRetry=5\n",
       0, "lpt1", 0, 5},
      // A value that reads as the reader's own default counts as missing.
      {"[Sensor]\nSensorResX=9999\n", 0, "lpt1", 224, 2},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File("tesmar.ini", c.contents);
    SensorSettings sensor;
    // A value left from earlier in `sensor` must not survive: every field comes from the file or
    // from `defaults`.
    sensor.port = "garbage";
    SettingsFileOutcome outcome;
    EXPECT_EQ(ReadSettingsFile(path, defaults, sensor, outcome), c.code) << c.contents;
    EXPECT_EQ(sensor.port, c.port) << c.contents;
    EXPECT_EQ(sensor.resolution_x, c.res_x) << c.contents;
    EXPECT_EQ(sensor.retry, c.retry) << c.contents;
  }

  SensorSettings sensor;
  SettingsFileOutcome outcome;
  // A missing file reads as a file without keys: 0, with default_replace left at 1.
  EXPECT_EQ(ReadSettingsFile(dir.str() + "/absent.ini", defaults, sensor, outcome), 0);
  EXPECT_EQ(outcome.default_replace, 1);
}

TEST(SettingsFileTest, WithoutDefaultReplaceTheFirstMissingKeyStopsWithItsName) {
  TempFolder dir;
  const std::string path = dir.File("tesmar.ini",
                                    "[General]\nDefaultReplace=0\n[Sensor]\nSensorPort=lpt2\n"
                                    "SensorResY=300\nSensorBitsPerPixel=8\n");
  SensorSettings sensor;
  SettingsFileOutcome outcome;
  // Only SensorPort is present, so SensorResX, the second key read, is the first one missing.
  // SensorResY below it is never reached.
  EXPECT_EQ(ReadSettingsFile(path, SensorSettings{}, sensor, outcome), 2002);
  EXPECT_EQ(outcome.default_replace, 0);
  EXPECT_EQ(outcome.error_text, "The parameter SensorResX in section Sensor is missing in file " + path + ".");

  // Without a Sensor section, SensorPort, the first key, is already missing.
  const std::string no_port = dir.File("tesmar.ini", "[General]\nDefaultReplace=0\n");
  EXPECT_EQ(ReadSettingsFile(no_port, SensorSettings{}, sensor, outcome), 2002);
  EXPECT_EQ(outcome.error_text, "The parameter SensorPort in section Sensor is missing in file " + no_port + ".");
}

TEST(SettingsFileTest, MatcherSectionSetsMaxRotationOrRefusesItWithItsCode) {
  const MinutiaMatchParams defaults;
  struct Case {
    const char* contents;
    int code;
    float max_rotation;
  };
  // Each case parses the text straight into an IniFile, so no file or folder is involved.
  const Case cases[] = {
      // No key: the built-in default, also where every other key must be there.
      {"", 0, 15.0f},
      {"[General]\nDefaultReplace=0\n[Sensor]\nSensorPort=lpt1\n", 0, 15.0f},
      {"[MinutiaMatch]\nMaxRotation=30\n", 0, 30.0f},
      {"[minutiamatch]\nmaxrotation = 22.5 \n", 0, 22.5f},
      // The ends of the matcher's own range.
      {"[MinutiaMatch]\nMaxRotation=0\n", 0, 0.0f},
      {"[MinutiaMatch]\nMaxRotation=180\n", 0, 180.0f},
      {"[MinutiaMatch]\nMaxRotation=180.5\n", kFileMaxRotationInvalid, 15.0f},
      {"[MinutiaMatch]\nMaxRotation=-5\n", kFileMaxRotationInvalid, 15.0f},
      {"[MinutiaMatch]\nMaxRotation=nan\n", kFileMaxRotationInvalid, 15.0f},
      // Not a number in the file's notation: never read as its leading digits.
      {"[MinutiaMatch]\nMaxRotation=\n", kFileMaxRotationInvalid, 15.0f},
      {"[MinutiaMatch]\nMaxRotation=30 degrees\n", kFileMaxRotationInvalid, 15.0f},
      {"[MinutiaMatch]\nMaxRotation=22,5\n", kFileMaxRotationInvalid, 15.0f},
      {"[MinutiaMatch]\nMaxRotation=1e40\n", kFileMaxRotationInvalid, 15.0f},
      // The key belongs to its section only.
      {"[Sensor]\nMaxRotation=30\n", 0, 15.0f},
  };
  for (const Case& c : cases) {
    kzv::IniFile file;
    file.Parse(c.contents);
    MinutiaMatchParams block;
    // A refusal puts the default back over this 99, not the value from the last reading.
    block.max_rotation = 99.0f;  // what the last reading left
    block.MaxRad = 7;            // not a key of the section: stays
    std::string text = "untouched";
    EXPECT_EQ(ReadMatcherSection(file, defaults, block, &text), c.code) << c.contents;
    EXPECT_EQ(block.max_rotation, c.max_rotation) << c.contents;
    EXPECT_EQ(block.MaxRad, 7) << c.contents;
    // The text is written only on a refusal. It names the file as tesmar.ini, whatever path it was
    // read from.
    EXPECT_EQ(text, c.code == 0 ? "untouched"
                                : "The parameter 'MaxRotation' has been set incorrectly in the file tesmar.ini. ")
        << c.contents;
  }
}

TEST(SettingsRecordTest, ExtractionValuesReachTheContext) {
  SettingsRecord settings;
  ExtractionContext context;
  // The default record passes every setter and every direct range, so 0 is returned.
  ASSERT_EQ(settings.ApplyTo(context), 0);
  int32_t high = 0, low = 0, margin = 0;
  // The grey range comes from the record's grey_high and grey_low, plus the extraction group's
  // margin.
  context.GetValidGreyRange(high, low, margin);
  EXPECT_EQ(std::tie(high, low, margin), std::make_tuple(230, 30, 4));
  int32_t percent = 0, grey = 0, third = 0;
  context.GetEqualizeParams(percent, grey, third);
  EXPECT_EQ(std::tie(percent, grey, third), std::make_tuple(15, 2, 4));
  EXPECT_EQ(context.field_level, 5);  // the binarisation vote margin
  EXPECT_EQ(context.min_strength, 35);
  EXPECT_EQ(context.coherence_threshold, 10);
  EXPECT_EQ(context.line_radius, 12);
  EXPECT_EQ(context.direction_bits, 6);
  EXPECT_EQ(context.trace_step, 1000);
  EXPECT_EQ(context.min_branch_length, 5);
  EXPECT_EQ(context.border_distance, 8);
  EXPECT_EQ(context.join_distance, 4);
  EXPECT_EQ(context.join_angle, 8);
  EXPECT_EQ(context.sample_spacing, 100);
  EXPECT_EQ(context.samples_per_branch, 0);
  EXPECT_EQ(context.clean_band_end, 16);
  EXPECT_EQ(context.thin_band_step, 12);
  EXPECT_EQ(context.minutia_check, 1);
  EXPECT_EQ(context.contrast_mode, 2);
  EXPECT_EQ(context.spare8, 0);
}

TEST(SettingsRecordTest, RefusedValuesEndTheCopyWithTheirCode) {
  struct Case {
    const char* what;
    std::function<void(SettingsRecord&)> change;
    int code;
  };
  // A refusing setter answers with the context's code (kBadSetting). A direct field out of range
  // answers 3 from ApplyTo itself.
  const Case cases[] = {
      {"margin 254", [](SettingsRecord& s) { s.extraction.binarize_margin = 254; }, kBadSetting},
      {"grey low = high", [](SettingsRecord& s) { s.grey_low = s.grey_high; }, kBadSetting},
      {"direction bits 7", [](SettingsRecord& s) { s.extraction.direction_bits = 7; }, kBadSetting},
      {"join distance 20", [](SettingsRecord& s) { s.extraction.join_distance = 20; }, 3},
      {"join angle 180", [](SettingsRecord& s) { s.extraction.join_angle = 180; }, 3},
      {"check length 0", [](SettingsRecord& s) { s.extraction.check_length = 0; }, 3},
      {"sample spacing 0", [](SettingsRecord& s) { s.extraction.sample_spacing = 0; }, 3},
      {"border -1", [](SettingsRecord& s) { s.extraction.border_distance = -1; }, 3},
  };
  for (const Case& c : cases) {
    SettingsRecord settings;
    c.change(settings);
    ExtractionContext context;
    EXPECT_EQ(settings.ApplyTo(context), c.code) << c.what;
  }
  // A refused setter stops the copy: nothing after it is set.
  SettingsRecord settings;
  // min_strength is the second setter, so only binarize_margin was applied before the refusal.
  settings.extraction.min_strength = 300;
  ExtractionContext context;
  const ExtractionContext fresh;
  EXPECT_EQ(settings.ApplyTo(context), kBadSetting);
  EXPECT_EQ(context.field_level, 5);
  // line_radius is set by a later setter, so it keeps the value a fresh context has.
  EXPECT_EQ(context.line_radius, fresh.line_radius);
}

TEST(SettingsRecordTest, ParameterBlocksShareTheAcceptThreshold) {
  SettingsRecord settings;
  // Only the minutia block's threshold is set. The fusion block must still read 90, because
  // GetFusionMatchParams copies it over.
  settings.minutia_match.accept_threshold = 90;
  MinutiaMatchParams minutia;
  FusionMatchParams fusion;
  EnrollSettings enroll;
  settings.GetMinutiaMatchParams(minutia);
  settings.GetFusionMatchParams(fusion);
  settings.GetEnrollParams(enroll);
  EXPECT_EQ(minutia.accept_threshold, 90);
  EXPECT_EQ(fusion.accept_threshold, 90);
  EXPECT_EQ(minutia.two_way_max_shift, 50);
  EXPECT_NE(minutia.AsMinutiaParams(), nullptr);
  EXPECT_TRUE(minutia.protocol_file.empty());
  EXPECT_FLOAT_EQ(fusion.ListPreference, 1.7f);
  EXPECT_FLOAT_EQ(enroll.weight_image_quality, -1.09f);
  EXPECT_EQ(settings.enroll_policy, 2);
}

TEST(SettingsRecordTest, QualityTextAndLowVariabilityGate) {
  QualityFigures q;
  q.histogram = 42;
  q.fft_quality = 17;
  q.invalid_pixels = 3;
  q.area_covered = 88;
  q.texture_density = 61;
  q.minutiae = 35;
  q.average_deviation = 12.34;
  // %3d and %5d pad to the widths shown, and %5.1f rounds 12.34 to one decimal.
  EXPECT_EQ(FormatQualityText(q),
            "HistogrammCharakteristik: 42;InvalidPixel:    3;AreaCovered: 88;TexturDichte: 61;"
            "MinutienAnzahl:   35;FFTPicQuality: 17;AverageDeviation: 12.3");
  // Unmeasured figures print as -1 and -1.0 in the same widths.
  EXPECT_EQ(FormatQualityText(QualityFigures{}),
            "HistogrammCharakteristik: -1;InvalidPixel:   -1;AreaCovered: -1;TexturDichte: -1;"
            "MinutienAnzahl:   -1;FFTPicQuality: -1;AverageDeviation: -1.0");

  SettingsRecord settings;
  // The default threshold is 13: a score must be strictly above it, so 14 trips the gate and 13
  // does not.
  EXPECT_EQ(LowVariabilityGate(settings, 0, 14), kLowVariability);
  EXPECT_EQ(LowVariabilityGate(settings, 0, 13), 0);
  // 3145 counts as success, so a score of 40 trips the gate just as with code 0.
  EXPECT_EQ(LowVariabilityGate(settings, 3145, 40), kLowVariability);
  EXPECT_EQ(LowVariabilityGate(settings, 7002, 40), 0);  // scoring failed: the call passes
}

TEST(SettingsRecordTest, ResolutionOutsideTheSensorRangeIsRefused) {
  struct Case {
    std::int32_t x, y;
    int code;
  };
  // 1 << 30 is refused on the upper bound; kLargestSensorSide on both sides is the largest frame
  // accepted.
  const Case cases[] = {{224, 288, 0},       {0, 288, 4002},     {-224, 288, 4002}, {224, 0, 4004},
                        {224, -1, 4004},     {5000, 288, 4002},  {224, 1 << 30, 4004},
                        {kLargestSensorSide, kLargestSensorSide, 0}};
  for (const Case& c : cases) {
    SensorSettings s;
    s.resolution_x = c.x;
    s.resolution_y = c.y;
    EXPECT_EQ(CheckSensorResolution(s), c.code) << c.x << "x" << c.y;
  }
}

}  // namespace
}  // namespace brel
