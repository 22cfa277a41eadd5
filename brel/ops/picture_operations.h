// Operations on the pictures of a fingerprint object set. A picture is the
// group of records that share one name, its number in decimal: the "pxy"
// proxy (or "bmp" picture), the minutia list, comment, "bvv" quality
// record, "b03" picture and bifurcation samples. Also the user-archive
// wrappers the exports call, whole-object files, and the BioData form of a
// set. Codes other than 0 and 3145 are thrown as Failure unless a function
// says it returns them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brel/archive/user_archive.h"
// The enrolment policies' view of the pictures, which these operations serve.
#include "brel/enrol/picture_operations.h"
#include "brel/records/mem_block.h"
#include "brel/records/minutia_list.h"
#include "brel/records/record_set.h"
#include "brel/records/user_data.h"
#include "brel/system/site_folder_guard.h"
#include "platform/site_folder_check.h"

namespace brel {

class SettingsRecord;

static_assert(sizeof(PictureQuality) == 7 * 4);

// Every "pxy" name in set order, then every "bmp" name without a proxy.
int ListPictureNumbers(FingerprintObjectSet& set, PictureNumberList& list);
int FreePictureNumbers(PictureNumberList& list);
// Each listed picture into the target under the target's next number, its
// companions under that name; stops at the first number without a proxy.
int CopyPictureRecords(FingerprintObjectSet& target, FingerprintObjectSet& source, const PictureNumberList& list);
int CopyAllPictures(FingerprintObjectSet& target, FingerprintObjectSet& source);
// The figures of the picture's "bvv" text; the find code (3139 none).
int ReadPictureQuality(FingerprintObjectSet& set, int32_t number, PictureQuality& quality);
int FreePictureQuality(PictureQuality& quality);
int RemovePictureComment(FingerprintObjectSet& set, int32_t number);
// A copy of the picture's minutia list; the find code.
int TakeMinutiaList(FingerprintObjectSet& set, int32_t number, std::unique_ptr<MinutiaList>& list);
// The "bmp" picture replaced by a "pxy" proxy of its size.
int DropPicturePixels(int32_t number, FingerprintObjectSet& set);
// The "b03" picture and bifurcation samples removed.
int RemoveDerivedRecords(int32_t number, FingerprintObjectSet& set);

// A whole set as the one entry of a folder ("\" or "/" split the path into
// folder and file name; the file name becomes the set's ID). The checksum
// cipher with the library's key when `cipher` is set.
int SaveObjectToFile(const std::string& path, FingerprintObjectSet& set, bool cipher);
int LoadObjectFromFile(const std::string& path, std::unique_ptr<FingerprintObjectSet>& set, bool cipher);

// The set rebuilt from the chosen pictures: the first picture's records,
// then each further picture fused in (fusion verification, combined picture
// processed again). The set keeps its user data.
int RebuildReference(const SettingsRecord& settings, FingerprintObjectSet& reference, const PictureNumberList& chosen);

// Archive wrappers.
int SetUserData(FingerprintObjectSet& set, const UserDataObject& user);
int GetUserData(FingerprintObjectSet& set, std::unique_ptr<UserDataObject>& user);
// Key policy 1 (the archive numbers the user) or 2 (the user keeps its ID).
int StoreUser(UserArchive& archive, FingerprintObjectSet& set, bool numbered_key);
int DeleteUser(UserArchive& archive, const UserDataObject& user);
int FirstUser(UserArchive& archive, std::unique_ptr<FingerprintObjectSet>& set);
int NextUser(UserArchive& archive, std::unique_ptr<FingerprintObjectSet>& set);
int ReadUser(UserArchive& archive, const UserDataObject& user, std::unique_ptr<FingerprintObjectSet>& set);
// Puts the user directly before the archive's first user and writes the
// property entry; 3161 when the archive is empty or the user not in it.
int MoveUserToHead(UserArchive& archive, const UserDataObject& user);

// The template file "fpstd.fp" in `folder`: the last processed fingerprint,
// reduced to its first picture without comment, "b03", branch samples and
// pixels, as one record file (the set's "fp" text, user ID "fpstd").
inline constexpr const char* kTemplateFileName = "fpstd.fp";
// The file in the open folder `dir_fd` (-1: a folder not made yet), named
// `path`: opened without following a link and judged as the settings file
// is (kzv::OpenClosedEntry). 0, or 11200 when there is no file (other read
// failures too); a file the rule refuses is not read (11200) and the
// finding goes into `refusal`.
int ReadTemplateAt(int dir_fd, const std::string& path, std::unique_ptr<FingerprintObjectSet>& set,
                   std::optional<kzv::SiteFolderFinding>* refusal);
// The reduced copy of `fresh` into the open folder `dir_fd`: written to a
// temporary file and renamed over the old one in that folder, owner-only.
// 0 or the write's code (never thrown).
int WriteTemplateAt(int dir_fd, FingerprintObjectSet& fresh);
// The same in the folder at `folder` (made owner-only when missing), whose
// folders the caller judged.
int ReadTemplateFile(const std::string& folder, std::unique_ptr<FingerprintObjectSet>& set);
int WriteTemplateFile(const std::string& folder, FingerprintObjectSet& fresh);
// The set reduced as the template file keeps it.
std::unique_ptr<FingerprintObjectSet> ReducedTemplateCopy(FingerprintObjectSet& fresh);
// Read the old template, write the new one, and (with `check_gate`) the
// low-variability gate: 11800 when the quick score against the old one is
// above the threshold, else 0. Both files are reached through the folder
// as it was judged (a missing one is made owner-only first). A template
// file the rule refuses is neither read nor written over: 2005 with the
// finding in `refusal`. Other failures of the file steps are not reported.
int RunTemplateStep(const SettingsRecord& settings, const PassedFolder& folder, FingerprintObjectSet& fresh,
                    bool check_gate, std::optional<kzv::SiteFolderFinding>* refusal);

// BioData: what a caller keeps of a set (the exports' reference blocks).
int ExportBioData(FingerprintObjectSet& set, MemBlock& block);
// A new set holding the block's views; 3017 for a block whose counts do not
// describe it (nothing added). `user` becomes the set's user data.
int ImportBioData(const uint8_t* data, int64_t size, const UserDataObject& user,
                  std::unique_ptr<FingerprintObjectSet>& set);

}  // namespace brel
