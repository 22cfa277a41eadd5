#include "platform/site_folder_check.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace kzv {

namespace fs = std::filesystem;

namespace {

// The account database's walk (setpwent, getpwent) keeps one position per
// process: two walks at once would skip accounts.
std::mutex& AccountWalkMutex() {
  static std::mutex mu;
  return mu;
}

// Calls `lookup(buffer, size)` with a growing buffer until it fits;
// returns its error number (0 found, or not there with *result null).
template <typename Lookup>
int WithBuffer(std::vector<char>& buf, Lookup lookup) {
  for (size_t size = 1024; size <= (size_t{1} << 20); size *= 4) {
    buf.resize(size);
    const int error = lookup(buf.data(), buf.size());
    if (error != ERANGE) return error;
  }
  return ERANGE;
}

std::string GroupName(gid_t gid) {
  group entry {};
  group* found = nullptr;
  std::vector<char> buf;
  WithBuffer(buf, [&](char* b, size_t n) { return ::getgrgid_r(gid, &entry, b, n, &found); });
  return found != nullptr && found->gr_name != nullptr ? std::string(found->gr_name) : std::to_string(gid);
}

constexpr const char kAccessList[] = "system.posix_acl_access";

// Whether the folder or file carries an access list beyond its mode bits,
// asked through its descriptor where there is one. One that cannot be
// asked counts as having one.
bool HasAccessList(int fd, const char* path) {
  const ssize_t size = fd >= 0 ? ::fgetxattr(fd, kAccessList, nullptr, 0) : ::lgetxattr(path, kAccessList, nullptr, 0);
  if (size >= 0) return true;
  return errno != ENODATA && errno != ENOTSUP;
}

struct OpenTo {
  std::string group;  // set when the group's write alone opens the folder
  int error = 0;
};

// Whether another account may write the folder or file: others' write
// bit, a group write of a group that holds another account, or an access
// list.
std::optional<OpenTo> OthersMayWrite(int fd, const char* path, const struct stat& st, uid_t user) {
  if ((st.st_mode & S_IWOTH) != 0) return OpenTo{};
  if ((st.st_mode & S_IWGRP) == 0) return std::nullopt;
  if (HasAccessList(fd, path)) return OpenTo{};
  errno = 0;
  if (!GroupHoldsOtherAccounts(st.st_gid, user)) return std::nullopt;
  const int error = errno;
  return OpenTo{GroupName(st.st_gid), error};
}

std::optional<OpenTo> OthersMayWrite(const fs::path& folder, const struct stat& st, uid_t user) {
  return OthersMayWrite(-1, folder.c_str(), st, user);
}

// What the account files said of who is in which group, while they stay
// as they were. Never destroyed: a library's exit handler may still ask.
struct AccountMemo {
  std::mutex mu;
  std::vector<FileStamp> files;
  std::uint64_t generation = 0;
  std::map<std::pair<gid_t, uid_t>, bool> holds_others;

  // Forgets every answer once the files changed. Called with `mu` held.
  void Refresh() {
    std::vector<FileStamp> now;
    for (const char* path : {"/etc/passwd", "/etc/group"}) now.push_back(StampOf(path));
    if (now == files && generation != 0) return;
    files = std::move(now);
    holds_others.clear();
    ++generation;
  }
};

AccountMemo& Accounts() {
  static AccountMemo* memo = new AccountMemo;
  return *memo;
}

// The walk of the account database behind GroupHoldsOtherAccounts.
bool LookUpOtherAccounts(gid_t gid, uid_t user);

std::optional<fs::path> RealFolder(const std::string& path, int* error) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) {
    *error = ec.value();
    return std::nullopt;
  }
  return real;
}

std::optional<SiteFolderFinding> FaultFrom(const fs::path& real, uid_t user) {
  for (fs::path p = real;; p = p.parent_path()) {
    struct stat st {};
    const bool seen = ::lstat(p.c_str(), &st) == 0;
    if (!seen || !S_ISDIR(st.st_mode)) {
      return SiteFolderFinding{SiteFolderFault::kNotAFolder, p.string(), {}, seen ? 0 : errno};
    }
    if (st.st_uid != 0 && st.st_uid != user) return SiteFolderFinding{SiteFolderFault::kAboveOtherOwner, p.string()};
    if ((st.st_mode & S_ISVTX) == 0) {
      if (auto open = OthersMayWrite(p, st, user)) {
        return SiteFolderFinding{SiteFolderFault::kAboveOpen, p.string(), open->group, open->error};
      }
    }
    if (p == p.parent_path()) return std::nullopt;
  }
}

// The rule of a site or store folder itself, then of the folders above it.
std::optional<SiteFolderFinding> FolderFault(const std::string& folder, uid_t user, bool root_may_own) {
  int error = 0;
  const std::optional<fs::path> real = RealFolder(folder, &error);
  if (!real) return SiteFolderFinding{SiteFolderFault::kNotAFolder, folder, {}, error};
  struct stat st {};
  const bool seen = ::lstat(real->c_str(), &st) == 0;
  if (!seen || !S_ISDIR(st.st_mode)) {
    return SiteFolderFinding{SiteFolderFault::kNotAFolder, real->string(), {}, seen ? 0 : errno};
  }
  if (st.st_uid != user && !(root_may_own && st.st_uid == 0)) {
    return SiteFolderFinding{SiteFolderFault::kSiteNotOwn, real->string()};
  }
  if (auto open = OthersMayWrite(*real, st, user)) {
    return SiteFolderFinding{SiteFolderFault::kSiteOpen, real->string(), open->group, open->error};
  }
  if (*real == real->parent_path()) return std::nullopt;
  return FaultFrom(real->parent_path(), user);
}

}  // namespace

bool GroupHoldsOtherAccounts(gid_t gid, uid_t user) {
  AccountMemo& memo = Accounts();
  std::lock_guard<std::mutex> lock(memo.mu);
  memo.Refresh();
  if (const auto kept = memo.holds_others.find({gid, user}); kept != memo.holds_others.end()) {
    errno = 0;
    return kept->second;
  }
  errno = 0;
  const bool other = LookUpOtherAccounts(gid, user);
  const int error = errno;
  // An answer that could not be told now is asked again next time.
  if (error == 0) memo.holds_others[{gid, user}] = other;
  errno = error;
  return other;
}

std::uint64_t AccountFilesGeneration() {
  AccountMemo& memo = Accounts();
  std::lock_guard<std::mutex> lock(memo.mu);
  memo.Refresh();
  return memo.generation;
}

namespace {

bool LookUpOtherAccounts(gid_t gid, uid_t user) {
  std::vector<char> buf;
  passwd account{};
  passwd* me = nullptr;
  int error = WithBuffer(buf, [&](char* b, size_t n) { return ::getpwuid_r(user, &account, b, n, &me); });
  if (error != 0) {
    errno = error;
    return true;
  }
  const std::string my_name = me != nullptr && me->pw_name != nullptr ? me->pw_name : std::string();

  group entry{};
  group* found = nullptr;
  error = WithBuffer(buf, [&](char* b, size_t n) { return ::getgrgid_r(gid, &entry, b, n, &found); });
  if (found == nullptr) {
    errno = error;  // 0: a group nobody has named may be anybody's
    return true;
  }
  for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (my_name.empty() || my_name != *member) {
      errno = 0;
      return true;
    }
  }

  std::lock_guard<std::mutex> lock(AccountWalkMutex());
  ::setpwent();
  bool other = false;
  int walk_error = 0;
  for (;;) {
    passwd* next = nullptr;
    error = WithBuffer(buf, [&](char* b, size_t n) { return ::getpwent_r(&account, b, n, &next); });
    if (next == nullptr) {
      // ENOENT is the end of the list; anything else leaves it unknown.
      if (error != 0 && error != ENOENT) {
        walk_error = error;
        other = true;
      }
      break;
    }
    if (next->pw_gid == gid && next->pw_uid != user) {
      other = true;
      break;
    }
  }
  ::endpwent();
  errno = walk_error;
  return other;
}

}  // namespace

std::optional<SiteFolderFinding> FindFaultAboveSite(const std::string& folder, uid_t user) {
  int error = 0;
  const std::optional<fs::path> real = RealFolder(folder, &error);
  if (!real) return SiteFolderFinding{SiteFolderFault::kNotAFolder, folder, {}, error};
  return FaultFrom(*real, user);
}

std::optional<SiteFolderFinding> FindSiteFolderFault(const std::string& site, uid_t user) {
  return FolderFault(site, user, /*root_may_own=*/false);
}

std::optional<SiteFolderFinding> FindStoreFolderFault(const std::string& store, uid_t user) {
  return FolderFault(store, user, /*root_may_own=*/true);
}

std::optional<SiteFolderFinding> FindEntryFault(int fd, const struct stat& st, const std::string& path, bool folder,
                                                uid_t user) {
  const SiteEntry entry = folder ? SiteEntry::kFolder : SiteEntry::kFile;
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return SiteFolderFinding{SiteFolderFault::kNotAFolder, path, {}, 0, entry};
  }
  if (st.st_uid != user && st.st_uid != 0) return SiteFolderFinding{SiteFolderFault::kSiteNotOwn, path, {}, 0, entry};
  if (auto open = OthersMayWrite(fd, path.c_str(), st, user)) {
    return SiteFolderFinding{SiteFolderFault::kSiteOpen, path, open->group, open->error, entry};
  }
  return std::nullopt;
}

OpenedEntry OpenClosedEntry(int dir_fd, const std::string& name, const std::string& path, bool folder, uid_t user) {
  OpenedEntry opened;
  // A FIFO must not hold the caller until a writer comes: it is refused
  // once open.
  const int flags = O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | (folder ? O_DIRECTORY : O_NONBLOCK);
  const int fd = ::openat(dir_fd, name.c_str(), flags);
  if (fd < 0) {
    opened.error = errno;
    // A link answers ELOOP, or ENOTDIR where a folder is wanted (as does a
    // file there).
    struct stat st {};
    if ((opened.error == ELOOP || opened.error == ENOTDIR) &&
        ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      opened.refusal = SiteFolderFinding{SiteFolderFault::kNotAFolder, path, {}, 0, SiteEntry::kLink};
      opened.error = 0;
    } else if (opened.error == ENOTDIR && folder) {
      opened.error = ENOENT;  // a file where a folder would be: no such folder
    }
    return opened;
  }
  if (::fstat(fd, &opened.st) != 0) {
    opened.error = errno;
    ::close(fd);
    return opened;
  }
  opened.refusal = FindEntryFault(fd, opened.st, path, folder, user);
  if (opened.refusal) {
    ::close(fd);
    return opened;
  }
  opened.fd = fd;
  return opened;
}

namespace {

std::int64_t CoarseNowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return Nanoseconds(now);
}

// A change time this close to now may be shared by a change still to come
// within the same tick of the clock the file system stamps with: such an
// entry is looked at again rather than taken as unchanged.
bool Racy(std::int64_t changed_ns) {
  static const std::int64_t margin = [] {
    timespec tick{};
    ::clock_getres(CLOCK_REALTIME_COARSE, &tick);
    return std::max<std::int64_t>(2 * Nanoseconds(tick), 10'000'000);
  }();
  return CoarseNowNs() - changed_ns < margin;
}

}  // namespace

PassedEntries::PassedEntries() : accounts_at_(AccountFilesGeneration()) {}

bool PassedEntries::AddFolderAndAbove(const std::string& real_folder) {
  Kind kind = Kind::kInside;
  for (fs::path p = real_folder;; p = p.parent_path()) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    Add(p.string(), st, kind);
    kind = Kind::kAbove;
    if (p == p.parent_path()) return true;
  }
}

void PassedEntries::AddInside(const std::string& path, const struct stat& st, bool same_tick_stands) {
  Add(path, st, Kind::kInside);
  if (same_tick_stands && !S_ISDIR(st.st_mode)) entries_.back().racy = false;
}

void PassedEntries::AddAbsent(const std::string& path) {
  Entry entry;
  entry.stamp.path = path;
  entry.kind = Kind::kAbsent;
  entries_.push_back(std::move(entry));
}

bool PassedEntries::FirstIs(const struct stat& st) const {
  return !entries_.empty() && entries_.front().kind != Kind::kAbsent && entries_.front().stamp.device == st.st_dev &&
         entries_.front().stamp.inode == st.st_ino;
}

void PassedEntries::Add(const std::string& path, const struct stat& st, Kind kind) {
  Entry entry;
  entry.stamp = StampOf(path, st);
  entry.kind = kind;
  entry.mode = st.st_mode;
  entry.owner = st.st_uid;
  entry.group = st.st_gid;
  entry.racy = Racy(entry.stamp.changed_ns);
  // Who is in the group matters to the rule only where the group may write.
  if (OpenToGroup(entry)) needs_accounts_ = true;
  entries_.push_back(std::move(entry));
}

bool PassedEntries::OpenToGroup(const Entry& entry) {
  if ((entry.mode & S_IWGRP) == 0) return false;
  return entry.kind != Kind::kAbove || (entry.mode & S_ISVTX) == 0;
}

bool PassedEntries::StillAsKept(Entry& entry, const struct stat& now) {
  FileStamp& was = entry.stamp;
  if (now.st_dev != was.device || now.st_ino != was.inode || now.st_mode != entry.mode || now.st_uid != entry.owner ||
      now.st_gid != entry.group) {
    return false;
  }
  const std::int64_t changed_ns = Nanoseconds(now.st_ctim);
  // What was read from a file stands only while it is the same.
  if (!S_ISDIR(now.st_mode)) {
    return !entry.racy && now.st_size == was.size && Nanoseconds(now.st_mtim) == was.modified_ns &&
           changed_ns == was.changed_ns;
  }
  if (changed_ns == was.changed_ns && !entry.racy) return true;
  // Without the group's write bits no access list can let anybody write.
  if (OpenToGroup(entry) && HasAccessList(-1, was.path.c_str())) return false;
  was.changed_ns = changed_ns;
  entry.racy = Racy(changed_ns);
  return true;
}

bool PassedEntries::StillAsKept(OneLook* look) {
  if (entries_.empty()) return false;
  for (Entry& entry : entries_) {
    struct stat now {};
    const int error = look != nullptr ? look->Lstat(entry.stamp.path, &now)
                                      : (::lstat(entry.stamp.path.c_str(), &now) == 0 ? 0 : errno);
    if (error != 0) {
      if (entry.kind == Kind::kAbsent && error == ENOENT) continue;
      return false;
    }
    if (entry.kind == Kind::kAbsent || !StillAsKept(entry, now)) return false;
  }
  if (!needs_accounts_) return true;
  return (look != nullptr ? look->AccountsGeneration() : AccountFilesGeneration()) == accounts_at_;
}

int OneLook::Lstat(const std::string& path, struct stat* st) {
  auto [it, fresh] = seen_.try_emplace(path);
  if (fresh && ::lstat(path.c_str(), &it->second.st) != 0) it->second.error = errno;
  *st = it->second.st;
  return it->second.error;
}

std::uint64_t OneLook::AccountsGeneration() {
  if (!accounts_) accounts_ = AccountFilesGeneration();
  return *accounts_;
}

}  // namespace kzv
