// The device bus's line-scrambling key. Every slave on the bus has to hold
// the same key, so it is a site setting; without one the built-in default
// (joined from its five pieces only when asked for) applies.
#pragma once

#include <string>

namespace kzv::bus {

// The default key, 109 characters.
std::string DefaultLineKey();

// The key configured in the ini file (QD4LM BUS_SCHLUESSEL), or the default when the file, the
// key or a usable value is missing. A value of any other length than 109
// cannot scramble a full frame and is not used; *used_default tells.
std::string LineKeyFromIni(const std::string& ini_path, bool* used_default = nullptr);

// True when `key` can serve as a line key.
bool IsUsableLineKey(const std::string& key);

}  // namespace kzv::bus
