// The folder store on a real folder: file names of keys, case-blind
// listing and lookup, what start-empty removes, refused key texts, and a
// failed write that keeps the old file. The working directory never moves.
#include "brel/archive/dir_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "brel/archive/archive_test_support.h"

namespace brel {
namespace {

namespace fs = std::filesystem;
using testing::Block;
using testing::ReadFile;
using testing::TempDir;
using testing::Text;
using testing::WriteFile;

// One reported entry with its data as text; ordering by all four fields lets the tests compare
// listings as sets when the order is not fixed.
struct Listed {
  std::string tag, name, variant, data;
  bool operator<(const Listed& o) const {
    return std::tie(tag, name, variant, data) < std::tie(o.tag, o.name, o.variant, o.data);
  }
  // The defaulted equality compares all four fields, so EXPECT_EQ on whole vectors of entries also
  // checks data and order.
  bool operator==(const Listed& o) const = default;
};

// Everything a listing reports, with each entry's data.
std::vector<Listed> Walk(EntryListing& listing) {
  // Collects the entries one at a time; every entry's data must read back with 0.
  std::vector<Listed> out;
  Listed e;
  // The loop stops at the first non-zero answer: 1 at the listing's end, or an error code. `e` is
  // reused, and First and Next overwrite its three key fields on each step.
  for (int rc = listing.First(e.tag, e.name, e.variant); rc == 0; rc = listing.Next(e.tag, e.name, e.variant)) {
    MemBlock data;
    EXPECT_EQ(listing.ReadData(data), 0);
    e.data = Text(data);
    out.push_back(e);
  }
  return out;
}

// Drops the order, and any duplicates, for listings whose order the store does not promise.
std::set<Listed> Sorted(const std::vector<Listed>& v) { return {v.begin(), v.end()}; }

// Every test checks that the working directory is unchanged, because the store must reach files
// only by their full path.
class DirStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { cwd_ = fs::current_path(); }
  void TearDown() override { EXPECT_EQ(fs::current_path(), cwd_) << "the working directory moved"; }

  TempDir tmp_;
  fs::path cwd_;
};

TEST(EntryFileNameTest, ParsesListedNames) {
  struct Case {
    const char* file;
    bool ok;
    const char* tag;
    const char* name;
    const char* variant;
  } cases[] = {
      {"7.fp", true, "fp", "7", ""},
      {"7_2.bmp", true, "bmp", "7", "2"},
      {"~archprop.arp", true, "arp", "~archprop", ""},
      {"a_b_c.b03", true, "b03", "a_b", "c"},
      {"_x.fp", true, "fp", "_x", ""},    // no "_" after the first character
      {"a.b.fp", true, "fp", "a.b", ""},  // the last "." splits
      {"abc_.fp", true, "fp", "abc", ""},
      {".fp", false, "?", "?", "?"},
      {"noext", false, "?", "?", "?"},
      {"", false, "?", "?", "?"},
  };
  for (const Case& c : cases) {
    // Outputs start as "?", so the failing cases prove that a false parse leaves them untouched.
    std::string tag = "?", name = "?", variant = "?";
    EXPECT_EQ(ParseEntryFileName(c.file, tag, name, variant), c.ok) << c.file;
    EXPECT_EQ(tag, c.tag) << c.file;
    EXPECT_EQ(name, c.name) << c.file;
    EXPECT_EQ(variant, c.variant) << c.file;
  }
  EXPECT_EQ(EntryFileName("fp", "7", ""), "7.fp");
  EXPECT_EQ(EntryFileName("bmp", "7", "2"), "7_2.bmp");
}

TEST_F(DirStoreTest, KeysBecomeFilesAndPatternsListThem) {
  ArchiveDirStore store;
  // Open with create on a folder that is not there yet answers kCreated, not 0.
  ASSERT_EQ(store.Open(tmp_ / "arc", true, true, false, true), archive_code::kCreated);
  ASSERT_EQ(store.WriteEntry("fp", "7", "", Block("set of 7"), false), 0);
  ASSERT_EQ(store.WriteEntry("bmp", "7", "2", Block("BMpicture"), false), 0);
  ASSERT_EQ(store.WriteEntry("fp", "17", "", Block("set of 17"), false), 0);
  EXPECT_EQ(ReadFile(tmp_ / "arc/7.fp"), "set of 7");
  EXPECT_EQ(ReadFile(tmp_ / "arc/7_2.bmp"), "BMpicture");

  int status = -1;
  // The name is matched as a whole, so "17.fp" is not among the two entries listed for "7".
  EntryListing& all7 = store.Enumerate("*", "7", "*", &status, false);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(all7.Count(), 2);
  const std::vector<Listed> user7 = Walk(all7);
  ASSERT_EQ(user7.size(), 2u);
  // The variant pattern first, then the entries without a variant.
  EXPECT_EQ(user7[0], (Listed{"bmp", "7", "2", "BMpicture"}));
  EXPECT_EQ(user7[1], (Listed{"fp", "7", "", "set of 7"}));

  // Both "7.fp" and "17.fp" match here, and their order is not fixed, so they are compared as a
  // set.
  EXPECT_EQ(Sorted(Walk(store.Enumerate("fp", "*", "", &status, false))),
            (std::set<Listed>{{"fp", "7", "", "set of 7"}, {"fp", "17", "", "set of 17"}}));
  store.Enumerate("b03", "*", "*", &status, false);
  // A pattern that lists nothing answers status 1, not an error.
  EXPECT_EQ(status, 1);

  // Reopened: the folder is there, nothing is created.
  ArchiveDirStore again;
  EXPECT_EQ(again.Open(tmp_ / "arc", true, true, false, true), 0);
  // path() reports the canonical full path, not the text given to Open.
  EXPECT_EQ(again.path(), fs::canonical(tmp_ / "arc").string());
}

TEST_F(DirStoreTest, NamesMatchWithoutRegardToCase) {
  ArchiveDirStore store;
  ASSERT_EQ(store.Open(tmp_.path().string(), true, true, false, false), 0);
  WriteFile(tmp_ / "Abc.fp", "upper");
  int status = -1;
  // Upper-case tag and name still find "Abc.fp", because the key is matched without regard to
  // case.
  EntryListing& listing = store.Enumerate("FP", "ABC", "", &status, false);
  ASSERT_EQ(status, 0);
  // Reported in lower case, read from the file as it is spelled on disk.
  EXPECT_EQ(Walk(listing), (std::vector<Listed>{{"fp", "abc", "", "upper"}}));

  // Writing another spelling replaces the file instead of adding one.
  ASSERT_EQ(store.WriteEntry("fp", "abc", "", Block("lower"), false), 0);
  EXPECT_EQ(ReadFile(tmp_ / "Abc.fp"), "lower");
  // The write found the existing spelling "Abc.fp" and renamed over it, so no second file "abc.fp"
  // appeared.
  EXPECT_FALSE(fs::exists(tmp_ / "abc.fp"));
  EXPECT_EQ(store.DeleteEntry("Fp", "aBC", "", false), 0);
  EXPECT_FALSE(fs::exists(tmp_ / "Abc.fp"));
  // After the first delete, no spelling is left, so the same key answers 1.
  EXPECT_EQ(store.DeleteEntry("fp", "abc", "", false), 1);
}

TEST_F(DirStoreTest, StartEmptyRemovesOnlyEntryFiles) {
  const fs::path arc = tmp_.path() / "arc";
  fs::create_directory(arc);
  // "7_3.B03" has an upper-case tag and is still an entry file, and so is "~ArchProp.arp" (tag
  // arp). "notes.txt" and "kzv.ini" carry no entry tag.
  for (const char* f : {"~ArchProp.arp", "7.fp", "7_2.bmp", "7_3.B03", "notes.txt", "kzv.ini"}) {
    WriteFile((arc / f).string(), "x");
  }
  // A folder whose name has an entry tag must survive, because start empty removes files only.
  fs::create_directory(arc / "sub.fp");
  ArchiveDirStore store;
  // The folder existed before, so the answer is 0 even with create set.
  EXPECT_EQ(store.Open(arc.string(), true, true, true, true), 0);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(arc)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"notes.txt", "kzv.ini", "sub.fp"}));
}

TEST_F(DirStoreTest, RefusesWhatTheFlagsAndKeyTextsForbid) {
  ArchiveDirStore store;
  ASSERT_EQ(store.Open(tmp_ / "arc", true, false, false, true), archive_code::kCreated);
  // The same store object can be opened again; the second Open finds the folder it made.
  ASSERT_EQ(store.Open(tmp_ / "arc", true, false, false, false), 0);
  // force does not override a store opened without writable.
  EXPECT_EQ(store.WriteEntry("fp", "7", "", Block("x"), true), archive_code::kNotWritable);
  WriteFile(tmp_ / "arc/7.fp", "x");
  EXPECT_EQ(store.DeleteEntry("fp", "7", "", false), 0) << "deleting needs no writable flag";

  ArchiveDirStore missing;
  // Without create, a missing folder is kNoFolder, and nothing is made.
  EXPECT_EQ(missing.Open(tmp_ / "nowhere", true, true, false, false), archive_code::kNoFolder);
  EXPECT_FALSE(fs::exists(tmp_ / "nowhere"));
  WriteFile(tmp_ / "plain", "a file, not a folder");
  // A plain file at the path means the folder cannot be made, so the answer is kCannotWrite.
  EXPECT_EQ(missing.Open(tmp_ / "plain", true, true, false, true), archive_code::kCannotWrite);

  ArchiveDirStore writable;
  ASSERT_EQ(writable.Open(tmp_ / "arc", true, true, false, false), 0);
  WriteFile(tmp_ / "victim.fp", "outside");
  // Each text holds "/" or "\", or is "." or "..". Used as a name, "../victim" would have reached
  // tmp_/victim.fp, one level up.
  for (const char* name : {"../victim", "..", ".", "a/b", "a\\b", "~ArchProp/.."}) {
    EXPECT_EQ(writable.WriteEntry("fp", name, "", Block("evil"), false), archive_code::kCannotWrite) << name;
    EXPECT_EQ(writable.WriteEntry("fp", "7", name, Block("evil"), false), archive_code::kCannotWrite) << name;
    // Delete reports a refused key text as 2, while write reports it as kCannotWrite.
    EXPECT_EQ(writable.DeleteEntry("fp", name, "", false), 2) << name;
  }
  // The length 3 keeps the NUL inside the tag, which a C string would cut off.
  EXPECT_EQ(writable.WriteEntry(std::string("f\0p", 3), "7", "", Block("evil"), false), archive_code::kCannotWrite);
  EXPECT_EQ(ReadFile(tmp_ / "victim.fp"), "outside");

  // The folder vanishes under an open store.
  fs::remove_all(tmp_ / "arc");
  // Once the folder is removed, write, delete and enumerate all answer kNoFolder.
  EXPECT_EQ(writable.WriteEntry("fp", "7", "", Block("x"), false), archive_code::kNoFolder);
  EXPECT_EQ(writable.DeleteEntry("fp", "7", "", false), archive_code::kNoFolder);
  int status = 0;
  writable.Enumerate("*", "*", "*", &status, false);
  EXPECT_EQ(status, archive_code::kNoFolder);
}

TEST_F(DirStoreTest, FailedWriteKeepsTheOldFile) {
  ArchiveDirStore store;
  ASSERT_EQ(store.Open(tmp_.path().string(), true, true, false, false), 0);
  // A name that fits the file system but leaves no room for the temporary
  // name beside it: the replacement cannot be written.
  const std::string name(250, 'n');
  WriteFile(tmp_ / (name + ".fp"), "old contents");
  EXPECT_EQ(store.WriteEntry("fp", name, "", Block("new contents"), false), archive_code::kCannotWrite);
  EXPECT_EQ(ReadFile(tmp_ / (name + ".fp")), "old contents");
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(tmp_.path())) files.insert(e.path().filename().string());
  // The failed write leaves no temporary file behind either.
  EXPECT_EQ(files, (std::set<std::string>{name + ".fp"}));
}

TEST_F(DirStoreTest, ListingAnswersInOrder) {
  ArchiveDirStore store;
  ASSERT_EQ(store.Open(tmp_.path().string(), true, true, false, false), 0);
  ASSERT_EQ(store.WriteEntry("fp", "7", "", Block("a"), false), 0);
  int status = 0;
  EntryListing& listing = store.Enumerate("fp", "7", "", &status, false);
  std::string t, n, v;
  MemBlock data;
  // Before First, Next and ReadData both answer kNotStarted.
  EXPECT_EQ(listing.Next(t, n, v), archive_code::kNotStarted);
  EXPECT_EQ(listing.ReadData(data), archive_code::kNotStarted);
  EXPECT_EQ(listing.First(t, n, v), 0);
  fs::remove(tmp_ / "7.fp");
  // The listing still reports the removed file, but reading it now answers kCannotRead.
  EXPECT_EQ(listing.ReadData(data), archive_code::kCannotRead);
  EXPECT_EQ(listing.Next(t, n, v), 1);
  // Next's end answer (1) closes the listing, so one more Next is kNotStarted again.
  EXPECT_EQ(listing.Next(t, n, v), archive_code::kNotStarted);
  store.Enumerate("fp", "7", "", &status, false);
  EXPECT_EQ(status, 1);
  // The earlier reference answers from the refilled, empty listing, so the same object is reused
  // by Enumerate.
  EXPECT_EQ(listing.First(t, n, v), 1);
}

// A file read that fails for the moment (here: no file handle left) is
// told apart from a file that is not one of the archive's.
TEST_F(DirStoreTest, ReadsTellAFaultOfTheMomentFromAWrongFile) {
  // An own regular file, plus three wrong kinds: a symbolic link to it, a FIFO and a folder, all
  // with an entry tag.
  WriteFile(tmp_ / "own.fp", "data");
  fs::create_symlink("own.fp", tmp_ / "link.fp");
  ASSERT_EQ(::mkfifo((tmp_ / "fifo.fp").c_str(), 0600), 0);
  fs::create_directory(tmp_ / "folder.fp");
  MemBlock out;
  EXPECT_EQ(ReadOwnFileCode(tmp_ / "own.fp", out), 0);
  EXPECT_EQ(Text(out), "data");
  for (const char* wrong : {"missing.fp", "link.fp", "fifo.fp", "folder.fp"}) {
    // Each wrong kind, and a missing file, answers kCannotRead; the FIFO must be refused without
    // blocking on it.
    EXPECT_EQ(ReadOwnFileCode(tmp_ / wrong, out), archive_code::kCannotRead) << wrong;
  }
  ArchiveDirStore store;
  ASSERT_EQ(store.Open(tmp_.path().string(), true, false, false, false), 0);
  int listed = 0;
  // Once with handles: the sanitizers' own first look at the store needs one.
  store.Enumerate("fp", "*", "", &listed, false);
  ASSERT_EQ(listed, 0);
  int no_handle = 0;
  {
    // While `none` lives, the process has no file handle left; ready() confirms that this state
    // was reached.
    const testing::NoFileHandlesLeft none;
    ASSERT_TRUE(none.ready());
    // Results are kept and checked after the block, once handles are back.
    no_handle = ReadOwnFileCode(tmp_ / "own.fp", out);
    store.Enumerate("fp", "*", "", &listed, false);
  }
  EXPECT_EQ(no_handle, archive_code::kUnreadableNow);
  // A read and a listing that fail for lack of a handle both answer kUnreadableNow, not
  // kCannotRead.
  EXPECT_EQ(listed, archive_code::kUnreadableNow);
}

}  // namespace
}  // namespace brel
