/*
 * Reads the library's settings from a registry hive. SettingsKeyPath builds the key path,
 * QueryValue makes one query and sorts its outcome into low-level codes, and the word and text
 * readers check the value's type. ReadSetting turns those codes into a group's result codes and
 * applies each value's range check. The three group readers read their values in a fixed order and
 * stop at the first nonzero code, keeping in out the values already read.
 */
#include "brel/system/registry_settings.h"

#include "brel/archive/passing_fault.h"

namespace brel {

// Example: group "SDK\\Sensor" without a subkey gives <base>\\1.50\\SDK\\Sensor; a subkey "Enroll"
// is appended after one more backslash.
std::string SettingsKeyPath(std::string_view group, std::string_view subkey) {
  std::string path = kRegistryBaseKey;
  path += '\\';
  path += kRegistryVersion;
  path += '\\';
  path += group;
  if (!subkey.empty()) {
    path += '\\';
    path += subkey;
  }
  return path;
}

namespace {

int QueryValue(const kzv::Registry& hive, std::string_view key_path, std::string_view value,
               kzv::RegValue& out) {
  // One look at the store for the key and the value.
  const RegistryAnswer read = AskRegistry([&] { return hive.QueryValue(key_path, value, &out); });
  // Order matters here: a passing fault wins over any status, and a refused store wins over a
  // missing value.
  if (read.not_now) return kRegNotNow;
  if (read.status == kzv::RegStatus::kRefused) return kRegStoreRefused;
  // A not-found answer is split by asking whether the key exists. No key gives kRegKeyNotOpened; a
  // key without the value, or any other non-OK status, gives kRegValueMissing.
  if (read.status == kzv::RegStatus::kNotFound && !hive.KeyExists(key_path)) return kRegKeyNotOpened;
  if (read.status != kzv::RegStatus::kOk) return kRegValueMissing;
  return kRegRead;
}

}  // namespace

int ReadRegistryWord(const kzv::Registry& hive, std::string_view key_path, std::string_view value,
                     std::uint32_t& out) {
  kzv::RegValue v;
  if (int code = QueryValue(hive, key_path, value, v); code != kRegRead) return code;
  // A big-endian word gets its own code instead of being byte-swapped.
  if (v.type == kzv::RegType::kDwordBigEndian) return kRegBigEndianWord;
  if (v.type != kzv::RegType::kDword) return kRegNotWord;
  if (v.data.size() != 4) return kRegValueMissing;
  // The bytes are assembled little-endian: 01 00 00 00 gives 1, and 00 01 00 00 gives 256.
  out = static_cast<std::uint32_t>(v.data[0]) | static_cast<std::uint32_t>(v.data[1]) << 8 |
        static_cast<std::uint32_t>(v.data[2]) << 16 | static_cast<std::uint32_t>(v.data[3]) << 24;
  return kRegRead;
}

int ReadRegistryText(const kzv::Registry& hive, std::string_view key_path, std::string_view value,
                     std::string& out) {
  kzv::RegValue v;
  if (int code = QueryValue(hive, key_path, value, v); code != kRegRead) return code;
  // Any type other than a string reports kRegNotWord, the same code the word reader uses for a
  // wrong type.
  if (v.type != kzv::RegType::kString) return kRegNotWord;
  auto text = v.AsString();
  // An empty optional from AsString is reported as a missing value.
  if (!text) return kRegValueMissing;
  out = *text;
  return kRegRead;
}

namespace {

// One value of a group: read as a signed word; a store that could not be
// read now answers so, a refused store the settings folder's refusal (the
// values are there, the site has to close the store), any other reader failure is the value's "missing"
// code, a refused value its "invalid" code.
template <typename Accept>
int ReadSetting(const kzv::Registry& hive, const std::string& key, std::string_view name, int missing,
                int invalid, Accept accept, std::int32_t& out) {
  std::uint32_t word = 0;
  // Mapping: kRegNotNow becomes 21010 and kRegStoreRefused becomes 22003. A missing key, missing
  // value, wrong type or big-endian word becomes the value's own missing code.
  if (const int read = ReadRegistryWord(hive, key, name, word); read != kRegRead) {
    if (read == kRegNotNow) return kSettingNotNow;
    return read == kRegStoreRefused ? kSettingFolderRefused : missing;
  }
  // The word is read as signed, so 0xFFFFFFFF becomes -1 before the accept check sees it.
  const auto value = static_cast<std::int32_t>(word);
  // out is written only when the value passes the check.
  if (!accept(value)) return invalid;
  out = value;
  return 0;
}

bool ZeroOrOne(std::int32_t v) { return v == 0 || v == 1; }

}  // namespace

int ReadSensorGroup(const kzv::Registry& hive, SensorGroupValues& out) {
  const std::string key = SettingsKeyPath(kSensorGroup);
  // Timeout accepts every value, so its invalid code 0 is never returned.
  int code = ReadSetting(hive, key, "Timeout", kRegTimeoutMissing, 0, [](std::int32_t) { return true; },
                         out.timeout);
  if (code == 0) {
    code = ReadSetting(hive, key, "SemiAutoContrastHandling", kRegSemiAutoContrastMissing,
                       kRegSemiAutoContrastInvalid, ZeroOrOne, out.semi_auto_contrast);
  }
  return code;
}

int ReadGeneralGroup(const kzv::Registry& hive, GeneralGroupValues& out) {
  const std::string key = SettingsKeyPath(kGeneralGroup);
  int code = ReadSetting(hive, key, "Crypt", kRegCryptMissing, kRegCryptInvalid, ZeroOrOne, out.crypt);
  if (code == 0) {
    code = ReadSetting(hive, key, "CreateEnrollImage", kRegCreateEnrollImageMissing, kRegCreateEnrollImageInvalid,
                       ZeroOrOne, out.create_enroll_image);
  }
  return code;
}

// Both Enroll values are read from the Enroll subkey, SecurityLevel from Security and FastIdent
// from Recognition, in that order.
int ReadProcessingGroup(const kzv::Registry& hive, ProcessingGroupValues& out) {
  // A negative count of references would wrap into a huge loop bound.
  int code = ReadSetting(hive, SettingsKeyPath(kProcessingGroup, "Enroll"), "MaxReferences",
                         kRegMaxReferencesMissing, kRegMaxReferencesInvalid, [](std::int32_t v) { return v > 0; },
                         out.max_references);
  if (code == 0) {
    std::int32_t fusion = 0;
    code = ReadSetting(hive, SettingsKeyPath(kProcessingGroup, "Enroll"), "FusionEnroll", kRegFusionEnrollMissing,
                       kRegFusionEnrollInvalid, ZeroOrOne, fusion);
    // The value is read into a local so that out keeps 1 or 2: a stored 0 gives 1, and a stored 1
    // gives 2.
    if (code == 0) out.fusion_enroll = fusion + 1;
  }
  if (code == 0) {
    // Accepts any value up to 3, negative ones included.
    code = ReadSetting(hive, SettingsKeyPath(kProcessingGroup, "Security"), "SecurityLevel",
                       kRegSecurityLevelMissing, kRegSecurityLevelInvalid, [](std::int32_t v) { return v <= 3; },
                       out.security_level);
  }
  if (code == 0) {
    code = ReadSetting(hive, SettingsKeyPath(kProcessingGroup, "Recognition"), "FastIdent", kRegFastIdentMissing,
                       kRegFastIdentInvalid, ZeroOrOne, out.fast_ident);
  }
  return code;
}

}  // namespace brel
