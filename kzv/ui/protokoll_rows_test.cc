// Reading exported log files back, the column sort keys and the report
// bitmap names of the event-log window.
#include "kzv/ui/protokoll_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "kzv/base/event_log.h"

namespace kzv::protokoll {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

// A fresh directory from mkdtemp, removed with all its contents when the object is destroyed.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kzv-prot-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(dir_); }
  // Writes `bytes` unchanged and returns the file's full path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

std::vector<std::string> Texts(const std::vector<Row>& rows, int column) {
  std::vector<std::string> t;
  for (const Row& r : rows) t.push_back(r.cells[column]);
  return t;
}

TEST(ProtokollRows, ExportedFileReadsBackWholeWithSemicolonsAndWithoutALastLineEnd) {
  TempDir dir;
  // Two lines as the event log exports them, one ended by CR LF alone and
  // a last one with no line end at all.
  ProtokollRow a{0, 7, "01.02.2026", "08:15:00", "Meier", "Report <r1.bmp>; Score 40"};
  ProtokollRow b{0, 8, "02.02.2026", "09:00:00", "", "Programmstart"};
  // The single CR before LF on the third line and the missing line end on the fourth are both
  // dropped, leaving "Ende R" and "letzte Zeile".
  const std::string content = FormatExportLine(a) + FormatExportLine(b) + "9;03.02.2026;10:00:00;x;Ende R\r\n" +
                              "10;04.02.2026;11:00:00;y;letzte Zeile";
  std::vector<Row> rows;
  ASSERT_TRUE(ReadArchiveFile(dir.Write("Prot_01022026_1200.txt", content), &rows));
  ASSERT_EQ(rows.size(), 4u);
  // The ';' inside the event text stays in the fourth cell because only the first four semicolons
  // split a line.
  EXPECT_THAT(rows[0].cells, ElementsAre("01.02.2026", "08:15:00", "Meier", "Report <r1.bmp>; Score 40"));
  EXPECT_THAT(Texts(rows, 3), ElementsAre("Report <r1.bmp>; Score 40", "Programmstart", "Ende R", "letzte Zeile"));
  EXPECT_THAT(Texts(rows, 2), ElementsAre("Meier", "", "x", "y"));
}

// Each bad line sits between two good ones: a line with only three semicolons, an empty line, and
// a line with none. Any of them makes the read fail with no rows. A missing file fails, while an
// empty one succeeds with no rows.
TEST(ProtokollRows, AnyLineThatIsNotALogLineMakesTheFileInvalid) {
  TempDir dir;
  const std::string good = "1;01.01.2026;00:00:00;;Programmstart\r\r\n";
  for (const std::string& bad :
       {std::string("1;01.01.2026;00:00:00;Programmstart\r\r\n"), std::string("\r\r\n"), std::string("Hallo Welt\n")}) {
    std::vector<Row> rows;
    EXPECT_FALSE(ReadArchiveFile(dir.Write("bad.txt", good + bad + good), &rows)) << bad;
    EXPECT_TRUE(rows.empty());
  }
  std::vector<Row> rows;
  EXPECT_FALSE(ReadArchiveFile((dir.dir() / "fehlt.txt").string(), &rows));
  EXPECT_TRUE(ReadArchiveFile(dir.Write("leer.txt", ""), &rows));
  EXPECT_TRUE(rows.empty());
}

TEST(ProtokollRows, CellsAreCutTo254CharactersNeverInsideOne) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "ä";
  Row row;
  // The 400 'd's form the date cell and are cut to 254 bytes; the 300 two-byte 'ä's keep 254
  // characters, which is 508 bytes.
  ASSERT_TRUE(SplitArchiveLine("1;" + std::string(400, 'd') + ";t;b;" + text, &row));
  EXPECT_EQ(row.cells[0].size(), 254u);
  EXPECT_EQ(row.cells[3].size(), 2 * 254u);
  EXPECT_EQ(TrimCell("Meier   \t"), "Meier");
}

TEST(ProtokollRows, DatesSortByYearMonthDayOtherTextsAsTheyStand) {
  std::vector<Row> rows;
  for (const char* d : {"31.12.2025", "01.01.2026", "15.06.2025", "kein Datum", "02.01.2026"}) {
    rows.push_back(Row{{d, "", "", ""}});
  }
  SortRows(&rows, 0, true);
  // "kein Datum" keeps its own text as its key, and 'k' sorts after the digit that starts every
  // date key.
  EXPECT_THAT(Texts(rows, 0), ElementsAre("15.06.2025", "31.12.2025", "01.01.2026", "02.01.2026", "kein Datum"));
  SortRows(&rows, 0, false);
  EXPECT_THAT(Texts(rows, 0), ElementsAre("kein Datum", "02.01.2026", "01.01.2026", "31.12.2025", "15.06.2025"));
  // Other columns byte by byte, so upper case before lower case and "Ä"
  // after "Z".
  rows = {Row{{"", "", "", "b"}}, Row{{"", "", "", "Ä"}}, Row{{"", "", "", "Z"}}, Row{{"", "", "", "a"}}};
  SortRows(&rows, 3, true);
  // In UTF-8, 'Ä' starts with byte 0xC3, which is above every ASCII byte, so it comes last.
  EXPECT_THAT(Texts(rows, 3), ElementsAre("Z", "a", "b", "Ä"));
}

TEST(ProtokollRows, OnlyAPlainBmpNameInTheFolderIsAReportBitmap) {
  TempDir dir;
  dir.Write("Finger.BMP", "BM");
  const std::string folder = dir.dir().string();
  struct Case {
    const char* text;
    std::optional<std::string> path;
  };
  // A name that exists only in another case returns the real file, Finger.BMP here. A name not in
  // the folder still returns the folder path with the name as written. Paths, other extensions, a
  // bare ".bmp", empty brackets and a '>' after the name's end are all refused.
  for (const Case& c :
       {Case{"Report <r1.bmp> gespeichert", folder + "/r1.bmp"}, Case{"Report <R2.Bmp>", folder + "/R2.Bmp"},
        Case{"Report <finger.bmp>", folder + "/Finger.BMP"}, Case{"<../x.bmp>", std::nullopt},
        Case{"<a.txt>", std::nullopt}, Case{"<sub/a.bmp>", std::nullopt}, Case{"<sub\\a.bmp>", std::nullopt},
        Case{"<.bmp>", std::nullopt}, Case{"<>", std::nullopt}, Case{"kein Bild", std::nullopt},
        Case{"x <a.bmp> y > z", std::nullopt}, Case{"> a.bmp <", std::nullopt}}) {
    EXPECT_EQ(ReportBitmapPath(c.text, folder), c.path) << c.text;
  }
  // A folder that already ends in '/' gets no second one.
  EXPECT_THAT(ReportBitmapPath("<a.bmp>", folder + "/"), Optional(folder + "/a.bmp"));
}

}  // namespace
}  // namespace kzv::protokoll
