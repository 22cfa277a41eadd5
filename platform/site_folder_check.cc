#include "platform/site_folder_check.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace kzv {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

// Group write counts as another account's: the group may hold others, and
// an access list's grant shows in the group bits.
bool OthersMayWrite(const struct stat& st) { return (st.st_mode & kOthersWrite) != 0; }

std::optional<fs::path> RealFolder(const std::string& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real;
}

std::optional<SiteFolderFinding> FaultFrom(const fs::path& real, uid_t user) {
  for (fs::path p = real;; p = p.parent_path()) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return SiteFolderFinding{SiteFolderFault::kNotAFolder, p.string()};
    }
    if (st.st_uid != 0 && st.st_uid != user) return SiteFolderFinding{SiteFolderFault::kAboveOtherOwner, p.string()};
    if (OthersMayWrite(st) && (st.st_mode & S_ISVTX) == 0) {
      return SiteFolderFinding{SiteFolderFault::kAboveOpen, p.string()};
    }
    if (p == p.parent_path()) return std::nullopt;
  }
}

}  // namespace

std::optional<SiteFolderFinding> FindFaultAboveSite(const std::string& folder, uid_t user) {
  const std::optional<fs::path> real = RealFolder(folder);
  if (!real) return SiteFolderFinding{SiteFolderFault::kNotAFolder, folder};
  return FaultFrom(*real, user);
}

std::optional<SiteFolderFinding> FindSiteFolderFault(const std::string& site, uid_t user) {
  const std::optional<fs::path> real = RealFolder(site);
  if (!real) return SiteFolderFinding{SiteFolderFault::kNotAFolder, site};
  struct stat st {};
  if (::lstat(real->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return SiteFolderFinding{SiteFolderFault::kNotAFolder, real->string()};
  }
  if (st.st_uid != user) return SiteFolderFinding{SiteFolderFault::kSiteNotOwn, real->string()};
  if (OthersMayWrite(st)) return SiteFolderFinding{SiteFolderFault::kSiteOpen, real->string()};
  if (*real == real->parent_path()) return std::nullopt;
  return FaultFrom(real->parent_path(), user);
}

}  // namespace kzv
