// The registry values libbrel.so reads on every call, with the values a
// fresh site starts from. The site setup writes them; the library itself
// never writes its settings.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace brel {

struct DefaultSetting {
  const char* key;  // below HKLM
  const char* value;
  std::uint32_t word;
};

inline constexpr char kSdkKey[] = "SOFTWARE\\Korvanta Technologies\\Ravelok\\1.50\\SDK";

// Trigger capture 10 s, no contrast handling, archives without cipher, no
// enrolment image, three samples per enrolment, fusion enrolment off,
// security level 1 (threshold 50), identification keeps the archive order.
inline constexpr DefaultSetting kDefaultSettings[] = {
    {"SOFTWARE\\Korvanta Technologies\\Ravelok\\1.50\\SDK\\Sensor", "Timeout", 10},
    {"SOFTWARE\\Korvanta Technologies\\Ravelok\\1.50\\SDK\\Sensor", "SemiAutoContrastHandling", 0},
    {"SOFTWARE\\Korvanta Technologies\\Ravelok\\1.50\\SDK\\General", "Crypt", 0},
    {"SOFTWARE\\Korvanta Technologies\\Ravelok\\1.50\\SDK\\General", "CreateEnrollImage", 0},
    {"SOFTWARE\\Korvanta Technologies\\Ravelok\\1.50\\SDK\\BiometricProcessing\\Enroll", "MaxReferences", 3},
    {"SOFTWARE\\Korvanta Technologies\\Ravelok\\1.50\\SDK\\BiometricProcessing\\Enroll", "FusionEnroll", 0},
    {"SOFTWARE\\Korvanta Technologies\\Ravelok\\1.50\\SDK\\BiometricProcessing\\Security", "SecurityLevel", 1},
    {"SOFTWARE\\Korvanta Technologies\\Ravelok\\1.50\\SDK\\BiometricProcessing\\Recognition", "FastIdent", 0},
};

// Writes every value that is not set yet (a site's own values stay);
// `overwrite` puts the defaults back. False when a key cannot be written.
inline bool WriteDefaultSettings(const kzv::Registry& hive, bool overwrite = false) {
  for (const DefaultSetting& s : kDefaultSettings) {
    kzv::RegistryKey key;
    if (hive.CreateKey(s.key, &key) != kzv::RegStatus::kOk) return false;
    std::uint32_t present = 0;
    if (!overwrite && key.QueryDword(s.value, &present) == kzv::RegStatus::kOk) continue;
    if (key.SetDword(s.value, s.word) != kzv::RegStatus::kOk) return false;
  }
  return true;
}

// Points the library at the folder of its "tesmar.ini" (else it looks
// beside libbrel.so).
inline bool WriteSettingsFolder(const kzv::Registry& hive, const std::string& folder) {
  kzv::RegistryKey key;
  if (hive.CreateKey(std::string(kSdkKey) + "\\General", &key) != kzv::RegStatus::kOk) return false;
  return key.SetString("SettingsFolder", folder) == kzv::RegStatus::kOk;
}

}  // namespace brel
