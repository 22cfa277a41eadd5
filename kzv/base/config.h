// KZV's site settings: every key of "kzv.ini" (and the board port of
// "ov3com.ini") with its default and parse rule, the values the settings
// dialog edits, and the write-back of those values. No user interface here:
// failures come back as texts for the caller to show.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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

struct KzvConfig {
  std::string ini_path;     // <working dir>/kzv.ini
  std::string ov3com_path;  // <working dir>/ov3com.ini

  bool enrollment_station = false;  // BELVARION ENROLLMENT_STATION == "JA"
  std::string system;               // BIOMETRIE SYSTEM as read
  ReaderKind reader_kind = ReaderKind::kOpticalBoard;
  std::string scanner_port_text = "COM3";  // "COM%s" of BELVARION COMPORT
  // BELVARION MODULPASSWORT: the fingerprint module's password (up to 16
  // bytes), empty by default. The module needs it in clear, so kzv.ini
  // must be readable only by the account that runs KZV.
  std::string module_password;
  uint16_t board_port = 0;  // Comms Com_Port of ov3com.ini
  OrvantikParams orvantik;

  int scale_threshold = 0;     // WAAGE SCHWELLENWERT
  int scale_tolerance = 0;     // WAAGE TOLERANZ
  int terminal_port = 0;       // QD4LM COMPORT
  std::string io_type;         // TRAMIX TYP
  bool io_bus_module = false;  // TYP == "V3800"
  int io_bus_port = 0;         // TRAMIX COMPORT (bus module only)
  IoBitNumbers io_bits;

  int occupancy_timeout_s = 0;       // TIMEOUTS SCHLEUSE_BELEGT
  int logout_timeout_s = 0;          // TIMEOUTS BEDIENER_ABMELDUNG
  int release_outer_s = 0;           // TIMEOUTS BESTROMUNG_AUSSEN
  int release_inner_s = 0;           // TIMEOUTS BESTROMUNG_INNEN
  int silent_alarm_duration_s = 10;  // TIMEOUTS DAUER_STILLER_ALARM

  int backup_cycle = 500;     // PROTOKOLL BACKUPZYKLUS
  std::string path_backup;    // PFADE BACKUP (kept, unused)
  std::string path_bitmap;    // PFADE BITMAP
  std::string path_database;  // PFADE DATENBANK (export file prefix)

  bool silent_alarm_enabled = true;  // STILLER_ALARM AKTIVIERT, upper-cased == "JA"
  char last_digit = '*';             // STILLER_ALARM LETZTE_ZIFFER, first character
  std::string language = "DE";       // ALLGEMEIN SPRACHE

  bool separation_by_sensor = false;  // ALLGEMEIN VEREINZELUNGSTECHNIK == "SENSOR"
  int sensor_port = 0;                // SENSOR COMPORT
  int sensor_baud = 38400;            // SENSOR BAUD_RATE
  uint8_t sensor_tolerance_1 = 10;    // SENSOR TOLERANZ_1
  uint8_t sensor_tolerance_2 = 10;    // SENSOR TOLERANZ_2
  int scale_port = 0;                 // WAAGE COMPORT

  bool UsesScanner() const {
    return reader_kind == ReaderKind::kIdentificationUnit || reader_kind == ReaderKind::kFingerprintModule;
  }
};

struct ConfigLoadResult {
  bool ok = false;
  std::string message;       // the text to show when !ok
  bool log_message = false;  // the text also goes to the text log
};

// Reads every key into `config` (ini_path and ov3com_path must be set).
// Fails when SYSTEM is missing or empty, when the optical board is
// configured and Com_Port is missing or empty, or when an I/O bit number is
// out of range or used twice.
ConfigLoadResult LoadConfig(KzvConfig& config);

// The fields of the settings dialog.
struct SettingsValues {
  int scale_port = 0;
  int scale_threshold = 0;
  int scale_tolerance = 0;
  int terminal_port = 0;
  int fingerprint_port = 0;
  IoBitNumbers io_bits;  // sensor_aktivieren is not part of the dialog
  int occupancy_timeout_s = 0;
  int logout_timeout_s = 0;
  int release_outer_s = 0;
  int release_inner_s = 0;
  int silent_alarm_duration_s = 0;
  bool silent_alarm_enabled = false;
  std::string last_digit;  // at most one character; empty means "*"
  std::string language;
};

// The dialog's fields from the running configuration.
SettingsValues CollectSettings(const KzvConfig& config);

// "" when the bit numbers are usable, else the message naming the fault.
std::string CheckIoBits(const IoBitNumbers& bits, const std::string& file);

// Applies the values to `config` and writes them into the ini files, in the
// dialog's order. Never writes SYSTEM, ENROLLMENT_STATION, TYP, the TRAMIX
// port, PFADE, BACKUPZYKLUS, VEREINZELUNGSTECHNIK or the SENSOR keys.
void ApplySettings(KzvConfig& config, const SettingsValues& values);

// The board's ten parameters, stored and written to section ORVANTIK.
void ApplyOrvantikParams(KzvConfig& config, const OrvantikParams& params);

// The number after "COM" in a port text, all digits ("COM12" gives 12).
int PortNumberFromText(const std::string& port_text);

}  // namespace kzv
