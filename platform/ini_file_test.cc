/*
 * Tests the ini rules by reading an in-memory sample with CRLF lines, then by writing, creating
 * and refusing on real files in a throwaway folder, each read back byte for byte. Every test makes
 * its own TempDir, so no file carries over from one test to the next.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kzv {
namespace {

namespace fs = std::filesystem;

// A fresh folder from mkdtemp, which replaces XXXXXX with a unique name; the destructor removes it
// along with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kzv_ini_XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

void WriteRaw(const std::string& path, const std::string& data) {
  // Binary streams keep CRLF and every other byte exactly, so what is written and compared is the
  // file's raw content.
  std::ofstream(path, std::ios::binary) << data;
}

std::string ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each line sets up a read rule: Sprache appears twice in the section, Lang is 300 characters
// long, Umlaut is 253 ASCII letters plus two multi-byte characters, the cp1252 line holds a byte
// that is not valid UTF-8, and [allgemein] repeats the first section in other case.
const std::string kSample =
    "; site settings\r\n"
    "[Allgemein]\r\n"
    "  Sprache =  DE  \r\n"
    "Leer=\r\n"
    "Zitat=\"  mit Blanks  \"\r\n"
    "Einfach='x'\r\n"
    "Halb=\"offen\r\n"
    "Doppelt=\"\"a\"\"\r\n"
    "Zahl=12abc\r\n"
    "Text=abc\r\n"
    "Minus=-3\r\n"
    "Gross=4294967295\r\n"
    "Sprache=EN\r\n"
    "Lang=" + std::string(300, 'x') + "\r\n"
    "Umlaut=" + std::string(253, 'a') + "\xC3\xA4\xC3\xB6\r\n"
    "cp1252=M\xFC" "ller\r\n"
    "[TERMINAL]\r\n"
    "Port=COM3\r\n"
    "[allgemein]\r\n"
    "Zweiter=nicht sichtbar\r\n";

struct ReadCase {
  const char* section;
  const char* key;
  std::string expected;
};

TEST(IniFileTest, ReadRules) {
  const ReadCase cases[] = {
      {"Allgemein", "Sprache", "DE"},           // trimmed, first occurrence wins
      {"ALLGEMEIN", "sprache", "DE"},           // names are case-insensitive
      {" Allgemein ", "Sprache", "DE"},
      {"Allgemein", "Leer", ""},                // present but empty
      {"Allgemein", "Fehlt", "<default>"},      // missing key
      {"Nirgends", "Sprache", "<default>"},     // missing section
      {"Allgemein", "Zitat", "  mit Blanks  "}, // one pair of quotes stripped
      {"Allgemein", "Einfach", "x"},
      {"Allgemein", "Halb", "\"offen"},         // unmatched quote kept
      {"Allgemein", "Doppelt", "\"a\""},        // only one pair
      {"Allgemein", "Lang", std::string(254, 'x')},
      {"Allgemein", "Umlaut", std::string(253, 'a') + "\xC3\xA4"},  // cut by characters
      {"Allgemein", "cp1252", "M\xC3\xBCller"},
      {"Terminal", "Port", "COM3"},
      {"Allgemein", "Zweiter", "<default>"},    // a repeated section is not read
  };
  IniFile ini;
  ini.Parse(kSample);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(ini.GetString(c.section, c.key, "<default>"), c.expected);
  }
  EXPECT_TRUE(ini.HasSection("terminal"));
  EXPECT_FALSE(ini.HasSection("Nirgends"));
}

TEST(IniFileTest, NumbersLikeAtoi) {
  // Gross holds 4294967295, which wraps to -1, and Zahl stops at its first non-digit.
  const struct {
    const char* key;
    int expected;
  } cases[] = {
      {"Zahl", 12}, {"Text", 0}, {"Minus", -3}, {"Gross", -1},
      {"Leer", 77},    // empty counts as missing
      {"Fehlt", 77},
  };
  IniFile ini;
  ini.Parse(kSample);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ini.GetInt("allgemein", c.key, 77), c.expected);
  }
}

TEST(IniFileTest, ByteOrderMarkIsNotPartOfTheFirstSection) {
  TempDir dir;
  const std::string path = dir.File("bom.ini");
  // The byte-order mark must stay in front of the first section through a rewrite, and the
  // replaced key keeps its spelling Com_Port.
  WriteRaw(path, "\xEF\xBB\xBF[Comms]\r\nCom_Port=2\r\n");
  EXPECT_EQ(IniGetInt(path, "Comms", "Com_Port", 0), 2);
  ASSERT_TRUE(IniWriteString(path, "comms", "com_port", "3"));
  EXPECT_EQ(ReadRaw(path), "\xEF\xBB\xBF[Comms]\r\nCom_Port=3\r\n");
}

TEST(IniFileTest, MissingFileGivesDefaults) {
  TempDir dir;
  const std::string path = dir.File("nicht_da.ini");
  IniFile ini;
  EXPECT_FALSE(ini.Load(path));
  EXPECT_EQ(IniGetString(path, "A", "b", "dflt   "), "dflt");
  EXPECT_EQ(IniGetInt(path, "A", "b", 5), 5);
}

TEST(IniFileTest, WriteReplacesOneValueAndKeepsEverythingElse) {
  TempDir dir;
  const std::string path = dir.File("kzv.ini");
  WriteRaw(path,
           "; Kommentar bleibt\r\n"
           "[Allgemein]\r\n"
           "Sprache = DE\r\n"
           "; zweiter Kommentar\r\n"
           "Waage=1\r\n"
           "Sprache=XX\r\n"
           "\r\n"
           "; about the port\r\n"
           "[Terminal]\r\n"
           "Port=COM3");
  // An unusual mode lets the check below show that the rewrite keeps the file's permissions.
  chmod(path.c_str(), 0640);

  // Three write cases: an existing key, where only the first occurrence changes and its spacing
  // stays; a new key in a section, placed after its last key and before the blank line and the
  // next section's comment; and a new key in the last section, whose last line has no terminator.
  ASSERT_TRUE(IniWriteString(path, "ALLGEMEIN", "sprache", "EN"));
  ASSERT_TRUE(IniWriteString(path, "allgemein", "Neu", "7"));
  ASSERT_TRUE(IniWriteString(path, "terminal", "Baud", "9600"));
  EXPECT_EQ(ReadRaw(path),
            "; Kommentar bleibt\r\n"
            "[Allgemein]\r\n"
            "Sprache = EN\r\n"
            "; zweiter Kommentar\r\n"
            "Waage=1\r\n"
            "Sprache=XX\r\n"
            "Neu=7\r\n"
            "\r\n"
            "; about the port\r\n"
            "[Terminal]\r\n"
            "Port=COM3\r\n"
            "Baud=9600\r\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(IniGetString(path, "Allgemein", "Sprache", ""), "EN");
  EXPECT_EQ(fs::directory_iterator(fs::path(path).parent_path()) == fs::directory_iterator(), false);
  int files = 0;
  // Only the ini file may remain in the folder after the writes.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::path(path).parent_path())) ++files;
  EXPECT_EQ(files, 1) << "temporary file left behind";
}

TEST(IniFileTest, WriteCreatesMissingFileAndSection) {
  TempDir dir;
  const std::string path = dir.File("neu.ini");
  ASSERT_TRUE(IniWriteString(path, "A", "x", "1"));
  ASSERT_TRUE(IniWriteString(path, "B", "y", "M\xC3\xBCller"));
  // A new file uses LF, and a new section is set off by a blank line.
  EXPECT_EQ(ReadRaw(path), "[A]\nx=1\n\n[B]\ny=M\xC3\xBCller\n");
  EXPECT_EQ(IniGetString(path, "b", "Y", ""), "M\xC3\xBCller");
  // A missing folder is not created, so the write fails.
  EXPECT_FALSE(IniWriteString(dir.File("kein/ordner.ini"), "A", "x", "1"));
}

TEST(IniFileTest, WriteRefusesWhatWouldBreakTheFile) {
  TempDir dir;
  const std::string path = dir.File("x.ini");
  // Each call is refused before anything is written, so the file never comes into being.
  EXPECT_FALSE(IniWriteString(path, "A", "k", "1\r\n[Injected]"));
  EXPECT_FALSE(IniWriteString(path, "A", "k=v", "1"));
  EXPECT_FALSE(IniWriteString(path, "A]", "k", "1"));
  EXPECT_FALSE(IniWriteString(path, "", "k", "1"));
  EXPECT_FALSE(IniWriteString(path, "A", " ", "1"));
  EXPECT_FALSE(fs::exists(path));
}

TEST(IniFileTest, ConcurrentWritesLoseNothing) {
  TempDir dir;
  const std::string path = dir.File("c.ini");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads write ten distinct keys each to one file; all forty must be readable
    // afterwards.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        IniWriteString(path, "S", "k" + std::to_string(t) + "_" + std::to_string(i), std::to_string(i));
      }
    });
  }
  for (auto& th : threads) th.join();
  IniFile ini;
  ASSERT_TRUE(ini.Load(path));
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(ini.GetInt("S", "k" + std::to_string(t) + "_" + std::to_string(i), -1), i);
    }
  }
}

}  // namespace
}  // namespace kzv
