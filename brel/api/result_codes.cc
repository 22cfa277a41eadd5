/*
 * Maps the library's inner codes onto interface codes, builds an export's returned value from its
 * group base and an interface code, and holds two text tables: one for detail messages and one for
 * BRELGetErrorText. TranslateInnerCode looks an inner code up in kTranslations, and
 * ErrorTranslator keeps the DetailMessage built from both codes. ComposeApiResult lets listed
 * codes pass, folds some others onto a partner and sends the rest to 29000. GetErrorText strips
 * the group base again with % 100000 before looking up the text. The only shared state is
 * function-local statics built on first use and each translator's last detail string.
 */
#include "brel/api/result_codes.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace brel {

namespace {

// An inclusive band of codes; a single code is written with low equal to high.
struct Range {
  int low;
  int high;
};

// Scans all n bands in turn and returns true as soon as one holds the code, so the order of the
// bands does not matter. Both bounds count: {11170, 11171} holds both 11170 and 11171.
bool InRanges(int code, const Range* ranges, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (code >= ranges[i].low && code <= ranges[i].high) return true;
  }
  return false;
}

// Codes an export returns as they are (after its base).
constexpr Range kPassing[] = {
    {11000, 11000}, {11010, 11010}, {11160, 11160}, {11170, 11171}, {11200, 11200}, {11203, 11204},
    {11298, 11299}, {11705, 11707}, {11800, 11800}, {12801, 12802}, {14400, 14400}, {14501, 14502},
    {14550, 14551}, {21000, 21002}, {21006, 21011}, {21101, 21104}, {22999, 22999}, {24000, 24010},
    {24013, 24031}, {24100, 24101}, {24123, 24123}, {24200, 24200}, {24302, 24302}, {24601, 24601},
    {24810, 24810}, {24820, 24820}, {24828, 24828}, {24830, 24830}, {24840, 24840}, {24850, 24850},
    {24860, 24860}, {24870, 24870}, {24875, 24875}, {24880, 24880}, {24890, 24890}, {29001, 29004},
    {29006, 29008},
    // A value of the settings file that the matcher refuses: its text names
    // the key, which a site can mend.
    {22514, 22514},
    // A settings folder another account could change: the site must close
    // it (the debug output names the folder).
    {22003, 22003},
};

// A code that does not pass as it is but is returned as another code; ComposeApiResult looks here
// only after kPassing has refused the code.
struct Fold {
  int from;
  int to;
};

// Each from is tried in order and the first match wins. Several codes share a target: 12803 and
// 12804 both end as 12802, and 11201, 17000 and 21005 all end as 29002, the invalid-handle code.
// Example: 11001 is not passing and is returned as 11203.
constexpr Fold kFolds[] = {
    {11001, 11203}, {11201, 29002}, {12800, 12802}, {12803, 12802}, {12804, 12802},
    {13022, 11298}, {17000, 29002}, {21003, 29001}, {21004, 29005}, {21005, 29002},
};

// Inner codes low..high become `to` (+ inner - low when `shift`).
struct Translation {
  int low;
  int high;
  int to;
  // When true, the offset inside the band is kept; when false, the whole band maps onto the single
  // code in to.
  bool shift;
};

// TranslateInnerCode searches this table front to back, so the first band that holds an inner code
// decides its result. Shifted example: inner 2503 lies in {2500, 2506, 22509, true} and becomes
// 22509 + (2503 - 2500) = 22512. Unshifted example: inner 3113 lies in {3112, 3114, 21002, false}
// and becomes 21002. An inner code that lies in no band becomes 29000.
constexpr Translation kTranslations[] = {
    {3013, 3013, 11000, false}, {3015, 3015, 11000, false}, {3090, 3090, 11001, false}, {3160, 3160, 11001, false},
    {3139, 3139, 11200, false}, {3161, 3161, 11200, false}, {2010, 2010, 11201, false}, {3140, 3140, 11202, false},
    {2004, 2004, 11203, false}, {3126, 3126, 11203, false}, {3128, 3128, 11203, false}, {3146, 3147, 11203, false},
    {3127, 3127, 11204, false}, {3141, 3141, 11299, false},
    {7002, 7002, 11702, false}, {7003, 7003, 11703, false}, {7008, 7008, 11704, false}, {7020, 7020, 11705, false},
    {7019, 7019, 11706, false}, {7021, 7021, 11707, false},
    {2003, 2003, 12003, false}, {2106, 2106, 12106, false}, {2800, 2800, 12800, false}, {2801, 2801, 12801, false},
    {2802, 2802, 12802, false}, {2803, 2803, 12803, false}, {3047, 3047, 12803, false}, {2804, 2804, 12804, false},
    {3022, 3022, 13022, false},
    {4102, 4102, 14102, false}, {4400, 4400, 14400, false}, {4501, 4501, 14501, false}, {4502, 4502, 14502, false},
    {4503, 4503, 14503, false}, {4550, 4550, 14550, false}, {4818, 4818, 14550, false}, {3033, 3035, 17000, false},
    {3054, 3055, 17000, false}, {8002, 8002, 18000, false},
    {3091, 3091, 21000, false}, {3098, 3098, 21000, false}, {3163, 3163, 21000, false}, {3099, 3099, 21001, false},
    {3104, 3104, 21001, false}, {3162, 3162, 21001, false}, {3097, 3097, 21002, false}, {3112, 3114, 21002, false},
    {3159, 3159, 21002, false}, {3089, 3089, 21003, false}, {3096, 3096, 21003, false}, {3110, 3110, 21003, false},
    {3158, 3158, 21003, false}, {3105, 3105, 21004, false}, {3165, 3165, 21004, false}, {2529, 2529, 21005, false},
    {3115, 3118, 21006, false}, {3125, 3125, 21006, false}, {3119, 3119, 21007, false}, {3120, 3122, 21008, false}, {3170, 3170, 21009, false},
    {3171, 3171, 21011, false}, {3172, 3172, 21010, false}, {3106, 3106, 21000, false},
    {3084, 3084, 21101, false}, {3085, 3085, 21102, false}, {3018, 3018, 21103, false}, {3086, 3086, 21103, false},
    {3149, 3149, 21103, false}, {3166, 3166, 21103, false}, {3167, 3167, 21104, false}, {3144, 3144, 21299, false},
    {2001, 2001, 22001, false}, {2002, 2002, 22002, false}, {2005, 2005, 22003, false}, {2300, 2300, 22300, false}, {6002, 6002, 22300, false},
    {2301, 2301, 22301, false}, {6004, 6004, 22301, false},
    {2508, 2508, 22500, false}, {2514, 2514, 22501, false}, {2509, 2509, 22502, false}, {2510, 2510, 22503, false},
    {2511, 2511, 22504, false}, {2512, 2512, 22505, false}, {2513, 2513, 22507, false}, {2507, 2507, 22508, false},
    {2500, 2506, 22509, true},
    {2550, 2561, 22550, true}, {2605, 2605, 22562, false}, {2606, 2606, 22563, false}, {2562, 2562, 22564, false},
    {2563, 2563, 22565, false}, {2600, 2604, 22600, true},
    {2999, 2999, 22999, false}, {3003, 3003, 22999, false}, {3008, 3009, 22999, false}, {3029, 3029, 22999, false},
    {3066, 3066, 22999, false}, {3111, 3111, 22999, false}, {4510, 4510, 22999, false}, {6000, 6001, 22999, false},
    {6800, 6800, 22999, false}, {7001, 7001, 22999, false}, {7808, 7808, 22999, false}, {8102, 8102, 22999, false},
    {4000, 4012, 24000, true}, {4014, 4017, 24014, true}, {4100, 4100, 24100, false}, {4101, 4101, 24101, false},
    {4200, 4200, 24200, false}, {4820, 4820, 24200, false}, {4300, 4300, 24300, false}, {4301, 4301, 24301, false},
    {4302, 4302, 24302, false},
    {4812, 4812, 24601, false}, {4813, 4813, 24602, false}, {4814, 4814, 24604, false}, {4815, 4815, 24605, false},
    {4816, 4816, 24606, false}, {4817, 4817, 24607, false}, {4801, 4801, 24810, false}, {4802, 4802, 24820, false},
    {4828, 4828, 24828, false}, {4803, 4803, 24830, false}, {4804, 4804, 24840, false}, {4805, 4805, 24850, false},
    {4806, 4806, 24860, false}, {4807, 4807, 24870, false}, {4808, 4808, 24875, false}, {4809, 4809, 24880, false},
    {4810, 4810, 24890, false},
    {6003, 6003, 26004, false}, {8101, 8101, 28101, false}, {8103, 8103, 28103, false}, {2901, 2901, 29001, false},
};

// A code paired with its text; the two text tables of this type are searched by FindText.
struct Text {
  int code;
  const char* text;
};

// Registry value names of 24000..24031, by pairs (missing, invalid).
struct RegistryName {
  const char* name;
  int missing;
  int invalid;  // 0: none
};

// Each name gives the missing text at its first code and, when invalid is not 0, the invalid text
// at its second code. Port and Timeout have no invalid code, so 24000 and 24013 carry only the
// missing text.
constexpr RegistryName kRegistryNames[] = {
    {"Port", 24000, 0},
    {"ResolutionX", 24001, 24002},
    {"ResolutionY", 24003, 24004},
    {"BitsPerPixel", 24005, 24006},
    {"LineEndMark", 24007, 24008},
    {"CheckLineEndMark", 24009, 24010},
    {"CheckBEndeSignal", 24011, 24012},
    {"Timeout", 24013, 0},
    {"Contrast", 24014, 24015},
    {"RotatePicture", 24016, 24017},
    {"SemiAutoContrastHandling", 24018, 24019},
    {"MaxReferences", 24020, 24021},
    {"SecurityLevel", 24022, 24023},
    {"FastIdent", 24024, 24025},
    {"FusionEnroll", 24026, 24027},
    {"Crypt", 24028, 24029},
    {"CreateEnrollImage", 24030, 24031},
};

// The texts of 24000..24031, built once.
struct RegistryTexts {
  // Indexed by code - 24000, so slot 0 is 24000 and slot 31 is 24031. Every code in kRegistryNames
  // must stay within that band for the index to stay inside the array.
  std::string text[32];
  RegistryTexts() {
    for (const RegistryName& r : kRegistryNames) {
      // For ResolutionX this writes "Parameter ResolutionX missing in registry." into slot 1, and
      // the next line writes the invalid text into slot 2.
      text[r.missing - 24000] = std::string("Parameter ") + r.name + " missing in registry.";
      if (r.invalid != 0) text[r.invalid - 24000] = std::string("Parameter ") + r.name + " invalid in registry.";
    }
  }
};

// Returns the built text, or null for codes outside 24000..24031 and for slots that no name
// filled. The null lets callers fall through to their other tables.
const char* RegistryText(int code) {
  // A function-local static, so the 32 strings are built on the first call only and last until the
  // program ends. The c_str pointers handed out therefore stay valid for that whole time.
  static const RegistryTexts texts;
  if (code < 24000 || code > 24031) return nullptr;
  const std::string& t = texts.text[code - 24000];
  return t.empty() ? nullptr : t.c_str();
}

// Adjacent string literals join at compile time, so each use below becomes one constant text. The
// macro is undefined after the last table so it stays local to these tables.
#define SERVICE_ADMIN "Possible problem: File par1284.sys is missing or you do not have administrator rights"

// What BRELGetErrorText writes, by code.
constexpr Text kApiTexts[] = {
    {11000, "File open failed. Possible  problem: File exists and is set to read-only or directory path does not "
            "exist"},
    {11010, "File read failed. Possible  problem: File does not exist"},
    {11150, "User-interaction function exit with Cancel"},
    {11160, "Enrollment failed. No reference could be determined by presented fingerprints."},
    {11170, "Reference not updated. Additional reference yields no improvement."},
    {11171, "Reference not Fusion-encoded"},
    {11200, "Fingerprint object not found"},
    {11203, "Could not save fingerprint object"},
    {11204, "Could not delete fingerprint object"},
    {11298, "User data corrupt, only alphanumeric characters allowed."},
    {11299, "Fingerprint object is corrupted"},
    {11705, "Archive not generated with high security"},
    {11706, "Archive not generated with high security"},
    {11707, "Archive not generated with high security."},
    {11800, "Low Variability:\nPlease lift your finger and put it on the sensor again."},
    {12800, "The picture quality is not acceptable."},
    {12801, "Too many invalid pixel."},
    {12802, "The picture quality is not acceptable."},
    {12803, "The picture quality is not acceptable."},
    {12804, "The picture quality is not acceptable."},
    {13022, "User data corrupt, only alphanumeric characters allowed."},
    {14400, "The sensor's 'reset function' was not succesfully completed."},
    {14501, "No data was read."},
    {14502, "LineEndmark not equal 0. Possible problem: Data transmission corrupted. Check hardware."},
    {14503, "Signal BENDE missing. Possible problem: Parameters 'ResolutionX, ResolutionY' don't match actual sensor "
            "or data missing due to corrupted transmission."},
    {14550, "Timeout occured during last read operation. Possible problem: Sensor not working. "},
    {14551, "Timeout during trigger mode"},
    {21000, "Archive access failed. Possible problem: One or more files has been set to read-only or archive has "
            "been opened with wrong openmode"},
    {21001, "Error while changing to or from archive directory."},
    {21002, "Error while opening archive."},
    {21006, "Could not create archive. Possible problem: Destination directory or drive does not exist."},
    {21007, "Could not find specified archive database file"},
    {21008, "Archive corrupt."},
    {21009, "Archive in use. Possible problem: The archive is opened by another handle or program"},
    {21010, "Settings or archive could not be accessed now. Possible problem: A passing shortage of file handles, "
            "memory or disk space, or an input/output error. Try again"},
    {21011, "Archive cannot be locked. Possible problem: The lock file belongs to another account or the file "
            "system does not support locks"},
    {21101, "Encryption failed: Illegal key. Possible problem: Use wrong crypt settings"},
    {21102, "Decryption failed: Wrong key. Possible problem: Use wrong crypt settings"},
    {21103, "Decryption failed. Possible problem: Use wrong crypt settings"},
    {21104, "Archive policy clash"},
    {22003, "Settings folder not used. Possible problem: Another account can change the folder of tesmar.ini or "
            "of the template file, or a folder above it"},
    {22514, "The parameter 'MaxRotation' has been set incorrectly in the file tesmar.ini."},
    {22999, "Not enough memory available.  "},
    {24100, "Sensor not open"},
    {24101, "Sensor is already open"},
    {24123, "Parameter SecurityLevel Fusion not available for this function."},
    {24200, "Parameter Port invalid in registry"},
    {24302, "Lineendmark checking is on although Lineendmarks are off."},
    {24601, "Sensor could not be opened. Possible problem: Incorrect Parameter 'Port' or application already running"},
    {24810, "Determination of Operating System Failed"},
    {24820, "Operating System not supported (only Win98 and WinNT)"},
    {24828, "Driver could not be opened. Possible problem: Device is disconnected"},
    {24830, "Service Manager not found. Possible problem: You need administrator rights to install and first start "
            "of driver."},
    {24840, "Unable to start parallel port driver. " SERVICE_ADMIN ". to install and first start of driver."},
    {24850, "Unable to stop parallel port driver. " SERVICE_ADMIN ". to install and stop driver."},
    {24860, "Call to OpenService failed"},
    {24870, "Unable to install parallel port driver. " SERVICE_ADMIN ". to install driver."},
    {24875, "Driver could not be removed. Possible problem: You need administrator rights"},
    {24880, "Driver could not be opened. Possible problem: File par1284.vxd is missing"},
    {24890, "Driver could not be opened. " SERVICE_ADMIN " or invalid Port in registry."},
    {29000, "Fatal system error."},
    {29001, "Unknown mode"},
    {29002, "Invalid handle"},
    {29003, "Invalid raw data handle"},
    {29004, "Invalid biometric data handle"},
    {29005, "Invalid iterator. First call must be NULL"},
    {29006, "Invalid reference memblock"},
    {29007, "Invalid parameters for function 'BRELGetBioData'. Either parameter 'BRELID' or "
            "'BRELBiometricDataHandle' must be set."},
    {29008, "Invalid parameters for function 'BRELGetImageDataHandle'. Registry Parameter 'CreateEnrollImage' must "
            "be set."},
    {99999, "Unknown errorcode"},
};

// Gives the second line of the detail message for the picture-quality codes 12800..12804. It
// returns null for every other code, which sends DetailMessage on to the detail table.
const char* QualityReason(int code) {
  switch (code) {
    case 12800:
      return "Poor histogram.";
    case 12801:
      return "Too many invalid pixel.";
    case 12802:
      return "Area covered / Texture density too small.";
    case 12803:
      return "Too few identifying marks found.";
    case 12804:
      return "Poor FFT.";
    default:
      return nullptr;
  }
}

// The detail texts where they differ from (or are missing in) the table
// above.
constexpr Text kDetailTexts[] = {
    {11000, "File open failed. Possible  problem: File exists and is set to read-only or directory path does not "
            "exist"},
    {11001, "Fingerprint object already exists"},
    {11200, "Fingerprint object not found"},
    {11201, "Property does not exist"},
    {11202, "Property already exists"},
    {11203, "Could not save fingerprint object"},
    {11204, "Could not delete fingerprint object"},
    {11299, "Fingerprint object is corrupted"},
    {11702, "There are no lists of minutias in the request fingerprint"},
    {11703, "There are no lists of minutias in the reference fingerprint"},
    {11704, "Too many matching minutia. Possible problem: Invalid Fingerprint(s)"},
    {11705, "Archive not generated with high security"},
    {11706, "Archive not generated with high security"},
    {11707, "Grey level picture not found in fingerprint. Possible problem: Encoding without StorePic"},
    {12003, "Error while writing to file tesmar.ini. Possible problem: File is read only."},
    {13022, "Illegal key"},
    {14102, "The file sensor.bmp could not be found."},
    {14400, "The sensor's 'reset function' was not succesfully completed."},
    {14501, "No data was read."},
    {14502, "LineEndmark not equal 0. Possible problem: Data transmission corrupted. Check hardware."},
    {14503, "Signal BENDE missing. Possible problem: Parameters 'ResolutionX, ResolutionY' don't match actual sensor "
            "or data missing due to corrupted transmission."},
    {14550, "Timeout occured during last read operation. Possible problem: Sensor not working. "},
    {17000, "Unrecognized image format."},
    {18000, "Enrollment strategy in tesmar.ini invalid."},
    {21000, "Archive access failed. Possible problem: One or more files has been set to read-only or archive has "
            "been opened with wrong openmode"},
    {21001, "Error while changing to or from archive directory."},
    {21002, "Error while opening archive."},
    {21003, "The 'ArchivePath' parameter has been set incorrectly in the file tesmar.ini."},
    {21004, "No GetFirst Call"},
    {21005, "Archiv not open"},
    {21006, "Could not create archive. Possible problem: Destination directory or drive does not exist."},
    {21007, "Could not find specified archive database file"},
    {21008, "Archive corrupt."},
    {21009, "Archive in use. Possible problem: The archive is opened by another handle or program"},
    {21010, "Settings or archive could not be accessed now. Possible problem: A passing shortage of file handles, "
            "memory or disk space, or an input/output error. Try again"},
    {21011, "Archive cannot be locked. Possible problem: The lock file belongs to another account or the file "
            "system does not support locks"},
    {21101, "Encryption failed: Illegal key. Possible problem: Use wrong archive for settings"},
    {21102, "Encryption failed: Wrong key. Possible problem: Use wrong archive for settings"},
    {21103, "Decryption failed. Possible problem: Use wrong archive for settings"},
    {21104, "Archive policy clash"},
    {21299, "No GetFirst Call"},
    {22001, "The file tesmar.ini could not be found."},
    {22002, "Error while reading file tesmar.ini."},
    {22003, "Settings folder not used. Possible problem: Another account can change the folder of tesmar.ini or "
            "of the template file, or a folder above it"},
    {22300, "The file .dat could not be found."},
    {22301, "The file .sym could not be found."},
    {22500, "The 'MatchMinTotal' parameter has been set incorrectly in the file tesmar.ini."},
    {22501, "The parameter 'MinMinutia' has been set incorrectly in the file tesmar.ini."},
    {22502, "The 'MatchMinPossible' parameter has been set incorrectly in the file tesmar.ini."},
    {22503, "The 'QualityMinutia' parameter has been set incorrectly in the file tesmar.ini."},
    {22504, "The 'QualityDistance' parameter has been set incorrectly in the file tesmar.ini."},
    {22505, "The 'Fleachendeckung' parameter has been set incorrectly in the file tesmar.ini."},
    {22507, "Sum of 'MatchMinTotal' and 'MatchMinPossible' parameters must be greater than 0 in the file "
            "tesmar.ini."},
    {22508, "The parameters 'GewichtDistanz' and 'GewichtMinutie' have been set incorrectly in the file tesmar.ini. "},
    {22509, "The parameter 'MaxRad' has been set incorrectly in the file tesmar.ini. "},
    {22510, "The parameter 'CatchX' has been set incorrectly in the file tesmar.ini. "},
    {22511, "The parameter 'CatchY' has been set incorrectly in the file tesmar.ini. "},
    {22512, "The parameter 'TypPruefung' has been set incorrectly in the file tesmar.ini. "},
    {22513, "The parameter 'MaxWinkelDiff' has been set incorrectly in the file tesmar.ini. "},
    {22514, "The parameter 'MaxRotation' has been set incorrectly in the file tesmar.ini. "},
    {22515, "The parameter 'RotationStepSize' has been set incorrectly in the file tesmar.ini. "},
    {22550, "The 'SamplingRate' parameter has been set incorrectly in the file tesmar.ini."},
    {22551, "The 'MaxDeltaRadius' parameter has been set incorrectly in the file tesmar.ini."},
    {22552, "The 'MaxDeltaAngle' parameter has been set incorrectly in the file tesmar.ini."},
    {22553, "The 'MaxDeltaDirection' parameter has been set incorrectly in the file tesmar.ini."},
    {22554, "The 'DriftingRate' parameter has been set incorrectly in the file tesmar.ini."},
    {22555, "The 'MaxDeltaAngleLocal' parameter has been set incorrectly in the file tesmar.ini."},
    {22556, "The 'PenaltyRadius' parameter has been set incorrectly in the file tesmar.ini."},
    {22557, "The 'PenaltyAngle' parameter has been set incorrectly in the file tesmar.ini."},
    {22558, "The 'PenaltyDirection' parameter has been set incorrectly in the file tesmar.ini."},
    {22559, "Sum of 'PenaltyRadius' and 'PenaltyAngle' and 'PenaltyDirection' must be greater than zero."},
    {22560, "The 'MaxAlignScore' parameter has been set incorrectly in the file tesmar.ini."},
    {22561, "The 'MaxAlignPairs' parameter has been set incorrectly in the file tesmar.ini."},
    {22562, "The 'EnrollMinNumber' parameter has been set incorrectly in the file tesmar.ini."},
    {22563, "The 'EnrollMaxNumber' parameter has been set incorrectly in the file tesmar.ini."},
    {22564, "The 'AreaWeightX' parameter has been set incorrectly in the file tesmar.ini."},
    {22565, "The 'AreaWeightY' parameter has been set incorrectly in the file tesmar.ini."},
    {22600, "The parameter 'Cutsize' has been set incorrectly in the file tesmar.ini."},
    {22601, "The parameter 'LoFreq' has been set incorrectly in the file tesmar.ini."},
    {22602, "The parameter 'HiFreq' has been set incorrectly in the file tesmar.ini."},
    {22603, "The parameter 'HiFreq' must be greater than the parameter 'LoFreq' in the file tesmar.ini."},
    {22604, "The parameter 'Sealevel' has been set incorrectly in the file tesmar.ini."},
    {22605, "The parameter 'ScaleCutoff' has been set incorrectly in the file tesmar.ini."},
    {22999, "Not enough memory available.  "},
    {24100, "Sensor not open"},
    {24101, "Sensor is already open"},
    {24200, "Invalid sensor port."},
    {24302, "Lineendmark checking is on although Lineendmarks are off."},
    {24601, "Sensor could not be opened. Possible problem: Incorrect Parameter 'SensorPort' in the file tesmar.ini "
            "or Fingerprint Software already running"},
    {24608, "Driver could not be opened. Possible problem: File par1284.vxd is missing"},
    {24609, "Driver could not be opened. " SERVICE_ADMIN},
    {24810, "Determination of Operating System Failed"},
    {24820, "Operating System not supported (only Win95 and WinNT)"},
    {24828, "Driver could not be opened. Possible problem: Device is disconnected"},
    {24830, "Service Manager not found. Possible problem: You need administrator rights to install and first start "
            "of driver."},
    {24840, "Unable to start parallel port driver. " SERVICE_ADMIN "."},
    {24850, "Unable to stop parallel port driver. " SERVICE_ADMIN "."},
    {24860, "Call to OpenService failed"},
    {24870, "Unable to install parallel port driver. " SERVICE_ADMIN "."},
    {24875, "Driver could not be removed. Possible problem: You need administrator rights"},
    {24880, "Driver could not be opened. Possible problem: File par1284.vxd is missing"},
    {24890, "Driver could not be opened. " SERVICE_ADMIN},
    {26004, "Parameter mismatch, check Neural Net settings"},
    {28101, "Imaging Error."},
    {28103, "Cut Error. Possible problem: Parameter 'Cutsize' in the file tesmar.ini has been set too small."},
    {29001, "The TESMAR System is already running. \nChange to running application"},
};

#undef SERVICE_ADMIN

// A linear scan used for both text tables; the first entry with the code wins, and it returns null
// when no entry has it.
const char* FindText(const Text* begin, const Text* end, int code) {
  for (const Text* t = begin; t != end; ++t) {
    if (t->code == code) return t->text;
  }
  return nullptr;
}

}  // namespace

// The code must not be 0. Passing codes are checked first, so a code listed in both kPassing and
// kFolds would pass. Examples with base 600000: 12802 passes and gives 612802; 12803 folds and
// also gives 612802; 11702 neither passes nor folds and gives 629000.
int ComposeApiResult(int base, int code) {
  if (InRanges(code, kPassing, std::size(kPassing))) return base + code;
  for (const Fold& f : kFolds) {
    if (f.from == code) return base + f.to;
  }
  // Every code that neither passes nor folds ends as base plus 29000, so a returned value never
  // carries an interface code missing from both tables.
  return base + kApiFatal;
}

// 0 means success and is returned as it is, without a table lookup. Example: inner 4005 falls in
// {4000, 4012, 24000, true} and gives 24005. Inner 9002, the code for a null or unknown cell, lies
// in no band and gives 29000.
int TranslateInnerCode(int inner) {
  if (inner == 0) return 0;
  for (const Translation& t : kTranslations) {
    if (inner >= t.low && inner <= t.high) return t.shift ? t.to + (inner - t.low) : t.to;
  }
  return kApiFatal;
}

// Text sources are tried in this order: the quality reason, then the detail table, then the
// registry texts, then the fatal text. Example: interface 12803 from inner 3047 gives "ERROR
// 12803:\nThe picture quality is not acceptable.\nToo few identifying marks found. (3047)".
// Interface 29000 from inner 9002 matches no source and gives "ERROR 29000:\nFatal system error.
// (9002)".
std::string DetailMessage(int interface_code, int inner) {
  std::string text;
  // kDetailTexts lists none of 12800..12804, so those codes get their text from this branch alone:
  // a fixed first line followed by the reason.
  if (const char* reason = QualityReason(interface_code)) {
    text = std::string("The picture quality is not acceptable.\n") + reason;
  } else if (const char* t = FindText(std::begin(kDetailTexts), std::end(kDetailTexts), interface_code)) {
    text = t;
  } else if (const char* r = (interface_code <= 24017 ? RegistryText(interface_code) : nullptr)) {
    text = r;
  } else {
    text = "Fatal system error.";
  }
  // The message always ends with the inner code in parentheses, so it shows both the interface
  // code and the code raised inside the library.
  return "ERROR " + std::to_string(interface_code) + ":\n" + text + " (" + std::to_string(inner) + ")";
}

// Only a non-zero inner code replaces the detail, so a later success leaves the last failure's
// message readable until ClearDetail empties it.
int ErrorTranslator::Translate(int inner) {
  const int code = TranslateInnerCode(inner);
  if (inner != 0) detail_ = DetailMessage(code, inner);
  return code;
}

// Registry texts are looked up first, then kApiTexts. kApiTexts holds no code in 24000..24031, so
// the two sources never both answer for one code.
const char* ApiErrorText(int code) {
  if (const char* r = RegistryText(code)) return r;
  return FindText(std::begin(kApiTexts), std::end(kApiTexts), code);
}

int GetErrorText(int code, char* buffer) {
  // Strips the group base, so 629000 and 829000 both become 29000. A negative code keeps a
  // negative remainder, which no table holds, so it counts as unknown.
  const int rest = code % 100000;
  const char* text = ApiErrorText(rest);
  const bool known = text != nullptr;  // 99999 is known: its text says unknown
  // An unknown code still writes a text, so a buffer the caller passes always ends up holding a
  // terminated string.
  if (!known) text = "Unknown errorcode";
  if (buffer != nullptr) {
    // Cuts the text to at most 162 bytes so that the terminator fits within kErrorTextBufferSize
    // (163). The caller's buffer must be at least that large.
    const std::size_t n = std::min(std::strlen(text), kErrorTextBufferSize - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
  }
  // 699999 is neither passing nor folded, so ComposeApiResult gives 600000 + 29000 = 629000, the
  // value the header gives for an unknown code.
  if (known) return 0;
  return ComposeApiResult(kBaseImage, 699999);
}

const int* ApiErrorTextCodes(std::size_t* count) {
  // Built once, on the first call: every code of kApiTexts plus the 32 registry codes
  // 24000..24031, sorted into ascending order.
  static const std::vector<int> codes = [] {
    std::vector<int> v;
    for (const Text& t : kApiTexts) v.push_back(t.code);
    for (int c = 24000; c <= 24031; ++c) v.push_back(c);
    std::sort(v.begin(), v.end());
    return v;
  }();
  *count = codes.size();
  return codes.data();
}

}  // namespace brel
