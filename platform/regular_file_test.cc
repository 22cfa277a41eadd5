#include "platform/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/atomic_file.h"
#include "platform/dao_database.h"
#include "platform/dao_error.h"
#include "platform/ini_file.h"
#include "platform/testing/test_files.h"

namespace kzv {
namespace {

namespace fs = std::filesystem;
using test_support::ReadWholeText;
using test_support::TempDir;

// Whoever may write the folder of one of the program's files can put a link
// where it goes, to a file of the program's account, or of anybody when
// the program runs as root. No way the program writes its files follows
// it: the write is refused as a link's, and the link and its target stay
// as they are.
TEST(LinkInPlaceTest, NoWriterFollowsALinkInTheFilesPlace) {
  const auto open_refused = [](const std::string& path, int flags) {
    const int fd = OpenRegularFile(path, flags, 0600);
    if (fd >= 0) ::close(fd);
    return fd < 0 && errno == ELOOP;
  };
  const struct {
    const char* what;
    std::function<bool(const std::string& link)> refused;
  } cases[] = {
      {"open to append", [&](const std::string& link) { return open_refused(link, O_WRONLY | O_APPEND); }},
      {"open to rewrite", [&](const std::string& link) { return open_refused(link, O_WRONLY | O_CREAT | O_TRUNC); }},
      {"open to read and write", [&](const std::string& link) { return open_refused(link, O_RDWR); }},
      {"atomic write",
       [](const std::string& link) {
         std::string error;
         return !WriteFileAtomically(link, "neu", &error) && errno == ELOOP &&
                error.find("symbolic link") != std::string::npos;
       }},
      {"ini write", [](const std::string& link) { return !IniWriteString(link, "ALLGEMEIN", "SPRACHE", "EN"); }},
      {"database",
       [](const std::string& link) {
         try {
           dao::Database::Open(link);
         } catch (const dao::DaoException& e) {
           return e.system_error() == ELOOP && std::string(e.what()).find("symbolic link") != std::string::npos;
         }
         return false;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir site("kzv_link_site");
    TempDir elsewhere("kzv_link_target");
    // A database as the target: the one kind of file every writer here
    // would otherwise take.
    const std::string target = elsewhere / "privat.mdb";
    dao::Database::Create(target);
    const std::string before = ReadWholeText(target);
    ASSERT_FALSE(before.empty());
    const std::string link = site / "datei";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    EXPECT_TRUE(c.refused(link));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadWholeText(target), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(site.path()), fs::directory_iterator()), 1) << "the link alone";
  }
}

// A read follows a link unless asked not to: voice prompts and a file to
// import may be links a technician made. A file the program also writes
// back is read without following one (ReadWholeFileNoFollow).
TEST(LinkInPlaceTest, AReadFollowsALinkUnlessToldNotTo) {
  TempDir dir("kzv_link_read");
  { std::ofstream(dir / "ziel") << "inhalt"; }
  ASSERT_EQ(::symlink("ziel", (dir / "verweis").c_str()), 0);
  const int fd = OpenRegularFile(dir / "verweis", O_RDONLY);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(OpenRegularFile(dir / "verweis", O_RDONLY | O_NOFOLLOW), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(ReadWholeFile(dir / "verweis").value_or(""), "inhalt");
  EXPECT_FALSE(ReadWholeFileNoFollow(dir / "verweis"));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(ReadWholeFileNoFollow(dir / "ziel").value_or(""), "inhalt");
  EXPECT_TRUE(IsSymbolicLink(dir / "verweis"));
  EXPECT_FALSE(IsSymbolicLink(dir / "ziel"));
  EXPECT_FALSE(IsSymbolicLink(dir / "fehlt"));
}

// The folders on the way to a database may be links of the owner's; only
// the file's own name must not be one.
TEST(LinkInPlaceTest, ADatabaseIsOpenedThroughALinkedFolder) {
  TempDir dir("kzv_link_folder");
  fs::create_directory(dir / "echt");
  dao::Database::Create(dir / "echt/kzvdaten.mdb");
  fs::create_directory_symlink(dir / "echt", dir / "db");
  const auto db = dao::Database::Open(dir / "db/kzvdaten.mdb");
  EXPECT_TRUE(db->IsOpen());
  EXPECT_EQ(db->path(), dir / "db/kzvdaten.mdb");
}

}  // namespace
}  // namespace kzv
