#include "platform/site_folder_check.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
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

// Whether the folder carries an access list beyond its mode bits. One that
// cannot be asked counts as having one.
bool HasAccessList(const fs::path& folder) {
  const ssize_t size = ::lgetxattr(folder.c_str(), "system.posix_acl_access", nullptr, 0);
  if (size >= 0) return true;
  return errno != ENODATA && errno != ENOTSUP;
}

struct OpenTo {
  std::string group;  // set when the group's write alone opens the folder
  int error = 0;
};

// Whether another account may write the folder: others' write bit, a
// group write of a group that holds another account, or an access list.
std::optional<OpenTo> OthersMayWrite(const fs::path& folder, const struct stat& st, uid_t user) {
  if ((st.st_mode & S_IWOTH) != 0) return OpenTo{};
  if ((st.st_mode & S_IWGRP) == 0) return std::nullopt;
  if (HasAccessList(folder)) return OpenTo{};
  errno = 0;
  if (!GroupHoldsOtherAccounts(st.st_gid, user)) return std::nullopt;
  const int error = errno;
  return OpenTo{GroupName(st.st_gid), error};
}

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

}  // namespace kzv
