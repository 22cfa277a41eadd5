// KZV's site settings: every key of "kzv.ini" (and the board port of
// "ov3com.ini") with its default and parse rule, the values the settings
// dialog edits, and the write-back of those values. No user interface here:
// failures come back as texts for the caller to show.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ini_file.h"

namespace kzv {

enum class ReaderKind {
  kOpticalBoard,        // any SYSTEM value but the three below ("ORVANTIK" on site)
  kReaderModule,        // "RAVELOK"
  kIdentificationUnit,  // "VESK"
  kFingerprintModule,   // "HALVORN"
};

// The optical board's parameter set, section ORVANTIK, in file order.
struct OrvantikParams {
  uint16_t enrollment_threshold = 0;
  uint16_t enrollment_scans = 0;
  uint16_t false_finger_threshold = 0;
  uint16_t high_security_threshold = 0;
  uint16_t placement_timeout = 0;
  uint16_t platen_check = 0;
  uint16_t image_quality_check = 0;
  uint16_t trigger_threshold = 0;
  uint16_t verification_rejects = 0;
  uint16_t verification_threshold = 0;
};

// Bit numbers of the I/O device. The outputs include the sensor-enable
// output, which the application switches itself.
struct IoBitNumbers {
  int tueroeffner_innen = 0;
  int motorschloss_aussen = 1;
  int alarmsummer = 2;
  int anzeige_schleusefrei_innen = 3;
  int anzeige_aussen_frei = 4;
  int stiller_alarm = 5;
  int sensor_aktivieren = 6;
  int tuerstellung_aussen = 0;
  int schlossstellung_aussen = 1;
  int tuerstellung_innen = 2;
  int schlossstellung_innen = 3;
  int einlasstaster = 4;
};

// The values the settings dialog edits that the running configuration
// holds under the same names: one assignment carries them either way.
struct SiteSettings {
  int scale_port = 0;       // WAAGE COMPORT
  int scale_threshold = 0;  // WAAGE SCHWELLENWERT
  int scale_tolerance = 0;  // WAAGE TOLERANZ
  int terminal_port = 0;    // QD4LM COMPORT
  IoBitNumbers io_bits;     // TRAMIXAUSGAENGE, TRAMIXEINGAENGE
  int occupancy_timeout_s = 0;
  int logout_timeout_s = 0;
  int release_outer_s = 0;
  int release_inner_s = 0;
  int silent_alarm_duration_s = 0;
  bool silent_alarm_enabled = false;
  std::string language;
};

// The running configuration. A default-constructed one holds what a file
// without any key reads as (the settings table's defaults).
struct KzvConfig : SiteSettings {
  KzvConfig();

  std::string ini_path;     // <working dir>/kzv.ini
  std::string ov3com_path;  // <working dir>/ov3com.ini

  bool enrollment_station = false;  // BELVARION ENROLLMENT_STATION == "JA"
  std::string system;               // BIOMETRIE SYSTEM as read
  ReaderKind reader_kind = ReaderKind::kOpticalBoard;
  std::string scanner_port_text;  // "COM%s" of BELVARION COMPORT
  // BELVARION MODULPASSWORT: the fingerprint module's password (up to 16
  // bytes), empty by default. The module needs it in clear, so kzv.ini
  // must be readable only by the account that runs KZV.
  std::string module_password;
  uint16_t board_port = 0;  // Comms Com_Port of ov3com.ini
  OrvantikParams orvantik;

  std::string io_type;         // TRAMIX TYP
  bool io_bus_module = false;  // TYP == "V3800"
  int io_bus_port = 0;         // TRAMIX COMPORT (bus module only)

  int backup_cycle = 0;       // PROTOKOLL BACKUPZYKLUS
  std::string path_backup;    // PFADE BACKUP (kept, unused)
  std::string path_bitmap;    // PFADE BITMAP
  std::string path_database;  // PFADE DATENBANK (export file prefix)

  char last_digit = '*';  // STILLER_ALARM LETZTE_ZIFFER, first character

  bool separation_by_sensor = false;  // ALLGEMEIN VEREINZELUNGSTECHNIK == "SENSOR"
  int sensor_port = 0;                // SENSOR COMPORT
  int sensor_baud = 0;                // SENSOR BAUD_RATE
  uint8_t sensor_tolerance_1 = 0;     // SENSOR TOLERANZ_1
  uint8_t sensor_tolerance_2 = 0;     // SENSOR TOLERANZ_2

  bool UsesScanner() const {
    return reader_kind == ReaderKind::kIdentificationUnit || reader_kind == ReaderKind::kFingerprintModule;
  }
};

// Every key of "kzv.ini" (and the board's port in "ov3com.ini"), in the
// order the settings command writes them, then the keys it never writes.
enum class SettingId {
  kScalePort,
  kScaleThreshold,
  kScaleTolerance,
  kTerminalPort,
  kScannerPort,
  kBoardPort,
  kTueroeffnerInnen,
  kMotorschlossAussen,
  kAlarmsummer,
  kAnzeigeSchleusefreiInnen,
  kAnzeigeAussenFrei,
  kStillerAlarmBit,
  kTuerstellungAussen,
  kSchlossstellungAussen,
  kTuerstellungInnen,
  kSchlossstellungInnen,
  kEinlasstaster,
  kOccupancyTimeout,
  kLogoutTimeout,
  kReleaseOuter,
  kReleaseInner,
  kSilentAlarmDuration,
  kSilentAlarmEnabled,
  kLastDigit,
  kLanguage,
  kEnrollmentStation,
  kSystem,
  kModulePassword,
  kEnrollmentThreshold,
  kEnrollmentScans,
  kFalseFingerThreshold,
  kHighSecurityThreshold,
  kPlacementTimeout,
  kPlatenCheck,
  kImageQualityCheck,
  kTriggerThreshold,
  kVerificationRejects,
  kVerificationThreshold,
  kIoType,
  kIoBusPort,
  kSensorEnableBit,
  kBackupCycle,
  kPathBackup,
  kPathBitmap,
  kPathDatabase,
  kSeparation,
  kSensorPort,
  kSensorBaud,
  kSensorTolerance1,
  kSensorTolerance2,
  kBusLineKey,
  kCount
};

// Where the settings dialog shows a key.
enum class SettingBox { kNone, kScale, kTerminal, kBoard, kTimes, kOutputs, kInputs, kSilentAlarm, kLanguage };

// One key: its place in the file, what a missing key reads as, where the
// running value lives and, for a key the settings dialog edits, its field.
struct SettingSpec {
  SettingId id;
  const char* section;
  const char* key;
  const char* fallback;                 // a missing key reads as this text
  int SiteSettings::*number = nullptr;  // a number in both the configuration and the dialog, or
  int IoBitNumbers::*bit = nullptr;     // a bit number of the I/O device, or neither
  SettingBox box = SettingBox::kNone;   // kNone: not in the dialog
  int control = 0;                      // the dialog's control id
  int min = 0;                          // the dialog's range
  int max = 0;
  int standard = 0;        // what "&Standardwerte" sets (numbers and "Aktiviert")
  const char* label = "";  // the field's label in the dialog
  const char* unit = "";   // shown after the field, or ""
};

// The table, indexed by SettingId.
const SettingSpec& Setting(SettingId id);
// All rows, in SettingId order.
const SettingSpec* SettingsBegin();
const SettingSpec* SettingsEnd();

// The key's value as the old program's private-profile reader saw it: a
// number through atoi (a present but empty key is 0), a missing key its
// fallback.
int ReadSettingInt(const IniFile& ini, SettingId id);
std::string ReadSettingText(const IniFile& ini, SettingId id);
// The same number as the devices read it (the profile-int rule: a present
// but empty key counts as missing).
int ReadSettingProfileInt(const IniFile& ini, SettingId id);
// Writes the value as decimal text into `file` (the board's port into the
// board's own file: the caller passes that path).
void WriteSetting(const std::string& file, SettingId id, const std::string& value);

struct ConfigLoadResult {
  bool ok = false;
  std::string message;       // the text to show when !ok
  bool log_message = false;  // the text also goes to the text log
};

// Reads every key into `config` (ini_path and ov3com_path must be set).
// Fails when SYSTEM is missing or empty, when the optical board is
// configured and Com_Port is missing or empty, when an I/O bit number is
// out of range or used twice, or when either file it reads is a symbolic
// link (neither is read through one).
ConfigLoadResult LoadConfig(KzvConfig& config);

// The fields of the settings dialog: the shared values, the fingerprint
// port of either file and the digit as text.
struct SettingsValues : SiteSettings {
  int fingerprint_port = 0;
  std::string last_digit;  // at most one character; empty means "*"
  // Keys whose fields the dialog did not let be edited (the reader kind
  // disables them): the file and the running values keep what they hold.
  std::vector<SettingId> kept;
};

// The dialog's standard values ("&Standardwerte").
SettingsValues StandardSettings();
// A key's standard value as the settings command writes it ("" for a key
// the dialog does not edit).
std::string StandardValueText(SettingId id);

// The dialog's fields from the running configuration.
SettingsValues CollectSettings(const KzvConfig& config);

// "" when the bit numbers are usable, else the message naming the fault.
std::string CheckIoBits(const IoBitNumbers& bits, const std::string& file);

// Applies the values to `config` and writes them into the ini files, in the
// dialog's order, except the keys the values name as kept. Never writes SYSTEM, ENROLLMENT_STATION, TYP, the TRAMIX
// port, PFADE, BACKUPZYKLUS, VEREINZELUNGSTECHNIK or the SENSOR keys.
void ApplySettings(KzvConfig& config, const SettingsValues& values);

// The board's ten parameters, stored and written to section ORVANTIK.
void ApplyOrvantikParams(KzvConfig& config, const OrvantikParams& params);

// The number after "COM" in a port text, all digits ("COM12" gives 12).
int PortNumberFromText(const std::string& port_text);

}  // namespace kzv
