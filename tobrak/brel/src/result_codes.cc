/*
 * Turns result codes into messages and maps raw codes onto the codes the API reports. ResultText
 * looks first in a fixed table, then in the config value codes (missing or invalid), then in the
 * config section update codes, and builds a message from the names for the latter two. MapResult
 * passes 0 and any code with a message through unchanged, moves other codes through an ordered
 * list of translation ranges, and turns anything left into kFatal.
 */
#include "tobrak/brel/src/result_codes.h"

#include <unordered_map>

#include "tobrak/brel/src/config_codes.h"

namespace tobrak {
namespace {

// Function-local static: the table is built once, on first use, and C++ guarantees that
// initialization happens only once even with concurrent first calls.
const std::unordered_map<uint32_t, const char*>& Texts() {
  static const std::unordered_map<uint32_t, const char*> kTexts = {
      {0x00000000, "OK"},
      {0xC0100260, "The requested Firmware file is empty."},
      {0xC0100261, "Firmware file open failed."},
      {0xC0100262, "Too many packets."},
      {0xC0100263, "Wrong checksum."},
      {0xC0100264, "The requested Firmware file is empty or corrupted."},
      {0xC0100270, "Invalid MNT Baudrate for Firmware Download. Only MNT Baudrate 57600 allowed."},
      {0xC0209211, "Requested Tobrak configuration path doesn't exist."},
      {0xC0209212, "Requested Tobrak configuration path already exists."},
      {0xC0301001, "Transmission error. Possible problem: Tobrak is not connected or corrupt."},
      {0xC0301002, "Receive timeout occured."},
      {0xC0301003, "Transmission AcknowledgeState error. Possible problem: Tobrak is not connected or corrupt."},
      {0xC0308001, "Serial device error. Possible problem: Selected comport doesn't exist on your computer."},
      {0xC0308002, "The serial device name for the serial device is not valid."},
      {0xC0308003, "Unable to set serial device parameters."},
      {0xC0308004, "Unable to open the serial device. Possible problem: Selected comport doesn't exist on your computer."},
      {0xC0308005, "Serial device not open."},
      {0xC0308006, "Read timeout occured."},
      {0xC0308007, "Write timeout occured."},
      {0xC0409001, "Invalid BRELConfigurationPath parameter."},
      {0xC0409002, "Invalid BRELModuleName parameter."},
      {0xC0409003, "Invalid BRELModulePort parameter."},
      {0xC0409011, "Invalid BRELBiometricMemBlock."},
      {0xC0409012, "BRELBiometricMemBlock corrupted."},
      {0xC0409013, "BRELBiometricMemBlock contains no valid reference."},
      {0xC0409015, "Invalid BRELModulePassword parameter."},
      {0xC0409016, "Invalid BRELModulePassword parameter."},
      {0xC0409017, "Invalid BRELModuleOperationMode parameter."},
      {0xC0409020, "Invalid BRELReferenceMemBlock."},
      {0xC0409025, "Invalid BRELReferenceIterator parameter. Possible problem: Out of range. Check the allowed range."},
      {0xC0409026, "Invalid BRELPersonIterator parameter. Possible problem: Out of range. Check the allowed range."},
      {0xC0409030, "Invalid BRELPersonMemBlock."},
      {0xC0409031, "BRELPersonMemBlock corrupted."},
      {0xC0409040, "Invalid BRELPersonDataMemBlock."},
      {0xC0409050, "Invalid BRELPersonID parameter."},
      {0xC0409051, "Invalid BRELPersonID. Possible problem: Out of range. Check the allowed range."},
      {0xC0409052, "Invalid BRELReferenceID parameter."},
      {0xC0409053, "Invalid BRELReferenceID. Possible problem: Out of range. Check the allowed range."},
      {0xC0409054, "Invalid BRELResult parameter."},
      {0xC0409056, "Invalid BRELCaptureMode parameter."},
      {0xC0409058, "Invalid BRELCallBackEnroll parameter."},
      {0xC0409060, "Invalid Serialize Data parameter."},
      {0xC0409061, "Invalid Serialize Data length parameter."},
      {0xC0409070, "Invalid BRELStateResponse parameter."},
      {0xC0409075, "Invalid BRELFlashResponse parameter."},
      {0xC0409080, "Invalid BRELConfigData parameter."},
      {0xC0409081, "Invalid BRELConfigFlag parameter."},
      {0xC0409085, "Invalid BRELTestResult parameter."},
      {0xC0409086, "Invalid BRELTestFlag parameter."},
      {0xC0409090, "Invalid BRELFileName parameter."},
      {0xC0409091, "Invalid BRELFwCodeType parameter."},
      {0xC0509002, "Invalid Handle parameter."},
      {0xC0509003, "Invalid BRELDeviceHandle parameter."},
      {0xC0509004, "Invalid BRELArchiveHandle parameter."},
      {0xC0509005, "Invalid BRELMemBlockType parameter."},
      {0xC0509006, "Valid Handle. Call function BRELFree first."},
      {0xC0509010, "Invalid BRELMemBlock parameter."},
      {0xC0609103, "Serialnumbers don't match. Check configuration and connected Tobrak."},
      {0xC0704000, "Last reference."},
      {0xC0704001, "Invalid BRELReferenceIterator. Possible problem: Out of range. Check the allowed range."},
      {0xC0901000, "User interaction function exit with Cancel."},
      {0xC0902000, "Tobrak is busy."},
      {0xC0909000, "General function error."},
      {0xC0909001, "General function error."},
      {0xC0909002, "General GETMODULESTATUS function error."},
      {0xC0909003, "General SETMODULECONFIG function error."},
      {0xC0909004, "General GETMODULECONFIG function error."},
      {0xC0909005, "General GETFLASHSTATUS function error."},
      {0xC0909006, "General MODULESELFTEST function error."},
      {0xC0909010, "General STARTFWDWN function error."},
      {0xC0909011, "General RESUMEFWCODE function error."},
      {0xC0909012, "General RESUMEFWCHECKSUM function error."},
      {0xC0909020, "General IDENTIFY function error."},
      {0xC0909021, "General ONLINEENCODE function error."},
      {0xC0909022, "General RESUME_ENROLL function error."},
      {0xC0909023, "General START_ENROLL function error."},
      {0xC0909024, "General ENROLLPERSON function error."},
      {0xC0909025, "General ENROLLREF function error."},
      {0xC0909030, "General ADDPERSON function error."},
      {0xC0909031, "General GETPERSON function error."},
      {0xC0909032, "General DELETEPERSON function error."},
      {0xC0909033, "General CHANGEPERSON function error."},
      {0xC0909034, "General GETPERSONID function error."},
      {0xC090FFFE, "Memory error."},
      {0xC090FFFF, "Fatal system error."},
      {0xC2021080, "LEAD wasn't able to encode recorded fingerprint due to insufficient dynamic of the fingerprint. "
                   "Possible problem: No finger on sensor."},
      {0xC2021081, "LEAD wasn't able to encode recorded fingerprint because of too many invalid pixels in the "
                   "recorded fingerprint. Possible problem: Sensor damaged."},
      {0xC2021082, "LEAD wasn't able to encode recorded fingerprint because the area covered by the recorded "
                   "fingerprint was too small. Possible problem: Finger coverage was insufficient."},
      {0xC2021083, "LEAD wasn't able to encode recorded fingerprint because count of extracted minutiae was too "
                   "low. Possible problem: Finger coverage was insufficient."},
      {0xC2021084, "LEAD wasn't able to encode recorded fingerprint because the density of the fingerprint was too "
                   "low. Possible problem: Dry finger or finger coverage was insufficient."},
      {0xC2021085, "LEAD wasn't able to encode recorded fingerprint because count of extracted minutiae was too "
                   "high."},
      {0xC202F001, "The command couldn't be executed because the LEAD is not running."},
      {0xC202F002, "The command couldn't be executed because the LEAD is not responding."},
      {0xC202F003, "Fatal system error during the encoding process."},
      {0xC202F004, "Fatal system error during the matching process."},
      {0xC203F001, "An error occured while reseting the sensor. Possible problem: Sensor damaged."},
      {0xC203F002, "An error occured while reading the sensor. Possible problem: Sensor damaged."},
      {0xC203F003, "Checking line end mark failed. Possible problem: Sensor damaged."},
      {0xC204F001, "An error occured while writing into the flash memory."},
      {0xC204F002, "An error occured while reseting the flash memory."},
      {0xC4010001, "The Tobrak couldn't create an archive in the Flash Memory."},
      {0xC4010002, "The Tobrak couldn't create an archive in the Flash Memory due to a pre-existing archive."},
      {0xC4010003, "No archive exists in the Tobrak's Flash Memory."},
      {0xC4010004, "The requested person has already been stored in the Tobrak's Flash Memory."},
      {0xC4010006, "The requested person isn't stored in the Tobrak's Flash Memory."},
      {0xC4010007, "The requested reference for a person  is already stored in the Tobrak's Flash Memory."},
      {0xC4010008, "The requested reference for a person  isn't stored in the Tobrak's Flash Memory."},
      {0xC6000001, "The requested command is unknown."},
      {0xC6000002, "Command failed. The enrollment process is active."},
      {0xC6000003, "The parameters provided by the command are invalid."},
      {0xC6000004, "Invalid capture mode."},
      {0xC6000005, "Command failed. The processing of a command failed because the enrollment process was not "
                   "started with the command StartEnroll."},
      {0xC6000006, "A request to change the ModuleSecurity failed due to a missing or invalid parameter."},
      {0xC6100110, "Invalid Connection ID. Check Tobrak."},
      {0xC6100130, "Invalid BRELConfigFlag."},
      {0xC6100132, "Invalid BRELArchiveConfigData structure entries."},
      {0xC6100133, "Invalid BRELIdentConfigData structure entries."},
      {0xC6100134, "Invalid BRELSensorConfigData structure entries."},
      {0xC6100135, "Invalid BRELReleaseConfigData structure entries."},
      {0xC6100136, "The entries in the UartConfig structure are not valid."},
      {0xC6100137, "Invalid BRELModuleOperationMode."},
      {0xC6100138, "Invalid BRELPowerMgmtConfigData structure entries."},
      {0xC6100139, "The password is invalid."},
      {0xC6100160, "Invalid BRELTestFlag."},
      {0xC61001E0, "The type of the firmware code is not valid."},
      {0xC61001E1, "The size of the firmware code is invalid."},
      {0xC61001F0, "The checksum type of the firmware code is invalid."},
      {0xC61001F1, "The checksum of the firmware code is invalid"},
      {0xC6200210, "Fatal system error."},
      {0xC6400401, "BRELPersonID out of range. Check the allowed range."},
      {0xC6400402, "BRELPerfenceID out of range. Check the allowed range."},
      {0xC6400403, "Fatal system error. Command Invalid Request. Check the Tobrak command set."},
      {0xC6400404, "Invalid person specific data."},
      {0xC6400410, "Invalid reference."},
      {0xC6400430, "The requested reference wasn't deleted because there is only one reference stored for the "
                   "person in the Tobrak. Call BRELDeletePerson to delete the person."},
      {0xC68004E0, "Fatal system error. Resume Enroll person expected"},
      {0xC68004E1, "Fatal system error. Invalid Resume flag."},
      {0xC68004F0, "Fatal system error. Resume Enroll finger expected."},
  };
  return kTexts;
}

// One translation rule; from_lo and from_hi bound an inclusive range of codes.
struct Translation {
  uint32_t from_lo;
  uint32_t from_hi;
  uint32_t to;  // to + (code - from_lo) for a range
  // When set, a code keeps its distance from from_lo in the result; when clear, every code in the
  // range maps to the single code to.
  bool offset;
};

// Scanned in order, and the first matching range wins. For example, 0xC0100203 lies in the range
// starting at 0xC0100201 with offset, so it becomes 0xC0909001 + 2 = 0xC0909003. Every target
// reached through this list has its own entry in Texts.
constexpr Translation kTranslations[] = {
    {0xC0100101, 0xC0100105, 0xC0301001, false}, {0xC0100107, 0xC0100107, 0xC0301001, false},
    {0xC0100132, 0xC0100132, 0xC0301001, false}, {0xC0100137, 0xC0100137, 0xC0301001, false},
    {0xC010020F, 0xC010020F, 0xC0301001, false}, {0xC0100313, 0xC0100313, 0xC0301001, false},
    {0xC0100106, 0xC0100106, 0xC0301003, false}, {0xC0100108, 0xC0100108, 0xC0301002, false},
    {0xC0100109, 0xC0100109, 0xC0902000, false}, {0xC010010A, 0xC010010A, 0xC090FFFE, false},
    {0xC0100223, 0xC0100223, 0xC090FFFE, false}, {0xC0100201, 0xC0100206, 0xC0909001, true},
    {0xC0100207, 0xC0100209, 0xC0909010, true},  {0xC0100214, 0xC0100214, 0xC0909020, false},
    {0xC0100218, 0xC0100218, 0xC0909021, false}, {0xC010021E, 0xC010021E, 0xC0909022, false},
    {0xC010021F, 0xC010021F, 0xC0909023, false}, {0xC0100221, 0xC0100221, 0xC0909024, false},
    {0xC0100222, 0xC0100222, 0xC0909025, false}, {0xC0100228, 0xC0100228, 0xC0909030, false},
    {0xC0100229, 0xC0100229, 0xC0909031, false}, {0xC010022B, 0xC010022B, 0xC0909033, false},
    {0xC010022C, 0xC010022C, 0xC0909034, false}, {0xC010022F, 0xC010022F, 0xC0909032, false},
    {0xC010023B, 0xC010023B, 0xC0100264, false}, {0xC010023C, 0xC010023F, 0xC0100260, true},
    {0xC0100402, 0xC0100402, 0xC0901000, false},
};

}  // namespace

// Returns false and leaves text unchanged when no source knows the code.
bool ResultText(uint32_t code, std::string* text) {
  const auto& texts = Texts();
  auto it = texts.find(code);
  if (it != texts.end()) {
    *text = it->second;
    return true;
  }
  for (const ConfigValueCode& v : ConfigValueCodes()) {
    // An entry whose invalid field is 0 has only a missing code, so 0 never matches it here.
    if (code == v.missing || (v.invalid != 0 && code == v.invalid)) {
      *text = std::string("The configuration parameter ") + v.value + " in section " + v.section + " is " +
              (code == v.missing ? "missing" : "invalid") + ".";
      return true;
    }
  }
  for (const ConfigSectionCode& s : ConfigSectionCodes()) {
    if (code == s.update) {
      *text = std::string("Update section ") + s.section + " failed.";
      return true;
    }
  }
  return false;
}

// Falls back to "UNKNOWN ERROR" for codes without a message.
std::string ResultTextOrUnknown(uint32_t code) {
  std::string text;
  return ResultText(code, &text) ? text : "UNKNOWN ERROR";
}

uint32_t MapResult(uint32_t code) {
  // Success passes straight through without any lookup.
  if (code == 0) return 0;
  std::string text;
  // A code that already has a message, including the generated config messages, is returned
  // unchanged and never translated.
  if (ResultText(code, &text)) return code;
  for (const Translation& t : kTranslations) {
    if (code >= t.from_lo && code <= t.from_hi) return t.offset ? t.to + (code - t.from_lo) : t.to;
  }
  // Any code with neither a message nor a translation is reported as kFatal.
  return kFatal;
}

}  // namespace tobrak
