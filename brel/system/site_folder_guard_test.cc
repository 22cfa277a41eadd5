// The site rule as the library asks it before each read of its settings
// and each write of its template: a folder that passed once is answered
// from what was kept only while nothing the rule looks at changed; a
// folder swapped, opened or given away since is refused at the next call.
#include "brel/system/site_folder_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "brel/archive/passing_fault.h"
#include "brel/system/system_object.h"
#include "platform/testing/access_list.h"

namespace brel {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

class SiteFolderGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("brel-guard-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "parent" / "site");
    fs::permissions(root_, fs::perms(0755));
    fs::permissions(root_ / "parent", fs::perms(0755));
    fs::permissions(root_ / "parent" / "site", fs::perms(0700));
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string Site() const { return (root_ / "parent" / "site").string(); }

  fs::path root_;
};

struct Change {
  const char* what;
  bool needs_root;  // changes an owner
  std::function<void(const fs::path& root)> make;
  // The folder the refusal names, below the root; empty: the folder passes.
  const char* named;
};

// Each change comes after a first call that passed (and was kept), and each
// is undone before the next: the answer after the change is the rule's.
TEST_F(SiteFolderGuardTest, AChangeAfterAPassingCallIsJudgedAtTheNextCall) {
  const Change changes[] = {
      {"parent opened to others", false, [](const fs::path& r) { fs::permissions(r / "parent", fs::perms(0777)); },
       "parent"},
      // The group of another account (nobody's own): not the account's private group.
      {"parent opened to another account's group", true,
       [](const fs::path& r) {
         ASSERT_EQ(::chown((r / "parent").c_str(), static_cast<uid_t>(-1), kNobody), 0);
         fs::permissions(r / "parent", fs::perms(0775));
       },
       "parent"},
      {"parent opened with the sticky bit", false,
       [](const fs::path& r) { fs::permissions(r / "parent", fs::perms(01777)); }, nullptr},
      {"site opened to others", false,
       [](const fs::path& r) { fs::permissions(r / "parent" / "site", fs::perms(0707)); }, "parent/site"},
      {"site given to another account", true,
       [](const fs::path& r) { ASSERT_EQ(::chown((r / "parent" / "site").c_str(), kNobody, kNobody), 0); },
       "parent/site"},
      {"parent given to another account", true,
       [](const fs::path& r) { ASSERT_EQ(::chown((r / "parent").c_str(), kNobody, kNobody), 0); }, "parent"},
      {"site swapped for another account's folder", true,
       [](const fs::path& r) {
         fs::rename(r / "parent" / "site", r / "parent" / "away");
         fs::create_directory(r / "parent" / "site");
         ASSERT_EQ(::chown((r / "parent" / "site").c_str(), kNobody, kNobody), 0);
       },
       "parent/site"},
      {"site swapped for a link to another account's folder", true,
       [](const fs::path& r) {
         fs::rename(r / "parent" / "site", r / "parent" / "away");
         fs::create_directory(r / "theirs");
         ASSERT_EQ(::chown((r / "theirs").c_str(), kNobody, kNobody), 0);
         fs::create_directory_symlink(r / "theirs", r / "parent" / "site");
       },
       "theirs"},
      {"the folder above the parent opened to others", false,
       [](const fs::path& r) { fs::permissions(r, fs::perms(0777)); }, ""},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    if (change.needs_root && ::geteuid() != 0) continue;  // only root gives a folder away
    SetUp();
    SiteFolderGuard guard;
    ASSERT_FALSE(guard.Check(Site(), FolderUse::kSite).has_value());
    ASSERT_FALSE(guard.Check(Site(), FolderUse::kSite).has_value());
    EXPECT_EQ(guard.kept_answers(), 1u);  // the second call looked only at what was kept
    change.make(root_);
    const auto finding = guard.Check(Site(), FolderUse::kSite);
    if (change.named == nullptr) {
      EXPECT_FALSE(finding.has_value());
    } else {
      ASSERT_TRUE(finding.has_value());
      const fs::path real_root = fs::canonical(root_);
      EXPECT_EQ(finding->folder, *change.named == '\0' ? real_root.string() : (real_root / change.named).string());
      // Refused again at every call while it stays so.
      EXPECT_TRUE(guard.Check(Site(), FolderUse::kSite).has_value());
    }
    TearDown();
  }
}

// A folder open only to the account's own group (umask 002) passes; an
// access list set on it later lets another account write it with its
// mode as it was: the next call sees the list, and the one after the list
// is gone passes again. A template written into a folder (its change time
// moved) keeps the answer.
TEST_F(SiteFolderGuardTest, AnAccessListSetAfterAPassingCallIsSeenAtTheNextCall) {
  if (kzv::GroupHoldsOtherAccounts(::getegid(), ::geteuid())) {
    GTEST_SKIP() << "the account's group holds other accounts";
  }
  for (const char* folder : {"parent", "parent/site"}) {
    SCOPED_TRACE(folder);
    SetUp();
    const fs::path open = root_ / folder;
    ASSERT_EQ(::chown(open.c_str(), static_cast<uid_t>(-1), ::getegid()), 0);
    fs::permissions(open, fs::perms(0770));
    SiteFolderGuard guard;
    ASSERT_FALSE(guard.Check(Site(), FolderUse::kSite).has_value());
    std::ofstream(fs::path(Site()) / "fpstd.fp") << "template";
    ASSERT_FALSE(guard.Check(Site(), FolderUse::kSite).has_value());
    EXPECT_EQ(guard.kept_answers(), 1u);
    if (!kzv::test_support::GrantWriteByAccessList(open.string(), kNobody)) {
      GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
    }
    ASSERT_EQ(fs::status(open).permissions(), fs::perms(0770));
    const auto finding = guard.Check(Site(), FolderUse::kSite);
    ASSERT_TRUE(finding.has_value());
    EXPECT_EQ(finding->folder, (fs::canonical(root_) / folder).string());
    ASSERT_TRUE(kzv::test_support::RemoveAccessList(open.string()));
    EXPECT_FALSE(guard.Check(Site(), FolderUse::kSite).has_value());
    TearDown();
  }
}

// A folder still to be made (the account's data folder before the first
// template) is judged by the folders above it, from the nearest present.
TEST_F(SiteFolderGuardTest, AFolderNotThereIsJudgedByTheFoldersAboveIt) {
  SiteFolderGuard guard;
  const std::string later = Site() + "/kzv/brel";
  EXPECT_FALSE(guard.Check(later, FolderUse::kSite).has_value());
  fs::permissions(root_ / "parent", fs::perms(0777));
  const auto finding = guard.Check(later, FolderUse::kSite);
  ASSERT_TRUE(finding.has_value());
  EXPECT_EQ(finding->folder, (fs::canonical(root_) / "parent").string());
}

// The library's own folder may be root's (an installation) but, holding
// the file a site would otherwise not have, not open to anybody's writes,
// the sticky bit or not.
TEST_F(SiteFolderGuardTest, TheLibrarysFolderMayBeRootsButNotOpen) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to root and to another account";
  const fs::path lib = root_ / "parent" / "lib";
  fs::create_directory(lib);
  // Group 1 is daemon's own: it holds the account daemon.
  struct Case {
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool refused;
  } const cases[] = {
      {0755, 0, 0, false}, {0555, 0, 0, false}, {01777, 0, 0, true},
      {01775, 0, 1, true}, {0777, 0, 0, true},  {0755, kNobody, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " owner " + std::to_string(c.owner) + " group " + std::to_string(c.group));
    ASSERT_EQ(::chown(lib.c_str(), c.owner, c.group), 0);
    fs::permissions(lib, fs::perms(c.mode));
    SiteFolderGuard guard;
    EXPECT_EQ(guard.Check(lib.string(), FolderUse::kInstallation).has_value(), c.refused);
  }
}

// The number of folders from "/" down to `folder`, both included.
rlim_t FoldersFromRoot(const fs::path& folder) {
  rlim_t count = 1;
  for (const fs::path& part : fs::canonical(folder).relative_path()) count += part.empty() ? 0 : 1;
  return count;
}

// The limit of handles under which exactly `free` more can be opened.
rlim_t LimitLeaving(rlim_t free) {
  rlim_t limit = 0;
  for (rlim_t left = free + 1; left > 0; ++limit) {
    if (::fcntl(static_cast<int>(limit), F_GETFD) < 0) --left;
  }
  return limit - 1;
}

// Who is in a group that may write the folder could not be looked up now
// (no file handle left for the account files): "try again", not a refusal
// the site would have to mend.
TEST_F(SiteFolderGuardTest, AGroupThatCannotBeLookedUpNowIsTryAgain) {
  // daemon's own group: known only to the group file (the system's
  // account service also answers for root's, without a file).
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the site's parent to daemon's group";
  ASSERT_EQ(::chown((root_ / "parent").c_str(), static_cast<uid_t>(-1), 1), 0);
  fs::permissions(root_ / "parent", fs::perms(0775));
  // In a fresh process: once the system's account service is loaded it
  // answers "no such group" without a handle, where the group file alone
  // says the lookup could not be made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The child set up a site of its own and ends before tearing it down.
        const auto end = [root = root_](int code) {
          std::error_code ec;
          fs::remove_all(root, ec);
          std::_Exit(code);
        };
        SystemOptions options;
        options.settings_folder = Site();
        options.registry_root = (root_ / "registry").string();
        options.debug_socket = (root_ / "debug.sock").string();
        options.working_directory = [root = root_] { return root.string(); };
        SystemObject system(std::move(options));
        rlimit kept{};
        if (::getrlimit(RLIMIT_NOFILE, &kept) != 0) end(10);
        // Handles for the walk down to the parent (one a folder, from "/"),
        // and none more: the group file cannot be opened then (EMFILE).
        rlimit few = kept;
        few.rlim_cur = LimitLeaving(FoldersFromRoot(root_ / "parent"));
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) end(11);
        std::string folder;
        const int code = system.TemplateFolder(folder);
        if (::setrlimit(RLIMIT_NOFILE, &kept) != 0) end(12);
        if (code != archive_code::kUnreadableNow) end(13);
        if (system.last_settings_error().find("could not be examined") == std::string::npos) end(14);
        // With handles again the group is looked up, and holds daemon.
        if (system.TemplateFolder(folder) != kSettingsFolderRefused) end(15);
        if (system.last_settings_error().find("the group \"daemon\"") == std::string::npos) end(16);
        end(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DescribeRefusedFolderTest, NamesTheFolderAndWhatIsWrong) {
  const kzv::SiteFolderFinding above{kzv::SiteFolderFault::kAboveOpen, "/srv"};
  EXPECT_EQ(DescribeRefusedFolder("Settings", "/srv/site/brel", above),
            "Settings folder /srv/site/brel is not used: other accounts may write /srv above it (no sticky bit) and "
            "could put another folder in its place.");
  const kzv::SiteFolderFinding own{kzv::SiteFolderFault::kSiteNotOwn, "/srv/site/brel"};
  EXPECT_EQ(DescribeRefusedFolder("Template", "/srv/site/brel", own),
            "Template folder /srv/site/brel is not used: /srv/site/brel belongs to another account.");
  const kzv::SiteFolderFinding group{kzv::SiteFolderFault::kSiteOpen, "/srv/site/brel", "kasse"};
  EXPECT_EQ(DescribeRefusedFolder("Settings", "/srv/site/brel", group),
            "Settings folder /srv/site/brel is not used: the group \"kasse\", which holds other accounts, may write "
            "/srv/site/brel.");
}

}  // namespace
}  // namespace brel
