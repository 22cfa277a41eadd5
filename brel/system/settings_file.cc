/*
 * Reads the site's INI settings file. LoadSettingsFile opens the file below a directory descriptor
 * with the site-folder checks and parses it; an absent file, or one that cannot be opened for
 * good, reads as having no keys. ReadSettingsFile starts from the defaults and reads
 * General/DefaultReplace, then the Sensor keys. When DefaultReplace is 0, it stops at the first
 * missing key with a message. ReadMatcherSection copies each listed MinutiaMatch key into a
 * parameter block only after a matcher accepts that value on its own.
 */
#include "brel/system/settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "brel/archive/passing_fault.h"
#include "brel/matching/minutia_matcher.h"
#include "platform/atomic_file.h"

namespace brel {

namespace {

// What the file reader hands back for a key that is not there.
constexpr char kMissingText[] = "9999.9999";
// These are the sentinel defaults for GetString and GetInt, so a key whose real value is 9999, or
// the sentinel text, reads as missing.
constexpr int kMissingNumber = 9999;

std::string MissingText(const char* key, const char* section, const std::string& file) {
  // snprintf truncates a message longer than 600 bytes instead of overflowing.
  char text[600];
  std::snprintf(text, sizeof text, "The parameter %s in section %s is missing in file %s.", key, section,
                file.c_str());
  return text;
}

// A key of section "MinutiaMatch": the value it sets and the code of a
// refused value. One row per key a site may set; each has its measured
// price in brel/README.md.
struct MatcherKey {
  const char* key;
  // A pointer to member: each row names the float field of MinutiaMatchParams that its key sets,
  // so the loops treat every row alike.
  float MinutiaMatchParams::*field;
  int code;
};

constexpr MatcherKey kMatcherKeys[] = {
    {"MaxRotation", &MinutiaMatchParams::max_rotation, kFileMaxRotationInvalid},
};

// The whole text as a number, in the file's own notation whatever the
// process's locale ("22.5", never "22,5").
bool ParseNumber(const std::string& text, float* value) {
  // from_chars ignores the locale, and the stop check rejects trailing text such as "22.5x" or
  // "22.5 ".
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && stop == end;
}

std::string RefusedText(const char* key) {
  return std::string("The parameter '") + key + "' has been set incorrectly in the file tesmar.ini. ";
}

}  // namespace

// Example: "  usb  # front" gives "usb". Everything from '#' on is cut, then spaces and tabs are
// trimmed at both ends.
std::string CleanPortText(const std::string& value) {
  std::string port = value.substr(0, value.find('#'));
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!port.empty() && blank(port.back())) port.pop_back();
  std::size_t first = 0;
  while (first < port.size() && blank(port[first])) ++first;
  return port.substr(first);
}

int LoadSettingsFile(kzv::IniFile& file, int dir_fd, const std::string& name, const std::string& path,
                     std::optional<kzv::SiteFolderFinding>* refusal, kzv::PassedEntries* passed) {
  // The file is parsed with empty text first, so every early return leaves it in the state of an
  // empty parse.
  file.Parse(std::string());
  // A negative descriptor other than AT_FDCWD counts as an absent file, recorded in passed when
  // passed is given.
  if (dir_fd < 0 && dir_fd != AT_FDCWD) {
    if (passed != nullptr) passed->AddAbsent(path);
    return kSettingsOk;
  }
  // The checks use the effective user id. A refusal is passed out through refusal and wins over
  // any open error.
  const kzv::OpenedEntry opened = kzv::OpenClosedEntry(dir_fd, name, path, /*folder=*/false, ::geteuid());
  if (opened.refusal) {
    *refusal = opened.refusal;
    return kSettingsFolderRefused;
  }
  if (opened.fd < 0) {
    // A missing file is not an error: it reads as empty and is recorded as absent.
    if (opened.error == ENOENT) {
      if (passed != nullptr) passed->AddAbsent(path);
      return kSettingsOk;
    }
    // A file that cannot be opened for good reads as one without keys.
    return IsPassingFault(opened.error) ? archive_code::kUnreadableNow : kSettingsOk;
  }
  const std::optional<std::string> contents = kzv::ReadOpenFile(opened.fd);
  // errno is saved before close, which can change it.
  const int error = errno;
  ::close(opened.fd);
  if (!contents) return IsPassingFault(error) ? archive_code::kUnreadableNow : kSettingsOk;
  file.Parse(*contents);
  // Only a file whose contents were parsed is recorded as inside, together with its stat.
  if (passed != nullptr) passed->AddInside(path, opened.st, /*same_tick_stands=*/true);
  return kSettingsOk;
}

int ReadSettingsFile(const std::string& path, const SensorSettings& defaults, SensorSettings& sensor,
                     SettingsFileOutcome& outcome) {
  // Uses AT_FDCWD and the same path as name, path and shown name, so the file opens relative to
  // the current directory.
  return ReadSettingsFile(AT_FDCWD, path, path, path, defaults, sensor, outcome);
}

int ReadSettingsFile(int dir_fd, const std::string& name, const std::string& path, const std::string& shown,
                     const SensorSettings& defaults, SensorSettings& sensor, SettingsFileOutcome& outcome) {
  kzv::IniFile file;
  // sensor starts from the defaults, so keys that are skipped while DefaultReplace is nonzero keep
  // their default values.
  sensor = defaults;
  outcome.error_text.clear();
  outcome.refusal.reset();
  if (const int loaded = LoadSettingsFile(file, dir_fd, name, path, &outcome.refusal); loaded != kSettingsOk) {
    return loaded;
  }
  // DefaultReplace is 1 when absent, so missing keys keep their defaults instead of failing.
  outcome.default_replace = file.GetInt("General", "DefaultReplace", 1);

  constexpr char kSection[] = "Sensor";
  const std::string port = file.GetString(kSection, "SensorPort", kMissingText);
  if (port == kMissingText) {
    // Example: with DefaultReplace=0 and no SensorPort, the message names SensorPort, section
    // Sensor and the shown path, and kSettingsFileKeyMissing is returned.
    if (outcome.default_replace == 0) {
      outcome.error_text = MissingText("SensorPort", kSection, shown);
      return kSettingsFileKeyMissing;
    }
  } else {
    sensor.port = CleanPortText(port);
  }

  struct NumberKey {
    const char* key;
    std::int32_t SensorSettings::*field;
  };
  static constexpr NumberKey kKeys[] = {
      {"SensorResX", &SensorSettings::resolution_x},
      {"SensorResY", &SensorSettings::resolution_y},
      {"SensorBitsPerPixel", &SensorSettings::bits_per_pixel},
      {"SensorLineEndMark", &SensorSettings::line_end_mark},
      {"SensorCheckLineEndMark", &SensorSettings::check_line_end_mark},
      {"SensorContrast", &SensorSettings::contrast},
      {"SensorRotatePicture", &SensorSettings::rotate_picture},
      {"SensorRetry", &SensorSettings::retry},
  };
  // Keys are read in table order. With DefaultReplace 0, the first missing key stops the loop, and
  // the keys before it are already set in sensor.
  for (const NumberKey& k : kKeys) {
    const int value = file.GetInt(kSection, k.key, kMissingNumber);
    if (value != kMissingNumber) {
      sensor.*k.field = value;
    } else if (outcome.default_replace == 0) {
      outcome.error_text = MissingText(k.key, kSection, shown);
      return kSettingsFileKeyMissing;
    }
  }
  return kSettingsOk;
}

int ReadMatcherSection(const kzv::IniFile& file, const MinutiaMatchParams& defaults, MinutiaMatchParams& block,
                       std::string* error_text) {
  // Every listed field first takes its default, so a key absent from the file leaves its default
  // in place.
  for (const MatcherKey& k : kMatcherKeys) block.*k.field = defaults.*k.field;
  for (const MatcherKey& k : kMatcherKeys) {
    if (!file.Has(kMatcherSection, k.key)) continue;
    // The matcher itself says which values it can search with: the value
    // alone in the default block, through its own check.
    MinutiaMatchParams trial = defaults;
    // A fresh matcher judges each value.
    MinutiaMatcher matcher;
    // An unparsable text, or a value that SetParams refuses, returns the key's code, e.g.
    // kFileMaxRotationInvalid. Fields copied earlier stay in block.
    if (!ParseNumber(file.GetString(kMatcherSection, k.key, ""), &(trial.*k.field)) || matcher.SetParams(trial) != 0) {
      if (error_text != nullptr) *error_text = RefusedText(k.key);
      return k.code;
    }
    // Only the checked field is copied from trial into block.
    block.*k.field = trial.*k.field;
  }
  return kSettingsOk;
}

}  // namespace brel
