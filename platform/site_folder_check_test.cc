// The site rule on real folders: the site the account's own and closed,
// every folder above it root's or the account's and closed unless sticky.
#include "platform/site_folder_check.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>

#include "platform/testing/access_list.h"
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

struct stat StatOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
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
  for (const mode_t mode : {0777u, 0702u, 01777u}) {
    const fs::path site = Folder(base / ("offen" + std::to_string(mode)), mode);
    ExpectFault(FindSiteFolderFault(site, me), SiteFolderFault::kSiteOpen, site);
  }
  // A folder above open to all, without the sticky bit, however far above
  // (a group's write: below).
  for (const mode_t mode : {0777u, 0757u}) {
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

// The path is judged as it is given: a link on the way is followed only
// where nobody else could point it elsewhere (its folder closed to others'
// writes, or sticky with the link ours or root's), and its target is
// judged as any other part of the path. The folder named at fault is the
// open folder, with the link in it.
TEST(SiteFolderCheck, ALinkOnTheWayCountsOnlyWhereNobodyElseCouldPointIt) {
  TempDir temp;
  const uid_t me = ::geteuid();
  const fs::path base = fs::canonical(temp.path());
  const fs::path site = Folder(base / "echt" / "filiale", 0700);
  const fs::path open = Folder(base / "offen", 0777);
  const fs::path sticky = Folder(base / "sticky", 01777);
  const fs::path closed = Folder(base / "zu", 0755);
  fs::create_directory_symlink(site, open / "verweis");
  fs::create_directory_symlink(site, sticky / "verweis");
  fs::create_directory_symlink(site, closed / "verweis");
  // Relative, through ".." and a second link on the way.
  fs::create_directory_symlink("../zu/verweis", sticky / "kette");
  fs::create_directory_symlink("../offen/verweis", closed / "ueber-offen");
  const fs::path below_open = Folder(open / "filiale", 0700);
  fs::create_directory_symlink(open, closed / "zum-offenen");

  struct Case {
    const char* what;
    fs::path given;
    std::optional<SiteFolderFault> fault;
    fs::path folder;  // named at fault
    fs::path link;    // the link the finding names
  } const cases[] = {
      {"our link in a closed folder", closed / "verweis", std::nullopt, {}, {}},
      {"our link in a sticky folder", sticky / "verweis", std::nullopt, {}, {}},
      {"a chain of links, each in a folder nobody else may point it in", sticky / "kette", std::nullopt, {}, {}},
      {"our link in a folder open to all", open / "verweis", SiteFolderFault::kAboveOpen, open, open / "verweis"},
      {"a link on the way to one in an open folder", closed / "ueber-offen", SiteFolderFault::kAboveOpen, open,
       open / "verweis"},
      {"the target below an open folder", closed / "zum-offenen" / "filiale", SiteFolderFault::kAboveOpen, open, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool store : {false, true}) {
      const auto finding = store ? FindStoreFolderFault(c.given, me) : FindSiteFolderFault(c.given, me);
      if (!c.fault) {
        EXPECT_EQ(finding, std::nullopt) << finding->folder;
        continue;
      }
      ExpectFault(finding, *c.fault, c.folder);
      if (finding) EXPECT_EQ(finding->link, c.link.string());
    }
  }
  EXPECT_EQ(fs::canonical(closed / "zum-offenen" / "filiale"), below_open);

  // Walked to the end, the folder the path names is held: what is reached
  // through it is the folder that was judged.
  WalkedFolder walked = WalkToFolder(sticky / "kette", me, FolderRule::kSite);
  ASSERT_FALSE(walked.refusal.has_value());
  EXPECT_EQ(walked.real, site.string());
  struct stat held {};
  ASSERT_EQ(::fstat(walked.fd.get(), &held), 0);
  EXPECT_EQ(held.st_ino, StatOf(site).st_ino);

  // Another account's link: in a sticky folder open to all it is theirs
  // to point elsewhere; in a closed one nobody else put it there.
  if (me != 0) return;
  for (const fs::path& folder : {sticky, closed}) {
    const fs::path theirs = folder / "fremd";
    fs::create_directory_symlink(site, theirs);
    ASSERT_EQ(::lchown(theirs.c_str(), 65534, 65534), 0);
  }
  const auto finding = FindSiteFolderFault(sticky / "fremd", me);
  ExpectFault(finding, SiteFolderFault::kAboveOtherOwner, sticky / "fremd");
  if (finding) {
    EXPECT_EQ(finding->entry, SiteEntry::kLink);
    EXPECT_EQ(finding->link, (sticky / "fremd").string());
  }
  EXPECT_EQ(FindSiteFolderFault(closed / "fremd", me), std::nullopt);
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

// The primary group of an account other than root, which therefore holds
// another account than root's.
std::optional<gid_t> AnotherAccountsGroup() {
  for (const char* name : {"daemon", "nobody", "bin"}) {
    if (const passwd* account = ::getpwnam(name); account != nullptr && account->pw_gid != 0) return account->pw_gid;
  }
  return std::nullopt;
}

// A group whose member list names an account other than root.
std::optional<gid_t> GroupWithAMember() {
  std::optional<gid_t> found;
  ::setgrent();
  while (const group* entry = ::getgrent()) {
    if (entry->gr_mem != nullptr && entry->gr_mem[0] != nullptr && std::strcmp(entry->gr_mem[0], "root") != 0) {
      found = entry->gr_gid;
      break;
    }
  }
  ::endgrent();
  return found;
}

std::string NameOf(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

fs::path GroupFolder(const fs::path& path, mode_t mode, gid_t gid) {
  const fs::path folder = Folder(path, mode);
  EXPECT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), gid), 0) << folder;
  EXPECT_EQ(::chmod(folder.c_str(), mode), 0) << folder;
  return folder;
}

// Group write is another account's only where the group holds one: root's
// own group (no member, nobody else's primary group) lets nobody in, so a
// site made under umask 002 is taken; another account's primary group, or
// a group with another member, is named in the finding. Root gives the
// folders those groups.
TEST(SiteFolderCheck, GroupWriteCountsOnlyWhereTheGroupHoldsAnotherAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder another group needs root";
  const group* own = ::getgrgid(0);
  ASSERT_NE(own, nullptr);
  bool own_is_private = own->gr_mem == nullptr || own->gr_mem[0] == nullptr;
  ::setpwent();
  while (const passwd* account = ::getpwent()) own_is_private &= account->pw_gid != 0 || account->pw_uid == 0;
  ::endpwent();
  TempDir temp;
  const fs::path base = fs::canonical(temp.path());
  if (own_is_private) {
    EXPECT_FALSE(GroupHoldsOtherAccounts(0, 0));
    const fs::path site = GroupFolder(base / "eigen" / "a" / "filiale", 0775, 0);
    GroupFolder(base / "eigen", 0775, 0);
    EXPECT_EQ(FindSiteFolderFault(site, 0), std::nullopt);
    EXPECT_EQ(FindStoreFolderFault(site, 0), std::nullopt);
  }
  struct Shared {
    const char* why;
    std::optional<gid_t> gid;
  };
  for (const Shared& shared : {Shared{"another account's primary group", AnotherAccountsGroup()},
                               Shared{"a group with a member", GroupWithAMember()}}) {
    SCOPED_TRACE(shared.why);
    if (!shared.gid) continue;
    EXPECT_TRUE(GroupHoldsOtherAccounts(*shared.gid, 0));
    const std::string tag = std::to_string(*shared.gid);
    const fs::path above = base / ("geteilt" + tag);
    const fs::path site = GroupFolder(above / "a" / "filiale", 0770, *shared.gid);
    auto finding = FindSiteFolderFault(site, 0);
    ExpectFault(finding, SiteFolderFault::kSiteOpen, site);
    if (finding) EXPECT_EQ(finding->group, NameOf(*shared.gid));
    ExpectFault(FindStoreFolderFault(site, 0), SiteFolderFault::kSiteOpen, site);
    Folder(site, 0700);
    GroupFolder(above, 0775, *shared.gid);
    finding = FindSiteFolderFault(site, 0);
    ExpectFault(finding, SiteFolderFault::kAboveOpen, above);
    if (finding) EXPECT_EQ(finding->group, NameOf(*shared.gid));
    ExpectFault(FindFaultAboveSite(above / "a", 0), SiteFolderFault::kAboveOpen, above);
    // The sticky bit still lets others add, never move.
    GroupFolder(above, 01775, *shared.gid);
    EXPECT_EQ(FindSiteFolderFault(site, 0), std::nullopt);
  }
}

// An access list's grant shows only in the group bits (its mask): a folder
// with a list is open wherever those allow writing, whoever its group is.
TEST(SiteFolderCheck, AnAccessListOnAFolderAboveCountsAsOpen) {
  TempDir temp;
  const uid_t me = ::geteuid();
  const fs::path base = fs::canonical(temp.path());
  const fs::path above = Folder(base / "liste", 0755);
  const fs::path site = Folder(above / "filiale", 0700);
  if (!test_support::GrantWriteByAccessList(above, 65534)) {
    GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
  }
  struct stat st {};
  ASSERT_EQ(::stat(above.c_str(), &st), 0);
  ASSERT_NE(st.st_mode & S_IWGRP, 0u) << "the mask shows in the group bits";
  const auto finding = FindSiteFolderFault(site, me);
  ExpectFault(finding, SiteFolderFault::kAboveOpen, above);
  if (finding) EXPECT_EQ(finding->group, "");
}

}  // namespace
}  // namespace kzv
