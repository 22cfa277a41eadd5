#include "brel/system/site_folder_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace brel {

namespace fs = std::filesystem;

namespace {

// Enough for every folder a library is pointed at in its life; more means
// a setting that keeps changing, and the oldest answers may go.
constexpr std::size_t kKeptFolders = 16;

// The files the rule may read to tell who belongs to a group.
constexpr const char* kAccountDatabases[] = {"/etc/passwd", "/etc/group"};

// The nearest folder at or above `folder` that is there, for a folder that
// is not (yet): going up by the name's own parts, as the writer goes down.
std::optional<std::string> NearestPresent(const std::string& folder) {
  std::error_code ec;
  fs::path p = fs::absolute(folder, ec);
  if (ec) return std::nullopt;
  for (;;) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) return p.string();
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    if (p == p.parent_path()) return std::nullopt;
    p = p.parent_path();
  }
}

}  // namespace

std::optional<kzv::SiteFolderFinding> SiteFolderGuard::Examine(const std::string& folder, FolderUse use,
                                                               uid_t account) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return kzv::SiteFolderFinding{kzv::SiteFolderFault::kNotAFolder, folder};
    const std::optional<std::string> present = NearestPresent(folder);
    if (!present) return kzv::SiteFolderFinding{kzv::SiteFolderFault::kNotAFolder, folder};
    return kzv::FindFaultAboveSite(*present, account);
  }
  if (use == FolderUse::kSite || st.st_uid == account) return kzv::FindSiteFolderFault(folder, account);
  // The library's folder in an installation is root's. Unlike a folder on
  // the way to a site, the sticky bit does not close it: anybody who may
  // write it could add the settings file that is not there.
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  const std::string named = ec ? folder : real.string();
  if (!S_ISDIR(st.st_mode)) return kzv::SiteFolderFinding{kzv::SiteFolderFault::kNotAFolder, named};
  if (st.st_uid != 0) return kzv::SiteFolderFinding{kzv::SiteFolderFault::kSiteNotOwn, named};
  if ((st.st_mode & S_ISVTX) != 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return kzv::SiteFolderFinding{kzv::SiteFolderFault::kSiteOpen, named};
  }
  return kzv::FindFaultAboveSite(folder, account);
}

std::vector<FileStamp> SiteFolderGuard::AccountDatabases() {
  std::vector<FileStamp> stamps;
  for (const char* path : kAccountDatabases) stamps.push_back(StampOf(path));
  return stamps;
}

std::optional<SiteFolderGuard::Passed> SiteFolderGuard::Record(const std::string& folder, uid_t account) {
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  Passed passed;
  passed.account = account;
  for (fs::path p = real;; p = p.parent_path()) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    passed.chain.push_back({p.string(), st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_gid});
    if (p == p.parent_path()) break;
  }
  // Who belongs to a group matters to the rule only for a folder its group
  // may write.
  for (const FolderState& f : passed.chain) {
    if ((f.mode & S_IWGRP) != 0) passed.databases = AccountDatabases();
  }
  return passed;
}

bool SiteFolderGuard::StillAsKept(const std::string& folder, const Passed& kept, uid_t account) {
  if (kept.account != account || kept.chain.empty()) return false;
  // The name still leads to the folder that was examined (a real path,
  // as a site stores it, is the first folder below) ...
  struct stat st {};
  if (folder != kept.chain.front().path) {
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_dev != kept.chain.front().device || st.st_ino != kept.chain.front().inode) return false;
  }
  // ... and every folder from it up to "/" is the one examined, as it was.
  for (const FolderState& was : kept.chain) {
    if (::lstat(was.path.c_str(), &st) != 0) return false;
    if (st.st_dev != was.device || st.st_ino != was.inode || st.st_mode != was.mode || st.st_uid != was.owner ||
        st.st_gid != was.group) {
      return false;
    }
  }
  return kept.databases.empty() || AccountDatabases() == kept.databases;
}

std::optional<kzv::SiteFolderFinding> SiteFolderGuard::Check(const std::string& folder, FolderUse use) {
  const uid_t account = ::geteuid();
  std::lock_guard<std::mutex> lock(mu_);
  for (auto kept = passed_.begin(); kept != passed_.end(); ++kept) {
    if (kept->folder != folder || kept->use != use) continue;
    if (StillAsKept(folder, *kept, account)) {
      ++kept_answers_;
      return std::nullopt;
    }
    passed_.erase(kept);
    break;
  }
  // Recorded before the examination: a change in between makes the next
  // look differ from what was kept, never the other way round.
  std::optional<Passed> passed = Record(folder, account);
  std::optional<kzv::SiteFolderFinding> finding = Examine(folder, use, account);
  if (finding) return finding;
  if (passed) {
    if (passed_.size() >= kKeptFolders) passed_.clear();
    passed->folder = folder;
    passed->use = use;
    passed_.push_back(std::move(*passed));
  }
  return std::nullopt;
}

std::string DescribeRefusedFolder(const std::string& what, const std::string& folder,
                                  const kzv::SiteFolderFinding& finding) {
  std::string text = what + " folder " + folder + " is not used: ";
  const std::string& at = finding.folder;
  std::error_code ec;
  const bool itself = fs::canonical(folder, ec) == fs::path(at);
  if (finding.error != 0 && finding.fault != kzv::SiteFolderFault::kNotAFolder) {
    // Who is in the folder's group could not be told.
    return text + "the accounts of the group that may write " + (itself ? std::string("it") : at) +
           " could not be examined (" + std::strerror(finding.error) + ").";
  }
  // Where the group's write is the fault, the group is the one to mend.
  const std::string writers = finding.group.empty()
                                  ? std::string("other accounts")
                                  : "the group \"" + finding.group + "\", which holds other accounts,";
  switch (finding.fault) {
    case kzv::SiteFolderFault::kNotAFolder:
      if (finding.error != 0) return text + at + " cannot be examined (" + std::strerror(finding.error) + ").";
      return text + at + " is no folder or cannot be examined.";
    case kzv::SiteFolderFault::kSiteNotOwn:
      return text + at + " belongs to another account.";
    case kzv::SiteFolderFault::kSiteOpen:
      return text + writers + " may write " + at + ".";
    case kzv::SiteFolderFault::kAboveOtherOwner:
      if (itself) return text + "it belongs to another account.";
      return text + at + " above it belongs to another account, who could put another folder in its place.";
    case kzv::SiteFolderFault::kAboveOpen:
      if (itself) return text + writers + " may write it.";
      return text + writers + " may write " + at +
             " above it (no sticky bit) and could put another folder in its place.";
  }
  return text + at + " breaks the rule of a site folder.";
}

}  // namespace brel
