// The registry values and sections of a module configuration with their
// result codes: one code when a value is missing, one when it is invalid,
// and one per section when writing it fails.
#pragma once

#include <cstdint>
#include <span>

namespace tobrak {

struct ConfigValueCode {
  const char* section;
  const char* value;
  uint32_t missing;
  uint32_t invalid;  // 0 when every value is accepted
};

struct ConfigSectionCode {
  const char* section;
  uint32_t update;
};

std::span<const ConfigValueCode> ConfigValueCodes();
std::span<const ConfigSectionCode> ConfigSectionCodes();
// The entry of a value of a section, or null.
const ConfigValueCode* FindConfigValue(const char* section, const char* value);

inline constexpr uint32_t kConfigMissing = 0xC0209211;
inline constexpr uint32_t kConfigExists = 0xC0209212;

}  // namespace tobrak
