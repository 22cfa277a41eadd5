/*
 * Checks the settings layer against real ini files, each case in its own fresh temporary
 * directory. A Site writes kzv.ini and, unless told not to, ov3com.ini, and then runs LoadConfig
 * into its own KzvConfig. The tests cover the default and the present value of each key, the load
 * failures with their exact messages, and the reader kind taken from SYSTEM. They also run the
 * dialog round trip: LoadConfig, then CollectSettings, then ApplySettings, then a second
 * LoadConfig into a fresh configuration. Raw byte helpers let the tests compare CRLF line ends and
 * comment lines exactly as they stand in the file.
 */
#include "kzv/base/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/ini_file.h"

namespace kzv {
namespace {

namespace fs = std::filesystem;

// Owns a unique directory under /tmp for one Site and deletes it with everything in it when
// destroyed, so no case sees another case's files.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/kzv_config_XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  // remove_all also takes away the links and the renamed targets that the symbolic-link test
  // leaves behind.
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Binary mode keeps the "\r\n" of the test texts byte for byte, and trunc replaces anything
// already written to that path.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Reads the whole file unchanged, so the write-back tests can search for exact "\r\n"-terminated
// lines and count characters.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One site on disk together with the configuration loaded from it. dir is declared before config,
// so the directory exists before the constructor body builds the paths inside it.
struct Site {
  TempDir dir;
  KzvConfig config;
  // The default board file sets Com_Port=2, which lets an optical-board site load. Passing ""
  // leaves ov3com.ini absent altogether, not present and empty.
  Site(const std::string& kzv_ini, const std::string& ov3com = "[Comms]\r\nCom_Port=2\r\n") {
    config.ini_path = dir.File("kzv.ini");
    config.ov3com_path = dir.File("ov3com.ini");
    WriteText(config.ini_path, kzv_ini);
    // An absent board file is how the tests model a site without the board: the optical board then
    // fails to load, while the scanner kinds still load.
    if (!ov3com.empty()) WriteText(config.ov3com_path, ov3com);
  }
  // LoadConfig fills this Site's config, so the test reads the fields only after calling Load.
  ConfigLoadResult Load() { return LoadConfig(config); }
};

// Minimal bases for the key cases: the optical board, a scanner kind (VESK, which needs no board
// file), and the optical board with VEREINZELUNGSTECHNIK=SENSOR so that the SENSOR section is
// read.
const char kOptical[] = "[BIOMETRIE]\r\nSYSTEM=ORVANTIK\r\n";
const char kVesk[] = "[BIOMETRIE]\r\nSYSTEM=VESK\r\n";
const char kSensor[] = "[BIOMETRIE]\r\nSYSTEM=ORVANTIK\r\n[ALLGEMEIN]\r\nVEREINZELUNGSTECHNIK=SENSOR\r\n";

// One key: its default when missing and its value when present. Keys that
// are read only in some configurations carry that configuration as base.
struct KeyCase {
  // The kzv.ini text the case starts from; keys read only under some setting carry that setting
  // here.
  const char* base;
  const char* section;
  const char* key;
  // The text written for the present case; some values here are deliberately malformed to show the
  // parse rule.
  const char* value;
  // Turns the loaded field into text, so numbers, flags, characters and strings all compare
  // through one EXPECT_EQ.
  std::function<std::string(const KzvConfig&)> get;
  const char* expected_default;
  const char* expected_present;
};

// Bools become "0"/"1", and uint8_t and uint16_t fields print as numbers rather than characters
// because they promote to int.
std::string S(int v) { return std::to_string(v); }

// Worked rules in this table: BACKUPZYKLUS "abc" reads as 0 but as 500 when missing, and AKTIVIERT
// "nein" gives 0 but 1 when missing. LETZTE_ZIFFER "78" keeps only its first character, '7'. The
// BELVARION COMPORT case runs on VESK and turns 7 into "COM7", with "COM3" when missing. TRAMIX
// COMPORT takes a base with TYP=V3800, since the port is read only for the bus module.
const KeyCase kKeyCases[] = {
    {kOptical, "BELVARION", "ENROLLMENT_STATION", "JA", [](const KzvConfig& c) { return S(c.enrollment_station); }, "0",
     "1"},
    {kVesk, "BELVARION", "COMPORT", "7", [](const KzvConfig& c) { return c.scanner_port_text; }, "COM3", "COM7"},
    {kOptical, "ORVANTIK", "ENROLLMENT_THRESHOLD", "2100",
     [](const KzvConfig& c) { return S(c.orvantik.enrollment_threshold); }, "0", "2100"},
    {kOptical, "ORVANTIK", "ENROLLMENTSCANS", "3", [](const KzvConfig& c) { return S(c.orvantik.enrollment_scans); },
     "0", "3"},
    {kOptical, "ORVANTIK", "FALSE_FINGER_THRESHOLD", "11",
     [](const KzvConfig& c) { return S(c.orvantik.false_finger_threshold); }, "0", "11"},
    {kOptical, "ORVANTIK", "HIGH_SECURITY_THRESHOLD", "12",
     [](const KzvConfig& c) { return S(c.orvantik.high_security_threshold); }, "0", "12"},
    {kOptical, "ORVANTIK", "PLACEMENT_TIMEOUT", "13",
     [](const KzvConfig& c) { return S(c.orvantik.placement_timeout); }, "0", "13"},
    {kOptical, "ORVANTIK", "PLATENCHECK", "1", [](const KzvConfig& c) { return S(c.orvantik.platen_check); }, "0", "1"},
    {kOptical, "ORVANTIK", "IMAGEQUALITYCHECK", "1",
     [](const KzvConfig& c) { return S(c.orvantik.image_quality_check); }, "0", "1"},
    {kOptical, "ORVANTIK", "TRIGGER_THRESHOLD", "14",
     [](const KzvConfig& c) { return S(c.orvantik.trigger_threshold); }, "0", "14"},
    {kOptical, "ORVANTIK", "VERIFICATION_REJECTS", "15",
     [](const KzvConfig& c) { return S(c.orvantik.verification_rejects); }, "0", "15"},
    {kOptical, "ORVANTIK", "VERIFICATION_THRESHOLD", "16",
     [](const KzvConfig& c) { return S(c.orvantik.verification_threshold); }, "0", "16"},
    {kOptical, "WAAGE", "SCHWELLENWERT", "20", [](const KzvConfig& c) { return S(c.scale_threshold); }, "0", "20"},
    {kOptical, "WAAGE", "TOLERANZ", "10", [](const KzvConfig& c) { return S(c.scale_tolerance); }, "0", "10"},
    {kOptical, "QD4LM", "COMPORT", "3", [](const KzvConfig& c) { return S(c.terminal_port); }, "0", "3"},
    {kOptical, "TRAMIX", "TYP", "V3800", [](const KzvConfig& c) { return c.io_type + "/" + S(c.io_bus_module); }, "/0",
     "V3800/1"},
    {"[BIOMETRIE]\r\nSYSTEM=ORVANTIK\r\n[TRAMIX]\r\nTYP=V3800\r\n", "TRAMIX", "COMPORT", "6",
     [](const KzvConfig& c) { return S(c.io_bus_port); }, "0", "6"},
    {kOptical, "TRAMIXAUSGAENGE", "STILLER_ALARM", "7", [](const KzvConfig& c) { return S(c.io_bits.stiller_alarm); },
     "5", "7"},
    {kOptical, "TRAMIXAUSGAENGE", "SENSOR_AKTIVIEREN", "7",
     [](const KzvConfig& c) { return S(c.io_bits.sensor_aktivieren); }, "6", "7"},
    {kOptical, "TRAMIXAUSGAENGE", "TUEROEFFNER_INNEN", "7",
     [](const KzvConfig& c) { return S(c.io_bits.tueroeffner_innen); }, "0", "7"},
    {kOptical, "TRAMIXAUSGAENGE", "MOTORSCHLOSS_AUSSEN", "7",
     [](const KzvConfig& c) { return S(c.io_bits.motorschloss_aussen); }, "1", "7"},
    {kOptical, "TRAMIXAUSGAENGE", "ALARMSUMMER", "7", [](const KzvConfig& c) { return S(c.io_bits.alarmsummer); }, "2",
     "7"},
    {kOptical, "TRAMIXAUSGAENGE", "ANZEIGE_SCHLEUSEFREI_INNEN", "7",
     [](const KzvConfig& c) { return S(c.io_bits.anzeige_schleusefrei_innen); }, "3", "7"},
    {kOptical, "TRAMIXAUSGAENGE", "ANZEIGE_AUSSEN_FREI", "7",
     [](const KzvConfig& c) { return S(c.io_bits.anzeige_aussen_frei); }, "4", "7"},
    {kOptical, "TRAMIXEINGAENGE", "TUERSTELLUNG_AUSSEN", "7",
     [](const KzvConfig& c) { return S(c.io_bits.tuerstellung_aussen); }, "0", "7"},
    {kOptical, "TRAMIXEINGAENGE", "SCHLOSSSTELLUNG_AUSSEN", "7",
     [](const KzvConfig& c) { return S(c.io_bits.schlossstellung_aussen); }, "1", "7"},
    {kOptical, "TRAMIXEINGAENGE", "TUERSTELLUNG_INNEN", "7",
     [](const KzvConfig& c) { return S(c.io_bits.tuerstellung_innen); }, "2", "7"},
    {kOptical, "TRAMIXEINGAENGE", "SCHLOSSSTELLUNG_INNEN", "7",
     [](const KzvConfig& c) { return S(c.io_bits.schlossstellung_innen); }, "3", "7"},
    {kOptical, "TRAMIXEINGAENGE", "EINLASSTASTER", "7", [](const KzvConfig& c) { return S(c.io_bits.einlasstaster); },
     "4", "7"},
    {kOptical, "TIMEOUTS", "SCHLEUSE_BELEGT", "300", [](const KzvConfig& c) { return S(c.occupancy_timeout_s); }, "0",
     "300"},
    {kOptical, "TIMEOUTS", "BEDIENER_ABMELDUNG", "120", [](const KzvConfig& c) { return S(c.logout_timeout_s); }, "0",
     "120"},
    {kOptical, "TIMEOUTS", "BESTROMUNG_AUSSEN", "8", [](const KzvConfig& c) { return S(c.release_outer_s); }, "0", "8"},
    {kOptical, "TIMEOUTS", "BESTROMUNG_INNEN", "9", [](const KzvConfig& c) { return S(c.release_inner_s); }, "0", "9"},
    {kOptical, "TIMEOUTS", "DAUER_STILLER_ALARM", "30", [](const KzvConfig& c) { return S(c.silent_alarm_duration_s); },
     "10", "30"},
    {kOptical, "PROTOKOLL", "BACKUPZYKLUS", "abc", [](const KzvConfig& c) { return S(c.backup_cycle); }, "500", "0"},
    {kOptical, "PFADE", "BACKUP", "Sich\\", [](const KzvConfig& c) { return c.path_backup; }, "", "Sich\\"},
    {kOptical, "PFADE", "BITMAP", "Bilder\\", [](const KzvConfig& c) { return c.path_bitmap; }, "", "Bilder\\"},
    {kOptical, "PFADE", "DATENBANK", "Daten\\", [](const KzvConfig& c) { return c.path_database; }, "", "Daten\\"},
    {kOptical, "STILLER_ALARM", "AKTIVIERT", "nein", [](const KzvConfig& c) { return S(c.silent_alarm_enabled); }, "1",
     "0"},
    {kOptical, "STILLER_ALARM", "LETZTE_ZIFFER", "78", [](const KzvConfig& c) { return std::string(1, c.last_digit); },
     "*", "7"},
    {kOptical, "ALLGEMEIN", "SPRACHE", "EN", [](const KzvConfig& c) { return c.language; }, "DE", "EN"},
    {kOptical, "ALLGEMEIN", "VEREINZELUNGSTECHNIK", "SENSOR",
     [](const KzvConfig& c) { return S(c.separation_by_sensor); }, "0", "1"},
    {kSensor, "SENSOR", "COMPORT", "5", [](const KzvConfig& c) { return S(c.sensor_port); }, "0", "5"},
    {kSensor, "SENSOR", "BAUD_RATE", "9600", [](const KzvConfig& c) { return S(c.sensor_baud); }, "38400", "9600"},
    {kSensor, "SENSOR", "TOLERANZ_1", "12", [](const KzvConfig& c) { return S(c.sensor_tolerance_1); }, "10", "12"},
    {kSensor, "SENSOR", "TOLERANZ_2", "13", [](const KzvConfig& c) { return S(c.sensor_tolerance_2); }, "10", "13"},
    {kOptical, "WAAGE", "COMPORT", "4", [](const KzvConfig& c) { return S(c.scale_port); }, "0", "4"},
};

// Each key gets two separate sites from the same base: one without the key, for the default, and
// one with the key added, for the present value. Both sites must load.
TEST(ConfigTest, EveryKeyHasItsDefaultAndTakesAPresentValue) {
  for (const KeyCase& k : kKeyCases) {
    // Names the failing key, because a single loop covers every case.
    SCOPED_TRACE(std::string(k.section) + "/" + k.key);
    Site missing(k.base);
    ASSERT_TRUE(missing.Load().ok);
    EXPECT_EQ(k.get(missing.config), k.expected_default);

    Site present(k.base);
    // Adds just this one key to the base file; the ASSERT ends the test if the write fails, so the
    // load below never runs on an unchanged file.
    ASSERT_TRUE(IniWriteString(present.config.ini_path, k.section, k.key, k.value));
    ASSERT_TRUE(present.Load().ok);
    EXPECT_EQ(k.get(present.config), k.expected_present);
  }
}

// The table is the one place of every default: a configuration nobody
// loaded holds what a file without the keys reads as, and the dialog's
// standard values lie in the dialog's own ranges.
TEST(ConfigTest, DefaultsAndStandardValuesComeFromTheTable) {
  // A file holding only SYSTEM must load into the same values that a default-constructed
  // configuration holds.
  Site empty("[BIOMETRIE]\r\nSYSTEM=VESK\r\n");
  ASSERT_TRUE(empty.Load().ok);
  const KzvConfig fresh;
  const SettingsValues loaded = CollectSettings(empty.config);
  const SettingsValues unloaded = CollectSettings(fresh);
  EXPECT_EQ(loaded.release_inner_s, unloaded.release_inner_s);
  EXPECT_EQ(loaded.silent_alarm_duration_s, unloaded.silent_alarm_duration_s);
  EXPECT_EQ(loaded.silent_alarm_enabled, unloaded.silent_alarm_enabled);
  EXPECT_EQ(loaded.language, unloaded.language);
  EXPECT_EQ(loaded.last_digit, unloaded.last_digit);
  EXPECT_EQ(empty.config.scanner_port_text, fresh.scanner_port_text);
  EXPECT_EQ(empty.config.backup_cycle, fresh.backup_cycle);
  // Walks every row of the table and compares, through its member pointer, each number and bit
  // field of the loaded configuration with the fresh one.
  for (const SettingSpec* s = SettingsBegin(); s != SettingsEnd(); ++s) {
    SCOPED_TRACE(std::string(s->section) + "/" + s->key);
    if (s->number != nullptr) {
      EXPECT_EQ(empty.config.*(s->number), fresh.*(s->number));
    }
    if (s->bit != nullptr) {
      EXPECT_EQ(empty.config.io_bits.*(s->bit), fresh.io_bits.*(s->bit));
    }
    // Rows outside the dialog, or with max 0, have no range, so only the rows that do have one
    // must hold their standard value inside min..max.
    if (s->box == SettingBox::kNone || s->max == 0) continue;
    EXPECT_LE(s->min, s->standard);
    EXPECT_LE(s->standard, s->max);
  }
  // A missing release time reads as 0, as every number key without a
  // default; "&Standardwerte" sets 10.
  EXPECT_EQ(fresh.release_inner_s, 0);
  // The standard values can differ from the missing-key defaults: the inner release time reads as
  // 0 when missing but is set to 10 by "&Standardwerte". Silent alarm enabled is written as the
  // text "NEIN".
  EXPECT_EQ(StandardSettings().release_inner_s, 10);
  EXPECT_EQ(StandardValueText(SettingId::kReleaseInner), "10");
  EXPECT_EQ(StandardValueText(SettingId::kSilentAlarmEnabled), "NEIN");
}

// SYSTEM is matched exactly and case-sensitively: lowercase "vesk" falls through to the optical
// board. Com_Port=12 reaches board_port only for the optical board; every other kind leaves it at
// 0.
TEST(ConfigTest, BoardPortAndReaderKindFollowTheExactSystemValue) {
  struct Case {
    const char* system;
    ReaderKind kind;
  } cases[] = {{"RAVELOK", ReaderKind::kReaderModule},
               {"VESK", ReaderKind::kIdentificationUnit},
               {"HALVORN", ReaderKind::kFingerprintModule},
               {"ORVANTIK", ReaderKind::kOpticalBoard},
               {"vesk", ReaderKind::kOpticalBoard}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system);
    Site site(std::string("[BIOMETRIE]\r\nSYSTEM=") + c.system + "\r\n", "[Comms]\r\nCom_Port=12\r\n");
    ASSERT_TRUE(site.Load().ok);
    EXPECT_EQ(site.config.reader_kind, c.kind);
    EXPECT_EQ(site.config.board_port, c.kind == ReaderKind::kOpticalBoard ? 12 : 0);
  }
}

// The module password is taken as written, and it stays empty when BELVARION holds no
// MODULPASSWORT.
TEST(ConfigTest, ModulePasswordIsEmptyUnlessSet) {
  Site fresh("[BIOMETRIE]\r\nSYSTEM=HALVORN\r\n");
  ASSERT_TRUE(fresh.Load().ok);
  EXPECT_EQ(fresh.config.module_password, "");
  Site set("[BIOMETRIE]\r\nSYSTEM=HALVORN\r\n[BELVARION]\r\nMODULPASSWORT=k7Qx\r\n");
  ASSERT_TRUE(set.Load().ok);
  EXPECT_EQ(set.config.module_password, "k7Qx");
}

// The two yes-keys follow different rules: ENROLLMENT_STATION must be exactly "JA", so "ja" leaves
// it off, while AKTIVIERT=ja still switches the silent alarm on.
TEST(ConfigTest, LowerCaseJaMakesNoEnrollmentStationButEnablesTheSilentAlarm) {
  Site site(std::string(kOptical) + "[BELVARION]\r\nENROLLMENT_STATION=ja\r\n[STILLER_ALARM]\r\nAKTIVIERT=ja\r\n");
  ASSERT_TRUE(site.Load().ok);
  EXPECT_FALSE(site.config.enrollment_station);
  EXPECT_TRUE(site.config.silent_alarm_enabled);
}

TEST(ConfigTest, MissingOrEmptySystemFailsWithTheIniPath) {
  // An empty file, an empty SYSTEM value and a section without the key all fail with the same text
  // naming kzv.ini, and none of them asks for the text log.
  for (const char* ini : {"", "[BIOMETRIE]\r\nSYSTEM=\r\n", "[BIOMETRIE]\r\n"}) {
    Site site(ini);
    const ConfigLoadResult r = site.Load();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Die Datei " + site.config.ini_path + " konnte nicht gefunden werden.");
    EXPECT_FALSE(r.log_message);
  }
  Site no_file("");
  // Site("") writes an empty file; removing it checks that a kzv.ini which does not exist at all
  // fails too.
  std::filesystem::remove(no_file.config.ini_path);
  EXPECT_FALSE(no_file.Load().ok);
}

TEST(ConfigTest, OpticalBoardWithoutComPortFailsWithTheBoardFilePathAndLogsIt) {
  // A board file that is absent and one whose Com_Port is empty both fail with the ov3com.ini
  // path, and both go to the text log.
  for (const char* ov3 : {"", "[Comms]\r\nCom_Port=\r\n"}) {
    Site site(kOptical, ov3);
    const ConfigLoadResult r = site.Load();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Die Datei " + site.config.ov3com_path + " konnte nicht gefunden werden.");
    EXPECT_TRUE(r.log_message);
  }
  Site scanner(kVesk, "");  // only the optical board needs the board file
  EXPECT_TRUE(scanner.Load().ok);
}

// Neither settings file is read through a link in its place: the load
// fails with the message naming the file, for the text log too. The board's
// file counts only where the board is configured.
TEST(ConfigTest, ASettingsFileThatIsALinkIsNotRead) {
  // A link in place of kzv.ini fails, and so does a link in place of ov3com.ini under the optical
  // board. With VESK the board file is never read, so a link there still loads.
  const struct {
    const char* what;
    const char* ini;
    bool link_ini;
    bool ok;
  } cases[] = {
      {"kzv.ini", kOptical, true, false},
      {"ov3com.ini", kOptical, false, false},
      {"ov3com.ini without the board", kVesk, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Site site(c.ini);
    // Binds a reference to whichever of the two paths this case turns into a link.
    const std::string& file = c.link_ini ? site.config.ini_path : site.config.ov3com_path;
    const std::string target = site.dir.File("ziel.ini");
    // Moves the real file aside and puts a link to it at the old name, so the content stays valid
    // and only the link itself can cause the refusal.
    std::filesystem::rename(file, target);
    ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
    const ConfigLoadResult r = site.Load();
    EXPECT_EQ(r.ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.message, "Die Datei " + file +
                               " ist eine symbolische Verknüpfung; KZV liest seine Einstellungen nicht über eine "
                               "Verknüpfung. Legen Sie die Datei selbst an ihre Stelle.");
      EXPECT_TRUE(r.log_message);
    }
  }
}

// Out-of-range and clashing bit numbers. Outputs default to 0..6 and inputs to 0..4, and the
// default file loads anyway, so outputs and inputs are checked as separate sets.
// SENSOR_AKTIVIEREN=2 clashes with ALARMSUMMER's default 2, which shows that the sensor-enable bit
// counts among the outputs.
TEST(ConfigTest, ClashingOrOutOfRangeBitNumbersAreRefusedAtLoad) {
  struct Case {
    const char* extra;
    const char* expected;
  } cases[] = {
      {"[TRAMIXAUSGAENGE]\r\nSTILLER_ALARM=8\r\n",
       "Die Bitnummer 8 für STILLER_ALARM in der Datei %s ist ungültig (erlaubt sind 0 bis 7)."},
      {"[TRAMIXAUSGAENGE]\r\nSTILLER_ALARM=-1\r\n",
       "Die Bitnummer -1 für STILLER_ALARM in der Datei %s ist ungültig (erlaubt sind 0 bis 7)."},
      // Present but empty reads as 0: the inner door opener's bit.
      {"[TRAMIXAUSGAENGE]\r\nSTILLER_ALARM=\r\n",
       "Die Bitnummer 0 für STILLER_ALARM in der Datei %s ist bereits für TUEROEFFNER_INNEN "
       "vergeben."},
      {"[TRAMIXAUSGAENGE]\r\nSENSOR_AKTIVIEREN=2\r\n",
       "Die Bitnummer 2 für SENSOR_AKTIVIEREN in der Datei %s ist bereits für ALARMSUMMER "
       "vergeben."},
      {"[TRAMIXEINGAENGE]\r\nEINLASSTASTER=0\r\n",
       "Die Bitnummer 0 für EINLASSTASTER in der Datei %s ist bereits für TUERSTELLUNG_AUSSEN "
       "vergeben."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    Site site(std::string(kOptical) + c.extra);
    const ConfigLoadResult r = site.Load();
    EXPECT_FALSE(r.ok);
    std::string expected = c.expected;
    // The expected texts carry "%s" where the load names the file; that placeholder is replaced by
    // this site's kzv.ini path.
    expected.replace(expected.find("%s"), 2, site.config.ini_path);
    EXPECT_EQ(r.message, expected);
    EXPECT_TRUE(r.log_message);
  }
}

// Values containing "..", a leading dot, a slash or a backslash are replaced by "DE" rather than
// used as the language folder.
TEST(ConfigTest, UnsafeLanguageFolderFallsBackToDe) {
  for (const char* lang : {"../etc", ".hidden", "a/b", "a\\b"}) {
    Site site(std::string(kOptical) + "[ALLGEMEIN]\r\nSPRACHE=" + lang + "\r\n");
    ASSERT_TRUE(site.Load().ok);
    EXPECT_EQ(site.config.language, "DE") << lang;
  }
}

// With a scanner kind the fingerprint port round-trips through kzv.ini: COMPORT=12 gives "COM12",
// the dialog field 12, and "12" written back. The board file, absent from the start, is still
// absent afterwards.
TEST(ConfigTest, TwoDigitScannerPortSurvivesTheSettingsRoundTrip) {
  Site site(std::string(kVesk) + "[BELVARION]\r\nCOMPORT=12\r\n", "");
  ASSERT_TRUE(site.Load().ok);
  EXPECT_EQ(site.config.scanner_port_text, "COM12");
  SettingsValues v = CollectSettings(site.config);
  EXPECT_EQ(v.fingerprint_port, 12);
  ApplySettings(site.config, v);
  EXPECT_EQ(site.config.scanner_port_text, "COM12");
  EXPECT_EQ(IniGetString(site.config.ini_path, "BELVARION", "COMPORT", ""), "12");
  EXPECT_FALSE(std::filesystem::exists(site.config.ov3com_path));
}

// Reading is case-insensitive for the prefix, takes every digit that follows, and yields 0 when no
// digits follow.
TEST(ConfigTest, PortNumberFromTextReadsAllDigits) {
  EXPECT_EQ(PortNumberFromText("COM3"), 3);
  EXPECT_EQ(PortNumberFromText("COM12"), 12);
  EXPECT_EQ(PortNumberFromText("com7"), 7);
  EXPECT_EQ(PortNumberFromText("COM"), 0);
}

// A full optical-board site with a whole-line comment, a comment inside a section, and a trailing
// comment after SYSTEM's value, so the write-back can show that each of them survives.
const char kFullSite[] =
    "; KZV site file\r\n"
    "[BIOMETRIE]\r\n"
    "SYSTEM=ORVANTIK ; picks the optical board\r\n"
    "[BELVARION]\r\n"
    "ENROLLMENT_STATION=0\r\n"
    "[WAAGE]\r\n"
    "; scale on the first port\r\n"
    "COMPORT=1\r\n"
    "SCHWELLENWERT=20\r\n"
    "TOLERANZ=10\r\n"
    "[QD4LM]\r\n"
    "COMPORT=3\r\n"
    "[TRAMIX]\r\n"
    "TYP=V3800\r\n"
    "COMPORT=6\r\n"
    "[TIMEOUTS]\r\n"
    "SCHLEUSE_BELEGT=300\r\n"
    "BEDIENER_ABMELDUNG=300\r\n"
    "BESTROMUNG_AUSSEN=10\r\n"
    "BESTROMUNG_INNEN=10\r\n"
    "DAUER_STILLER_ALARM=10\r\n"
    "[PROTOKOLL]\r\n"
    "BACKUPZYKLUS=500\r\n"
    "[PFADE]\r\n"
    "DATENBANK=Daten\\\r\n"
    "[STILLER_ALARM]\r\n"
    "AKTIVIERT=JA\r\n"
    "LETZTE_ZIFFER=*\r\n"
    "[ALLGEMEIN]\r\n"
    "SPRACHE=DE\r\n"
    "VEREINZELUNGSTECHNIK=WAAGE\r\n";

// Changes every dialog field away from the file's values, applies the changes, then checks the raw
// text and a fresh reload.
TEST(ConfigTest, WriteBackChangesOnlyTheDialogKeysAndKeepsComments) {
  Site site(kFullSite);
  ASSERT_TRUE(site.Load().ok);
  SettingsValues v = CollectSettings(site.config);
  v.scale_port = 2;
  v.scale_threshold = 25;
  v.scale_tolerance = 12;
  v.terminal_port = 4;
  v.fingerprint_port = 9;
  v.io_bits.tueroeffner_innen = 7;
  v.io_bits.einlasstaster = 6;
  v.occupancy_timeout_s = 200;
  v.logout_timeout_s = 100;
  v.release_outer_s = 11;
  v.release_inner_s = 12;
  v.silent_alarm_duration_s = 20;
  v.silent_alarm_enabled = false;
  // An empty digit means "*"; the text written to the file is "*".
  v.last_digit = "";
  v.language = "EN";
  ApplySettings(site.config, v);

  const std::string written = ReadText(site.config.ini_path);
  // Comments and keys the command never writes stay as they were.
  EXPECT_NE(written.find("; KZV site file\r\n"), std::string::npos);
  EXPECT_NE(written.find("; scale on the first port\r\n"), std::string::npos);
  EXPECT_NE(written.find("SYSTEM=ORVANTIK ; picks the optical board\r\n"), std::string::npos);
  EXPECT_NE(written.find("ENROLLMENT_STATION=0\r\n"), std::string::npos);
  // The TRAMIX pair stays adjacent, which shows that no dialog key is inserted between them.
  EXPECT_NE(written.find("TYP=V3800\r\nCOMPORT=6\r\n"), std::string::npos);
  EXPECT_NE(written.find("BACKUPZYKLUS=500\r\n"), std::string::npos);
  EXPECT_NE(written.find("DATENBANK=Daten\\\r\n"), std::string::npos);
  EXPECT_NE(written.find("VEREINZELUNGSTECHNIK=WAAGE\r\n"), std::string::npos);
  // The dialog's keys are the only ones written, so the untouched SENSOR section never appears.
  EXPECT_EQ(written.find("[SENSOR]"), std::string::npos);
  EXPECT_EQ(written.find("[BELVARION]\r\nENROLLMENT_STATION=0\r\nCOMPORT"), std::string::npos);
  // Under the optical board the fingerprint port goes to ov3com.ini, so no BELVARION COMPORT is
  // added to kzv.ini.
  EXPECT_EQ(IniGetString(site.config.ini_path, "BELVARION", "COMPORT", "none"), "none");
  // The board port goes to the board's own file.
  EXPECT_EQ(IniGetString(site.config.ov3com_path, "Comms", "Com_Port", ""), "9");
  EXPECT_EQ(IniGetString(site.config.ini_path, "STILLER_ALARM", "AKTIVIERT", ""), "NEIN");
  EXPECT_EQ(IniGetString(site.config.ini_path, "STILLER_ALARM", "LETZTE_ZIFFER", ""), "*");

  // Every value survives read - write - read.
  KzvConfig reread;
  // A fresh configuration with the same paths, so every value compared below comes from the files
  // alone.
  reread.ini_path = site.config.ini_path;
  reread.ov3com_path = site.config.ov3com_path;
  ASSERT_TRUE(LoadConfig(reread).ok);
  const SettingsValues back = CollectSettings(reread);
  EXPECT_EQ(back.scale_port, 2);
  EXPECT_EQ(back.scale_threshold, 25);
  EXPECT_EQ(back.scale_tolerance, 12);
  EXPECT_EQ(back.terminal_port, 4);
  EXPECT_EQ(back.fingerprint_port, 9);
  EXPECT_EQ(back.io_bits.tueroeffner_innen, 7);
  EXPECT_EQ(back.io_bits.einlasstaster, 6);
  EXPECT_EQ(back.occupancy_timeout_s, 200);
  EXPECT_EQ(back.logout_timeout_s, 100);
  EXPECT_EQ(back.release_outer_s, 11);
  EXPECT_EQ(back.release_inner_s, 12);
  EXPECT_EQ(back.silent_alarm_duration_s, 20);
  EXPECT_FALSE(back.silent_alarm_enabled);
  EXPECT_EQ(back.last_digit, "*");
  EXPECT_EQ(back.language, "EN");
}

TEST(ConfigTest, WriteBackWritesExactlyTheDialogKeys) {
  // HALVORN and no board file: applying the loaded values unchanged must create exactly the
  // dialog's keys, including BELVARION COMPORT, which the scanner kinds keep in kzv.ini.
  Site site("[BIOMETRIE]\r\nSYSTEM=HALVORN\r\n", "");
  ASSERT_TRUE(site.Load().ok);
  ApplySettings(site.config, CollectSettings(site.config));
  IniFile ini;
  ASSERT_TRUE(ini.Load(site.config.ini_path));
  const char* written[][2] = {{"WAAGE", "COMPORT"},
                              {"WAAGE", "SCHWELLENWERT"},
                              {"WAAGE", "TOLERANZ"},
                              {"QD4LM", "COMPORT"},
                              {"BELVARION", "COMPORT"},
                              {"TRAMIXAUSGAENGE", "TUEROEFFNER_INNEN"},
                              {"TRAMIXAUSGAENGE", "MOTORSCHLOSS_AUSSEN"},
                              {"TRAMIXAUSGAENGE", "ALARMSUMMER"},
                              {"TRAMIXAUSGAENGE", "ANZEIGE_SCHLEUSEFREI_INNEN"},
                              {"TRAMIXAUSGAENGE", "ANZEIGE_AUSSEN_FREI"},
                              {"TRAMIXAUSGAENGE", "STILLER_ALARM"},
                              {"TRAMIXEINGAENGE", "TUERSTELLUNG_AUSSEN"},
                              {"TRAMIXEINGAENGE", "SCHLOSSSTELLUNG_AUSSEN"},
                              {"TRAMIXEINGAENGE", "TUERSTELLUNG_INNEN"},
                              {"TRAMIXEINGAENGE", "SCHLOSSSTELLUNG_INNEN"},
                              {"TRAMIXEINGAENGE", "EINLASSTASTER"},
                              {"TIMEOUTS", "SCHLEUSE_BELEGT"},
                              {"TIMEOUTS", "BEDIENER_ABMELDUNG"},
                              {"TIMEOUTS", "BESTROMUNG_AUSSEN"},
                              {"TIMEOUTS", "BESTROMUNG_INNEN"},
                              {"TIMEOUTS", "DAUER_STILLER_ALARM"},
                              {"STILLER_ALARM", "AKTIVIERT"},
                              {"STILLER_ALARM", "LETZTE_ZIFFER"},
                              {"ALLGEMEIN", "SPRACHE"}};
  // Every key the dialog owns must now exist, even though the original file held none of them.
  for (const auto& k : written) EXPECT_TRUE(ini.Has(k[0], k[1])) << k[0] << "/" << k[1];
  const char* never[][2] = {{"BELVARION", "ENROLLMENT_STATION"},
                            {"TRAMIX", "TYP"},
                            {"TRAMIX", "COMPORT"},
                            {"PFADE", "DATENBANK"},
                            {"PFADE", "BACKUP"},
                            {"PFADE", "BITMAP"},
                            {"PROTOKOLL", "BACKUPZYKLUS"},
                            {"ALLGEMEIN", "VEREINZELUNGSTECHNIK"},
                            {"SENSOR", "COMPORT"},
                            {"SENSOR", "BAUD_RATE"},
                            {"TRAMIXAUSGAENGE", "SENSOR_AKTIVIEREN"}};
  // None of the keys outside the dialog may appear, including the sensor-enable output bit, which
  // the dialog does not edit.
  for (const auto& k : never) EXPECT_FALSE(ini.Has(k[0], k[1])) << k[0] << "/" << k[1];
  EXPECT_EQ(ini.GetString("BIOMETRIE", "SYSTEM", ""), "HALVORN");
  // Exactly the 24 keys plus SYSTEM, nothing else.
  const std::string text = ReadText(site.config.ini_path);
  size_t pairs = 0;
  // Counts '=' characters as key lines, which works because none of the values written here
  // contains '='. The 24 dialog keys plus SYSTEM give 25.
  for (size_t p = text.find('='); p != std::string::npos; p = text.find('=', p + 1)) ++pairs;
  EXPECT_EQ(pairs, std::size(written) + 1);
}

// Sets three of the ten parameters, leaving the rest at 0, then reloads to check the values.
// Comparing the positions of key pairs in the text checks that section ORVANTIK is written in the
// struct's order.
TEST(ConfigTest, OrvantikParametersAreWrittenInFileOrder) {
  Site site(kOptical);
  ASSERT_TRUE(site.Load().ok);
  OrvantikParams p;
  p.enrollment_threshold = 2100;
  p.enrollment_scans = 3;
  p.verification_threshold = 1800;
  ApplyOrvantikParams(site.config, p);
  KzvConfig back;
  back.ini_path = site.config.ini_path;
  back.ov3com_path = site.config.ov3com_path;
  ASSERT_TRUE(LoadConfig(back).ok);
  EXPECT_EQ(back.orvantik.enrollment_threshold, 2100);
  EXPECT_EQ(back.orvantik.enrollment_scans, 3);
  EXPECT_EQ(back.orvantik.verification_threshold, 1800);
  const std::string text = ReadText(site.config.ini_path);
  EXPECT_LT(text.find("ENROLLMENT_THRESHOLD="), text.find("ENROLLMENTSCANS="));
  EXPECT_LT(text.find("VERIFICATION_REJECTS="), text.find("VERIFICATION_THRESHOLD="));
}

}  // namespace
}  // namespace kzv
