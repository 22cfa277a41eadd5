#include "brel/system/settings_file.h"

#include <cstdio>

#include "platform/ini_file.h"

namespace brel {

namespace {

// What the file reader hands back for a key that is not there.
constexpr char kMissingText[] = "9999.9999";
constexpr int kMissingNumber = 9999;

std::string MissingText(const char* key, const char* section, const std::string& file) {
  char text[600];
  std::snprintf(text, sizeof text, "The parameter %s in section %s is missing in file %s.", key, section,
                file.c_str());
  return text;
}

}  // namespace

std::string CleanPortText(const std::string& value) {
  std::string port = value.substr(0, value.find('#'));
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!port.empty() && blank(port.back())) port.pop_back();
  std::size_t first = 0;
  while (first < port.size() && blank(port[first])) ++first;
  return port.substr(first);
}

int ReadSettingsFile(const std::string& path, const SensorSettings& defaults, SensorSettings& sensor,
                     SettingsFileOutcome& outcome) {
  kzv::IniFile file;
  file.Load(path);  // a missing file has no keys
  sensor = defaults;
  outcome.error_text.clear();
  outcome.default_replace = file.GetInt("General", "DefaultReplace", 1);

  constexpr char kSection[] = "Sensor";
  const std::string port = file.GetString(kSection, "SensorPort", kMissingText);
  if (port == kMissingText) {
    if (outcome.default_replace == 0) {
      outcome.error_text = MissingText("SensorPort", kSection, path);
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
  for (const NumberKey& k : kKeys) {
    const int value = file.GetInt(kSection, k.key, kMissingNumber);
    if (value != kMissingNumber) {
      sensor.*k.field = value;
    } else if (outcome.default_replace == 0) {
      outcome.error_text = MissingText(k.key, kSection, path);
      return kSettingsFileKeyMissing;
    }
  }
  return kSettingsOk;
}

}  // namespace brel
