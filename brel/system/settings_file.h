// The settings file "tesmar.ini": section "General" holds DefaultReplace,
// section "Sensor" the sensor's port and picture format. A key that is
// missing keeps its built-in default, unless DefaultReplace is 0: then the
// first missing key stops the reading with 2002 and a text naming it.
// Section "MinutiaMatch" holds the point matcher's values a site may set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "brel/matching/match_params.h"
#include "brel/system/settings_record.h"
#include "platform/ini_file.h"
#include "platform/site_folder_check.h"

namespace brel {

inline constexpr char kSettingsFileName[] = "tesmar.ini";

struct SettingsFileOutcome {
  std::int32_t default_replace = 1;
  std::string error_text;  // set with 2002
  // Set with 2005: the file breaks the rule of a site's files.
  std::optional<kzv::SiteFolderFinding> refusal;
};

// Reads the file `name` of the open folder `dir_fd` into `file` (with
// AT_FDCWD, `name` is a path; with -1, a folder not made yet, which holds
// no file); `path` names it, by its folder's real path:
// 0, also for a missing file (it has no keys); 3172 when it could not be
// read now (no file handle or memory left, an I/O error), which says
// nothing about its keys. Its folders are the caller's to judge; the file
// itself is opened without following a link and judged on what was opened
// (kzv::OpenClosedEntry): a link, no regular file, a file of another
// account than the library's or root, or one another account may write
// answers 2005 with the finding in `refusal`, and nothing is read. What
// was read (the file as opened, or its absence) goes into `passed` when
// given: the file is read again once its times or identity changed.
int LoadSettingsFile(kzv::IniFile& file, int dir_fd, const std::string& name, const std::string& path,
                     std::optional<kzv::SiteFolderFinding>* refusal, kzv::PassedEntries* passed = nullptr);

// Fills `sensor` from the file `name` of the open folder `dir_fd` (as
// LoadSettingsFile) over `defaults`; 0, 2002, 2005 (as LoadSettingsFile)
// or 3172 when the file could not be read now. A missing file reads as a
// file without keys; `shown` names it in the text of a missing key.
int ReadSettingsFile(int dir_fd, const std::string& name, const std::string& path, const std::string& shown,
                     const SensorSettings& defaults, SensorSettings& sensor, SettingsFileOutcome& outcome);
// The same for the file at `path`, whose folders the caller judged.
int ReadSettingsFile(const std::string& path, const SensorSettings& defaults, SensorSettings& sensor,
                     SettingsFileOutcome& outcome);

// The port text as the file gives it: cut at "#", blanks trimmed.
std::string CleanPortText(const std::string& value);

inline constexpr char kMatcherSection[] = "MinutiaMatch";

// Result codes of the section, returned as the registry readers return
// theirs: the code the export composes with its base.
enum MatcherFileCode : int {
  kFileMaxRotationInvalid = 22514,
};

// The keys of section "MinutiaMatch" into `block`, each over its value in
// `defaults`. A missing key keeps the default whatever DefaultReplace says:
// the section came after the sites' files were written. A value that is not
// a number, or that the point matcher refuses, gives its key's code and
// text and leaves the default in its place. 0 or the first refused key's
// code.
int ReadMatcherSection(const kzv::IniFile& file, const MinutiaMatchParams& defaults, MinutiaMatchParams& block,
                       std::string* error_text);

}  // namespace brel
