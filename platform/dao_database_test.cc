// The database's files as Open finds them: a journal file that is a link is
// refused and named, and a database or journal file others could read or
// write is made owner-only when it is the account's own, or reported.
#include "platform/dao_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/dao_error.h"
#include "platform/testing/test_files.h"

namespace kzv::dao {
namespace {

namespace fs = std::filesystem;
using test_support::ReadWholeText;
using test_support::TempDir;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A journal file in a link's place would have the engine write the
// database's pages through it; Open and Create refuse it by name, as they
// refuse the database's own link, and the link's target stays as it was.
TEST(DatabaseFilesTest, AJournalFileThatIsALinkIsRefusedByName) {
  const struct {
    const char* suffix;
    bool create;
  } cases[] = {
      {"-wal", false}, {"-shm", false}, {"-journal", false}, {"-wal", true}, {"-shm", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.suffix) + (c.create ? " on create" : " on open"));
    TempDir dir("kzv_db_journal_link");
    TempDir elsewhere("kzv_db_journal_target");
    const std::string file = dir / "kzvdaten.mdb";
    if (!c.create) Database::Create(file);
    const std::string target = elsewhere / "privat.txt";
    { std::ofstream(target) << "nur für den Eigentümer\n"; }
    const std::string link = file + c.suffix;
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    try {
      if (c.create) {
        Database::Create(file);
      } else {
        Database::Open(file);
      }
      ADD_FAILURE() << "opened";
    } catch (const DaoException& e) {
      EXPECT_EQ(std::string(e.what()), "database journal file is a symbolic link: " + link);
      EXPECT_EQ(e.system_error(), ELOOP);
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadWholeText(target), "nur für den Eigentümer\n");
    EXPECT_EQ(fs::exists(file), !c.create) << "a refused creation leaves no file";
  }
}

// An administrator's copy at 0644, its journal files left beside it by a
// connection still open: Open makes each of the account's own files
// owner-only before the engine takes them, says which, and the engine's
// new journal files come out owner-only too. Another account's file is
// left as it is and reported; a closed database is not reported.
TEST(DatabaseFilesTest, FilesOpenToOthersAreMadeOwnerOnlyOrReported) {
  const struct {
    const char* what;
    mode_t mode;
    bool journals_left;  // a connection keeps the journal files there
    bool foreign;        // the files belong to another account
  } cases[] = {
      {"closed", 0600, false, false},
      {"open to all", 0644, false, false},
      {"open, journals left", 0644, true, false},
      {"group may write", 0660, true, false},
      {"another account's", 0644, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.foreign && ::geteuid() != 0) continue;  // only root can give a file away
    TempDir dir("kzv_db_open_files");
    const std::string file = dir / "kzvdaten.mdb";
    std::unique_ptr<Database> keeper = Database::Create(file);
    keeper->Execute("CREATE TABLE t (x INTEGER)");
    if (!c.journals_left) keeper.reset();
    std::vector<std::string> files = {file};
    if (c.journals_left) files.insert(files.end(), {file + "-wal", file + "-shm"});
    for (const std::string& f : files) {
      ASSERT_EQ(::chmod(f.c_str(), c.mode), 0) << f;
      if (c.foreign) ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0) << f;
    }

    std::unique_ptr<Database> db = Database::Open(file);
    db->Execute("INSERT INTO t VALUES (1)");

    std::vector<std::string> named;
    for (const OpenDatabaseFile& f : db->open_files()) {
      named.push_back(f.file.string());
      EXPECT_EQ(f.closed, !c.foreign) << f.file;
    }
    EXPECT_EQ(named, c.mode == 0600 ? std::vector<std::string>{} : files);
    for (const std::string& f : {file, file + "-wal", file + "-shm"}) {
      EXPECT_EQ(ModeOf(f), c.foreign ? c.mode : 0600) << f;
    }
    if (keeper) EXPECT_EQ(keeper->QueryValue("SELECT count(*) FROM t").AsInteger(), 1) << "the kept connection reads on";
  }
}

}  // namespace
}  // namespace kzv::dao
