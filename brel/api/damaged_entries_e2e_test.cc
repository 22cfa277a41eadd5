// Archives whose entries were swapped, copied over, cut short, changed,
// removed, stored a second time or replaced by something that is no file of
// the archive (as a restore from a backup or a hand in the folder can leave
// them), in both stores, in clear and enciphered, through the exports: a
// damaged user answers the damaged-entry code wherever it is read, never
// another user's record and never a plain "rejected"; the intact users,
// and one enrolled after the damage, verify and identify as before. An
// entry that cannot be read now (no file handle left) is no damaged one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "brel/api/exports_test_support.h"
#include "brel/archive/archive_test_support.h"
#include "brel/archive/dao_store.h"
#include "brel/archive/dir_store.h"

namespace brel {
namespace {

namespace fs = std::filesystem;
using testing::ExportsSite;

constexpr int kDamaged = 721103;
constexpr int kNotNow = 721010;
// Users 1, 2 and 3 are these fingers, enrolled from the print that
// verifies them; user 4 is enrolled after the damage.
constexpr int kFingers[] = {102, 105, 109, 107};
constexpr int kUsers = 3;

std::unique_ptr<ArchiveStore> OpenStore(const std::string& path) {
  if (path.ends_with(".mdb")) {
    auto store = std::make_unique<DaoArchive>();
    if (store->Open(path, 0, true, true, false, false) != 0) return nullptr;
    return store;
  }
  auto store = std::make_unique<ArchiveDirStore>();
  if (store->Open(path, true, true, false, false) != 0) return nullptr;
  return store;
}

MemBlock Record(ArchiveStore& store, const std::string& id) { return testing::ReadEntry(store, "fp", id); }

// Where a kind of damage can happen.
enum class Where { kBoth, kFolder, kDatabase, kEnciphered };

struct Damage {
  const char* what;
  Where where;
  std::set<std::string> damaged;
  // On the archive's store, opened without its lock, or on its folder.
  std::function<void(ArchiveStore& store, const fs::path& path)> apply;
};

MemBlock Changed(const MemBlock& record, const std::function<void(std::string&)>& change) {
  std::string bytes = testing::Text(record);
  change(bytes);
  return testing::Block(bytes);
}

const Damage kDamages[] = {
    {"records of 2 and 3 swapped",
     Where::kBoth,
     {"2", "3"},
     [](ArchiveStore& store, const fs::path&) {
       const MemBlock two = Record(store, "2"), three = Record(store, "3");
       ASSERT_FALSE(two.empty());
       ASSERT_EQ(store.ReplaceEntry("fp", "2", "", three), 0);
       ASSERT_EQ(store.ReplaceEntry("fp", "3", "", two), 0);
     }},
    {"record of 3 copied over 2",
     Where::kBoth,
     {"2"},
     [](ArchiveStore& store, const fs::path&) { ASSERT_EQ(store.ReplaceEntry("fp", "2", "", Record(store, "3")), 0); }},
    {"record of 2 removed",
     Where::kBoth,
     {"2"},
     [](ArchiveStore& store, const fs::path&) { ASSERT_EQ(store.DeleteEntry("fp", "2", "", false), 0); }},
    {"record of 2 cut by 8 bytes",
     Where::kBoth,
     {"2"},
     [](ArchiveStore& store, const fs::path&) {
       const MemBlock cut = Changed(Record(store, "2"), [](std::string& b) { b.resize(b.size() - 8); });
       ASSERT_EQ(store.ReplaceEntry("fp", "2", "", cut), 0);
     }},
    // In clear a changed byte may still read as a record: only the cipher's
    // checksum can tell.
    {"one byte of the record of 2 changed",
     Where::kEnciphered,
     {"2"},
     [](ArchiveStore& store, const fs::path&) {
       const MemBlock changed = Changed(Record(store, "2"), [](std::string& b) { b[b.size() / 2] ^= 0x01; });
       ASSERT_EQ(store.ReplaceEntry("fp", "2", "", changed), 0);
     }},
    {"record file of 2 a FIFO",
     Where::kFolder,
     {"2"},
     [](ArchiveStore&, const fs::path& path) {
       ASSERT_TRUE(fs::remove(path / "2.fp"));
       ASSERT_EQ(::mkfifo((path / "2.fp").c_str(), 0600), 0);
     }},
    {"record file of 2 a link to that of 3",
     Where::kFolder,
     {"2"},
     [](ArchiveStore&, const fs::path& path) {
       ASSERT_TRUE(fs::remove(path / "2.fp"));
       fs::create_symlink("3.fp", path / "2.fp");
     }},
    // One user, one entry: a second spelling of it is never read as part
    // of the user, and which one is right nobody can tell.
    {"record of 3 copied beside that of 2 as 2.FP",
     Where::kFolder,
     {"2"},
     [](ArchiveStore&, const fs::path& path) { fs::copy_file(path / "3.fp", path / "2.FP"); }},
    {"a second row for 2 holding the record of 3",
     Where::kDatabase,
     {"2"},
     [](ArchiveStore& store, const fs::path&) { ASSERT_EQ(store.WriteEntry("fp", "2", "1", Record(store, "3"), false), 0); }},
};

bool Applies(Where where, int crypt, bool folder) {
  switch (where) {
    case Where::kFolder:
      return folder;
    case Where::kDatabase:
      return !folder;
    case Where::kEnciphered:
      return crypt != 0;
    default:
      return true;
  }
}

class DamagedEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site_.ready());
    for (int i = 0; i < 4; ++i) {
      ApiHandle raw{};
      ASSERT_TRUE(testing::HandOver(testing::Print(kFingers[i], 2), &raw));
      ASSERT_EQ(BRELProcess(&raw, &live_[i]), 0) << kFingers[i];
      ASSERT_EQ(BRELFree(&raw), 0);
    }
  }
  void TearDown() override {
    for (ApiHandle& live : live_) BRELFree(&live);
  }

  void KeepBioDataSizes(const std::string& path) {
    ApiHandle archive{};
    ASSERT_EQ(BRELAcquireArchive(path.c_str(), BREL_ARCHIVE_READ, &archive), 0);
    for (int i = 0; i < kUsers; ++i) {
      ReferenceBlock reference{};
      ASSERT_EQ(BRELGetBioData(&archive, std::to_string(i + 1).c_str(), nullptr, &reference), 0);
      undamaged_size_[i] = reference.size;
      BRELFree(&reference);
    }
    ASSERT_EQ(BRELReleaseArchive(&archive), 0);
  }

  // An archive of users 1, 2 and 3 under this crypt setting.
  void Enrol(const std::string& path, int crypt) {
    ASSERT_TRUE(site_.SetWord("General", "Crypt", crypt));
    ApiHandle archive{};
    ASSERT_EQ(BRELAcquireArchive(path.c_str(), BREL_ARCHIVE_WRITE, &archive), 0);
    for (int i = 0; i < kUsers; ++i) EnrolOne(&archive, i);
    ASSERT_EQ(BRELReleaseArchive(&archive), 0);
  }
  void EnrolOne(ApiHandle* archive, int i) {
    testing::EnrolPrint() = testing::Print(kFingers[i], 2);
    ApiUserRecord user{};
    std::strcpy(user.NachName, ("User" + std::to_string(i + 1)).c_str());
    std::strcpy(user.ID, "1");
    ASSERT_EQ(BRELOffLineEnrollment(archive, &user, testing::HandIn), 0);
    ASSERT_STREQ(user.ID, std::to_string(i + 1).c_str());
  }

  // Every user through the exports: a damaged one answers the damaged-entry
  // code whatever finger is shown, an intact one is itself; so is a user
  // enrolled after the damage.
  void Check(const std::string& path, const std::set<std::string>& damaged) {
    ApiHandle archive{};
    ASSERT_EQ(BRELAcquireArchive(path.c_str(), BREL_ARCHIVE_APPEND, &archive), 0);
    EnrolOne(&archive, kUsers);
    for (int i = 0; i < kUsers + 1; ++i) {
      const std::string id = std::to_string(i + 1);
      SCOPED_TRACE("user " + id);
      ApiUserRecord user{};
      int rejected = -1;
      char found[BREL_ID_SIZE] = "";
      if (damaged.count(id) != 0) {
        EXPECT_EQ(BRELGetUserData(&archive, id.c_str(), &user), kDamaged);
        ReferenceBlock reference{};
        EXPECT_EQ(BRELGetBioData(&archive, id.c_str(), nullptr, &reference), kDamaged - 100000);
        EXPECT_EQ(reference.size, 0);
        for (ApiHandle& finger : live_) EXPECT_EQ(BRELVerify(&archive, &finger, id.c_str(), &rejected), kDamaged);
        EXPECT_EQ(rejected, 1);
        EXPECT_EQ(BRELIdentify(&archive, &live_[i], found, &rejected), kDamaged) << "not a plain non-match";
        EXPECT_EQ(rejected, 1);
        EXPECT_STREQ(found, "");
        continue;
      }
      ASSERT_EQ(BRELGetUserData(&archive, id.c_str(), &user), 0);
      EXPECT_EQ(user.NachName, "User" + id);
      ReferenceBlock reference{};
      ASSERT_EQ(BRELGetBioData(&archive, id.c_str(), nullptr, &reference), 0);
      // Never more than the user's own data.
      if (i < kUsers) EXPECT_EQ(reference.size, undamaged_size_[i]);
      EXPECT_GT(reference.size, 0);
      BRELFree(&reference);
      EXPECT_EQ(BRELVerify(&archive, &live_[i], id.c_str(), &rejected), 0);
      EXPECT_EQ(rejected, 0);
      EXPECT_EQ(BRELIdentify(&archive, &live_[i], found, &rejected), 0);
      EXPECT_EQ(rejected, 0);
      EXPECT_EQ(found, id);
    }
    EXPECT_EQ(BRELReleaseArchive(&archive), 0);
  }

  ExportsSite site_{"brel-damaged"};
  ApiHandle live_[4] = {};
  // What users 1, 2 and 3's BioData hold before any damage.
  int undamaged_size_[kUsers] = {};
};

// Each store under each cipher setting is a case of its own, so that they
// run side by side.
class DamagedEntriesInStoreTest : public DamagedEntriesTest,
                                  public ::testing::WithParamInterface<std::tuple<int, const char*>> {};

TEST_P(DamagedEntriesInStoreTest, ADamagedUserIsReportedAndTheOthersStayAsTheyWere) {
#ifndef BREL_API_HAVE_OPS
  GTEST_SKIP() << "built without the operations layer";
#endif
  const auto [crypt, kind] = GetParam();
  const std::string base = site_.Path(std::string("base-") + kind);
  Enrol(base, crypt);
  KeepBioDataSizes(base);
  const std::string intact = site_.Path(std::string("intact-") + kind);
  fs::copy(base, intact, fs::copy_options::recursive);
  Check(intact, {});
  int n = 0;
  for (const Damage& damage : kDamages) {
    if (!Applies(damage.where, crypt, fs::is_directory(base))) continue;
    SCOPED_TRACE(damage.what);
    const std::string path = site_.Path("case-" + std::to_string(++n) + "-" + kind);
    fs::copy(base, path, fs::copy_options::recursive);
    {
      std::unique_ptr<ArchiveStore> store = OpenStore(path);
      ASSERT_NE(store, nullptr);
      damage.apply(*store, path);
    }
    Check(path, damage.damaged);
  }
}

INSTANTIATE_TEST_SUITE_P(StoresAndCiphers, DamagedEntriesInStoreTest,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values("folder", "users.mdb")),
                         [](const ::testing::TestParamInfo<std::tuple<int, const char*>>& info) {
                           return std::string(std::get<1>(info.param)[0] == 'f' ? "Folder" : "Database") + "Crypt" +
                                  std::to_string(std::get<0>(info.param));
                         });

// A folder archive read while the process has no file handle left: the
// user's entry could not be read now, which is not damage, and the same
// calls answer as ever once handles are free again. (Verify and identify
// read the registry first, which has no handle either.)
TEST_F(DamagedEntriesTest, AnEntryThatCannotBeReadNowIsNotDamaged) {
#ifndef BREL_API_HAVE_OPS
  GTEST_SKIP() << "built without the operations layer";
#endif
  for (int crypt : {0, 1}) {
    SCOPED_TRACE("crypt " + std::to_string(crypt));
    const std::string path = site_.Path("handles-" + std::to_string(crypt));
    Enrol(path, crypt);
    ApiHandle archive{};
    ASSERT_EQ(BRELAcquireArchive(path.c_str(), BREL_ARCHIVE_APPEND, &archive), 0);
    ApiUserRecord user{};
    ReferenceBlock reference{};
    // Read once while handles are left: the sanitizer build's type check
    // needs a handle of its own the first time it meets a type.
    ASSERT_EQ(BRELGetUserData(&archive, "2", &user), 0);
    int get = 0, bio = 0, change = 0;
    {
      const testing::NoFileHandlesLeft none;
      get = BRELGetUserData(&archive, "2", &user);
      bio = BRELGetBioData(&archive, "2", nullptr, &reference);
      ApiUserRecord changed{};
      std::strcpy(changed.ID, "2");
      std::strcpy(changed.NachName, "Changed");
      change = BRELChangeUserData(&archive, &changed);
    }
    EXPECT_EQ(get, kNotNow);
    EXPECT_EQ(bio, kNotNow - 100000);
    EXPECT_EQ(change, kNotNow);
    char text[BREL_ERROR_TEXT_SIZE] = "";
    ASSERT_EQ(BRELGetErrorText(kNotNow, text), 0);
    EXPECT_NE(std::strstr(text, "could not be accessed now"), nullptr) << text;

    EXPECT_EQ(BRELGetUserData(&archive, "2", &user), 0);
    EXPECT_STREQ(user.NachName, "User2");
    int rejected = -1;
    char found[BREL_ID_SIZE] = "";
    EXPECT_EQ(BRELIdentify(&archive, &live_[1], found, &rejected), 0);
    EXPECT_STREQ(found, "2");
    EXPECT_EQ(rejected, 0);
    EXPECT_EQ(BRELReleaseArchive(&archive), 0);
  }
}

// A delete removes whatever entry the user has in a folder archive, a
// file or not (a FIFO, a link, an empty folder in place of "2.fp"), or
// answers that it could not and keeps the user listed: nothing is half
// deleted, and the other users stay as they were.
TEST_F(DamagedEntriesTest, ADeleteRemovesWhateverEntryTheUserHasOrKeepsTheUser) {
#ifndef BREL_API_HAVE_OPS
  GTEST_SKIP() << "built without the operations layer";
#endif
  const std::string base = site_.Path("delete-base");
  Enrol(base, 0);
  const struct {
    const char* what;
    std::function<void(const fs::path& entry)> put;
    bool deleted;
  } cases[] = {
      {"a FIFO", [](const fs::path& entry) { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); }, true},
      {"an empty folder", [](const fs::path& entry) { fs::create_directory(entry); }, true},
      {"a link to nowhere", [](const fs::path& entry) { fs::create_symlink("gone.fp", entry); }, true},
      {"a folder holding a file",
       [](const fs::path& entry) {
         fs::create_directory(entry);
         testing::WriteFile((entry / "kept").string(), "not the archive's");
       },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = site_.Path("delete-" + std::to_string(++n));
    fs::copy(base, folder, fs::copy_options::recursive);
    ASSERT_TRUE(fs::remove(folder / "2.fp"));
    c.put(folder / "2.fp");
    const auto entries_of_2 = [&] {
      int count = 0;
      for (const auto& e : fs::directory_iterator(folder)) count += e.path().filename().string().starts_with("2");
      return count;
    };

    ApiHandle archive{};
    ASSERT_EQ(BRELAcquireArchive(folder.c_str(), BREL_ARCHIVE_APPEND, &archive), 0);
    const int answer = BRELDeleteUser(&archive, "2");
    ApiUserRecord user{};
    if (c.deleted) {
      EXPECT_EQ(answer, 0);
      EXPECT_EQ(entries_of_2(), 0);
      EXPECT_EQ(BRELGetUserData(&archive, "2", &user), BREL_BASE_ARCHIVE + BREL_USER_NOT_FOUND);
    } else {
      EXPECT_NE(answer, 0);
      EXPECT_TRUE(fs::exists(folder / "2.fp" / "kept"));
      EXPECT_EQ(BRELGetUserData(&archive, "2", &user), kDamaged);
    }
    EXPECT_EQ(BRELReleaseArchive(&archive), 0);
    EXPECT_FALSE(fs::exists(folder / "~ArchProp.jnl"));
    // What the archive holds now, as the next opening finds it.
    ASSERT_EQ(BRELAcquireArchive(folder.c_str(), BREL_ARCHIVE_APPEND, &archive), 0);
    EXPECT_EQ(BRELGetUserData(&archive, "2", &user), c.deleted ? BREL_BASE_ARCHIVE + BREL_USER_NOT_FOUND : kDamaged);
    for (const char* id : {"1", "3"}) {
      EXPECT_EQ(BRELGetUserData(&archive, id, &user), 0) << id;
      int rejected = -1;
      EXPECT_EQ(BRELVerify(&archive, &live_[id[0] - '1'], id, &rejected), 0) << id;
      EXPECT_EQ(rejected, 0) << id;
    }
    EXPECT_EQ(BRELReleaseArchive(&archive), 0);
  }
}

// A setting that could not be read now (no file handle left for the
// registry, whose values changed since they were last read) is no missing
// setting: verify, identify and the opening of an archive answer "could
// not be read now" with their settings step's base, whose text names no
// setting, and answer as ever once handles are free.
TEST_F(DamagedEntriesTest, ASettingThatCannotBeReadNowIsNoMissingSetting) {
#ifndef BREL_API_HAVE_OPS
  GTEST_SKIP() << "built without the operations layer";
#endif
  const std::string path = site_.Path("settings");
  const std::string other = site_.Path("settings-other");
  Enrol(path, 1);
  ApiHandle archive{};
  ASSERT_EQ(BRELAcquireArchive(path.c_str(), BREL_ARCHIVE_APPEND, &archive), 0);
  int rejected = -1;
  char found[BREL_ID_SIZE] = "";
  // The sanitizer checks each kind of object the first time it meets it,
  // which takes file handles: every path is taken once with handles free.
  ASSERT_EQ(BRELIdentify(&archive, &live_[1], found, &rejected), 0);
  ASSERT_EQ(BRELVerify(&archive, &live_[1], "2", &rejected), 0);
  // Written again as they were: what was kept of them no longer stands.
  ASSERT_TRUE(site_.SetWord("BiometricProcessing\\Enroll", "MaxReferences", 1));
  ASSERT_TRUE(site_.SetWord("General", "Crypt", 1));
  int identify = 0, verify = 0, acquire = 0;
  ApiHandle second{};
  {
    const testing::NoFileHandlesLeft none;
    ASSERT_TRUE(none.ready());
    identify = BRELIdentify(&archive, &live_[1], found, &rejected);
    verify = BRELVerify(&archive, &live_[1], "2", &rejected);
    acquire = BRELAcquireArchive(other.c_str(), BREL_ARCHIVE_APPEND, &second);
  }
  constexpr int kNotNowAtSettings = BREL_BASE_PROCESSING + BREL_ENTRY_NOT_READ_NOW;
  EXPECT_EQ(identify, kNotNowAtSettings);
  EXPECT_EQ(verify, kNotNowAtSettings);
  EXPECT_EQ(acquire, kNotNowAtSettings);
  for (const int answer : {identify, verify, acquire}) {
    char text[BREL_ERROR_TEXT_SIZE] = "";
    BRELGetErrorText(answer, text);
    EXPECT_EQ(std::strstr(text, "missing"), nullptr) << text;
    EXPECT_NE(std::strstr(text, "could not be accessed now"), nullptr) << text;
  }
  EXPECT_FALSE(fs::exists(other));

  EXPECT_EQ(BRELIdentify(&archive, &live_[1], found, &rejected), 0);
  EXPECT_STREQ(found, "2");
  EXPECT_EQ(BRELVerify(&archive, &live_[1], "2", &rejected), 0);
  EXPECT_EQ(rejected, 0);
  EXPECT_EQ(BRELReleaseArchive(&archive), 0);
}

}  // namespace
}  // namespace brel
