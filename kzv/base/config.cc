#include "kzv/base/config.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "platform/ini_file.h"
#include "platform/paths.h"

namespace kzv {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

using B = SettingBox;
using S = SiteSettings;
using I = IoBitNumbers;
using enum SettingId;

// Fallbacks as the private-profile reader gives them: a number key without
// a default reads as 0. Bit numbers fall back to the device's built-in
// numbers instead, never 0: bit 0 is the inner door opener.
constexpr SettingSpec kSettings[] = {
    {kScalePort, "WAAGE", "COMPORT", "", &S::scale_port, nullptr, B::kScale, 1124, 1, 16, 4, "COM-Schnittstelle:", ""},
    {kScaleThreshold, "WAAGE", "SCHWELLENWERT", "", &S::scale_threshold, nullptr, B::kScale, 1125, 3, 30, 20,
     "Schwellenwert:", "kg"},
    {kScaleTolerance, "WAAGE", "TOLERANZ", "", &S::scale_tolerance, nullptr, B::kScale, 1126, 5, 30, 10,
     "Toleranz:", "± kg"},
    {kTerminalPort, "QD4LM", "COMPORT", "", &S::terminal_port, nullptr, B::kTerminal, 1127, 1, 16, 3,
     "COM-Schnittstelle:", ""},
    {kScannerPort, "BELVARION", "COMPORT", "3", nullptr, nullptr, B::kNone, 0, 0, 0, 0, "", ""},
    // In the board's own file; the dialog's field 1172 edits it or, on the
    // two scanner kinds, the scanner port above.
    {kBoardPort, "Comms", "Com_Port", "", nullptr, nullptr, B::kBoard, 1172, 1, 16, 3, "COM-Schnittstelle:", ""},
    {kTueroeffnerInnen, "TRAMIXAUSGAENGE", "TUEROEFFNER_INNEN", "0", nullptr, &I::tueroeffner_innen, B::kOutputs, 1129,
     0, 7, 0, "Türöffner Innentür:", ""},
    {kMotorschlossAussen, "TRAMIXAUSGAENGE", "MOTORSCHLOSS_AUSSEN", "1", nullptr, &I::motorschloss_aussen, B::kOutputs,
     1134, 0, 7, 1, "Motorschloß Außentür:", ""},
    {kAlarmsummer, "TRAMIXAUSGAENGE", "ALARMSUMMER", "2", nullptr, &I::alarmsummer, B::kOutputs, 1136, 0, 7, 2,
     "Alarmsummer:", ""},
    {kAnzeigeSchleusefreiInnen, "TRAMIXAUSGAENGE", "ANZEIGE_SCHLEUSEFREI_INNEN", "3", nullptr,
     &I::anzeige_schleusefrei_innen, B::kOutputs, 1138, 0, 7, 3, "Anz. Schleuse frei (innen):", ""},
    {kAnzeigeAussenFrei, "TRAMIXAUSGAENGE", "ANZEIGE_AUSSEN_FREI", "4", nullptr, &I::anzeige_aussen_frei, B::kOutputs,
     1140, 0, 7, 4, "Anz. Außentür frei:", ""},
    {kStillerAlarmBit, "TRAMIXAUSGAENGE", "STILLER_ALARM", "5", nullptr, &I::stiller_alarm, B::kOutputs, 1152, 0, 7, 5,
     "Stiller Alarm (QD4LM):", ""},
    {kTuerstellungAussen, "TRAMIXEINGAENGE", "TUERSTELLUNG_AUSSEN", "0", nullptr, &I::tuerstellung_aussen, B::kInputs,
     1155, 0, 7, 0, "Türstellungskontakt Außentür.:", ""},
    {kSchlossstellungAussen, "TRAMIXEINGAENGE", "SCHLOSSSTELLUNG_AUSSEN", "1", nullptr, &I::schlossstellung_aussen,
     B::kInputs, 1158, 0, 7, 1, "Schloßstellungskontakt Außent.:", ""},
    {kTuerstellungInnen, "TRAMIXEINGAENGE", "TUERSTELLUNG_INNEN", "2", nullptr, &I::tuerstellung_innen, B::kInputs,
     1161, 0, 7, 2, "Türstellungskontakt Innentür:", ""},
    {kSchlossstellungInnen, "TRAMIXEINGAENGE", "SCHLOSSSTELLUNG_INNEN", "3", nullptr, &I::schlossstellung_innen,
     B::kInputs, 1168, 0, 7, 3, "Schloßstellungskontakt Innentür:", ""},
    {kEinlasstaster, "TRAMIXEINGAENGE", "EINLASSTASTER", "4", nullptr, &I::einlasstaster, B::kInputs, 1164, 0, 7, 4,
     "Einlaßtaster:", ""},
    {kOccupancyTimeout, "TIMEOUTS", "SCHLEUSE_BELEGT", "", &S::occupancy_timeout_s, nullptr, B::kTimes, 1142, 30, 600,
     300, "\"Schleuse belegt\"-Timer:", "sec"},
    {kLogoutTimeout, "TIMEOUTS", "BEDIENER_ABMELDUNG", "", &S::logout_timeout_s, nullptr, B::kTimes, 1150, 30, 900, 300,
     "Automatische Bedienerabm.:", "sec"},
    {kReleaseOuter, "TIMEOUTS", "BESTROMUNG_AUSSEN", "", &S::release_outer_s, nullptr, B::kTimes, 1144, 1, 40, 10,
     "Bestromzeit Außentür:", "sec"},
    {kReleaseInner, "TIMEOUTS", "BESTROMUNG_INNEN", "", &S::release_inner_s, nullptr, B::kTimes, 1146, 1, 40, 10,
     "Bestromzeit Innentür:", "sec"},
    {kSilentAlarmDuration, "TIMEOUTS", "DAUER_STILLER_ALARM", "10", &S::silent_alarm_duration_s, nullptr,
     B::kSilentAlarm, 1147, 1, 300, 10, "Bestromzeit:", "sec"},
    {kSilentAlarmEnabled, "STILLER_ALARM", "AKTIVIERT", "JA", nullptr, nullptr, B::kSilentAlarm, 1188, 0, 1, 0,
     "Aktiviert", ""},
    {kLastDigit, "STILLER_ALARM", "LETZTE_ZIFFER", "*", nullptr, nullptr, B::kSilentAlarm, 1130, 0, 0, 0,
     "Letzte Ziffer:", ""},
    {kLanguage, "ALLGEMEIN", "SPRACHE", "DE", nullptr, nullptr, B::kLanguage, 1256, 0, 0, 0, "Name des Sprachordners",
     ""},
    {kEnrollmentStation, "BELVARION", "ENROLLMENT_STATION", "0"},
    {kSystem, "BIOMETRIE", "SYSTEM", ""},
    {kModulePassword, "BELVARION", "MODULPASSWORT", ""},
    {kEnrollmentThreshold, "ORVANTIK", "ENROLLMENT_THRESHOLD", ""},
    {kEnrollmentScans, "ORVANTIK", "ENROLLMENTSCANS", ""},
    {kFalseFingerThreshold, "ORVANTIK", "FALSE_FINGER_THRESHOLD", ""},
    {kHighSecurityThreshold, "ORVANTIK", "HIGH_SECURITY_THRESHOLD", ""},
    {kPlacementTimeout, "ORVANTIK", "PLACEMENT_TIMEOUT", ""},
    {kPlatenCheck, "ORVANTIK", "PLATENCHECK", ""},
    {kImageQualityCheck, "ORVANTIK", "IMAGEQUALITYCHECK", ""},
    {kTriggerThreshold, "ORVANTIK", "TRIGGER_THRESHOLD", ""},
    {kVerificationRejects, "ORVANTIK", "VERIFICATION_REJECTS", ""},
    {kVerificationThreshold, "ORVANTIK", "VERIFICATION_THRESHOLD", ""},
    {kIoType, "TRAMIX", "TYP", ""},
    {kIoBusPort, "TRAMIX", "COMPORT", ""},
    {kSensorEnableBit, "TRAMIXAUSGAENGE", "SENSOR_AKTIVIEREN", "6", nullptr, &I::sensor_aktivieren},
    {kBackupCycle, "PROTOKOLL", "BACKUPZYKLUS", "500"},
    {kPathBackup, "PFADE", "BACKUP", ""},
    {kPathBitmap, "PFADE", "BITMAP", ""},
    {kPathDatabase, "PFADE", "DATENBANK", ""},
    {kSeparation, "ALLGEMEIN", "VEREINZELUNGSTECHNIK", "WAAGE"},
    {kSensorPort, "SENSOR", "COMPORT", ""},
    {kSensorBaud, "SENSOR", "BAUD_RATE", "38400"},
    {kSensorTolerance1, "SENSOR", "TOLERANZ_1", "10"},
    {kSensorTolerance2, "SENSOR", "TOLERANZ_2", "10"},
    // The device bus's line key; an unusable one means the built-in key.
    {kBusLineKey, "QD4LM", "BUS_SCHLUESSEL", ""},
};

constexpr bool RowsInIdOrder() {
  for (size_t i = 0; i < std::size(kSettings); ++i) {
    if (static_cast<size_t>(kSettings[i].id) != i) return false;
  }
  return std::size(kSettings) == static_cast<size_t>(kCount);
}
static_assert(RowsInIdOrder());

// The device's built-in bit numbers are the fallbacks and the standards.
constexpr bool BitsAgreeWithTheDevice() {
  constexpr IoBitNumbers device;
  for (const SettingSpec& s : kSettings) {
    if (s.bit == nullptr) continue;
    if (s.fallback[0] - '0' != device.*(s.bit) || s.fallback[1] != 0) return false;
    if (s.box != B::kNone && s.standard != device.*(s.bit)) return false;
  }
  return true;
}
static_assert(BitsAgreeWithTheDevice());

// The settings command writes the keys up to the language, in table order.
constexpr SettingId kLastWritten = kLanguage;

// The ten board parameters, in the order of their keys from
// kEnrollmentThreshold on.
constexpr uint16_t OrvantikParams::*kOrvantikMembers[] = {
    &OrvantikParams::enrollment_threshold,   &OrvantikParams::enrollment_scans,
    &OrvantikParams::false_finger_threshold, &OrvantikParams::high_security_threshold,
    &OrvantikParams::placement_timeout,      &OrvantikParams::platen_check,
    &OrvantikParams::image_quality_check,    &OrvantikParams::trigger_threshold,
    &OrvantikParams::verification_rejects,   &OrvantikParams::verification_threshold,
};

SettingId OrvantikKey(size_t i) { return static_cast<SettingId>(static_cast<size_t>(kEnrollmentThreshold) + i); }

// Bit numbers of one kind must lie in 0..7 and be distinct: a clash would
// let one function drive another's output (a door opener, say).
std::string CheckGroup(const IoBitNumbers& bits, const std::vector<const SettingSpec*>& group,
                       const std::string& file) {
  for (size_t i = 0; i < group.size(); ++i) {
    const int v = bits.*(group[i]->bit);
    if (v < 0 || v > 7) {
      return FormatStringId(text_id::kBadIoBit, {std::to_string(v), group[i]->key, file});
    }
    for (size_t j = 0; j < i; ++j) {
      if (bits.*(group[j]->bit) == v) {
        return FormatStringId(text_id::kIoBitTaken, {std::to_string(v), group[i]->key, file, group[j]->key});
      }
    }
  }
  return {};
}

std::vector<const SettingSpec*> BitsIn(SettingBox box) {
  std::vector<const SettingSpec*> rows;
  for (const SettingSpec& s : kSettings) {
    if (s.bit != nullptr && s.box == box) rows.push_back(&s);
  }
  return rows;
}

}  // namespace

const SettingSpec& Setting(SettingId id) { return kSettings[static_cast<size_t>(id)]; }
const SettingSpec* SettingsBegin() { return std::begin(kSettings); }
const SettingSpec* SettingsEnd() { return std::end(kSettings); }

int ReadSettingInt(const IniFile& ini, SettingId id) {
  const SettingSpec& s = Setting(id);
  return std::atoi(ini.Has(s.section, s.key) ? ini.GetString(s.section, s.key, "").c_str() : s.fallback);
}

int ReadSettingProfileInt(const IniFile& ini, SettingId id) {
  const SettingSpec& s = Setting(id);
  return ini.GetInt(s.section, s.key, std::atoi(s.fallback));
}

std::string ReadSettingText(const IniFile& ini, SettingId id) {
  const SettingSpec& s = Setting(id);
  return ini.GetString(s.section, s.key, s.fallback);
}

void WriteSetting(const std::string& file, SettingId id, const std::string& value) {
  // Write errors are not reported: the values already apply to the running
  // program, and the dialog has no place to show them.
  IniWriteString(file, Setting(id).section, Setting(id).key, value);
}

int PortNumberFromText(const std::string& port_text) {
  std::string_view rest(port_text);
  if (rest.size() >= 3 && Upper(std::string(rest.substr(0, 3))) == "COM") rest.remove_prefix(3);
  return std::atoi(std::string(rest).c_str());
}

std::string CheckIoBits(const IoBitNumbers& bits, const std::string& file) {
  std::vector<const SettingSpec*> outputs = BitsIn(B::kOutputs);
  outputs.push_back(&Setting(kSensorEnableBit));
  std::string error = CheckGroup(bits, outputs, file);
  if (!error.empty()) return error;
  return CheckGroup(bits, BitsIn(B::kInputs), file);
}

namespace {

// A settings file is not read through a link in its place: its writes
// refuse one, and the link's target may lie where others could change it.
// A link ends the start with the message naming the file; a missing file
// reads as all defaults.
bool LoadSettingsFile(IniFile& ini, const std::string& path, ConfigLoadResult* result) {
  if (ini.LoadNoFollow(path) || errno != ELOOP) return true;
  result->message = FormatStringId(text_id::kSettingsFileIsLink, {path});
  result->log_message = true;
  return false;
}

// The optical board's port (its own ini file) and settings. False, with the
// message, when the board's file names no port.
bool ReadBoardSettings(const IniFile& ini, KzvConfig& c, ConfigLoadResult* result) {
  IniFile board;
  if (!LoadSettingsFile(board, c.ov3com_path, result)) return false;
  const std::string port = ReadSettingText(board, kBoardPort);
  if (port.empty()) {
    result->message = FormatStringId(text_id::kFileNotFound, {c.ov3com_path});
    result->log_message = true;
    return false;
  }
  c.board_port = static_cast<uint16_t>(std::atoi(port.c_str()));
  for (size_t i = 0; i < std::size(kOrvantikMembers); ++i) {
    c.orvantik.*(kOrvantikMembers[i]) = static_cast<uint16_t>(ReadSettingInt(ini, OrvantikKey(i)));
  }
  return true;
}

// Every number and bit number the dialog shares with the configuration.
// Every bit number that the settings command writes is read back, so a
// saved setting survives a restart.
void ReadSharedNumbers(const IniFile& ini, KzvConfig& c) {
  for (const SettingSpec& s : kSettings) {
    if (s.number != nullptr) c.*(s.number) = ReadSettingInt(ini, s.id);
    if (s.bit != nullptr) c.io_bits.*(s.bit) = ReadSettingInt(ini, s.id);
  }
}

void ReadSensor(const IniFile& ini, KzvConfig& c) {
  c.sensor_port = ReadSettingInt(ini, kSensorPort);
  c.sensor_baud = ReadSettingInt(ini, kSensorBaud);
  c.sensor_tolerance_1 = static_cast<uint8_t>(ReadSettingInt(ini, kSensorTolerance1));
  c.sensor_tolerance_2 = static_cast<uint8_t>(ReadSettingInt(ini, kSensorTolerance2));
}

// The I/O device, paths, the silent alarm, the language and the separation.
void ReadSiteKeys(const IniFile& ini, KzvConfig& c) {
  c.io_type = ReadSettingText(ini, kIoType);
  c.io_bus_module = c.io_type == "V3800";
  c.io_bus_port = c.io_bus_module ? ReadSettingInt(ini, kIoBusPort) : 0;
  c.backup_cycle = ReadSettingInt(ini, kBackupCycle);
  c.path_backup = ReadSettingText(ini, kPathBackup);
  c.path_bitmap = ReadSettingText(ini, kPathBitmap);
  c.path_database = ReadSettingText(ini, kPathDatabase);
  c.silent_alarm_enabled = Upper(ReadSettingText(ini, kSilentAlarmEnabled)) == "JA";
  // An empty digit means "any", as the settings dialog treats it; a NUL
  // digit would silently disable the keyed silent alarm.
  const std::string digit = ReadSettingText(ini, kLastDigit);
  c.last_digit = digit.empty() ? '*' : digit[0];
  // The language names the folder of the voice prompts.
  const std::string language = ReadSettingText(ini, kLanguage);
  c.language = IsSafeFileName(language) ? language : Setting(kLanguage).fallback;
  c.separation_by_sensor = ReadSettingText(ini, kSeparation) == "SENSOR";
  if (c.separation_by_sensor) {
    ReadSensor(ini, c);
    c.scale_port = 0;  // the scale's port is read only where there is a scale
  }
}

}  // namespace

KzvConfig::KzvConfig() {
  const IniFile none;
  ReadSharedNumbers(none, *this);
  ReadSiteKeys(none, *this);
  ReadSensor(none, *this);
  scanner_port_text = "COM" + ReadSettingText(none, kScannerPort);
}

ConfigLoadResult LoadConfig(KzvConfig& c) {
  ConfigLoadResult result;
  IniFile ini;
  // A missing file reads as all defaults; SYSTEM then fails.
  if (!LoadSettingsFile(ini, c.ini_path, &result)) return result;

  c.enrollment_station = ReadSettingText(ini, kEnrollmentStation) == "JA";

  c.system = ReadSettingText(ini, kSystem);
  if (c.system.empty()) {
    result.message = FormatStringId(text_id::kFileNotFound, {c.ini_path});
    return result;
  }
  if (c.system == "RAVELOK") {
    c.reader_kind = ReaderKind::kReaderModule;
  } else if (c.system == "VESK") {
    c.reader_kind = ReaderKind::kIdentificationUnit;
  } else if (c.system == "HALVORN") {
    c.reader_kind = ReaderKind::kFingerprintModule;
  } else {
    c.reader_kind = ReaderKind::kOpticalBoard;
  }

  if (c.UsesScanner()) {
    c.scanner_port_text = "COM" + ReadSettingText(ini, kScannerPort);
    c.module_password = ReadSettingText(ini, kModulePassword);
  } else if (c.reader_kind == ReaderKind::kOpticalBoard && !ReadBoardSettings(ini, c, &result)) {
    return result;
  }

  ReadSharedNumbers(ini, c);
  if (std::string error = CheckIoBits(c.io_bits, c.ini_path); !error.empty()) {
    result.message = error;
    result.log_message = true;
    return result;
  }
  ReadSiteKeys(ini, c);
  result.ok = true;
  return result;
}

SettingsValues CollectSettings(const KzvConfig& c) {
  SettingsValues v;
  static_cast<SiteSettings&>(v) = c;
  v.fingerprint_port = c.UsesScanner() ? PortNumberFromText(c.scanner_port_text) : c.board_port;
  v.last_digit = std::string(1, c.last_digit);
  return v;
}

SettingsValues StandardSettings() {
  SettingsValues v;
  for (const SettingSpec& s : kSettings) {
    if (s.box == B::kNone) continue;
    if (s.number != nullptr) v.*(s.number) = s.standard;
    if (s.bit != nullptr) v.io_bits.*(s.bit) = s.standard;
  }
  v.fingerprint_port = Setting(kBoardPort).standard;
  v.silent_alarm_enabled = Setting(kSilentAlarmEnabled).standard != 0;
  v.last_digit = Setting(kLastDigit).fallback;
  v.language = Setting(kLanguage).fallback;
  return v;
}

std::string StandardValueText(SettingId id) {
  const SettingSpec& s = Setting(id);
  if (s.box == B::kNone) return {};
  if (id == kSilentAlarmEnabled) return s.standard != 0 ? "JA" : "NEIN";
  if (id == kLastDigit || id == kLanguage) return s.fallback;
  return std::to_string(s.standard);
}

namespace {

// The running value of a key the settings command writes, as decimal text
// or the key's own words; nullopt for the fingerprint port the reader kind
// does not use.
std::optional<std::string> WrittenText(const KzvConfig& c, const SettingSpec& s) {
  if (s.number != nullptr) return std::to_string(c.*(s.number));
  if (s.bit != nullptr) return std::to_string(c.io_bits.*(s.bit));
  switch (s.id) {
    case kScannerPort:
      if (!c.UsesScanner()) return std::nullopt;
      return std::to_string(PortNumberFromText(c.scanner_port_text));
    case kBoardPort:
      if (c.UsesScanner()) return std::nullopt;
      return std::to_string(c.board_port);
    case kSilentAlarmEnabled:
      return c.silent_alarm_enabled ? "JA" : "NEIN";
    case kLastDigit:
      return std::string(1, c.last_digit);
    case kLanguage:
      return c.language;
    default:
      return std::nullopt;
  }
}

// The running value of a kept key as it was before the dialog's values.
void KeepRunning(KzvConfig& c, const KzvConfig& before, SettingId id) {
  const SettingSpec& s = Setting(id);
  if (s.number != nullptr) {
    c.*(s.number) = before.*(s.number);
  } else if (s.bit != nullptr) {
    c.io_bits.*(s.bit) = before.io_bits.*(s.bit);
  } else if (id == kScannerPort || id == kBoardPort) {
    c.scanner_port_text = before.scanner_port_text;
    c.board_port = before.board_port;
  } else if (id == kSilentAlarmEnabled) {
    c.silent_alarm_enabled = before.silent_alarm_enabled;
  } else if (id == kLastDigit) {
    c.last_digit = before.last_digit;
  } else if (id == kLanguage) {
    c.language = before.language;
  }
}

bool IsKept(const SettingsValues& v, SettingId id) {
  return std::find(v.kept.begin(), v.kept.end(), id) != v.kept.end();
}

}  // namespace

void ApplySettings(KzvConfig& c, const SettingsValues& v) {
  const KzvConfig before = c;
  static_cast<SiteSettings&>(c) = v;
  c.io_bits.sensor_aktivieren = before.io_bits.sensor_aktivieren;
  if (!IsSafeFileName(c.language)) c.language = before.language;
  c.last_digit = v.last_digit.empty() ? '*' : v.last_digit[0];
  if (c.UsesScanner()) {
    c.scanner_port_text = "COM" + std::to_string(v.fingerprint_port);
  } else {
    c.board_port = static_cast<uint16_t>(v.fingerprint_port);
  }
  for (SettingId id : v.kept) KeepRunning(c, before, id);
  for (const SettingSpec& s : kSettings) {
    if (s.id > kLastWritten) break;
    if (IsKept(v, s.id)) continue;
    const std::optional<std::string> text = WrittenText(c, s);
    if (!text) continue;
    WriteSetting(s.id == kBoardPort ? c.ov3com_path : c.ini_path, s.id, *text);
  }
}

void ApplyOrvantikParams(KzvConfig& c, const OrvantikParams& p) {
  c.orvantik = p;
  for (size_t i = 0; i < std::size(kOrvantikMembers); ++i) {
    WriteSetting(c.ini_path, OrvantikKey(i), std::to_string(p.*(kOrvantikMembers[i])));
  }
}

}  // namespace kzv
