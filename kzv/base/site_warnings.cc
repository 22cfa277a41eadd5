/*
 * Builds warning texts about the site folder and the other written folders from the findings of
 * FindSiteFolderFault, and flags files that are symbolic links. SiteWarning turns the single
 * finding for the site into one message. WrittenFolderWarnings resolves each listed folder to its
 * real path and drops duplicates and the site itself. It then reports each remaining folder's
 * finding unless the faulty folder is the site or lies above it, or is another listed folder that
 * gets its own line. Every message comes from the string table by id, filled with the folder, the
 * name and the group.
 */
#include "kzv/base/site_warnings.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "platform/regular_file.h"
#include "platform/site_folder_check.h"

namespace kzv {
namespace {

namespace fs = std::filesystem;

// canonical resolves links, "." and ".." and fails when the path does not exist; that failure
// gives nullopt.
std::optional<std::string> RealPath(const std::string& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real.string();
}

// Whether `folder` is `site` or one of the folders above it.
bool IsSiteOrAbove(const std::string& folder, const std::string& site) {
  // "/" is above every path. The prefix test below also needs a '/' after the prefix, so "/srv/kz"
  // is not taken as above "/srv/kzv".
  if (folder == site || folder == "/") return true;
  return site.size() > folder.size() && site.compare(0, folder.size(), folder) == 0 && site[folder.size()] == '/';
}

std::string WrittenFolderLine(const SiteFolderFinding& finding, const std::string& name) {
  const std::string& at = finding.folder;
  // A non-empty group selects the text that names that group.
  const bool group = !finding.group.empty();
  switch (finding.fault) {
    case SiteFolderFault::kSiteNotOwn:
      return FormatStringId(text_id::kWrittenFolderNotOwn, {name});
    case SiteFolderFault::kSiteOpen:
      return group ? FormatStringId(text_id::kWrittenFolderOpenToGroup, {name, finding.group})
                   : FormatStringId(text_id::kWrittenFolderOpen, {name});
    case SiteFolderFault::kAboveOtherOwner:
      if (finding.entry == SiteEntry::kLink) return FormatStringId(text_id::kWrittenFolderLinkOtherOwner, {at, name});
      return FormatStringId(text_id::kWrittenFolderAboveOtherOwner, {at, name});
    case SiteFolderFault::kAboveOpen:
      return group ? FormatStringId(text_id::kWrittenFolderAboveOpenToGroup, {at, name, finding.group})
                   : FormatStringId(text_id::kWrittenFolderAboveOpen, {at, name});
    case SiteFolderFault::kNotAFolder:
      // No line for this fault; the empty string returned is skipped by the caller.
      break;
  }
  return {};
}

}  // namespace

std::optional<std::string> SiteWarning(const std::string& site, uid_t user) {
  const auto finding = FindSiteFolderFault(site, user);
  if (!finding) return std::nullopt;
  const std::string& folder = finding->folder;
  const bool group = !finding->group.empty();
  switch (finding->fault) {
    case SiteFolderFault::kSiteNotOwn:
      return FormatStringId(text_id::kSiteNotOwn, {folder});
    case SiteFolderFault::kSiteOpen:
      return group ? FormatStringId(text_id::kSiteOpenToGroup, {folder, finding->group})
                   : FormatStringId(text_id::kSiteOpen, {folder});
    case SiteFolderFault::kAboveOtherOwner:
      if (finding->entry == SiteEntry::kLink) return FormatStringId(text_id::kSiteLinkOtherOwner, {folder, site});
      return FormatStringId(text_id::kSiteAboveOtherOwner, {folder, site});
    case SiteFolderFault::kAboveOpen:
      return group ? FormatStringId(text_id::kSiteAboveOpenToGroup, {folder, site, finding->group})
                   : FormatStringId(text_id::kSiteAboveOpen, {folder, site});
    case SiteFolderFault::kNotAFolder:
      break;  // the database's opening tells
  }
  return std::nullopt;
}

std::vector<std::string> WrittenFolderWarnings(const std::string& site, const std::vector<std::string>& folders,
                                               uid_t user) {
  // When the site cannot be resolved, it is compared as given.
  const std::string site_real = RealPath(site).value_or(site);
  // Each folder by its real path, once; a fault found in another folder of
  // the list is that folder's own line.
  std::vector<std::pair<std::string, std::string>> judged;
  std::set<std::string> reals;
  for (const std::string& folder : folders) {
    const std::optional<std::string> real = RealPath(folder);
    // Skips folders that cannot be resolved, that resolve to the site, or that repeat an earlier
    // real path. For example, "/data/./x" after "/data/x" is dropped.
    if (!real || *real == site_real || !reals.insert(*real).second) continue;
    judged.emplace_back(folder, *real);
  }
  std::vector<std::string> lines;
  for (const auto& [folder, real] : judged) {
    const std::optional<SiteFolderFinding> finding = FindSiteFolderFault(folder, user);
    // A path that is not a folder gets no line here.
    if (!finding || finding->fault == SiteFolderFault::kNotAFolder) continue;
    if (IsSiteOrAbove(finding->folder, site_real)) continue;
    // The fault lies in a different folder that is itself in the list, and that folder's own entry
    // reports it.
    if (finding->folder != real && reals.count(finding->folder) != 0) continue;
    const std::string shown = fs::path(folder).lexically_normal().string();
    // Example: "/out" linked to "/srv/out" normalises to "/out", which differs from the real path,
    // so it is named "/out (/srv/out)".
    const std::string name = shown == real ? folder : folder + " (" + real + ")";
    std::string line = WrittenFolderLine(*finding, name);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> LinkedFileWarnings(const std::vector<std::string>& files) {
  std::vector<std::string> lines;
  for (const std::string& file : files) {
    // One line per file that is a symbolic link, in the order of `files`.
    if (IsSymbolicLink(file)) lines.push_back(FormatStringId(text_id::kFileIsLink, {file}));
  }
  return lines;
}

}  // namespace kzv
