/*
 * Builds the bus line key from a configured setting, falling back to a built-in key assembled from
 * separate pieces.
 */
#include "kzv/devices/bus/line_key.h"

#include "kzv/base/config.h"
#include "kzv/devices/bus/standard_protokoll_format.h"
#include "platform/ini_file.h"

namespace kzv::bus {
namespace {

// Kept apart so the whole key never sits in the binary as one string.
const char* const kPieces[5] = {
    "P?Jnjv8bU:)25/wOX}p27f*+:", "0MC%9)8XUyfva!dk)Mo*)iaDS", "3J4!A/:3:",
    "mX]ShT!&LA-15avg~|d^IfCm+", "jJmHE@nlTjqI|br:{KIT1jTIr",
};

}  // namespace

std::string DefaultLineKey() {
  std::string key;
  key.reserve(kKeyLength);
  // Only the first kKeyPieceLengths[i] characters of each piece are appended.
  for (size_t i = 0; i < 5; ++i) key.append(kPieces[i], kKeyPieceLengths[i]);
  return key;
}

bool IsUsableLineKey(const std::string& key) { return key.size() == kKeyLength; }

std::string LineKeyFromIni(const std::string& ini_path, bool* used_default) {
  IniFile ini;
  ini.Load(ini_path);
  std::string key = ReadSettingText(ini, SettingId::kBusLineKey);
  // A configured key whose length is not kKeyLength is replaced by the default, and used_default
  // tells the caller which one was used.
  const bool use_default = !IsUsableLineKey(key);
  if (used_default) *used_default = use_default;
  return use_default ? DefaultLineKey() : key;
}

}  // namespace kzv::bus
