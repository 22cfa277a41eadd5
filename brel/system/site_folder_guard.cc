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

std::optional<SiteFolderGuard::Passed> SiteFolderGuard::Record(const std::string& folder, uid_t account) {
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  Passed passed;
  passed.account = account;
  passed.real = real.string();
  if (!passed.entries.AddFolderAndAbove(passed.real)) return std::nullopt;
  return passed;
}

bool SiteFolderGuard::StillAsKept(const std::string& folder, Passed& kept, uid_t account, kzv::OneLook* look) {
  if (kept.account != account) return false;
  // The name still leads to the folder that was examined (a real path, as
  // a site stores it, is the first folder below) ...
  if (folder != kept.real) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !kept.entries.FirstIs(st)) return false;
  }
  // ... and every folder from it up to "/" is the one examined, as it was.
  return kept.entries.StillAsKept(look);
}

std::optional<kzv::SiteFolderFinding> SiteFolderGuard::Check(const std::string& folder, FolderUse use,
                                                             kzv::OneLook* look) {
  const uid_t account = ::geteuid();
  std::lock_guard<std::mutex> lock(mu_);
  for (auto kept = passed_.begin(); kept != passed_.end(); ++kept) {
    if (kept->folder != folder || kept->use != use) continue;
    if (StillAsKept(folder, *kept, account, look)) {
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

namespace {

// Who may write, where a group's write is the fault: the group, the one to
// mend.
std::string Writers(const kzv::SiteFolderFinding& finding) {
  return finding.group.empty() ? std::string("other accounts")
                               : "the group \"" + finding.group + "\", which holds other accounts,";
}

// What is wrong with the folder or file the finding names, `at` being how
// the text names it ("it", or its path).
std::string EntryFault(const kzv::SiteFolderFinding& finding, const std::string& at) {
  if (finding.error != 0 && finding.fault != kzv::SiteFolderFault::kNotAFolder) {
    // Who is in the group could not be told.
    return "the accounts of the group that may write " + at + " could not be examined (" +
           std::strerror(finding.error) + ").";
  }
  switch (finding.fault) {
    case kzv::SiteFolderFault::kNotAFolder:
      if (finding.entry == kzv::SiteEntry::kLink) return at + " is a link, which is not followed.";
      if (finding.entry == kzv::SiteEntry::kFile) return at + " is no regular file.";
      if (finding.error != 0) return at + " cannot be examined (" + std::strerror(finding.error) + ").";
      return at + " is no folder or cannot be examined.";
    case kzv::SiteFolderFault::kSiteNotOwn:
    case kzv::SiteFolderFault::kAboveOtherOwner:
      return at + " belongs to another account.";
    case kzv::SiteFolderFault::kSiteOpen:
    case kzv::SiteFolderFault::kAboveOpen:
      return Writers(finding) + " may write " + at + ".";
  }
  return at + " breaks the rule of a site folder.";
}

}  // namespace

std::string DescribeRefusedFolder(const std::string& what, const std::string& folder,
                                  const kzv::SiteFolderFinding& finding) {
  const std::string text = what + " folder " + folder + " is not used: ";
  const std::string& at = finding.folder;
  std::error_code ec;
  const bool itself = fs::canonical(folder, ec) == fs::path(at);
  switch (finding.fault) {
    case kzv::SiteFolderFault::kAboveOtherOwner:
      if (finding.error != 0) break;
      if (itself) return text + "it belongs to another account.";
      return text + at + " above it belongs to another account, who could put another folder in its place.";
    case kzv::SiteFolderFault::kAboveOpen:
      if (finding.error != 0) break;
      if (itself) return text + Writers(finding) + " may write it.";
      return text + Writers(finding) + " may write " + at +
             " above it (no sticky bit) and could put another folder in its place.";
    default:
      break;
  }
  const bool group_unknown = finding.error != 0 && finding.fault != kzv::SiteFolderFault::kNotAFolder;
  return text + EntryFault(finding, itself && group_unknown ? std::string("it") : at);
}

std::string DescribeRefusedFile(const std::string& what, const std::string& file,
                                const kzv::SiteFolderFinding& finding) {
  return what + " file " + file + " is not used: " + EntryFault(finding, "it");
}

}  // namespace brel
