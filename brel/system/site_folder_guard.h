// The library reads its settings file from a folder and writes the template
// of the last finger into one. Whoever may rename an entry on the way to
// such a folder can put a folder of their own in its place: settings of
// their choosing (a matcher that lets anybody in) and the fingerprint in
// their hands. So every read and write first asks the site rule
// (platform/site_folder_check.h) about the folder as it is at that moment.
//
// Asking costs a look at every folder up to "/" (and, for a folder its
// group may write, the account database). A folder that passed is kept
// with what the rule looked at (kzv::PassedEntries): each folder's
// identity, owner, group, mode and change time from the folder up to "/",
// and, when one of them is open to its group, the account files'
// generation. While all of that is as it was the answer stands; a folder
// swapped, opened to others or given away since (by a rename, chmod, chown
// or an access list anywhere on the way) is examined again. What a folder
// holds is no part of the rule: the template written into it moves the
// folder's change time, which costs a second look only where the folder's
// group may write it (for an access list).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/site_folder_check.h"

namespace brel {

enum class FolderUse {
  // A folder set up for a site: the account's own.
  kSite,
  // The folder the library lies in, read for an installation's settings:
  // the account's own or root's, and open to nobody's writes.
  kInstallation,
};

class SiteFolderGuard {
 public:
  SiteFolderGuard() = default;
  SiteFolderGuard(const SiteFolderGuard&) = delete;
  SiteFolderGuard& operator=(const SiteFolderGuard&) = delete;

  // Nullopt when the library may read from and write into `folder` now;
  // else the folder that breaks the rule and how. A folder that is not
  // there (yet) is judged by the rule of the folders above it, from the
  // nearest one that is: nothing is read from it, and the writer makes it
  // owner-only. Within `look` (one call's, when given) a folder already
  // looked at is taken as seen.
  std::optional<kzv::SiteFolderFinding> Check(const std::string& folder, FolderUse use, kzv::OneLook* look = nullptr);

  // Lookups answered from what was kept, for the tests.
  std::uint64_t kept_answers() const { return kept_answers_; }

 private:
  struct Passed {
    std::string folder;  // as the caller names it
    FolderUse use = FolderUse::kSite;
    uid_t account = 0;
    std::string real;            // its real path
    kzv::PassedEntries entries;  // the real folder, then each one above it
  };

  static std::optional<kzv::SiteFolderFinding> Examine(const std::string& folder, FolderUse use, uid_t account);
  static std::optional<Passed> Record(const std::string& folder, uid_t account);
  static bool StillAsKept(const std::string& folder, Passed& kept, uid_t account, kzv::OneLook* look);

  std::mutex mu_;
  std::vector<Passed> passed_;
  std::uint64_t kept_answers_ = 0;
};

// What is wrong, in the library's language: "<what> folder <folder> is not
// used: <the rule it breaks>". The finding may name a folder or file
// inside it (the registry store's).
std::string DescribeRefusedFolder(const std::string& what, const std::string& folder,
                                  const kzv::SiteFolderFinding& finding);

// The same of a file: "<what> file <file> is not used: <what is wrong>".
std::string DescribeRefusedFile(const std::string& what, const std::string& file,
                                const kzv::SiteFolderFinding& finding);

}  // namespace brel
