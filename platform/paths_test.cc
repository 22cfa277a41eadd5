/*
 * Checks the path helpers: SlashPath on plain strings, ResolvePath and FindEntryIgnoringCase
 * against a real temporary folder tree, and IsSafeFileName on a table of names.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace kzv {
namespace {

namespace fs = std::filesystem;

TEST(PathsTest, SlashPathTurnsBackslashes) {
  EXPECT_EQ(SlashPath("Sprachen\\DE\\1.WAV"), "Sprachen/DE/1.WAV");
  EXPECT_EQ(SlashPath("db/kzvdaten.mdb"), "db/kzvdaten.mdb");
  EXPECT_EQ(SlashPath(""), "");
}

class ResolvePathTest : public testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place and returns that buffer, so base_ is the unique folder it
  // made. Three folders that differ only in case give the sorted-order rule several candidates.
  ResolvePathTest() {
    std::string tmpl = (fs::temp_directory_path() / "kzv_paths_XXXXXX").string();
    base_ = mkdtemp(tmpl.data());
    fs::create_directories(fs::path(base_) / "Daten" / "Log");
    fs::create_directories(fs::path(base_) / "Sprachen" / "DE");
    std::ofstream(fs::path(base_) / "Sprachen" / "DE" / "1.WAV") << "x";
    fs::create_directories(fs::path(base_) / "both" );
    fs::create_directories(fs::path(base_) / "Both");
    fs::create_directories(fs::path(base_) / "BOTH");
    fs::create_directories(fs::path(base_) / "\xC3\x84rger");
  }
  // Removing the whole tree gives every test a fresh copy from the constructor.
  ~ResolvePathTest() override { fs::remove_all(base_); }
  std::string base_;
};

TEST_F(ResolvePathTest, ExistingPartsTakeTheirOnDiskSpelling) {
  const struct {
    const char* path;
    std::string expected;  // below base_
  } cases[] = {
      {"daten\\log\\x.txt", "/Daten/Log/x.txt"},
      {"DATEN/LOG", "/Daten/Log"},
      {"sprachen\\de\\1.wav", "/Sprachen/DE/1.WAV"},
      {"daten\\neu\\log\\y", "/Daten/neu/log/y"},   // from the first missing part on: as spelled
      {".\\daten\\\\log\\", "/Daten/Log"},
      {"daten\\log\\..\\..\\sprachen", "/Sprachen"},
      {"both", "/both"},                             // the exact name wins
      {"bOTH", "/BOTH"},                             // else the first in sorted order
      {"\xC3\xA4rger", "/\xC3\x84rger"},             // Latin-1 letters fold too
      {"", ""},
  };
  // SCOPED_TRACE puts the input path into any failure from this loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ResolvePath(base_, c.path), base_ + c.expected);
  }
  // With nothing appended yet, ".." is kept and climbs above base, while a leading backslash
  // ignores base altogether.
  EXPECT_EQ(ResolvePath(base_, "..\\x"), base_ + "/../x");
  EXPECT_EQ(ResolvePath(base_, "\\tmp\\x"), "/tmp/x");
  EXPECT_EQ(FindEntryIgnoringCase(base_, "DATEN"), "Daten");
  EXPECT_EQ(FindEntryIgnoringCase(base_, "fehlt"), std::nullopt);
  // A folder that does not exist gives nullopt, not an error.
  EXPECT_EQ(FindEntryIgnoringCase(base_ + "/fehlt", "x"), std::nullopt);
}

TEST(PathsTest, SafeFileNames) {
  const struct {
    std::string name;
    bool safe;
  } cases[] = {
      {"00012345.dat", true}, {"M\xC3\xBCller", true}, {"a b", true},
      {"", false}, {".", false}, {"..", false}, {".hidden", false}, {"a/b", false},
      {"a\\b", false}, {"a..b", false}, {std::string("a\0b", 3), false}, {"../etc", false},
  };
  // The table hits each rejection rule at least once; the NUL name is built with an explicit
  // length so it survives as three bytes.
  for (const auto& c : cases) EXPECT_EQ(IsSafeFileName(c.name), c.safe) << c.name;
}

}  // namespace
}  // namespace kzv
