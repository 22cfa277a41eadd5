// The database store on a real SQLite file "x.mdb": the empty-field
// convention, no row ever replaced, what Open creates and refuses, keys
// with quote and wildcard characters found exactly, the 50-character key
// limit, a duplicate sharing the one exclusive connection, and what a
// creation cut off left.
#include "brel/archive/dao_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brel/archive/archive_test_support.h"
#include "platform/dao_database.h"

namespace brel {
namespace {

namespace fs = std::filesystem;
using testing::Block;
using testing::TempDir;
using testing::Text;

struct Row {
  std::string tag, name, variant, data;
  bool operator==(const Row& o) const = default;
};

std::vector<Row> Walk(EntryListing& listing) {
  std::vector<Row> out;
  Row r;
  for (int rc = listing.First(r.tag, r.name, r.variant); rc == 0; rc = listing.Next(r.tag, r.name, r.variant)) {
    MemBlock data;
    EXPECT_EQ(listing.ReadData(data), 0);
    r.data = Text(data);
    out.push_back(r);
  }
  return out;
}

std::vector<Row> List(ArchiveStore& store, const std::string& t, const std::string& n, const std::string& v,
                      int expect_status = 0) {
  int status = -1;
  EntryListing& listing = store.Enumerate(t, n, v, &status, false);
  EXPECT_EQ(status, expect_status);
  return Walk(listing);
}

class DaoStoreTest : public ::testing::Test {
 protected:
  std::string Path() const { return tmp_ / "x.mdb"; }
  TempDir tmp_;
};

TEST_F(DaoStoreTest, EmptyVariantIsStoredAsUnderscoreAndRowsAreNeverReplaced) {
  DaoArchive store;
  ASSERT_EQ(store.Open(Path(), 0, true, true, false, true), archive_code::kCreated);
  ASSERT_EQ(store.WriteEntry("fp", "7", "", Block("set of 7"), false), 0);
  ASSERT_EQ(store.WriteEntry("bmp", "7", "2", Block("BMpicture"), false), 0);

  EXPECT_EQ(List(store, "fp", "7", ""), (std::vector<Row>{{"fp", "7", "_", "set of 7"}}));
  EXPECT_EQ(List(store, "*", "7", "*"),
            (std::vector<Row>{{"fp", "7", "_", "set of 7"}, {"bmp", "7", "2", "BMpicture"}}));
  EXPECT_EQ(List(store, "FP", "*", "*").size(), 1u) << "texts compare without case";

  EXPECT_EQ(store.WriteEntry("fp", "7", "", Block("other"), false), archive_code::kDaoRowNotAdded);
  EXPECT_EQ(store.WriteEntry("FP", "7", "_", Block("other"), false), archive_code::kDaoRowNotAdded);
  EXPECT_EQ(List(store, "fp", "7", "")[0].data, "set of 7");

  EXPECT_EQ(store.DeleteEntry("fp", "8", "", false), 0) << "no row matched";
  EXPECT_EQ(store.DeleteEntry("fp", "7", "", false), 0);
  List(store, "fp", "7", "", 1);
  int status = 0;
  std::string t, n, v;
  EXPECT_EQ(store.Enumerate("fp", "7", "", &status, false).First(t, n, v), 1);
}

TEST_F(DaoStoreTest, OpenCreatesRefusesAndEmpties) {
  {
    DaoArchive store;
    EXPECT_EQ(store.Open(Path(), 0, true, true, false, false), archive_code::kDaoFileNotFound);
    EXPECT_FALSE(fs::exists(Path()));
    ASSERT_EQ(store.Open(Path(), 0, true, true, false, true), archive_code::kCreated);
    ASSERT_EQ(store.WriteEntry("fp", "7", "", Block("a"), false), 0);
  }
  {
    DaoArchive store;  // existing file, create allowed: opened as it is
    ASSERT_EQ(store.Open(Path(), 0, true, true, false, true), 0);
    EXPECT_EQ(List(store, "*", "*", "*").size(), 1u);
  }
  {
    DaoArchive store;  // create and start empty: a new, empty file
    ASSERT_EQ(store.Open(Path(), 0, true, true, true, true), archive_code::kCreated);
    List(store, "*", "*", "*", 1);
    ASSERT_EQ(store.WriteEntry("fp", "7", "", Block("a"), false), 0);
  }
  {
    DaoArchive store;  // start empty without create: the rows go, the file stays
    ASSERT_EQ(store.Open(Path(), 0, true, true, true, false), 0);
    List(store, "*", "*", "*", 1);
  }
  {
    DaoArchive store;  // not writable: refused unless forced
    ASSERT_EQ(store.Open(Path(), 0, true, false, false, false), 0);
    EXPECT_EQ(store.WriteEntry("fp", "7", "", Block("a"), false), archive_code::kNotEmptied);
    EXPECT_EQ(store.DeleteEntry("fp", "7", "", false), archive_code::kNotEmptied);
    int status = 0;
    store.Enumerate("*", "*", "*", &status, false);
    EXPECT_EQ(status, archive_code::kNotEmptied);
    EXPECT_EQ(store.WriteEntry("fp", "7", "", Block("a"), true), 0);
    store.Enumerate("*", "*", "*", &status, true);
    EXPECT_EQ(status, 0);
  }
  // A database without the table, and a file that is no database.
  kzv::dao::Database::Create(tmp_ / "other.mdb");
  DaoArchive store;
  EXPECT_EQ(store.Open(tmp_ / "other.mdb", 0, true, true, false, true), archive_code::kDaoNoTable);
  testing::WriteFile(tmp_ / "text.mdb", "not a database");
  EXPECT_EQ(store.Open(tmp_ / "text.mdb", 0, true, true, false, false), archive_code::kDaoNotOpened);
}

// What a creation cut off before its first page leaves (an empty file, an
// unfinished new file beside it) is no archive: an opening that may create
// makes the archive whole in its place, one that may not finds none.
TEST_F(DaoStoreTest, WhatACutOffCreationLeftIsCreatedOver) {
  testing::WriteFile(Path(), "");
  testing::WriteFile(Path() + "-new", "half");
  {
    DaoArchive store;
    EXPECT_EQ(store.Open(Path(), 0, true, true, false, false), archive_code::kDaoNotOpened);
  }
  DaoArchive store;
  ASSERT_EQ(store.Open(Path(), 0, true, true, false, true), archive_code::kCreated);
  ASSERT_EQ(store.WriteEntry("fp", "7", "", Block("a"), false), 0);
  EXPECT_EQ(List(store, "*", "*", "*").size(), 1u);
  EXPECT_FALSE(fs::exists(Path() + "-new"));
}

TEST_F(DaoStoreTest, KeysAreFoundExactlyWhateverTheyHold) {
  DaoArchive store;
  ASSERT_EQ(store.Open(Path(), 0, true, true, false, true), archive_code::kCreated);
  const std::vector<std::string> names = {"O'Brien", "50%", "5_0", "a\\b", "x' OR '1'='1", "50x", "5a0", "ab"};
  for (const std::string& n : names) ASSERT_EQ(store.WriteEntry("fp", n, "", Block("of " + n), false), 0) << n;
  for (const std::string& n : names) {
    EXPECT_EQ(List(store, "fp", n, ""), (std::vector<Row>{{"fp", n, "_", "of " + n}})) << n;
  }
  EXPECT_EQ(List(store, "fp", "*", "").size(), names.size());
  EXPECT_EQ(List(store, "fp", "5*", "").size(), 4u);  // 50%, 5_0, 50x, 5a0
  ASSERT_EQ(store.DeleteEntry("fp", "5_0", "", false), 0);
  EXPECT_EQ(List(store, "fp", "5*", "").size(), 3u);
  ASSERT_EQ(store.DeleteEntry("fp", "x' OR '1'='1", "", false), 0);
  EXPECT_EQ(List(store, "fp", "*", "").size(), names.size() - 2);
}

TEST_F(DaoStoreTest, KeyTextsAndValuesWithinTheColumnLimits) {
  DaoArchive store;
  ASSERT_EQ(store.Open(Path(), 0, true, true, false, true), archive_code::kCreated);
  const std::string fifty(50, 'k');
  EXPECT_EQ(store.WriteEntry("fp", fifty, "", Block("a"), false), 0);
  EXPECT_EQ(store.WriteEntry("fp", fifty + "k", "", Block("a"), false), archive_code::kDaoRowNotAdded);
  EXPECT_EQ(store.WriteEntry("fp", "7", fifty + "k", Block("a"), false), archive_code::kDaoRowNotAdded);
  // Fifty characters, not fifty bytes.
  std::string umlauts;
  for (int i = 0; i < 50; ++i) umlauts += "\xC3\xA4";
  EXPECT_EQ(store.WriteEntry("fp", umlauts, "", Block("a"), false), 0);
  EXPECT_EQ(store.WriteEntry("fp", "8", "", MemBlock(), false), archive_code::kDaoRowNotAdded);
  EXPECT_EQ(List(store, "*", "*", "*").size(), 2u);
}

TEST_F(DaoStoreTest, DuplicateSharesTheConnectionAndOwnsItsListing) {
  DaoArchive store;
  ASSERT_EQ(store.Open(Path(), 0, true, true, false, true), archive_code::kCreated);
  ASSERT_EQ(store.WriteEntry("fp", "3", "", Block("three"), false), 0);
  ASSERT_EQ(store.WriteEntry("fp", "11", "", Block("eleven"), false), 0);
  int status = 0;
  EntryListing& outer = store.Enumerate("fp", "*", "", &status, false);
  std::string t, n, v;
  ASSERT_EQ(outer.First(t, n, v), 0);
  {
    std::unique_ptr<ArchiveStore> copy = store.Duplicate();
    EXPECT_EQ(List(*copy, "fp", "11", ""), (std::vector<Row>{{"fp", "11", "_", "eleven"}}));
  }
  // The duplicate's listing is its own: the outer walk goes on.
  ASSERT_EQ(outer.Next(t, n, v), 0);
  EXPECT_EQ(n, "11");
  // A write ends what the store's listing walked.
  ASSERT_EQ(store.WriteEntry("bmp", "3", "1", Block("BM"), false), 0);
  EXPECT_EQ(outer.First(t, n, v), 1);
  EXPECT_EQ(store.Close(), 0);
  int closed = 0;
  store.Enumerate("*", "*", "*", &closed, false);
  EXPECT_EQ(closed, archive_code::kDaoNoDatabase);
}

TEST(DaoPatternTest, OnlyTheStarIsAWildcard) {
  EXPECT_EQ(DaoLikePattern("*"), "%");
  EXPECT_EQ(DaoLikePattern(""), "\\_");
  EXPECT_EQ(DaoLikePattern("a%b_c\\d*"), "a\\%b\\_c\\\\d%");
  EXPECT_EQ(DaoLikePattern("O'Brien"), "O'Brien");
}

}  // namespace
}  // namespace brel
