// The library reads its settings file from a folder and writes the template
// of the last finger into one. Whoever may rename an entry on the way to
// such a folder can put a folder of their own in its place: settings of
// their choosing (a matcher that lets anybody in) and the fingerprint in
// their hands. So every read and write first asks the site rule
// (platform/site_folder_check.h) about the folder as it is at that moment.
//
// The folder is judged by its path as it is given, from "/" down
// (kzv::WalkToFolder): a link on the way counts only where nobody else
// could point it elsewhere. The folder that passed is held open, and what
// is read there or written there is reached through it, so a link pointed
// elsewhere after the look cannot redirect the read or the write.
//
// Asking costs a look at every folder and link on the way (and, for a
// folder its group may write, the account database). A folder that passed
// is kept, held, with what the rule looked at (kzv::PassedEntries): each
// folder's and link's identity, owner, group, mode and a folder's change
// time, and, when one of them is open to its group, the account files'
// generation. While all of that is as it was the answer stands; a folder
// swapped, opened to others or given away since, or a link pointed
// elsewhere (by a rename, chmod, chown or an access list anywhere on the
// way) is examined again at the next call. What a folder holds is no part
// of the rule: the template written into it moves the folder's change
// time, which costs a second look only where the folder's group may write
// it (for an access list).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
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

// A folder the rule passed, held open: what a call reads there or writes
// there is reached through `fd`, never by the folder's name again.
struct PassedFolder {
  // The folder; when `missing` is not empty, the nearest folder above it
  // that is there.
  kzv::UniqueFd fd;
  std::string real;  // the held folder by its real path
  // The folder's last names below the held one, not made yet: nothing is
  // read from it, and the writer makes them owner-only.
  std::vector<std::string> missing;
  bool there() const { return missing.empty(); }
  // The held folder when the folder is there, else -1: it holds nothing.
  int there_fd() const { return there() ? fd.get() : -1; }
  // The real path of `name` in the folder.
  std::string PathOf(const std::string& name) const;
};

class SiteFolderGuard {
 public:
  SiteFolderGuard() = default;
  SiteFolderGuard(const SiteFolderGuard&) = delete;
  SiteFolderGuard& operator=(const SiteFolderGuard&) = delete;

  // Nullopt when the library may read from and write into `folder` now,
  // with the folder held in `opened` (when given); else the folder (or the
  // link on the way) that breaks the rule and how. A folder that is not
  // there (yet) is judged by the rule of the folders above it, from the
  // nearest one that is. Within `look` (one call's, when given) a folder
  // already looked at is taken as seen.
  std::optional<kzv::SiteFolderFinding> Check(const std::string& folder, FolderUse use, kzv::OneLook* look = nullptr,
                                              std::shared_ptr<const PassedFolder>* opened = nullptr);

  // Lookups answered from what was kept, for the tests.
  std::uint64_t kept_answers() const { return kept_answers_; }

 private:
  struct Passed {
    std::string folder;  // as the caller names it, from the working directory
    FolderUse use = FolderUse::kSite;
    uid_t account = 0;
    std::shared_ptr<const PassedFolder> opened;
    kzv::PassedEntries entries;  // every folder and link on the way
  };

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
