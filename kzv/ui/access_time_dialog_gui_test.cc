/*
 * Drives the access-time dialog against a test site whose access-time set is seeded through
 * AddWindow, then checks what the grid shows, what the week model holds and what the prompter was
 * asked. The fixture's Open sets the cashier's ID and name and then shows the dialog, because the
 * first show runs InitDialog, which loads one set query per weekday into both the grid cells and
 * the AccessWeek. Edits go through the grid's in-place editor and reach the model by SetCell;
 * accept closes an open editor and reports dropped windows. A last plain test pins the
 * AccessWeek/AccessDay lookup and ordering rules.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "kzv/testsupport/kassierer_view_fixture.h"
#include "kzv/testsupport/widget_fit.h"
#include "kzv/ui/access_time_dialog.h"

namespace {

using kzv::db::testing::AddWindow;

class AccessTimeDialogTest : public ::testing::Test {
 protected:
  // The ID and name must be set before show(): showEvent runs InitDialog only once, and it copies
  // m_IdText into the ID field and into the set's filter, so values set later would reach neither.
  std::unique_ptr<CAccessTimeDlg> Open(int id, const char* name) {
    auto dlg = std::make_unique<CAccessTimeDlg>(nullptr, *site_.zutritt, site_.prompter);
    dlg->m_IdText = QString::number(id);
    dlg->m_Name = name;
    dlg->show();
    return dlg;
  }
  // Flattens a day's windows into "row:from-to " pieces in model order, each ending in a space; a
  // window on row 1 from 17:00 to 20:30 gives "1:17:00-20:30 ". A null day gives "", the same as a
  // day whose windows were all removed.
  static std::string Windows(const AccessDay* day) {
    std::string out;
    for (size_t i = 0; day && i < day->WindowCount(); ++i) {
      const AccessWindow* w = day->GetWindow(i);
      out += std::to_string(w->row) + ":" + w->from + "-" + w->to + " ";
    }
    return out;
  }

  kzv::ui_testing::TestSite site_;
};

// Covers the load path: rows counted per weekday, empty rows skipped but keeping their place, and
// other cashiers filtered out by the ID in the set filter.
TEST_F(AccessTimeDialogTest, ShowsTheCashiersWindowsPerWeekday) {
  for (const char* day : kzv::db::kWochentage) AddWindow(*site_.db, 12, day, "00:00", "24:00");
  AddWindow(*site_.db, 12, "Montag", "17:00", "20:30");
  // This row has empty times, so InitDialog skips it but still counts it; the next Dienstag row
  // lands in grid row 2, not row 1.
  AddWindow(*site_.db, 12, "Dienstag", "", "");
  AddWindow(*site_.db, 12, "Dienstag", "06:00", "07:00");
  // Cashier 13 is excluded by the ID part of the filter, so Mittwoch shows only its 00:00 - 24:00
  // window.
  AddWindow(*site_.db, 13, "Mittwoch", "01:00", "02:00");  // another cashier

  auto dlg = Open(12, "Meier");
  EXPECT_EQ(dlg->windowTitle(), "Zutrittszeiten");
  EXPECT_EQ(dlg->findChild<QLineEdit*>("c1244")->text(), "12");
  EXPECT_EQ(dlg->findChild<QLineEdit*>("c1245")->text(), "Meier");
  CEditListCtrl* grid = dlg->findChild<CEditListCtrl*>("c1243");
  ASSERT_EQ(grid, dlg->grid());
  ASSERT_EQ(grid->columnCount(), 7);
  EXPECT_EQ(grid->rowCount(), 10);
  EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), "Montag");
  EXPECT_EQ(grid->horizontalHeaderItem(6)->text(), "Sonntag");
  EXPECT_GE(grid->columnWidth(3), 77);
  for (int d = 0; d < 7; ++d) EXPECT_EQ(grid->CellText(0, d), "00:00 - 24:00") << d;
  EXPECT_EQ(grid->CellText(1, 0), "17:00 - 20:30");
  EXPECT_EQ(grid->CellText(1, 1), "");  // the empty row keeps its place
  EXPECT_EQ(grid->CellText(2, 1), "06:00 - 07:00");
  EXPECT_EQ(grid->CellText(0, 2), "00:00 - 24:00");
  EXPECT_EQ(grid->CellText(1, 2), "");

  // Both Montag windows keep their grid rows, 0 and 1, in the model as well as in the grid.
  EXPECT_EQ(Windows(dlg->week().FindDay("Montag")), "0:00:00-24:00 1:17:00-20:30 ");
  // The skipped empty row leaves no window in the model, so Dienstag jumps from row 0 to row 2.
  EXPECT_EQ(Windows(dlg->week().FindDay("Dienstag")), "0:00:00-24:00 2:06:00-07:00 ");
  // Seven days because every weekday had one non-empty row; a day gets its AccessDay only when a
  // loaded row has a start time.
  EXPECT_EQ(dlg->week().DayCount(), 7);
}

// At its opening size every column shows its span and its day on one line,
// and the grid shows its rows without scrolling.
TEST_F(AccessTimeDialogTest, TimeSpansFitTheirColumnsAtTheOpeningSize) {
  for (const char* day : kzv::db::kWochentage) AddWindow(*site_.db, 12, day, "00:00", "24:00");
  auto dlg = Open(12, "Meier");
  // Lets pending show and layout events run so the column widths and scroll bar visibility checked
  // below are the settled ones.
  QApplication::processEvents();
  CEditListCtrl* grid = dlg->grid();
  const QFontMetrics metrics(grid->font());
  for (int d = 0; d < 7; ++d) {
    SCOPED_TRACE(d);
    EXPECT_GE(grid->columnWidth(d), 77);
    EXPECT_GE(grid->columnWidth(d), static_cast<QAbstractItemView*>(grid)->sizeHintForColumn(d));
    EXPECT_GE(grid->columnWidth(d), grid->horizontalHeader()->sectionSizeHint(d));
    // Strictly greater: FitColumns adds a focus-frame margin of at least 6 pixels to the advance
    // of "00:00 - 24:00".
    EXPECT_GT(grid->columnWidth(d), metrics.horizontalAdvance(QStringLiteral("00:00 - 24:00")));
  }
  EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
  // FitColumns gives the grid a minimum height of header plus rowCount times the default row
  // height plus frames, so all ten rows fit.
  EXPECT_FALSE(grid->verticalScrollBar()->isVisible());
  EXPECT_TRUE(kzv::testsupport::WidgetsSmallerThanHint(dlg.get()).empty());
  kzv::testsupport::SaveScreenshot(dlg.get(), QStringLiteral("access_time_dialog"));
}

// The cashier's ID and name are shown, not edited: they look read-only like
// the form's locked fields (the window's ground, no stop in the tab order)
// and drop what is typed.
TEST_F(AccessTimeDialogTest, IdAndNameLookReadOnly) {
  auto dlg = Open(12, "Meier");
  for (const char* name : {"c1244", "c1245"}) {
    SCOPED_TRACE(name);
    auto* edit = dlg->findChild<QLineEdit*>(name);
    ASSERT_NE(edit, nullptr);
    const QPalette& p = edit->palette();
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_EQ(p.color(QPalette::Base), p.color(QPalette::Window));
    EXPECT_EQ(edit->focusPolicy(), Qt::NoFocus);
    const QString before = edit->text();
    // A click and a typed "7" must leave the text as it was, so the field takes neither focus nor
    // input.
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClicks(edit, "7");
    EXPECT_EQ(edit->text(), before);
  }
}

// Three Montag cells are edited out of row order and one Freitag cell is refused and then emptied;
// the model must end in row order.
TEST_F(AccessTimeDialogTest, AcceptedCellsGoIntoTheWeekModel) {
  AddWindow(*site_.db, 12, "Montag", "00:00", "24:00");
  auto dlg = Open(12, "Meier");
  CEditListCtrl* grid = dlg->grid();

  // EditSubLabel takes the row first, then the column; (0, 4) below is the Freitag column.
  CInPlaceEdit* edit = grid->EditSubLabel(0, 0);
  edit->setText("08:00-09:00");
  // Row 2 stays empty; SetWindow is keyed by row, so this window stays on row 3 rather than
  // closing up to row 2.
  edit = grid->EditSubLabel(3, 0);  // below an empty row
  edit->setText("13:00 - 14:00");
  edit = grid->EditSubLabel(1, 0);
  edit->setText("10:00 - 11:00");
  edit = grid->EditSubLabel(0, 4);
  edit->setText(" ");
  // A blank-only text is refused when the editor is closed, with one prompt, and the editor stays
  // open for correction.
  EXPECT_FALSE(grid->CloseEdit());  // " " is refused...
  EXPECT_EQ(site_.prompter.CallCount(), 1u);
  // Cleared, the text trims to empty and SetCell calls RemoveWindow for that row, which finds none
  // and just returns.
  grid->CurrentEdit()->clear();  // ...an emptied cell passes
  dlg->accept();
  EXPECT_EQ(dlg->result(), QDialog::Accepted);

  // The cell shows the spaced form; SetCell takes the first and the last five characters, so
  // "08:00-09:00" still gives 08:00 and 09:00.
  EXPECT_EQ(grid->CellText(0, 0), "08:00 - 09:00");
  EXPECT_EQ(Windows(dlg->week().FindDay("Montag")), "0:08:00-09:00 1:10:00-11:00 3:13:00-14:00 ");
  // An emptied cell holds no window.
  EXPECT_EQ(Windows(dlg->week().FindDay("Freitag")), "");
  // Days nobody touched have no windows.
  EXPECT_EQ(dlg->week().FindDay("Dienstag"), nullptr);
}

// Row 9 is the last of the ten grid rows; Down there appends row 10 and moves the editor onto it.
TEST_F(AccessTimeDialogTest, DownOnTheLastRowAddsARowForAnotherWindow) {
  auto dlg = Open(12, "Meier");
  CInPlaceEdit* edit = dlg->grid()->EditSubLabel(9, 2);
  QTest::keyClicks(edit, "06:00 - 07:00");
  QTest::keyClick(edit, Qt::Key_Down);
  EXPECT_EQ(dlg->grid()->rowCount(), 11);
  QTest::keyClicks(dlg->grid()->CurrentEdit(), "22:00-23:00");
  dlg->accept();
  // Both windows keep their grid rows, 9 and 10, though only ten rows existed at opening.
  EXPECT_EQ(Windows(dlg->week().FindDay("Mittwoch")), "9:06:00-07:00 10:22:00-23:00 ");
}

// Return moves the editor to the next row, where nothing is typed: OK
// stores no window for it. A window the set held and the supervisor emptied
// goes, and so does one the set held without times; the dialog says which.
TEST_F(AccessTimeDialogTest, ReturnInACellAndOkStoreNoWindowWithoutTimes) {
  // A window with a start but no end is loaded into the grid and the model, to be dropped at OK.
  AddWindow(*site_.db, 15, "Montag", "00:00", "24:00");
  AddWindow(*site_.db, 15, "Dienstag", "08:00", "12:00");
  AddWindow(*site_.db, 15, "Mittwoch", "06:00", "");
  auto dlg = Open(15, "Meier");
  dlg->activateWindow();
  // The key clicks below go to the focused editor, so the dialog has to be the active window
  // first.
  ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
  CEditListCtrl* grid = dlg->grid();

  CInPlaceEdit* edit = grid->EditSubLabel(0, 0);
  edit->selectAll();
  QTest::keyClicks(edit, "07:00 - 12:00");
  // Return stores row 0 and opens an empty editor on row 1; OK later closes it with nothing typed,
  // so no window is added for row 1.
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_NE(grid->CurrentEdit(), nullptr);
  EXPECT_EQ(grid->CurrentEdit()->row(), 1);
  EXPECT_EQ(grid->CurrentEdit()->text(), "");
  kzv::testsupport::SaveScreenshot(dlg.get(), QStringLiteral("access_time_dialog_after_return"));

  edit = grid->EditSubLabel(0, 1);
  edit->selectAll();
  // Delete on the selected text empties the cell, so SetCell removes the loaded Dienstag window of
  // row 0.
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClick(edit, Qt::Key_Return);
  kzv::testsupport::SaveScreenshot(dlg.get(), QStringLiteral("access_time_dialog_emptied_after_return"));
  QTest::mouseClick(dlg->findChild<QPushButton*>("c1"), Qt::LeftButton);
  EXPECT_EQ(dlg->result(), QDialog::Accepted);

  // Row 0 was loaded and is still present, so it is not listed as dropped even though its times
  // changed.
  EXPECT_EQ(Windows(dlg->week().FindDay("Montag")), "0:07:00-12:00 ");
  EXPECT_EQ(Windows(dlg->week().FindDay("Dienstag")), "");
  EXPECT_EQ(Windows(dlg->week().FindDay("Mittwoch")), "");
  ASSERT_EQ(site_.prompter.CallCount(), 1u);
  // Rows are named counting from 1 (row 0 is "Zeile 1"), and the Mittwoch span shows its empty end
  // as loaded.
  EXPECT_EQ(site_.prompter.Calls()[0].text,
            "Zeitspannen ohne Uhrzeit werden nicht gespeichert. Gelöscht wird:\nDienstag, Zeile 1 (08:00 - 12:00)"
            "\nMittwoch, Zeile 1 (06:00 - )");
}

// A start without a leading zero is refused: accept returns before QDialog::accept, so the dialog
// stays shown and the editor stays on row 0.
TEST_F(AccessTimeDialogTest, OkWithARefusedCellStaysOpen) {
  auto dlg = Open(12, "Meier");
  dlg->grid()->EditSubLabel(0, 0)->setText("8:00 - 9:00");
  dlg->accept();
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(site_.prompter.CallCount(), 1u);
  ASSERT_NE(dlg->grid()->CurrentEdit(), nullptr);
  EXPECT_EQ(dlg->grid()->CurrentEdit()->row(), 0);
}

// Pins the model's rules: one AccessDay per exact name, windows keyed by row, kept sorted, and
// out-of-range lookups giving nullptr.
TEST(AccessWeekTest, WindowsAreKeyedByRowAndKeptInRowOrder) {
  AccessWeek week;
  AccessDay* day = week.GetOrAddDay("Montag");
  EXPECT_EQ(week.GetOrAddDay("Montag"), day);
  // Names are matched exactly, so the lower-case spelling finds nothing.
  EXPECT_EQ(week.FindDay("montag"), nullptr);
  day->SetWindow(3, "13:00", "14:00");
  day->SetWindow(0, "08:00", "09:00");
  day->SetWindow(1, "10:00", "11:00");
  // The same row again replaces its times instead of adding a fourth window.
  day->SetWindow(3, "15:00", "16:00");
  ASSERT_EQ(day->WindowCount(), 3u);
  EXPECT_EQ(day->GetWindow(0)->row, 0);
  EXPECT_EQ(day->GetWindow(1)->from, "10:00");
  EXPECT_EQ(day->GetWindow(2)->from, "15:00");
  EXPECT_EQ(day->GetWindow(3), nullptr);
  // Only one day was added, so index 1 is already past the end.
  EXPECT_EQ(week.GetDay(1), nullptr);
  EXPECT_EQ(week.GetDay(-1), nullptr);
}

}  // namespace
