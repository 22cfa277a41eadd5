#include "kzv/base/config.h"

#include <cstdlib>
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

struct BitRef {
  const char* section;
  const char* key;
  int IoBitNumbers::*member;
};

constexpr BitRef kOutputBits[] = {
    {"TRAMIXAUSGAENGE", "TUEROEFFNER_INNEN", &IoBitNumbers::tueroeffner_innen},
    {"TRAMIXAUSGAENGE", "MOTORSCHLOSS_AUSSEN", &IoBitNumbers::motorschloss_aussen},
    {"TRAMIXAUSGAENGE", "ALARMSUMMER", &IoBitNumbers::alarmsummer},
    {"TRAMIXAUSGAENGE", "ANZEIGE_SCHLEUSEFREI_INNEN", &IoBitNumbers::anzeige_schleusefrei_innen},
    {"TRAMIXAUSGAENGE", "ANZEIGE_AUSSEN_FREI", &IoBitNumbers::anzeige_aussen_frei},
    {"TRAMIXAUSGAENGE", "STILLER_ALARM", &IoBitNumbers::stiller_alarm},
};
constexpr BitRef kSensorEnableBit = {"TRAMIXAUSGAENGE", "SENSOR_AKTIVIEREN", &IoBitNumbers::sensor_aktivieren};
constexpr BitRef kInputBits[] = {
    {"TRAMIXEINGAENGE", "TUERSTELLUNG_AUSSEN", &IoBitNumbers::tuerstellung_aussen},
    {"TRAMIXEINGAENGE", "SCHLOSSSTELLUNG_AUSSEN", &IoBitNumbers::schlossstellung_aussen},
    {"TRAMIXEINGAENGE", "TUERSTELLUNG_INNEN", &IoBitNumbers::tuerstellung_innen},
    {"TRAMIXEINGAENGE", "SCHLOSSSTELLUNG_INNEN", &IoBitNumbers::schlossstellung_innen},
    {"TRAMIXEINGAENGE", "EINLASSTASTER", &IoBitNumbers::einlasstaster},
};

// Bit numbers of one kind must lie in 0..7 and be distinct: a clash would
// let one function drive another's output (a door opener, say).
std::string CheckGroup(const IoBitNumbers& bits, const std::vector<BitRef>& group, const std::string& file) {
  for (size_t i = 0; i < group.size(); ++i) {
    const int v = bits.*(group[i].member);
    if (v < 0 || v > 7) {
      return FormatStringId(text_id::kBadIoBit, {std::to_string(v), group[i].key, file});
    }
    for (size_t j = 0; j < i; ++j) {
      if (bits.*(group[j].member) == v) {
        return FormatStringId(text_id::kIoBitTaken, {std::to_string(v), group[i].key, file, group[j].key});
      }
    }
  }
  return {};
}

// A number key as the private-profile reader of the old program saw it:
// the text through atoi, so a present but empty key is 0.
int ReadInt(const IniFile& ini, const char* section, const char* key, int default_value) {
  if (!ini.Has(section, key)) return default_value;
  return std::atoi(ini.GetString(section, key, "").c_str());
}

void WriteInt(const std::string& file, const char* section, const char* key, int value) {
  // Write errors are not reported: the values already apply to the running
  // program, and the dialog has no place to show them.
  IniWriteString(file, section, key, std::to_string(value));
}

}  // namespace

int PortNumberFromText(const std::string& port_text) {
  std::string_view rest(port_text);
  if (rest.size() >= 3 && Upper(std::string(rest.substr(0, 3))) == "COM") rest.remove_prefix(3);
  return std::atoi(std::string(rest).c_str());
}

std::string CheckIoBits(const IoBitNumbers& bits, const std::string& file) {
  std::vector<BitRef> outputs(std::begin(kOutputBits), std::end(kOutputBits));
  outputs.push_back(kSensorEnableBit);
  std::string error = CheckGroup(bits, outputs, file);
  if (!error.empty()) return error;
  return CheckGroup(bits, std::vector<BitRef>(std::begin(kInputBits), std::end(kInputBits)), file);
}

ConfigLoadResult LoadConfig(KzvConfig& c) {
  ConfigLoadResult result;
  IniFile ini;
  ini.Load(c.ini_path);  // a missing file reads as all defaults; SYSTEM then fails

  c.enrollment_station = ini.GetString("BELVARION", "ENROLLMENT_STATION", "0") == "JA";

  c.system = ini.GetString("BIOMETRIE", "SYSTEM", "");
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
    c.scanner_port_text = "COM" + ini.GetString("BELVARION", "COMPORT", "3");
  } else if (c.reader_kind == ReaderKind::kOpticalBoard) {
    IniFile board;
    board.Load(c.ov3com_path);
    const std::string port = board.GetString("Comms", "Com_Port", "");
    if (port.empty()) {
      result.message = FormatStringId(text_id::kFileNotFound, {c.ov3com_path});
      result.log_message = true;
      return result;
    }
    c.board_port = static_cast<uint16_t>(std::atoi(port.c_str()));
    auto board_int = [&](const char* key) { return static_cast<uint16_t>(ReadInt(ini, "ORVANTIK", key, 0)); };
    OrvantikParams& o = c.orvantik;
    o.enrollment_threshold = board_int("ENROLLMENT_THRESHOLD");
    o.enrollment_scans = board_int("ENROLLMENTSCANS");
    o.false_finger_threshold = board_int("FALSE_FINGER_THRESHOLD");
    o.high_security_threshold = board_int("HIGH_SECURITY_THRESHOLD");
    o.placement_timeout = board_int("PLACEMENT_TIMEOUT");
    o.platen_check = board_int("PLATENCHECK");
    o.image_quality_check = board_int("IMAGEQUALITYCHECK");
    o.trigger_threshold = board_int("TRIGGER_THRESHOLD");
    o.verification_rejects = board_int("VERIFICATION_REJECTS");
    o.verification_threshold = board_int("VERIFICATION_THRESHOLD");
  }

  c.scale_threshold = ReadInt(ini, "WAAGE", "SCHWELLENWERT", 0);
  c.scale_tolerance = ReadInt(ini, "WAAGE", "TOLERANZ", 0);
  c.terminal_port = ReadInt(ini, "QD4LM", "COMPORT", 0);
  c.io_type = ini.GetString("TRAMIX", "TYP", "");
  c.io_bus_module = c.io_type == "V3800";
  if (c.io_bus_module) c.io_bus_port = ReadInt(ini, "TRAMIX", "COMPORT", 0);

  // Every bit number that the settings command writes is read back, so a
  // saved setting survives a restart. A missing key keeps the device's
  // built-in number (silent alarm 5, sensor enable 6), never 0: bit 0 is the
  // inner door opener.
  const IoBitNumbers defaults;
  for (const BitRef& b : kOutputBits) {
    c.io_bits.*(b.member) = ReadInt(ini, b.section, b.key, defaults.*(b.member));
  }
  c.io_bits.sensor_aktivieren =
      ReadInt(ini, kSensorEnableBit.section, kSensorEnableBit.key, defaults.sensor_aktivieren);
  for (const BitRef& b : kInputBits) {
    c.io_bits.*(b.member) = ReadInt(ini, b.section, b.key, defaults.*(b.member));
  }
  if (std::string error = CheckIoBits(c.io_bits, c.ini_path); !error.empty()) {
    result.message = error;
    result.log_message = true;
    return result;
  }

  c.occupancy_timeout_s = ReadInt(ini, "TIMEOUTS", "SCHLEUSE_BELEGT", 0);
  c.logout_timeout_s = ReadInt(ini, "TIMEOUTS", "BEDIENER_ABMELDUNG", 0);
  c.release_outer_s = ReadInt(ini, "TIMEOUTS", "BESTROMUNG_AUSSEN", 0);
  c.release_inner_s = ReadInt(ini, "TIMEOUTS", "BESTROMUNG_INNEN", 0);
  c.silent_alarm_duration_s = ReadInt(ini, "TIMEOUTS", "DAUER_STILLER_ALARM", 10);
  c.backup_cycle = ReadInt(ini, "PROTOKOLL", "BACKUPZYKLUS", 500);
  c.path_backup = ini.GetString("PFADE", "BACKUP", "");
  c.path_bitmap = ini.GetString("PFADE", "BITMAP", "");
  c.path_database = ini.GetString("PFADE", "DATENBANK", "");
  c.silent_alarm_enabled = Upper(ini.GetString("STILLER_ALARM", "AKTIVIERT", "JA")) == "JA";
  // An empty digit means "any", as the settings dialog treats it; a NUL
  // digit would silently disable the keyed silent alarm.
  const std::string digit = ini.GetString("STILLER_ALARM", "LETZTE_ZIFFER", "*");
  c.last_digit = digit.empty() ? '*' : digit[0];
  // The language names the folder of the voice prompts.
  const std::string language = ini.GetString("ALLGEMEIN", "SPRACHE", "DE");
  c.language = IsSafeFileName(language) ? language : "DE";
  c.separation_by_sensor = ini.GetString("ALLGEMEIN", "VEREINZELUNGSTECHNIK", "WAAGE") == "SENSOR";
  if (c.separation_by_sensor) {
    c.sensor_port = ReadInt(ini, "SENSOR", "COMPORT", 0);
    c.sensor_baud = ReadInt(ini, "SENSOR", "BAUD_RATE", 38400);
    c.sensor_tolerance_1 = static_cast<uint8_t>(ReadInt(ini, "SENSOR", "TOLERANZ_1", 10));
    c.sensor_tolerance_2 = static_cast<uint8_t>(ReadInt(ini, "SENSOR", "TOLERANZ_2", 10));
  } else {
    c.scale_port = ReadInt(ini, "WAAGE", "COMPORT", 0);
  }
  result.ok = true;
  return result;
}

SettingsValues CollectSettings(const KzvConfig& c) {
  SettingsValues v;
  v.scale_port = c.scale_port;
  v.scale_threshold = c.scale_threshold;
  v.scale_tolerance = c.scale_tolerance;
  v.terminal_port = c.terminal_port;
  v.fingerprint_port = c.UsesScanner() ? PortNumberFromText(c.scanner_port_text) : c.board_port;
  v.io_bits = c.io_bits;
  v.occupancy_timeout_s = c.occupancy_timeout_s;
  v.logout_timeout_s = c.logout_timeout_s;
  v.release_outer_s = c.release_outer_s;
  v.release_inner_s = c.release_inner_s;
  v.silent_alarm_duration_s = c.silent_alarm_duration_s;
  v.silent_alarm_enabled = c.silent_alarm_enabled;
  v.last_digit = std::string(1, c.last_digit);
  v.language = c.language;
  return v;
}

void ApplySettings(KzvConfig& c, const SettingsValues& v) {
  const std::string& ini = c.ini_path;
  c.scale_port = v.scale_port;
  c.scale_threshold = v.scale_threshold;
  c.scale_tolerance = v.scale_tolerance;
  WriteInt(ini, "WAAGE", "COMPORT", v.scale_port);
  WriteInt(ini, "WAAGE", "SCHWELLENWERT", v.scale_threshold);
  WriteInt(ini, "WAAGE", "TOLERANZ", v.scale_tolerance);

  c.terminal_port = v.terminal_port;
  WriteInt(ini, "QD4LM", "COMPORT", v.terminal_port);

  if (c.UsesScanner()) {
    c.scanner_port_text = "COM" + std::to_string(v.fingerprint_port);
    WriteInt(ini, "BELVARION", "COMPORT", v.fingerprint_port);
  } else {
    c.board_port = static_cast<uint16_t>(v.fingerprint_port);
    WriteInt(c.ov3com_path, "Comms", "Com_Port", v.fingerprint_port);
  }

  const int sensor_enable = c.io_bits.sensor_aktivieren;
  c.io_bits = v.io_bits;
  c.io_bits.sensor_aktivieren = sensor_enable;
  for (const BitRef& b : kOutputBits) WriteInt(ini, b.section, b.key, c.io_bits.*(b.member));
  for (const BitRef& b : kInputBits) WriteInt(ini, b.section, b.key, c.io_bits.*(b.member));

  c.occupancy_timeout_s = v.occupancy_timeout_s;
  c.logout_timeout_s = v.logout_timeout_s;
  c.release_outer_s = v.release_outer_s;
  c.release_inner_s = v.release_inner_s;
  c.silent_alarm_duration_s = v.silent_alarm_duration_s;
  WriteInt(ini, "TIMEOUTS", "SCHLEUSE_BELEGT", v.occupancy_timeout_s);
  WriteInt(ini, "TIMEOUTS", "BEDIENER_ABMELDUNG", v.logout_timeout_s);
  WriteInt(ini, "TIMEOUTS", "BESTROMUNG_AUSSEN", v.release_outer_s);
  WriteInt(ini, "TIMEOUTS", "BESTROMUNG_INNEN", v.release_inner_s);
  WriteInt(ini, "TIMEOUTS", "DAUER_STILLER_ALARM", v.silent_alarm_duration_s);

  c.silent_alarm_enabled = v.silent_alarm_enabled;
  const std::string digit = v.last_digit.empty() ? std::string("*") : v.last_digit.substr(0, 1);
  c.last_digit = digit[0];
  IniWriteString(ini, "STILLER_ALARM", "AKTIVIERT", v.silent_alarm_enabled ? "JA" : "NEIN");
  IniWriteString(ini, "STILLER_ALARM", "LETZTE_ZIFFER", digit);

  if (IsSafeFileName(v.language)) c.language = v.language;
  IniWriteString(ini, "ALLGEMEIN", "SPRACHE", c.language);
}

void ApplyOrvantikParams(KzvConfig& c, const OrvantikParams& p) {
  c.orvantik = p;
  const std::string& ini = c.ini_path;
  WriteInt(ini, "ORVANTIK", "ENROLLMENT_THRESHOLD", p.enrollment_threshold);
  WriteInt(ini, "ORVANTIK", "ENROLLMENTSCANS", p.enrollment_scans);
  WriteInt(ini, "ORVANTIK", "FALSE_FINGER_THRESHOLD", p.false_finger_threshold);
  WriteInt(ini, "ORVANTIK", "HIGH_SECURITY_THRESHOLD", p.high_security_threshold);
  WriteInt(ini, "ORVANTIK", "PLACEMENT_TIMEOUT", p.placement_timeout);
  WriteInt(ini, "ORVANTIK", "PLATENCHECK", p.platen_check);
  WriteInt(ini, "ORVANTIK", "IMAGEQUALITYCHECK", p.image_quality_check);
  WriteInt(ini, "ORVANTIK", "TRIGGER_THRESHOLD", p.trigger_threshold);
  WriteInt(ini, "ORVANTIK", "VERIFICATION_REJECTS", p.verification_rejects);
  WriteInt(ini, "ORVANTIK", "VERIFICATION_THRESHOLD", p.verification_threshold);
}

}  // namespace kzv
