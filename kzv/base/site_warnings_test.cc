/*
 * Tests the start-up warning lines for written folders and for linked files. Each case gets a
 * fresh temporary site and a second folder "elsewhere". It then lays out modes or links, calls
 * WrittenFolderWarnings or LinkedFileWarnings, and compares the result with lines built through
 * FormatStringId from the same text ids. Cases that need another account use the "daemon" account
 * and its primary group, and they are added only when the test runs as root and that account
 * exists. Expected lines are built from canonical paths, so they match the real paths the function
 * reports.
 */
#include "kzv/base/site_warnings.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "platform/testing/test_files.h"

namespace kzv {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// A folder KZV writes into that another account could change is named
// once, by its path in the site (and its real path after a link); a folder
// nobody else can change, one that is not there and a fault of the site
// itself (the site's own line) give no line.
TEST(WrittenFolderWarningsTest, EachFolderOthersCouldChangeIsNamedOnce) {
  // One scenario: a label for SCOPED_TRACE, a layout step, the folders to check, and a function
  // that builds the expected lines from the two canonical paths, in the order they must come back.
  struct Case {
    const char* what;
    // Runs after site/Log and site/db have been created, so a case only sets modes, owners and
    // links, or replaces Log.
    std::function<void(const std::string& site, const std::string& elsewhere)> lay;
    std::vector<std::string> folders;  // relative to the site
    // The expected lines from the site's real path and the other folder's.
    std::function<std::vector<std::string>(const std::string& site, const std::string& elsewhere)> lines;
  };
  // An ASSERT inside a lambda returns only from that lambda, so a failed chmod records a failure
  // but the case still goes on to the check.
  const auto chmod = [](const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0); };
  std::vector<Case> cases = {
      {"closed folders",
       [&](const std::string& s, const std::string&) { chmod(s + "/Log", 0700); },
       {"Log", "db", "fehlt"},
       [](const std::string&, const std::string&) { return std::vector<std::string>{}; }},
      {"log folder open to all",
       [&](const std::string& s, const std::string&) { chmod(s + "/Log", 0777); },
       {"Log", "db"},
       [](const std::string& s, const std::string&) {
         // Only Log is opened (0777), so db, at its default mode, gives no line.
         return std::vector<std::string>{FormatStringId(text_id::kWrittenFolderOpen, {s + "/Log"})};
       }},
      {"an open folder and one inside it",
       [&](const std::string& s, const std::string&) {
         fs::create_directories(s + "/Daten/Orvantik");
         chmod(s + "/Daten", 0777);
         // Mode 0757 lets others write but not the group, which is still enough for the
         // open-folder line.
         chmod(s + "/db", 0757);
       },
       {"Daten/Orvantik", "db", "Daten"},
       [](const std::string& s, const std::string&) {
         // Daten/Orvantik gets no line of its own because its open parent Daten is itself in the
         // list. The remaining lines follow the list order: db first, then Daten.
         return std::vector<std::string>{FormatStringId(text_id::kWrittenFolderOpen, {s + "/db"}),
                                         FormatStringId(text_id::kWrittenFolderOpen, {s + "/Daten"})};
       }},
      {"an open folder above one",
       [&](const std::string& s, const std::string&) {
         fs::create_directories(s + "/Daten/Orvantik");
         chmod(s + "/Daten", 0777);
       },
       {"Daten/Orvantik"},
       [](const std::string& s, const std::string&) {
         // With only the inner folder listed, the line names the open folder above it first, then
         // the listed folder.
         return std::vector<std::string>{
             FormatStringId(text_id::kWrittenFolderAboveOpen, {s + "/Daten", s + "/Daten/Orvantik"})};
       }},
      {"a link to an open folder elsewhere",
       [&](const std::string& s, const std::string& e) {
         // Log is removed first, because a link cannot be created over an existing folder of that
         // name.
         fs::remove(s + "/Log");
         chmod(e, 0777);
         fs::create_directory_symlink(e, s + "/Log");
       },
       {"Log"},
       [](const std::string& s, const std::string& e) {
         // The path in the site and the real path in parentheses form a single argument of the
         // text.
         return std::vector<std::string>{FormatStringId(text_id::kWrittenFolderOpen, {s + "/Log (" + e + ")"})};
       }},
      {"the site itself open",
       [&](const std::string& s, const std::string&) { chmod(s, 0777); },
       {"Log", "db", "."},
       [](const std::string&, const std::string&) { return std::vector<std::string>{}; }},
  };
  // Giving a file or link to another account needs root, so these cases exist only then. The case
  // where the site itself is open expects no line, because that fault belongs to SiteWarning.
  if (::geteuid() == 0) {
    const passwd* daemon_account = ::getpwnam("daemon");
    // The group case uses the daemon account's primary group; it is skipped when that group cannot
    // be looked up.
    const group* shared = daemon_account != nullptr ? ::getgrgid(daemon_account->pw_gid) : nullptr;
    if (daemon_account != nullptr) {
      const uid_t other = daemon_account->pw_uid;
      cases.push_back({"a folder of another account",
                       [other](const std::string& s, const std::string&) {
                         // A gid of -1 leaves the group unchanged, so only the owner moves to the
                         // other account.
                         ASSERT_EQ(::chown((s + "/db").c_str(), other, static_cast<gid_t>(-1)), 0);
                       },
                       {"db"},
                       [](const std::string& s, const std::string&) {
                         return std::vector<std::string>{FormatStringId(text_id::kWrittenFolderNotOwn, {s + "/db"})};
                       }});
    }
    if (daemon_account != nullptr) {
      const uid_t other = daemon_account->pw_uid;
      cases.push_back({"another account's link on the way, in a sticky folder",
                       [&, other](const std::string& s, const std::string& e) {
                         fs::create_directory(e + "/echt");
                         fs::create_directory_symlink(e + "/echt", e + "/fremd");
                         // lchown changes the owner of the link itself, not of the folder it
                         // points to.
                         ASSERT_EQ(::lchown((e + "/fremd").c_str(), other, static_cast<gid_t>(-1)), 0);
                         // The sticky bit on "elsewhere" means this open folder gives no
                         // above-open line; the only expected line is the one for the foreign
                         // link.
                         chmod(e, 01777);
                         fs::remove(s + "/Log");
                         fs::create_directory_symlink(e + "/fremd", s + "/Log");
                       },
                       {"Log"},
                       [](const std::string& s, const std::string& e) {
                         // The link's own path comes first, then the listed folder with its real
                         // path, which is the target of the link.
                         return std::vector<std::string>{FormatStringId(text_id::kWrittenFolderLinkOtherOwner,
                                                                        {e + "/fremd", s + "/Log (" + e + "/echt)"})};
                       }});
    }
    if (shared != nullptr) {
      const gid_t gid = shared->gr_gid;
      const std::string name = shared->gr_name;
      cases.push_back(
          {"a folder open to a shared group",
           [&, gid](const std::string& s, const std::string&) {
             ASSERT_EQ(::chown((s + "/Log").c_str(), static_cast<uid_t>(-1), gid), 0);
             // Mode 0770 with the group changed to daemon's makes Log writable by that group,
             // which gives the group line with the group's name.
             chmod(s + "/Log", 0770);
           },
           {"Log"},
           [name](const std::string& s, const std::string&) {
             return std::vector<std::string>{FormatStringId(text_id::kWrittenFolderOpenToGroup, {s + "/Log", name})};
           }});
    }
  }
  // Every case gets new temporary folders, so modes and links never carry over from one case to
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp("kzv_written_folders");
    TempDir other("kzv_written_elsewhere");
    // Canonical paths keep the expected strings equal to the real paths the function reports, even
    // when the temporary root is reached through a link.
    const std::string site = fs::canonical(temp.path()).string();
    const std::string elsewhere = fs::canonical(other.path()).string();
    fs::create_directory(site + "/Log");
    fs::create_directory(site + "/db");
    c.lay(site, elsewhere);
    std::vector<std::string> folders;
    for (const std::string& f : c.folders) folders.push_back(site + "/" + f);
    // The folders are checked for the test's own effective user. After the check the site is set
    // back to 0700, which undoes cases that opened it.
    EXPECT_EQ(WrittenFolderWarnings(site, folders, ::geteuid()), c.lines(site, elsewhere));
    ::chmod(site.c_str(), 0700);
  }
}

// A file of the program's that is a link is named; a file, or none, is not.
TEST(WrittenFolderWarningsTest, LinkedFilesAreNamed) {
  // Checks LinkedFileWarnings on three paths: a plain file, a link to it, and a path that does not
  // exist.
  TempDir dir("kzv_linked_files");
  { std::ofstream(dir / "kzv.ini") << "[ALLGEMEIN]\n"; }
  // The relative target "kzv.ini" resolves inside dir. Only the link is named; the plain file and
  // the missing "fehlt" give no line.
  ASSERT_EQ(::symlink("kzv.ini", (dir / "ov3com.ini").c_str()), 0);
  EXPECT_EQ(LinkedFileWarnings({dir / "kzv.ini", dir / "ov3com.ini", dir / "fehlt"}),
            std::vector<std::string>{FormatStringId(text_id::kFileIsLink, {dir / "ov3com.ini"})});
}

}  // namespace
}  // namespace kzv
