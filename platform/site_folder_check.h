// A site folder holds what only its account may change: the database with
// the password hashes, and the fingerprint library's settings and its
// template of the last finger. Whoever may rename an entry of a folder on
// the way to the site can put a folder of their own in the site's place,
// so every folder from "/" down to the site must be one nobody else can
// change: the folders above belong to root or to the site's account and
// are closed to others' writes, unless they carry the sticky bit (like
// /tmp: others may add entries there, but not move ours); the site folder
// itself is the account's own and closed to others' writes.
//
// Group write is another account's write only when the group holds
// another account: a member other than the account (the group's member
// list) or an account whose primary group it is. The group of one's own
// that many systems give each account (with umask 002, so that its folders
// are 0775) lets nobody else in. A folder with an access list counts as
// open whenever its group bits allow writing: they are then the list's
// mask, and the list may name anybody.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace kzv {

enum class SiteFolderFault {
  kNotAFolder,       // missing, no folder, or cannot be examined
  kSiteNotOwn,       // the site folder belongs to another account
  kSiteOpen,         // others may write the site folder (sticky or not)
  kAboveOtherOwner,  // a folder above belongs to neither root nor the account
  kAboveOpen,        // others may write a folder above, and it is not sticky
};

struct SiteFolderFinding {
  SiteFolderFault fault;
  std::string folder;  // the folder at fault, by its real path where it has one
  // The group whose members may write the folder, by name (by number when
  // it has none), when the group's write alone is the fault; else empty.
  std::string group = {};
  // The system's error number when the folder, or the group's accounts,
  // could not be examined (the fault is then assumed); else 0.
  int error = 0;
};

// The first folder, from the site up to "/", that breaks the rule for the
// account `user`; nullopt when none does. The site is taken by its real
// path, as it is stored.
std::optional<SiteFolderFinding> FindSiteFolderFault(const std::string& site, uid_t user);

// The rule of the folders above a site, from `folder` up to "/": for a
// site that is still to be made inside `folder`.
std::optional<SiteFolderFinding> FindFaultAboveSite(const std::string& folder, uid_t user);

// The rule for the registry store's folder (platform/registry.h), which
// holds the libraries' settings: as for a site, except that the store may
// also be root's (the machine's store, read by every account).
std::optional<SiteFolderFinding> FindStoreFolderFault(const std::string& store, uid_t user);

// Whether the group `group` holds an account other than `user` (see
// above). True also when that cannot be told (errno then says why, or is
// 0 for a group the system does not know).
bool GroupHoldsOtherAccounts(gid_t group, uid_t user);

}  // namespace kzv
