/*
 * Holds two fixed tables, one per registry value and one per section, each pairing names with
 * result codes, and hands them out read-only as spans or through a lookup by section and value
 * name. Nothing here changes at run time, so the spans and the pointers the lookup returns stay
 * valid for the whole program.
 */
#include "tobrak/brel/src/config_codes.h"

#include <strings.h>

namespace tobrak {
namespace {

// Entries run section by section, in the same order as kSections. An invalid code of 0 marks a
// value for which no content is rejected.
constexpr ConfigValueCode kValues[] = {
    {"Version", "BuildNumber", 0xC0209215, 0},
    {"Version", "VersionNumber", 0xC0209217, 0},
    {"Timeouts", "0x1101", 0xC0209219, 0},
    {"Timeouts", "0x1102", 0xC0209221, 0},
    {"Timeouts", "0x1103", 0xC0209223, 0},
    {"Timeouts", "0x1104", 0xC0209225, 0},
    {"Timeouts", "0x1105", 0xC0209227, 0},
    {"Timeouts", "0x1106", 0xC0209229, 0},
    {"Timeouts", "0x1110", 0xC0209231, 0},
    {"Timeouts", "0x1111", 0xC0209233, 0},
    {"Timeouts", "0x1112", 0xC0209235, 0},
    {"Timeouts", "0x1201", 0xC0209237, 0},
    {"Timeouts", "0x1202", 0xC0209239, 0},
    {"Timeouts", "0x1401", 0xC0209241, 0},
    {"Timeouts", "0x1402", 0xC0209242, 0},
    {"Timeouts", "0x1403", 0xC0209243, 0},
    {"Timeouts", "0x1411", 0xC0209245, 0},
    {"Timeouts", "0x1412", 0xC0209247, 0},
    {"Timeouts", "0x1413", 0xC0209249, 0},
    {"Timeouts", "0x1414", 0xC0209251, 0},
    {"Timeouts", "0x1415", 0xC0209253, 0},
    {"Identity", "SerialNumber", 0xC0209311, 0},
    {"Identity", "ConnectionID", 0xC0209313, 0},
    {"Archive", "PersonDataSize", 0xC0209321, 0xC0209322},
    {"Archive", "CountEncodedFP", 0xC0209323, 0xC0209324},
    {"Identification", "IdentificationMode", 0xC0209331, 0xC0209332},
    {"Identification", "MatchSecurityLevel", 0xC0209333, 0xC0209334},
    {"Sensor", "CaptureMode", 0xC0209341, 0xC0209342},
    {"Sensor", "DynamicMode", 0xC0209343, 0xC0209344},
    {"Release", "Line1Delay", 0xC0209351, 0},
    {"Release", "Line1Duration", 0xC0209353, 0},
    {"Release", "Line2Delay", 0xC0209355, 0},
    {"Release", "Line2Duration", 0xC0209357, 0},
    {"Uart", "BaudMnt", 0xC0209361, 0xC0209362},
    {"Uart", "BaudAci", 0xC0209363, 0xC0209364},
    {"Uart", "ComPort", 0xC0209365, 0xC0209366},
    {"ModuleSecurity", "OperationMode", 0xC0209371, 0xC0209372},
    {"PowerMgmt", "IdleTimeout", 0xC0209381, 0},
    {"PowerMgmt", "OffTimeout", 0xC0209383, 0},
};

constexpr ConfigSectionCode kSections[] = {
    {"Version", 0xC0209214},        {"Timeouts", 0xC0209218}, {"Identity", 0xC0209310},
    {"Archive", 0xC0209320},        {"Identification", 0xC0209330}, {"Sensor", 0xC0209340},
    {"Release", 0xC0209350},        {"Uart", 0xC0209360},     {"ModuleSecurity", 0xC0209370},
    {"PowerMgmt", 0xC0209380},
};

}  // namespace

// Both spans view the static arrays directly, so callers can iterate them or keep them without
// copying.
std::span<const ConfigValueCode> ConfigValueCodes() { return kValues; }
std::span<const ConfigSectionCode> ConfigSectionCodes() { return kSections; }

const ConfigValueCode* FindConfigValue(const char* section, const char* value) {
  // A linear scan compares both names with strcasecmp, so FindConfigValue("uart", "COMPORT") finds
  // the Uart/ComPort entry. Names match only as text, so "0x1101" under Timeouts must be passed as
  // that exact string. Both arguments must be non-null.
  for (const ConfigValueCode& v : kValues) {
    if (strcasecmp(v.section, section) == 0 && strcasecmp(v.value, value) == 0) return &v;
  }
  // An unknown section, or a value name that is not under the given section, gives null.
  return nullptr;
}

}  // namespace tobrak
