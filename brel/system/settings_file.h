// The settings file "tesmar.ini": section "General" holds DefaultReplace,
// section "Sensor" the sensor's port and picture format. A key that is
// missing keeps its built-in default, unless DefaultReplace is 0: then the
// first missing key stops the reading with 2002 and a text naming it.
#pragma once

#include <cstdint>
#include <string>

#include "brel/system/settings_record.h"

namespace brel {

inline constexpr char kSettingsFileName[] = "tesmar.ini";

struct SettingsFileOutcome {
  std::int32_t default_replace = 1;
  std::string error_text;  // set with 2002
};

// Fills `sensor` from the file at `path` over `defaults`; 0 or 2002. A
// missing file reads as a file without keys.
int ReadSettingsFile(const std::string& path, const SensorSettings& defaults, SensorSettings& sensor,
                     SettingsFileOutcome& outcome);

// The port text as the file gives it: cut at "#", blanks trimmed.
std::string CleanPortText(const std::string& value);

}  // namespace brel
