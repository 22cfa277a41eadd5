// The library's registry values: read (never written) below the machine
// key "SOFTWARE\Korvanta Technologies\Ravelok\1.50\<group>" on every call
// of the exports that need them. Each group is read in a fixed order and
// the first value that is missing or out of range ends the read with its
// result code (24xxx), which the export returns with its base.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace brel {

inline constexpr char kRegistryBaseKey[] = "SOFTWARE\\Korvanta Technologies\\Ravelok";
inline constexpr char kRegistryVersion[] = "1.50";
inline constexpr char kSensorGroup[] = "SDK\\Sensor";
inline constexpr char kGeneralGroup[] = "SDK\\General";
inline constexpr char kProcessingGroup[] = "SDK\\BiometricProcessing";

// "SOFTWARE\...\Ravelok\1.50\<group>[\<subkey>]".
std::string SettingsKeyPath(std::string_view group, std::string_view subkey = {});

// Answers of the two low-level readers.
enum RegistryReadCode : int {
  kRegRead = 0,
  kRegKeyNotOpened = 10,
  kRegValueMissing = 11,  // or unreadable
  kRegNotWord = 12,       // another type (the text reader: anything but text)
  kRegBigEndianWord = 13,
  // The store could not be read now (no file handle or memory left).
  kRegNotNow = 14,
  // Another account could swap the store's folder or one above it: nothing
  // was read (kzv::RegStatus::kRefused).
  kRegStoreRefused = 15,
};

// A 32-bit word value (little-endian type only).
int ReadRegistryWord(const kzv::Registry& hive, std::string_view key_path, std::string_view value,
                     std::uint32_t& out);
// A text value.
int ReadRegistryText(const kzv::Registry& hive, std::string_view key_path, std::string_view value,
                     std::string& out);

// Result codes of the group readers: (missing, out of range), and for a
// value that could not be read now (no file handle or memory left, an I/O
// error) the library's "could not be read now", which says nothing about
// the value.
enum RegistrySettingCode : int {
  kSettingNotNow = 21010,
  // The folder of the settings file or of the template file, or the
  // registry store that names them, breaks the site rule now: a setting the
  // site has to mend, never "could not be read now" nor "missing".
  kSettingFolderRefused = 22003,
  kRegTimeoutMissing = 24013,
  kRegSemiAutoContrastMissing = 24018,
  kRegSemiAutoContrastInvalid = 24019,
  kRegMaxReferencesMissing = 24020,
  kRegMaxReferencesInvalid = 24021,
  kRegSecurityLevelMissing = 24022,
  kRegSecurityLevelInvalid = 24023,
  kRegFastIdentMissing = 24024,
  kRegFastIdentInvalid = 24025,
  kRegFusionEnrollMissing = 24026,
  kRegFusionEnrollInvalid = 24027,
  kRegCryptMissing = 24028,
  kRegCryptInvalid = 24029,
  kRegCreateEnrollImageMissing = 24030,
  kRegCreateEnrollImageInvalid = 24031,
};

struct SensorGroupValues {
  std::int32_t timeout = 0;  // seconds of the trigger capture
  std::int32_t semi_auto_contrast = 0;
};

struct GeneralGroupValues {
  std::int32_t crypt = 0;
  std::int32_t create_enroll_image = 0;
};

struct ProcessingGroupValues {
  std::int32_t max_references = 0;
  std::int32_t fusion_enroll = 1;  // stored as 1 (off) or 2 (on)
  std::int32_t security_level = 0;
  std::int32_t fast_ident = 0;
};

// Each returns 0 or the first failing value's code (21010 for one that
// could not be read now, 22003 for a refused store); on a failure the values read before it are kept
// in `out`.
int ReadSensorGroup(const kzv::Registry& hive, SensorGroupValues& out);
int ReadGeneralGroup(const kzv::Registry& hive, GeneralGroupValues& out);
int ReadProcessingGroup(const kzv::Registry& hive, ProcessingGroupValues& out);

}  // namespace brel
