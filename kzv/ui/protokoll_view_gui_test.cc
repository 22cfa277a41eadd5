// The event-log window on a real database and real exported log files: the
// current log and archive logs from the menu, sorting per column, F5, the
// report bitmaps an event names, and printing the list to PDF read back
// with pdftotext.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QStandardItemModel>
#include <QTest>
#include <cstdio>
#include <ctime>
#include <map>

#include "kzv/base/event_log.h"
#include "kzv/testsupport/dib_bytes_fixture.h"
#include "kzv/testsupport/frame_fixture.h"
#include "kzv/testsupport/widget_fit.h"
#include "kzv/ui/bmp_view.h"
#include "kzv/ui/list_print.h"
#include "kzv/ui/protokoll_view.h"

namespace kzv::frame_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Runs a shell command through popen and returns its standard output, read in 4096-byte chunks
// until fread returns 0. Returns an empty string if popen fails.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The pages of a PDF as text, one string per page.
std::vector<std::string> PdfPages(const std::string& pdf) {
  // -layout keeps the column positions, and "-" sends the text to standard output.
  const std::string text = Shell("pdftotext -layout '" + pdf + "' - 2>/dev/null");
  std::vector<std::string> pages;
  size_t start = 0;
  // pdftotext ends each page with a form feed, so each form feed closes one page; anything after
  // the last one is not kept.
  for (size_t ff = text.find('\f'); ff != std::string::npos; ff = text.find('\f', start)) {
    pages.push_back(text.substr(start, ff - start));
    start = ff + 1;
  }
  return pages;
}

class ProtokollViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The empty output of "command -v" means the tool is missing.
    ASSERT_FALSE(Shell("command -v pdftotext").empty()) << "pdftotext (poppler-utils) is needed";
    // The ini sets the bitmap folder to Bilder and the database folder to Daten below the site
    // directory.
    site_.WriteIni(EnrollmentIni("VESK", "[PFADE]\r\nBITMAP=Bilder\\\r\nDATENBANK=Daten\\\r\n"));
    site_.CreateDatabase();
    site_.AddSupervisor("Anna", "anna-pw", false);
    std::filesystem::create_directories(site_.dir() / "Bilder");
    std::filesystem::create_directories(site_.dir() / "Daten");
    h_ = std::make_unique<Harness>(site_);
    ASSERT_TRUE(h_->app->InitInstance());
    // The login and program-start events this fixture produces appear as the first log rows in the
    // tests.
    ASSERT_TRUE(CloseStartupStatusWindow(*h_->app));
    ASSERT_TRUE(h_->LoginAs("Anna", "anna-pw"));
    frame_ = h_->app->main_frame();
  }
  void TearDown() override {
    // Only closes the program if the main frame still exists.
    if (h_ && h_->app->main_frame() != nullptr) h_->app->main_frame()->CloseProgram();
    h_.reset();
  }

  void AddEvent(int index, const std::string& datum, const std::string& zeit, const std::string& text) {
    // Each call opens its own connection, so the rows are in the database before the view queries
    // it.
    auto db = dao::Database::Open(db::DatabasePath(site_.dir()));
    // Index is quoted because INDEX is an SQL keyword.
    db->Execute("INSERT INTO Protokoll (\"Index\", Datum, Uhrzeit, Bediener, Text) VALUES (?, ?, ?, ?, ?)",
                {index, datum, zeit, std::string("Anna"), text});
  }
  std::string WriteArchive(const std::string& name, const std::string& content) {
    const auto path = site_.dir() / "Daten" / name;
    // Binary mode keeps the CR and LF bytes of the content exactly as given.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  CProtokollView* LogView() const {
    for (QMdiSubWindow* sub : frame_->mdi_area()->subWindowList()) {
      // Returns the first log window found, or nullptr if none is open.
      if (auto* v = qobject_cast<CProtokollView*>(sub->widget())) return v;
    }
    return nullptr;
  }
  int BitmapWindows() const {
    int n = 0;
    for (QMdiSubWindow* sub : frame_->mdi_area()->subWindowList()) {
      // Only visible bitmap windows count, so a window that has just been closed is not counted.
      if (qobject_cast<CBmpView*>(sub->widget()) != nullptr && sub->isVisible()) ++n;
    }
    return n;
  }
  std::vector<std::string> Column(int c) const {
    std::vector<std::string> out;
    // Reads the model's current order, so the result reflects any sort.
    for (const auto& row : LogView()->model_rows().rows()) out.push_back(row.cells[c]);
    return out;
  }
  void OpenArchive(const std::string& path) {
    // Replaces the file dialog, so the archive command opens this path without asking.
    h_->app->SetOpenFileRunner([path](const QString&, const QString&, const QString&, const QString&) {
      return QString::fromStdString(path);
    });
    frame_->OnCommand(cmd::kArchiveLog);
  }
  // Prints the list to `pdf`, pages from..to (0: to the last).
  void PrintTo(const std::string& pdf, int from, int to, const QPageSize& page = QPageSize(QPageSize::A4)) {
    // Replaces the print dialog: prints to a PDF file with no printer margins, on the given page,
    // for pages from..to. Returning true accepts the job.
    h_->app->SetPrintDialogRunner([=](QPrinter& printer, CPrintInfo& info, QWidget*) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(pdf));
      printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
      EXPECT_TRUE(printer.setPageSize(page));
      info.from = from;
      info.to = to;
      return true;
    });
    frame_->OnCommand(cmd::kFilePrint);
  }
  // Rows per page as the layout works them out from the measured line
  // heights: the page less 10 mm margins, less page head (Arial 12 pt + 4),
  // column heads (Arial 8 pt + 4) and foot (Times New Roman 8 pt), divided
  // by a body line (+1), less one.
  static int ExpectedRowsPerPage(const QPageSize& size) {
    QPrinter p(QPrinter::HighResolution);
    p.setOutputFormat(QPrinter::PdfFormat);
    p.setFullPage(true);
    p.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    p.setPageSize(size);
    auto height = [&p](const char* family, int pt) {
      QFont f{QString::fromLatin1(family)};
      f.setPointSize(pt);
      // Each height is the bounding box of the same sample text the printer measures, in this
      // printer's device pixels.
      return QFontMetrics(QFont(f, &p), &p).boundingRect(QString::fromLatin1(CListPrint::kSampleText)).height();
    };
    const int body = height("Arial", 8) + 4;
    const int head = height("Arial", 12) + 4;
    const int foot = height("Times New Roman", 8);
    const QRect paper = p.paperRect(QPrinter::DevicePixel).toRect();
    // 10 mm converted to device pixels; at 1200 dpi this is 10 * 1200 / 25.4 = 472.
    const int margin = static_cast<int>(10 * p.logicalDpiY() / 25.4);
    // The +1 counts both the first and the last pixel row of the printable band.
    const int area = paper.bottom() - margin - (paper.top() + margin) + 1;
    // Never below 1, so even a page too small for a row gets one row.
    return std::max(1, (area - head - body - foot) / (body + 1) - 1);
  }
  std::string Archive(int rows) {
    std::string content;
    for (int i = 1; i <= rows; ++i) {
      char text[64];
      // Zero-padded numbers make each row's text unique as a substring, e.g. "Ereignis 0012" does
      // not contain "Ereignis 0001".
      std::snprintf(text, sizeof text, "Ereignis %04d", i);
      content += FormatExportLine(ProtokollRow{0, i, "01.02.2026", "08:00:00", "Anna", text});
    }
    return content;
  }
  std::string Today() const {
    // Uses the harness clock, which the view's print date also reads, formatted the same way.
    const std::time_t t = h_->clock.WallNow();
    char text[16];
    std::strftime(text, sizeof text, "%d.%m.%Y", std::localtime(&t));
    return text;
  }

  Site site_;
  std::unique_ptr<Harness> h_;
  CMainFrame* frame_ = nullptr;
};

TEST_F(ProtokollViewTest, CurrentLogSortsPerColumnRefreshesWithF5AndGoesAtLogout) {
  AddEvent(100, "31.12.2025", "23:59:59", "Zutritt verweigert: Ungültige ID wurde eingegeben");
  AddEvent(101, "15.06.2026", "07:00:00", "Aussentuer ist zu");
  AddEvent(102, "01.01.2026", "12:00:00", "Bediener");
  frame_->OnCommand(cmd::kLog);
  CProtokollView* view = LogView();
  ASSERT_NE(view, nullptr);
  QMdiSubWindow* sub = frame_->mdi_area()->activeSubWindow();
  EXPECT_EQ(sub->windowTitle(), "Aktuelles Protokoll");
  // The log window opens at a fixed size in the top-left corner.
  EXPECT_EQ(sub->size(), QSize(680, 480));
  EXPECT_EQ(sub->pos(), QPoint(0, 0));
  EXPECT_TRUE(h_->app->log_window_open());
  // The two events of this run come first in the table.
  EXPECT_THAT(Column(3),
              ElementsAre("Programmstart", "Supervisor angemeldet", "Zutritt verweigert: Ungültige ID wurde eingegeben",
                          "Aussentuer ist zu", "Bediener"));
  EXPECT_THAT(testsupport::WidgetsSmallerThanHint(sub), IsEmpty());
  EXPECT_FALSE(testsupport::SaveScreenshot(sub, QStringLiteral("protokoll_view")).isEmpty());

  // Dates by year, then month, then day; the same head again turns the
  // order round; another head starts ascending.
  const std::string today = Today();
  // Emitting the header signal directly goes through the connection to OnColumnClick.
  view->header()->sectionClicked(0);
  std::vector<std::string> dates = Column(0);
  EXPECT_EQ(dates[0], "31.12.2025");
  EXPECT_EQ(dates[1], "01.01.2026");
  EXPECT_EQ(dates[2], "15.06.2026");
  view->header()->sectionClicked(0);
  // The second click on the same head reverses the order, so the oldest date comes last.
  EXPECT_EQ(Column(0).back(), "31.12.2025");
  EXPECT_FALSE(CProtokollView::sort_ascending());
  view->header()->sectionClicked(3);
  EXPECT_THAT(Column(3), ElementsAre("Aussentuer ist zu", "Bediener", "Programmstart", "Supervisor angemeldet",
                                     "Zutritt verweigert: Ungültige ID wurde eingegeben"));
  EXPECT_EQ(CProtokollView::last_sorted_column(), 3);
  EXPECT_TRUE(CProtokollView::sort_ascending());

  // A new event shows after F5.
  AddEvent(103, "02.01.2026", "09:00:00", "Neu");
  // The main window must be active for the F5 key press to reach the refresh command.
  Activate(frame_);
  QTest::keyClick(view, Qt::Key_F5);
  EXPECT_EQ(Column(3).size(), 6u);
  // The new row comes last even though column 3 was sorted, because a refresh does not reapply the
  // sort.
  EXPECT_EQ(Column(3).back(), "Neu");

  // A second command brings the one window to the front.
  frame_->OnCommand(cmd::kLog);
  EXPECT_EQ(frame_->mdi_area()->subWindowList().size(), 1);

  frame_->OnCommand(cmd::kLogout);
  EXPECT_TRUE(PumpUntil([this] { return frame_->mdi_area()->subWindowList().isEmpty(); }));
  // Closing is deferred, so the test pumps events until the window is gone and the host has been
  // told.
  EXPECT_TRUE(PumpUntil([this] { return !h_->app->log_window_open(); }));
}

TEST_F(ProtokollViewTest, ArchiveLogShowsWholeLinesAndAnInvalidFileIsReported) {
  const std::string good =
      WriteArchive("Prot_01022026_1200.txt",
                   FormatExportLine({0, 1, "01.02.2026", "08:15:00", "Anna", "Report <r1.bmp>; Score 40"}) +
                       "2;01.02.2026;08:16:00;;ohne CR");
  OpenArchive(good);
  CProtokollView* view = LogView();
  ASSERT_NE(view, nullptr);
  // An archive window is titled with the full file path.
  EXPECT_EQ(frame_->mdi_area()->activeSubWindow()->windowTitle().toStdString(), good);
  EXPECT_THAT(Column(3), ElementsAre("Report <r1.bmp>; Score 40", "ohne CR"));
  EXPECT_THAT(Column(1), ElementsAre("08:15:00", "08:16:00"));

  // This line has too few fields and ends in CR CR LF, so it is rejected as a log file.
  const std::string bad = WriteArchive("kaputt.txt", "1;01.02.2026;08:15:00;Anna\r\r\n");
  OpenArchive(bad);
  EXPECT_THAT(h_->PromptTexts(), ElementsAre(bad + " ist keine gültige Protokolldatei"));
  EXPECT_EQ(h_->prompter.Calls().back().icon, PromptIcon::kExclamation);
  // When the file is rejected, its window is closed again.
  EXPECT_TRUE(PumpUntil([this] { return frame_->mdi_area()->subWindowList().isEmpty(); }));

  // Cancel in the file dialog opens nothing.
  h_->app->SetOpenFileRunner([](const QString&, const QString&, const QString&, const QString&) { return QString(); });
  frame_->OnCommand(cmd::kArchiveLog);
  EXPECT_TRUE(frame_->mdi_area()->subWindowList().isEmpty());
}

TEST_F(ProtokollViewTest, PrintedPagesFollowTheRowsPerPageAndComeInTheChosenOrder) {
  const QPageSize a4(QPageSize::A4);
  const int per_page = ExpectedRowsPerPage(a4);
  // A sanity bound that guards the page arithmetic below against a broken measurement.
  ASSERT_GT(per_page, 20);
  RecordProperty("rows_per_page_a4", per_page);
  // An exact multiple of the rows per page gives one more page, which holds
  // only the heads and the foot.
  OpenArchive(WriteArchive("voll.txt", Archive(2 * per_page)));
  ASSERT_NE(LogView(), nullptr);
  const std::string pdf = (site_.dir() / "liste.pdf").string();
  PrintTo(pdf, 1, CPrintInfo::kAllPages);
  std::vector<std::string> pages = PdfPages(pdf);
  // Each page carries the title, the page number of three, the column heads and the print date.
  ASSERT_EQ(pages.size(), 3u);
  const std::string today = Today();
  for (int p = 0; p < 3; ++p) {
    EXPECT_THAT(pages[p], HasSubstr("KZV Protokoll"));
    EXPECT_THAT(pages[p], HasSubstr("Seite " + std::to_string(p + 1) + " von 3"));
    EXPECT_THAT(pages[p], HasSubstr("Datum"));
    EXPECT_THAT(pages[p], HasSubstr("Supervisor"));
    EXPECT_THAT(pages[p], HasSubstr(today));
  }
  char first_of_page2[32];
  // Row per_page is the last on page 1 and row per_page + 1 the first on page 2.
  std::snprintf(first_of_page2, sizeof first_of_page2, "Ereignis %04d", per_page + 1);
  char last_of_page1[32];
  std::snprintf(last_of_page1, sizeof last_of_page1, "Ereignis %04d", per_page);
  EXPECT_THAT(pages[0], HasSubstr("Ereignis 0001"));
  EXPECT_THAT(pages[0], HasSubstr(last_of_page1));
  EXPECT_THAT(pages[0], ::testing::Not(HasSubstr(first_of_page2)));
  EXPECT_THAT(pages[1], HasSubstr(first_of_page2));
  EXPECT_THAT(pages[2], ::testing::Not(HasSubstr("Ereignis")));

  // One row fewer fits on two pages.
  OpenArchive(WriteArchive("knapp.txt", Archive(2 * per_page - 1)));
  PrintTo(pdf, 1, CPrintInfo::kAllPages);
  EXPECT_EQ(PdfPages(pdf).size(), 2u);

  // Pages 3 to 1 come out 3, 2, 1.
  OpenArchive(WriteArchive("voll.txt", Archive(2 * per_page)));
  // A from value greater than to prints the range backwards.
  PrintTo(pdf, 3, 1);
  pages = PdfPages(pdf);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_THAT(pages[0], HasSubstr("Seite 3 von 3"));
  EXPECT_THAT(pages[1], HasSubstr("Seite 2 von 3"));
  EXPECT_THAT(pages[2], HasSubstr("Seite 1 von 3"));
  EXPECT_THAT(h_->PromptTexts(), IsEmpty());
  // Printing must give control back to the main window afterwards.
  EXPECT_TRUE(frame_->isEnabled()) << "the main window is enabled again after printing";
}

TEST_F(ProtokollViewTest, ZeroWidthColumnsAndATinyPagePrintWithoutACrash) {
  OpenArchive(WriteArchive("drei.txt", Archive(3)));
  CProtokollView* view = LogView();
  ASSERT_NE(view, nullptr);
  // With all widths at 0, the columns share the paper equally instead of collapsing.
  for (int c = 0; c < 4; ++c) view->header()->resizeSection(c, 0);
  const std::string pdf = (site_.dir() / "schmal.pdf").string();
  PrintTo(pdf, 1, CPrintInfo::kAllPages);
  std::vector<std::string> pages = PdfPages(pdf);
  ASSERT_EQ(pages.size(), 1u);
  // Columns all of width 0 share the paper, so their texts still print.
  EXPECT_THAT(pages[0], HasSubstr("Ereignis 0003"));

  // A page too small for one row takes one row a page.
  const QPageSize tiny(QSizeF(30, 30), QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
  // At one row per page, 3 rows are an exact multiple, so 3 + 1 = 4 pages are expected.
  ASSERT_EQ(ExpectedRowsPerPage(tiny), 1);
  PrintTo(pdf, 1, CPrintInfo::kAllPages, tiny);
  // On failure, pdfinfo's page details are shown.
  EXPECT_EQ(PdfPages(pdf).size(), 4u) << Shell("pdfinfo " + pdf);
}

TEST_F(ProtokollViewTest, AJobThatCannotStartSaysSoAndLeavesTheWindowEnabled) {
  OpenArchive(WriteArchive("drei.txt", Archive(3)));
  ASSERT_NE(LogView(), nullptr);
  // The folder fehlt does not exist, so the PDF cannot be created and the job fails to start.
  PrintTo((site_.dir() / "fehlt" / "nirgends.pdf").string(), 1, CPrintInfo::kAllPages);
  EXPECT_THAT(h_->PromptTexts(), ElementsAre(CListPrintJob::kStartFailedText));
  EXPECT_TRUE(frame_->isEnabled());
}

TEST_F(ProtokollViewTest, EmptyListPrintsNothingAndAsksNothing) {
  OpenArchive(WriteArchive("leer.txt", ""));
  ASSERT_NE(LogView(), nullptr);
  bool asked = false;
  // The runner records whether the dialog was asked for; with no rows it must not be.
  h_->app->SetPrintDialogRunner([&](QPrinter&, CPrintInfo&, QWidget*) {
    asked = true;
    return false;
  });
  frame_->OnCommand(cmd::kFilePrint);
  EXPECT_FALSE(asked);
  EXPECT_THAT(h_->PromptTexts(), IsEmpty());
}

TEST_F(ProtokollViewTest, DoubleClickOpensOnlyAReportBitmapInTheBitmapFolder) {
  dib_testing::BmpSpec spec;
  spec.bits = 8;
  // A 90 by 120 grey picture with one black pixel per row on a diagonal: row y has it at column y
  // * 90 / 120. Row 60 therefore has it at column 45, the centre checked below.
  spec.rows.assign(120, std::vector<uint32_t>(90, 0xFF808080));
  for (int y = 0; y < 120; ++y) spec.rows[y][y * 90 / 120] = 0xFF000000;
  const auto bytes = dib_testing::MakeBmp(spec);
  std::ofstream(site_.dir() / "Bilder" / "finger1.bmp", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Written next to the Bilder folder, not in it, so "../x.bmp" reaches outside the bitmap folder.
  std::ofstream(site_.dir() / "x.bmp", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::ofstream(site_.dir() / "Bilder" / "a.txt") << "kein Bild";
  // Creates an empty file.
  std::ofstream(site_.dir() / "Bilder" / "leer.bmp");
  std::ofstream(site_.dir() / "Bilder" / "text.bmp") << "kein Bild";
  AddEvent(1, "01.02.2026", "08:00:00", "Report <finger1.bmp>");
  AddEvent(2, "01.02.2026", "08:01:00", "Report <../x.bmp>");
  AddEvent(3, "01.02.2026", "08:02:00", "Report <a.txt>");
  AddEvent(4, "01.02.2026", "08:03:00", "Report <leer.bmp>");
  AddEvent(5, "01.02.2026", "08:04:00", "Report <text.bmp>");
  frame_->OnCommand(cmd::kLog);
  CProtokollView* view = LogView();
  ASSERT_NE(view, nullptr);
  auto row_of = [&](const std::string& text) {
    const auto& rows = view->model_rows().rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].cells[3] == text) return static_cast<int>(i);
    }
    return -1;
  };
  auto double_click = [&](const std::string& text) {
    // row_of returns -1 for unknown text, which gives an invalid index.
    const QModelIndex index = view->model()->index(row_of(text), 3);
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    // A single click first makes the row current, as a real double click would.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
  };

  // A path leading outside the folder, a file that is not .bmp, and an event naming no bitmap each
  // open nothing and raise no prompt.
  for (const char* nothing : {"Report <../x.bmp>", "Report <a.txt>", "Programmstart"}) {
    double_click(nothing);
    EXPECT_EQ(BitmapWindows(), 0) << nothing;
  }
  EXPECT_THAT(h_->PromptTexts(), IsEmpty());
  double_click("Report <leer.bmp>");
  double_click("Report <text.bmp>");
  // An empty .bmp and a .bmp that is not a bitmap each raise a prompt instead of opening a window.
  EXPECT_THAT(h_->PromptTexts(), ElementsAre("Leere Bitmap-Datei", "Ungültige Bitmap-Datei"));
  EXPECT_EQ(BitmapWindows(), 0);

  double_click("Report <finger1.bmp>");
  ASSERT_EQ(BitmapWindows(), 1);
  QMdiSubWindow* sub = frame_->mdi_area()->activeSubWindow();
  auto* bmp = qobject_cast<CBmpView*>(sub->widget());
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(sub->windowTitle().toStdString(), (site_.dir() / "Bilder" / "finger1.bmp").string());
  EXPECT_EQ(bmp->size(), QSize(90, 120)) << "the bitmap window shows the picture in its own size";
  // The centre pixel lies on the diagonal, so it is black when the picture is shown unscaled.
  EXPECT_EQ(bmp->grab().toImage().pixel(45, 60) & 0xFFFFFF, 0x000000u);
  EXPECT_THAT(testsupport::WidgetsSmallerThanHint(sub), IsEmpty());
  EXPECT_FALSE(testsupport::SaveScreenshot(sub, QStringLiteral("bmp_view")).isEmpty());
  // Each bitmap gets a window of its own; closing one frees the program's
  // bitmap and leaves the other picture whole.
  double_click("Report <finger1.bmp>");
  // The same row opened twice gives two windows.
  EXPECT_EQ(BitmapWindows(), 2);
  sub->close();
  EXPECT_TRUE(PumpUntil([this] { return BitmapWindows() == 1; }));
  EXPECT_TRUE(PumpUntil([this] { return !h_->app->bitmap_loaded(); }));

  // "Report Bild..." opens the file the operator picks.
  h_->app->SetOpenFileRunner([this](const QString&, const QString& folder, const QString& filter, const QString&) {
    EXPECT_EQ(folder.toStdString(), (site_.dir() / "Bilder").string());
    EXPECT_EQ(filter, "Report-Bitmaps (*.bmp)");
    return QString::fromStdString((site_.dir() / "x.bmp").string());
  });
  // The log window must be active for the command to reach it.
  frame_->mdi_area()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(view->parentWidget()));
  frame_->OnCommand(cmd::kReportBitmap);
  // One window was left after the close, and the picked file adds the second.
  EXPECT_EQ(BitmapWindows(), 2);
}

}  // namespace
}  // namespace kzv::frame_testing

namespace kzv::frame_testing {
namespace {

TEST(ListViewEx, ATextLongerThanItsColumnEndsInThreeDots) {
  EnsureApp();
  const QFontMetrics metrics(QApplication::font());
  const QString text = QStringLiteral("Zutritt für Kassierer Meier (ID 7) verweigert: Gültigkeitszeitraum abgelaufen");
  // For each width, the shortened text ends in "...", fits the width, and keeps a leading part of
  // the text.
  for (int width : {40, 120, 300}) {
    const QString shown = CEllipsisDelegate::Fit(text, metrics, width);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("..."))) << width;
    EXPECT_LE(metrics.horizontalAdvance(shown), width);
    EXPECT_TRUE(text.startsWith(shown.chopped(3)));
    // One character more would not fit.
    EXPECT_GT(metrics.horizontalAdvance(text.left(shown.size() - 2) + QStringLiteral("...")), width);
  }
  // Text that fits comes back unchanged, with no dots.
  EXPECT_EQ(CEllipsisDelegate::Fit(QStringLiteral("kurz"), metrics, 300), "kurz");
}

// Words of a PDF page with their left and right edges in points.
struct Word {
  std::string text;
  double x_min = 0;
  double x_max = 0;
};
std::vector<Word> PdfWords(const std::string& pdf) {
  // -bbox writes each word as a word element with xMin and xMax attributes in points.
  const std::string html = Shell("pdftotext -bbox '" + pdf + "' - 2>/dev/null");
  std::vector<Word> words;
  for (size_t at = html.find("<word "); at != std::string::npos; at = html.find("<word ", at + 1)) {
    Word w;
    // stod reads the leading number and stops at the closing quote.
    w.x_min = std::stod(html.substr(html.find("xMin=\"", at) + 6));
    w.x_max = std::stod(html.substr(html.find("xMax=\"", at) + 6));
    const size_t open = html.find('>', at) + 1;
    // The word text lies between the end of the opening tag and the closing word tag.
    w.text = html.substr(open, html.find("</word>", open) - open);
    words.push_back(w);
  }
  return words;
}

TEST(ListPrint, ColumnsKeepTheirScreenProportionsAndTheirAlignment) {
  EnsureApp();
  QStandardItemModel model(1, 2);
  model.setHorizontalHeaderLabels({QStringLiteral("Links"), QStringLiteral("Rechts")});
  // Only the header of column 1 is right-aligned; the printed cells of that column follow it.
  model.setHeaderData(1, Qt::Horizontal, QVariant::fromValue(Qt::Alignment(Qt::AlignRight)), Qt::TextAlignmentRole);
  model.setItem(0, 0, new QStandardItem(QStringLiteral("eins")));
  model.setItem(0, 1, new QStandardItem(QStringLiteral("zwei")));
  QTreeView list;
  list.setModel(&model);
  // Widths of 100 and 300 make the first column a quarter of 400.
  list.header()->resizeSection(0, 100);
  list.header()->resizeSection(1, 300);
  const std::string pdf = (std::filesystem::temp_directory_path() / "kzv-listprint-align.pdf").string();
  CListPrint print(&list);
  print.SetTitle(QStringLiteral("Titel"));
  print.SetDialogRunner([&](QPrinter& printer, CPrintInfo&, QWidget*) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    printer.setPageSize(QPageSize(QPageSize::A4));
    return true;
  });
  print.Print(&list);
  // There is one more edge than columns; edges[1] / edges[2] is 100 / 400 = 0.25.
  const std::vector<int>& edges = print.column_edges();
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(edges[0], 0);
  EXPECT_NEAR(static_cast<double>(edges[1]) / edges[2], 0.25, 0.001);
  // On A4 (595 pt wide) with 10 mm margins the table spans 28.3 to 566.9 pt;
  // the first column ends a quarter of the way.
  const double left = 28.35, right = 566.9, split = left + 0.25 * (right - left);
  std::map<std::string, Word> at;
  // Keyed by text, so a repeated word keeps its last position.
  for (const Word& w : PdfWords(pdf)) at[w.text] = w;
  ASSERT_TRUE(at.count("eins") && at.count("zwei") && at.count("Rechts") && at.count("Links"));
  // A 10 pt tolerance allows for the cell padding inside the margins.
  EXPECT_LT(at["eins"].x_min, left + 10);
  EXPECT_LT(at["Links"].x_min, left + 10);
  EXPECT_GT(at["zwei"].x_max, right - 10) << "a right-aligned column prints right-aligned";
  EXPECT_GT(at["Rechts"].x_max, right - 10);
  EXPECT_GT(at["zwei"].x_min, split);
  std::filesystem::remove(pdf);
}

TEST(PaintDib, StretchesTheWholePictureAndNeedsOne) {
  EnsureApp();
  QImage target(40, 20, QImage::Format_RGB32);
  target.fill(Qt::white);
  QPainter painter(&target);
  CDib dib;
  // An empty CDib paints nothing and returns false.
  EXPECT_FALSE(PaintDib(painter, dib, target.rect()));
  dib_testing::BmpSpec spec;
  spec.bits = 24;
  spec.rows = {{0xFFFF0000, 0xFF0000FF}};  // red left, blue right
  const auto bytes = dib_testing::MakeBmp(spec);
  ASSERT_TRUE(dib.ReadBytes(bytes.data(), bytes.size()));
  // The 2 by 1 picture is stretched over the whole 40 by 20 target, so each source pixel covers 20
  // by 20.
  EXPECT_TRUE(PaintDib(painter, dib, target.rect()));
  painter.end();
  // x = 5 lies in the left half (red) and x = 35 in the right half (blue).
  EXPECT_EQ(target.pixel(5, 10) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(target.pixel(35, 10) & 0xFFFFFF, 0x0000FFu);
}

}  // namespace
}  // namespace kzv::frame_testing
