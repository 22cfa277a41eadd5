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

// A relative folder names another folder once the working directory moved.
std::string FromWorkingDirectory(const std::string& folder) {
  if (!folder.empty() && folder.front() == '/') return folder;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  return ec ? folder : (cwd / folder).string();
}

}  // namespace

std::string PassedFolder::PathOf(const std::string& name) const {
  std::string path = real;
  for (const std::string& below : missing) path += (path == "/" ? "" : "/") + below;
  return path + (path == "/" ? "" : "/") + name;
}

std::optional<kzv::SiteFolderFinding> SiteFolderGuard::Check(const std::string& folder, FolderUse use,
                                                             kzv::OneLook* look,
                                                             std::shared_ptr<const PassedFolder>* opened) {
  const uid_t account = ::geteuid();
  const std::string named = FromWorkingDirectory(folder);
  std::lock_guard<std::mutex> lock(mu_);
  for (auto kept = passed_.begin(); kept != passed_.end(); ++kept) {
    if (kept->folder != named || kept->use != use) continue;
    if (kept->account == account && kept->entries.StillAsKept(look)) {
      ++kept_answers_;
      if (opened != nullptr) *opened = kept->opened;
      return std::nullopt;
    }
    passed_.erase(kept);
    break;
  }
  // The library's folder in an installation may be root's; unlike a
  // folder on the way to a site, the sticky bit does not close it: anybody
  // who may write it could add the settings file that is not there.
  const kzv::FolderRule rule = use == FolderUse::kSite ? kzv::FolderRule::kSite : kzv::FolderRule::kStore;
  Passed passed;
  kzv::WalkedFolder walked = kzv::WalkToFolder(named, account, rule, &passed.entries);
  if (walked.refusal) return walked.refusal;
  auto held = std::make_shared<PassedFolder>();
  held->fd = std::move(walked.fd);
  held->real = std::move(walked.real);
  held->missing = std::move(walked.missing);
  if (opened != nullptr) *opened = held;
  if (passed_.size() >= kKeptFolders) passed_.clear();
  passed.folder = named;
  passed.use = use;
  passed.account = account;
  passed.opened = std::move(held);
  passed_.push_back(std::move(passed));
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
  // A link on the way: what others could point at another folder.
  const std::string& link = finding.link;
  switch (finding.fault) {
    case kzv::SiteFolderFault::kAboveOtherOwner:
      if (finding.error != 0) break;
      if (finding.entry == kzv::SiteEntry::kLink) {
        return text + "the link " + link + " on the way belongs to another account, who could point it elsewhere.";
      }
      if (!link.empty()) {
        return text + at + " on the way belongs to another account, who could point the link " + link +
               " in it elsewhere.";
      }
      if (itself) return text + "it belongs to another account.";
      return text + at + " above it belongs to another account, who could put another folder in its place.";
    case kzv::SiteFolderFault::kAboveOpen:
      if (finding.error != 0) break;
      if (!link.empty()) {
        return text + Writers(finding) + " may write " + at + " (no sticky bit) and could point the link " + link +
               " on the way elsewhere.";
      }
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
