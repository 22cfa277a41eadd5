// The site rule on real folders: the site the account's own and closed,
// every folder above it root's or the account's and closed unless sticky.
#include "platform/site_folder_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/test_files.h"

namespace kzv {
namespace {

namespace fs = std::filesystem;

using test_support::TempDir;

fs::path Folder(const fs::path& path, mode_t mode) {
  fs::create_directories(path);
  EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  return fs::canonical(path);
}

void ExpectFault(const std::optional<SiteFolderFinding>& finding, SiteFolderFault fault, const fs::path& folder) {
  ASSERT_TRUE(finding.has_value()) << folder;
  EXPECT_EQ(finding->fault, fault) << finding->folder;
  EXPECT_EQ(finding->folder, folder.string());
}

TEST(SiteFolderCheck, EachFolderFromTheSiteUpIsJudgedAndTheFirstAtFaultNamed) {
  TempDir temp;
  const uid_t me = ::geteuid();
  const fs::path base = fs::canonical(temp.path());
  // A site in a fresh folder under /tmp (root's, sticky) is taken, as is
  // one below a sticky folder of ours.
  EXPECT_EQ(FindSiteFolderFault(Folder(base / "filiale", 0700), me), std::nullopt);
  EXPECT_EQ(FindSiteFolderFault(Folder(base / "sticky" / "filiale", 0755), me), std::nullopt);
  Folder(base / "sticky", 01777);
  EXPECT_EQ(FindSiteFolderFault(base / "sticky" / "filiale", me), std::nullopt);
  EXPECT_EQ(FindFaultAboveSite(base / "sticky", me), std::nullopt);
  // The site itself must be closed even when sticky.
  for (const mode_t mode : {0777u, 0770u, 0720u, 0702u, 01777u}) {
    const fs::path site = Folder(base / ("offen" + std::to_string(mode)), mode);
    ExpectFault(FindSiteFolderFault(site, me), SiteFolderFault::kSiteOpen, site);
  }
  // A folder above open to the group or to all, without the sticky bit,
  // however far above.
  for (const mode_t mode : {0777u, 0775u, 0757u}) {
    const fs::path above = base / ("darueber" + std::to_string(mode));
    const fs::path site = Folder(above / "a" / "b" / "filiale", 0700);
    Folder(above, mode);
    ExpectFault(FindSiteFolderFault(site, me), SiteFolderFault::kAboveOpen, above);
    ExpectFault(FindFaultAboveSite(above / "a", me), SiteFolderFault::kAboveOpen, above);
  }
  // For another account the site is not its own; and unless ours are
  // root's, the folders above belong to neither root nor it.
  const uid_t other = me + 1;
  ExpectFault(FindSiteFolderFault(base / "filiale", other), SiteFolderFault::kSiteNotOwn, base / "filiale");
  if (me != 0) {
    ExpectFault(FindFaultAboveSite(base / "filiale", other), SiteFolderFault::kAboveOtherOwner, base / "filiale");
  }
  // Nothing there, or no folder.
  ExpectFault(FindSiteFolderFault((base / "fehlt").string(), me), SiteFolderFault::kNotAFolder, base / "fehlt");
  std::ofstream(base / "datei") << "kein Ordner";
  ExpectFault(FindSiteFolderFault(base / "datei", me), SiteFolderFault::kNotAFolder, base / "datei");
}

// A link is followed to the real folder: what the link's own folder allows
// does not matter, the real site's folders do.
TEST(SiteFolderCheck, ASiteIsJudgedByItsRealPath) {
  TempDir temp;
  const uid_t me = ::geteuid();
  const fs::path base = fs::canonical(temp.path());
  const fs::path site = Folder(base / "echt" / "filiale", 0700);
  const fs::path open = Folder(base / "offen", 0777);
  fs::create_directory_symlink(site, open / "verweis");
  EXPECT_EQ(FindSiteFolderFault(open / "verweis", me), std::nullopt);
  fs::create_directory_symlink(open, base / "zum-offenen");
  const fs::path below_open = Folder(open / "filiale", 0700);
  ExpectFault(FindSiteFolderFault(base / "zum-offenen" / "filiale", me), SiteFolderFault::kAboveOpen, open);
  EXPECT_EQ(fs::canonical(base / "zum-offenen" / "filiale"), below_open);
}

// Folders of a real other account, as the issue's `nobody` would own them.
TEST(SiteFolderCheck, AFolderOfAnotherAccountAboveTheSiteIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another account needs root";
  constexpr uid_t kNobody = 65534;
  TempDir temp;
  const fs::path base = fs::canonical(temp.path());
  const fs::path theirs = Folder(base / "fremd", 0755);
  const fs::path site = Folder(theirs / "filiale", 0700);
  ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
  ExpectFault(FindSiteFolderFault(site, 0), SiteFolderFault::kAboveOtherOwner, theirs);
  ASSERT_EQ(::chown(site.c_str(), kNobody, kNobody), 0);
  ExpectFault(FindSiteFolderFault(site, 0), SiteFolderFault::kSiteNotOwn, site);
  // root's own folders are no other account's.
  ASSERT_EQ(::chown(theirs.c_str(), 0, 0), 0);
  EXPECT_EQ(FindSiteFolderFault(site, kNobody), std::nullopt);
}

}  // namespace
}  // namespace kzv
