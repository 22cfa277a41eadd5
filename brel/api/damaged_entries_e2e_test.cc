// Archives whose entries were swapped, copied over, removed or replaced by
// something that is no file of the archive (as a restore from a backup or a hand in the
// folder can leave them), in both stores, in clear and enciphered, through
// the exports: a damaged user answers the damaged-entry code wherever it
// is read, never another user's record and never a plain "rejected"; the
// intact users verify and identify as before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "brel/api/exports_test_support.h"
#include "brel/archive/archive_test_support.h"
#include "brel/archive/dao_store.h"
#include "brel/archive/dir_store.h"

namespace brel {
namespace {

namespace fs = std::filesystem;
using testing::ExportsSite;

constexpr int kDamaged = 721103;
// Users 1, 2 and 3 are these fingers, enrolled from the print that
// verifies them.
constexpr int kFingers[] = {102, 105, 109};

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

struct Damage {
  const char* what;
  bool folder_only;
  std::set<std::string> damaged;
  // On the archive's store, opened without its lock, or on its folder.
  std::function<void(ArchiveStore& store, const fs::path& path)> apply;
};

const Damage kDamages[] = {
    {"records of 2 and 3 swapped",
     false,
     {"2", "3"},
     [](ArchiveStore& store, const fs::path&) {
       const MemBlock two = Record(store, "2"), three = Record(store, "3");
       ASSERT_FALSE(two.empty());
       ASSERT_EQ(store.ReplaceEntry("fp", "2", "", three), 0);
       ASSERT_EQ(store.ReplaceEntry("fp", "3", "", two), 0);
     }},
    {"record of 3 copied over 2",
     false,
     {"2"},
     [](ArchiveStore& store, const fs::path&) { ASSERT_EQ(store.ReplaceEntry("fp", "2", "", Record(store, "3")), 0); }},
    {"record of 2 removed",
     false,
     {"2"},
     [](ArchiveStore& store, const fs::path&) { ASSERT_EQ(store.DeleteEntry("fp", "2", "", false), 0); }},
    {"record file of 2 a FIFO",
     true,
     {"2"},
     [](ArchiveStore&, const fs::path& path) {
       ASSERT_TRUE(fs::remove(path / "2.fp"));
       ASSERT_EQ(::mkfifo((path / "2.fp").c_str(), 0600), 0);
     }},
    {"record file of 2 a link to that of 3",
     true,
     {"2"},
     [](ArchiveStore&, const fs::path& path) {
       ASSERT_TRUE(fs::remove(path / "2.fp"));
       fs::create_symlink("3.fp", path / "2.fp");
     }},
};

class DamagedEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site_.ready());
    for (int i = 0; i < 3; ++i) {
      ApiHandle raw{};
      ASSERT_TRUE(testing::HandOver(testing::Print(kFingers[i], 2), &raw));
      ASSERT_EQ(BRELProcess(&raw, &live_[i]), 0) << kFingers[i];
      ASSERT_EQ(BRELFree(&raw), 0);
    }
  }
  void TearDown() override {
    for (ApiHandle& live : live_) BRELFree(&live);
  }

  // An archive of users 1, 2 and 3 under this crypt setting.
  void Enrol(const std::string& path, int crypt) {
    ASSERT_TRUE(site_.SetWord("General", "Crypt", crypt));
    ApiHandle archive{};
    ASSERT_EQ(BRELAcquireArchive(path.c_str(), BREL_ARCHIVE_WRITE, &archive), 0);
    for (int i = 0; i < 3; ++i) {
      testing::EnrolPrint() = testing::Print(kFingers[i], 2);
      ApiUserRecord user{};
      std::strcpy(user.NachName, ("User" + std::to_string(i + 1)).c_str());
      std::strcpy(user.ID, "1");
      ASSERT_EQ(BRELOffLineEnrollment(&archive, &user, testing::HandIn), 0);
      ASSERT_STREQ(user.ID, std::to_string(i + 1).c_str());
    }
    ASSERT_EQ(BRELReleaseArchive(&archive), 0);
  }

  // Every user through the exports: a damaged one answers the damaged-entry
  // code whatever finger is shown, an intact one is itself.
  void Check(const std::string& path, const std::set<std::string>& damaged) {
    ApiHandle archive{};
    ASSERT_EQ(BRELAcquireArchive(path.c_str(), BREL_ARCHIVE_APPEND, &archive), 0);
    for (int i = 0; i < 3; ++i) {
      const std::string id = std::to_string(i + 1);
      SCOPED_TRACE("user " + id);
      ApiUserRecord user{};
      int rejected = -1;
      char found[BREL_ID_SIZE] = "";
      if (damaged.count(id) != 0) {
        EXPECT_EQ(BRELGetUserData(&archive, id.c_str(), &user), kDamaged);
        for (ApiHandle& finger : live_) EXPECT_EQ(BRELVerify(&archive, &finger, id.c_str(), &rejected), kDamaged);
        EXPECT_EQ(rejected, 1);
        EXPECT_EQ(BRELIdentify(&archive, &live_[i], found, &rejected), kDamaged) << "not a plain non-match";
        EXPECT_EQ(rejected, 1);
        EXPECT_STREQ(found, "");
        continue;
      }
      ASSERT_EQ(BRELGetUserData(&archive, id.c_str(), &user), 0);
      EXPECT_EQ(user.NachName, "User" + id);
      EXPECT_EQ(BRELVerify(&archive, &live_[i], id.c_str(), &rejected), 0);
      EXPECT_EQ(rejected, 0);
      EXPECT_EQ(BRELIdentify(&archive, &live_[i], found, &rejected), 0);
      EXPECT_EQ(rejected, 0);
      EXPECT_EQ(found, id);
    }
    EXPECT_EQ(BRELReleaseArchive(&archive), 0);
  }

  ExportsSite site_{"brel-damaged"};
  ApiHandle live_[3] = {};
};

TEST_F(DamagedEntriesTest, ADamagedUserIsReportedAndTheOthersStayAsTheyWere) {
#ifndef BREL_API_HAVE_OPS
  GTEST_SKIP() << "built without the operations layer";
#endif
  for (int crypt : {0, 1}) {
    for (const char* kind : {"folder", "users.mdb"}) {
      SCOPED_TRACE(std::string(kind) + ", crypt " + std::to_string(crypt));
      const std::string base = site_.Path("base-" + std::to_string(crypt) + "-" + kind);
      Enrol(base, crypt);
      Check(base, {});
      int n = 0;
      for (const Damage& damage : kDamages) {
        if (damage.folder_only && !fs::is_directory(base)) continue;
        SCOPED_TRACE(damage.what);
        const std::string path = site_.Path("case-" + std::to_string(crypt) + "-" + std::to_string(++n) + "-" + kind);
        fs::copy(base, path, fs::copy_options::recursive);
        {
          std::unique_ptr<ArchiveStore> store = OpenStore(path);
          ASSERT_NE(store, nullptr);
          damage.apply(*store, path);
        }
        Check(path, damage.damaged);
      }
    }
  }
}

}  // namespace
}  // namespace brel
