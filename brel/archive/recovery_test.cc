// What an interrupted write leaves in a folder archive, and what the next
// opening makes of it: a batch whose list is down is finished, one whose
// list is not is dropped, an unfinished copy of the property entry is taken
// when whole. Also: the folder store's files are the owner's alone, and it
// reads no entry that is a link or belongs to another account.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "brel/archive/archive_test_support.h"
#include "brel/archive/dir_store.h"
#include "brel/archive/entry_stream.h"
#include "brel/archive/user_archive.h"

namespace brel {
namespace {

namespace fs = std::filesystem;
using namespace archive_code;
using testing::TempDir;
using testing::UserSet;

std::vector<std::string> Ids(UserArchive& archive) {
  std::vector<std::string> ids;
  UserDataObject u;
  for (int rc = archive.First(u); rc == 0; rc = archive.Next(u)) ids.push_back(u.GetID());
  return ids;
}

std::string Surname(UserArchive& archive, const std::string& id) {
  FingerprintObjectSet set;
  if (archive.Find(UserDataObject(id, "", "", "", ""), set, false) != 0) return "<unreadable>";
  UserDataObject user;
  set.GetUserData(user);
  return user.NachName;
}

std::set<std::string> Files(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

class RecoveryTest : public ::testing::Test {
 protected:
  std::string Path() const { return tmp_ / "arc"; }
  void Seed() {
    UserArchive archive(Path().c_str(), "a+", nullptr, 7);
    for (int i = 1; i <= 3; ++i) {
      FingerprintObjectSet set = UserSet(std::to_string(i), 10 * i, "Old" + std::to_string(i));
      ASSERT_EQ(archive.Add(set, kPolicyOwnId), 0);
    }
    ASSERT_EQ(archive.Close(), 0);
  }
  TempDir tmp_;
};

// A child process starts a batch that changes user 2 and ends without a
// word (as a kill would) before the commit point.
void ChangeAndDie(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ArchiveDirStore store;
    if (store.Open(path, true, true, false, false) != 0 || store.BeginBatch() != 0) ::_exit(2);
    FingerprintObjectSet changed = UserSet("2", 99, "New2");
    store.DeleteEntry("fp", "2", "", false);
    store.DeleteEntry("bmp", "2", "3", false);
    ArchiveEntryStream stream(changed, store, nullptr);
    ::_exit(changed.Serialize(stream, 1) == 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& f : Files(folder)) {
    if (f.find(".tmp.") != std::string::npos) out.push_back(f);
  }
  return out;
}

TEST_F(RecoveryTest, BatchCutOffBeforeItsListIsDroppedAtTheNextOpening) {
  const mode_t old_mask = ::umask(022);
  Seed();
  ChangeAndDie(Path());
  const std::vector<std::string> left = Temporaries(Path());
  EXPECT_EQ(left.size(), 2u) << "the set and its picture";
  for (const std::string& f : Files(Path())) {
    struct stat st {};
    ASSERT_EQ(::stat((fs::path(Path()) / f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
  }
  struct stat folder {};
  ASSERT_EQ(::stat(Path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  ::umask(old_mask);
  UserArchive again(Path().c_str(), "a+", nullptr, 7);
  EXPECT_EQ(Surname(again, "2"), "Old2");
  EXPECT_EQ(Ids(again), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_TRUE(Temporaries(Path()).empty());
}

TEST_F(RecoveryTest, BatchWhoseListIsDownIsFinishedAtTheNextOpening) {
  Seed();
  ChangeAndDie(Path());
  const std::vector<std::string> left = Temporaries(Path());
  ASSERT_EQ(left.size(), 2u);
  // The list as the commit puts it down: the renames, then the removals.
  std::string list;
  for (const std::string& f : left) {
    const std::string entry = f.substr(0, f.find(".tmp."));
    list += std::string("I") + '\0' + entry + '\0' + f + '\0';
  }
  list += std::string("D") + '\0' + "2_3.bmp" + '\0';
  list += std::string("E") + '\0';
  testing::WriteFile((fs::path(Path()) / "~ArchProp.jnl").string(), list);
  {
    UserArchive again(Path().c_str(), "a+", nullptr, 7);
    EXPECT_EQ(Surname(again, "2"), "New2");
    EXPECT_EQ(Ids(again), (std::vector<std::string>{"1", "2", "3"}));
  }
  EXPECT_TRUE(Temporaries(Path()).empty());
  EXPECT_EQ(Files(Path()).count("~ArchProp.jnl"), 0u);
}

// What the old writer left when it was killed between deleting the
// property entry and renaming its new copy into place.
TEST_F(RecoveryTest, PropertyEntryComesBackFromItsUnfinishedCopy) {
  Seed();
  const fs::path entry = fs::path(Path()) / "~ArchProp.arp";
  const std::string whole = testing::Text([&] {
    MemBlock b;
    ReadOwnFile(entry.string(), b);
    return b;
  }());
  ASSERT_FALSE(whole.empty());
  fs::remove(entry);
  testing::WriteFile(entry.string() + ".tmp.Ab12Cd", whole);
  {
    UserArchive again(Path().c_str(), "a+", nullptr, 7);
    EXPECT_EQ(Ids(again), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(again.property().Inserted, 3) << "the counters of the copy, not of a rebuild";
  }
  EXPECT_TRUE(Temporaries(Path()).empty());
  // Cut short, the copy is not taken: the list is rebuilt from the sets.
  fs::remove(entry);
  testing::WriteFile(entry.string() + ".tmp.Ef34Gh", whole.substr(0, whole.size() / 2));
  UserArchive rebuilt(Path().c_str(), "a+", nullptr, 7);
  std::vector<std::string> ids = Ids(rebuilt);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"1", "2", "3"}));
  EXPECT_EQ(rebuilt.property().Inserted, 0);
}

// Entries that are links, or files of another account, are not read: the
// store's read error (3106), never what they point to.
TEST_F(RecoveryTest, LinkedOrForeignEntriesAreNotRead) {
  Seed();
  const fs::path folder(Path());
  fs::copy_file(folder / "2.fp", tmp_ / "elsewhere.fp");
  fs::remove(folder / "2.fp");
  fs::create_symlink(tmp_ / "elsewhere.fp", folder / "2.fp");
  ArchiveDirStore store;
  ASSERT_EQ(store.Open(Path(), true, true, false, false), 0);
  int status = 0;
  EntryListing& listing = store.Enumerate("fp", "2", "", &status, false);
  ASSERT_EQ(status, 0);
  std::string tag, name, variant;
  ASSERT_EQ(listing.First(tag, name, variant), 0);
  MemBlock data;
  EXPECT_EQ(listing.ReadData(data), kCannotRead);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((folder / "3.fp").c_str(), 65534, 65534), 0);
    EntryListing& foreign = store.Enumerate("fp", "3", "", &status, false);
    ASSERT_EQ(foreign.First(tag, name, variant), 0);
    EXPECT_EQ(foreign.ReadData(data), kCannotRead);
  }
  UserArchive archive(Path().c_str(), "r", nullptr, 7);
  EXPECT_EQ(Surname(archive, "2"), "<unreadable>");
  EXPECT_EQ(Surname(archive, "1"), "Old1");
}

}  // namespace
}  // namespace brel
