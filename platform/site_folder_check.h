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
// The path is judged as it is given, from "/" down: a link on the way is
// followed only where the folder it lies in is closed to others' writes,
// or sticky with the link the account's or root's (nobody else can point
// it elsewhere then), and its target is judged the same way. What is read
// or written there is reached through the folder opened on that walk, so a
// link pointed elsewhere after the look cannot redirect it.
//
// Group write is another account's write only when the group holds
// another account: a member other than the account (the member list of
// every group entry of that number) or an account whose primary group it
// is. The group of one's own
// that many systems give each account (with umask 002, so that its folders
// are 0775) lets nobody else in. A folder with an access list counts as
// open whenever its group bits allow writing: they are then the list's
// mask, and the list may name anybody.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_stamp.h"

namespace kzv {

class PassedEntries;

// A descriptor, closed with its holder.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }
  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset();

 private:
  int fd_ = -1;
};

enum class SiteFolderFault {
  kNotAFolder,       // missing, no folder, or cannot be examined
  kSiteNotOwn,       // the site folder belongs to another account
  kSiteOpen,         // others may write the site folder (sticky or not)
  kAboveOtherOwner,  // a folder above belongs to neither root nor the account
  kAboveOpen,        // others may write a folder above, and it is not sticky
};

// What stands where a finding points: the folders of the rule, or, inside
// a site or store, a file or a link in the place of a folder or file.
enum class SiteEntry { kFolder, kFile, kLink };

struct SiteFolderFinding {
  SiteFolderFault fault;
  // The folder (or file) at fault, by its real path where it has one.
  std::string folder;
  // The group whose members may write the folder, by name (by number when
  // it has none), when the group's write alone is the fault; else empty.
  std::string group = {};
  // The system's error number when the folder, or the group's accounts,
  // could not be examined (the fault is then assumed); else 0.
  int error = 0;
  // kNotAFolder for a file: no regular file; for a link: a link, which is
  // not followed. kAboveOtherOwner for a link: another account's link on
  // the way, in a folder others may write (sticky), named in `folder`.
  SiteEntry entry = SiteEntry::kFolder;
  // The link on the way that the fault lets others point elsewhere, by its
  // place: the one in the open folder of a kAboveOpen, or the foreign link
  // itself; else empty.
  std::string link = {};
};

// What the last folder of a path must be.
enum class FolderRule {
  kSite,   // the account's own, closed to others' writes, sticky or not
  kStore,  // the account's or root's, closed to others' writes, sticky or not
  kAbove,  // as a folder on the way: the account's or root's, closed unless sticky
};

// A folder reached by a path as it was given, held open.
struct WalkedFolder {
  // The folder the path names; when `missing` is not empty, the nearest
  // folder on the way that is there. Not held (-1) with a refusal.
  UniqueFd fd;
  std::string real;  // the held folder by its real path
  struct stat st {};
  // The path's last names, not there (yet), below the held folder.
  std::vector<std::string> missing;
  // The fault the path breaks the rule with: the one nearest the end of
  // the walk (the last folder's own first, then the nearest above it). A
  // kNotAFolder with an error when the walk could not be made (EACCES,
  // EMFILE, ELOOP, ENOTDIR for a file on the way).
  std::optional<SiteFolderFinding> refusal;
};

// `path` as it is given (from the working directory when relative), walked
// from "/" down a name at a time, each folder opened without following a
// link and judged on its descriptor: every folder on the way the
// account's or root's and closed to others' writes unless sticky; a link
// on the way followed only where the folder it lies in is closed to
// others' writes, or sticky with the link the account's or root's, its
// target walked the same way; the last folder judged by `rule`. Where the
// path's last names are not there, the nearest folder is held, judged as
// one on the way: a folder still to be made is judged by the folders
// above it. What passed goes into `passed` when given (every folder by its
// real path, every link by its place, the first missing name as absent),
// so that a later look tells by one lstat each whether it still stands.
WalkedFolder WalkToFolder(const std::string& path, uid_t user, FolderRule rule, PassedEntries* passed = nullptr);

// The first folder, from the site up to "/", that breaks the rule for the
// account `user`; nullopt when none does. The site is judged as it is
// given (WalkToFolder), and the folder at fault named by its real path.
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
// 0 for a group the system does not know). The answers are kept and asked
// again only once /etc/passwd or /etc/group changed: with thousands of
// accounts a walk of them costs milliseconds.
bool GroupHoldsOtherAccounts(gid_t group, uid_t user);

// Moves on whenever /etc/passwd or /etc/group changed since it was last
// asked (two stats): an answer that relied on who is in a group is
// kept only while this stays.
std::uint64_t AccountFilesGeneration();

// The rule of an entry inside a site or the registry store, opened without
// following a link and looked at through its descriptor `fd` (`st` its
// fstat; `path` names it in a finding): a folder (`folder`) or a regular
// file of the account or root, that no other account may write, the
// sticky bit or not. A refusal's folder is `path`.
std::optional<SiteFolderFinding> FindEntryFault(int fd, const struct stat& st, const std::string& path, bool folder,
                                                uid_t user);

// An entry inside a site or store, opened and judged: `fd` (-1 when it is
// not there or was refused) with its fstat.
struct OpenedEntry {
  int fd = -1;
  struct stat st {};
  std::optional<SiteFolderFinding> refusal;
  // errno when it is not there (ENOENT; so is a file where a folder is
  // wanted) or could not be opened; 0 else.
  int error = 0;
};

// Opens `name` in the folder `dir_fd` (or a path with AT_FDCWD, whose
// folders the caller judged) without following a link and judges it by
// FindEntryFault. A link in its place is refused; so is a FIFO or device
// (opened without waiting for a peer) where a file is wanted. The caller
// closes `fd`.
OpenedEntry OpenClosedEntry(int dir_fd, const std::string& name, const std::string& path, bool folder, uid_t user);

// The names `missing` made one below the other in the folder `dir_fd`
// (mode `mode`, never more than the umask lets through), each opened
// without following a link and judged as OpenClosedEntry does (`real` is
// the folder's real path, for the names in a finding); `fd` of the result
// is the last one, with nothing missing the folder itself opened once
// more. A refusal or error as OpenClosedEntry's.
OpenedEntry MakeClosedFolders(int dir_fd, const std::string& real, const std::vector<std::string>& missing, mode_t mode,
                              uid_t user);

// One call's look at the folders and files on the way to what it reads:
// each is looked at once in the look (one lstat), however many kept
// answers name it (the folders above a store are on the way to every key);
// so are the account files. A change meanwhile is seen by the next look.
// Not thread-safe: one look is one call's.
class OneLook {
 public:
  // lstat's answer for `path` (0, or errno), from this look when it was
  // asked before.
  int Lstat(const std::string& path, struct stat* st);
  // AccountFilesGeneration(), once in this look.
  std::uint64_t AccountsGeneration();

 private:
  struct Seen {
    int error = 0;
    struct stat st {};
  };
  std::unordered_map<std::string, Seen> seen_;
  std::optional<std::uint64_t> accounts_;
};

// What the rule looked at of the folders and files it passed, kept so that
// a later call can tell by one lstat of each whether its answer still
// stands: which entry it is, its owner, group and mode, and its change
// time, which any change of its permissions moves (an access list set on
// a folder whose mode stays included); of a file also its size and
// modification time, so that what was read from it stands too; and, where
// an entry is open to its group, the account files' generation. An entry
// changed within a tick of the file system's clock before it was kept is
// looked at again (a later change in the same tick would leave its times
// as they were). Not thread-safe.
class PassedEntries {
 public:
  // Takes the account files' generation first: a change while the rule
  // looks makes the next look differ, never the other way round.
  PassedEntries();

  // A folder on the way to what the rule judged, by its real path, as the
  // rule saw it through its descriptor; `sticky_closes` unless a link of
  // another account lies in it (who may write it matters then, sticky or
  // not).
  void AddAbove(const std::string& path, const struct stat& st, bool sticky_closes = true);
  // A link on the way, by its place, as lstat saw it: it stands while it
  // is the same link, with its times (pointing elsewhere makes a new one).
  void AddLink(const std::string& path, const struct stat& st);
  // A folder or file inside it, as the rule saw it through its descriptor.
  // A file changed within the tick it was read in is read again at the
  // next look, unless `same_tick_stands` (a file read once per state of
  // its times, whatever came within that tick).
  void AddInside(const std::string& path, const struct stat& st, bool same_tick_stands = false);
  // A file that was not there, and must still not be.
  void AddAbsent(const std::string& path);
  bool empty() const { return entries_.empty(); }

  // Whether every entry is still the one passed, as it was. A folder whose
  // change time alone moved (an entry made or replaced in it, a permission
  // set back) keeps the answer unless the rule would look at it again: one
  // its group may write (and whose sticky bit does not close it) is asked
  // again for an access list, and kept with its new time when it has none.
  // Within `look` (when given) an entry already looked at is taken as seen.
  bool StillAsKept(OneLook* look = nullptr);

 private:
  enum class Kind { kAbove, kInside, kAbsent, kLink };
  struct Entry {
    FileStamp stamp;  // its path, identity, size and times
    Kind kind = Kind::kInside;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    // Changed within a tick of the file system's clock before it was kept.
    bool racy = false;
    // A folder on the way whose sticky bit closes it (no foreign link in it).
    bool sticky_closes = true;
  };
  void Add(const std::string& path, const struct stat& st, Kind kind, Entry entry);
  static bool OpenToGroup(const Entry& entry);
  static bool StillAsKept(Entry& entry, const struct stat& now);

  std::vector<Entry> entries_;
  std::uint64_t accounts_at_ = 0;
  // An entry is open to its group: who is in it matters.
  bool needs_accounts_ = false;
};

}  // namespace kzv
