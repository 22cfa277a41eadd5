/*
 * Checks ValidateTimeSpan against a table of typed spans, then drives a shown CEditListCtrl of
 * seven 77-pixel columns and three rows with real clicks and keys. A recording owner keeps each
 * accepted cell as "column,row=text" and a scripted prompter records refusals, so each test can
 * see what was written, what was handed on and what was refused.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include "kzv/testsupport/kassierer_view_fixture.h"
#include "kzv/ui/edit_list_ctrl.h"
#include "platform/prompter.h"

namespace {

struct SpanCase {
  const char* typed;
  bool valid;
  const char* stored;
};

TEST(ValidateTimeSpanTest, StrictHhMmSpans) {
  const SpanCase cases[] = {
      {"", true, ""},
      {"08:00 - 09:00", true, "08:00 - 09:00"},
      {"08:00-09:00", true, "08:00 - 09:00"},
      {"08:00 -09:00", true, "08:00 - 09:00"},
      {"08:00- 09:00", true, "08:00 - 09:00"},
      {"24:59 - 24:59", true, "24:59 - 24:59"},
      {"00:00 - 24:00", true, "00:00 - 24:00"},
      {"8:00 - 9:00", false, nullptr},    // too short
      {"24:59 - 25:00", false, nullptr},  // second hour
      {"25:00 - 09:00", false, nullptr},
      {"08:60 - 09:00", false, nullptr},
      {"08:00 - 09:60", false, nullptr},
      {"08.00 - 09:00", false, nullptr},
      {"08:00 + 09:00", false, nullptr},
      {"0a:00 - 09:00", false, nullptr},  // digits only
      {" 8:00 - 09:00", false, nullptr},
      {"08:00-09:00ab", false, nullptr},  // nothing may trail
      {"08:00 - 09:00 ", false, nullptr},
      {"08:00  - 09:00", false, nullptr},
  };
  for (const SpanCase& c : cases) {
    QString text = c.typed;
    EXPECT_EQ(ValidateTimeSpan(text), c.valid) << c.typed;
    if (c.valid) {
      EXPECT_EQ(text, QString(c.stored)) << c.typed;
    }
  }
}

class RecordingOwner : public IEditListOwner {
 public:
  // Joins column, row and text, column first, in the order the list passes them.
  void SetCell(int column, int row, const QString& text) override {
    cells.push_back(std::to_string(column) + "," + std::to_string(row) + "=" + text.toStdString());
  }
  std::vector<std::string> cells;
};

class EditListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kzv::ui_testing::EnsureQApplication();
    list_ = std::make_unique<CEditListCtrl>();
    list_->setColumnCount(7);
    list_->setRowCount(3);
    for (int c = 0; c < 7; ++c) list_->setColumnWidth(c, 77);
    list_->SetOwner(&owner_);
    list_->SetPrompter(&prompter_);
    list_->resize(600, 300);
    list_->show();
    list_->activateWindow();
    // Waits for the window to become active, since the editors' focus-out handling and key events
    // need real keyboard focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(list_.get()));
  }
  CInPlaceEdit* Type(int row, int column, const QString& text) {
    CInPlaceEdit* edit = list_->EditSubLabel(row, column);
    EXPECT_NE(edit, nullptr);
    if (!edit) return nullptr;
    // Selecting everything first makes the typed text replace the cell's text instead of joining
    // it.
    edit->selectAll();
    QTest::keyClicks(edit, text);
    return edit;
  }

  std::unique_ptr<CEditListCtrl> list_;
  RecordingOwner owner_;
  kzv::ScriptedPrompter prompter_;
};

TEST_F(EditListTest, ClickOpensEditorOverTheCell) {
  list_->SetCellText(1, 2, "08:00 - 09:00");
  QRect cell = list_->visualRect(list_->model()->index(1, 2));
  int column = -1;
  EXPECT_EQ(list_->HitTestEx(cell.center(), &column), 1);
  EXPECT_EQ(column, 2);
  QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, cell.center());
  CInPlaceEdit* edit = list_->CurrentEdit();
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->objectName(), "c1001");
  EXPECT_EQ(edit->text(), "08:00 - 09:00");
  EXPECT_EQ(edit->selectedText(), "08:00 - 09:00");
  EXPECT_TRUE(cell.intersects(edit->geometry()));
  // Near the viewport's bottom, below the three rows, nothing is hit, so the row is -1.
  EXPECT_EQ(list_->HitTestEx(QPoint(5, list_->viewport()->height() - 2), &column), -1);
}

TEST_F(EditListTest, AcceptedTextIsCompletedStoredAndHandedToOwner) {
  Type(0, 3, "08:00-09:00");
  // Tab closes the edit through EditSubLabel, which validates and completes the text before
  // opening column 4.
  QTest::keyClick(list_->CurrentEdit(), Qt::Key_Tab);  // next column
  EXPECT_EQ(list_->CellText(0, 3), "08:00 - 09:00");
  ASSERT_EQ(owner_.cells.size(), 1u);
  EXPECT_EQ(owner_.cells[0], "3,0=08:00 - 09:00");
  ASSERT_NE(list_->CurrentEdit(), nullptr);
  EXPECT_EQ(list_->CurrentEdit()->column(), 4);
  EXPECT_EQ(prompter_.CallCount(), 0u);
}

TEST_F(EditListTest, RefusedTextShowsMessageAndReopensTheCell) {
  list_->SetCellText(1, 1, "10:00 - 11:00");
  Type(1, 1, "8:00 - 9:00");
  // Down tries to open row 2; the refused text stops that move and reopens row 1, column 1 with
  // the cell's old text.
  QTest::keyClick(list_->CurrentEdit(), Qt::Key_Down);
  ASSERT_EQ(prompter_.CallCount(), 1u);
  auto call = prompter_.Calls()[0];
  EXPECT_EQ(call.caption, "KZV");
  EXPECT_EQ(call.icon, kzv::PromptIcon::kExclamation);
  EXPECT_EQ(call.text,
            "Die eingegebene Zeitspanne ist nicht korrekt.\nBitte geben Sie die Zeitspanne in der folgenden Syntax "
            "ein:\n\nhh::mm - hh:mm (z.B. 17:00 - 20:30)");
  EXPECT_EQ(list_->CellText(1, 1), "10:00 - 11:00");
  EXPECT_TRUE(owner_.cells.empty());
  CInPlaceEdit* edit = list_->CurrentEdit();
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->row(), 1);
  EXPECT_EQ(edit->column(), 1);
  EXPECT_EQ(edit->text(), "10:00 - 11:00");
}

TEST_F(EditListTest, EscapeChangesNothing) {
  list_->SetCellText(0, 0, "10:00 - 11:00");
  Type(0, 0, "12:00 - 13:00");
  QTest::keyClick(list_->CurrentEdit(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(list_->CurrentEdit(), nullptr);
  EXPECT_EQ(list_->CellText(0, 0), "10:00 - 11:00");
  EXPECT_TRUE(owner_.cells.empty());
}

TEST_F(EditListTest, EmptiedCellPassesWithEmptyText) {
  list_->SetCellText(2, 6, "10:00 - 11:00");
  CInPlaceEdit* edit = list_->EditSubLabel(2, 6);
  edit->clear();
  // An empty text is a valid span, so closing succeeds and both the cell and the owner get the
  // empty text.
  ASSERT_TRUE(list_->CloseEdit());
  EXPECT_EQ(list_->CellText(2, 6), "");
  ASSERT_EQ(owner_.cells.size(), 1u);
  EXPECT_EQ(owner_.cells[0], "6,2=");
}

TEST_F(EditListTest, KeysMoveBetweenCells) {
  struct Move {
    int row, column;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int to_row, to_column;
  };
  // Cells are empty, so each editor closes with an empty, accepted text before the next opens.
  // Example: Tab at the last column, 6, wraps to row 2, column 0; PageDown from row 0 with a page
  // of at least three rows clamps to row 2.
  const Move moves[] = {
      {1, 2, Qt::Key_Up, {}, 0, 2},
      {1, 2, Qt::Key_Return, {}, 2, 2},
      {1, 6, Qt::Key_Tab, {}, 2, 0},
      {1, 0, Qt::Key_Backtab, Qt::ShiftModifier, 0, 6},
      {1, 3, Qt::Key_Backtab, Qt::ShiftModifier, 1, 2},
      {1, 3, Qt::Key_End, Qt::ControlModifier, 2, 3},
      {2, 3, Qt::Key_Home, Qt::ControlModifier, 0, 3},
      {0, 4, Qt::Key_PageDown, {}, 2, 4},  // a page lower is past the end: the last row
      {2, 4, Qt::Key_PageUp, {}, 0, 4},
  };
  for (const Move& m : moves) {
    CInPlaceEdit* edit = list_->EditSubLabel(m.row, m.column);
    ASSERT_NE(edit, nullptr);
    QTest::keyClick(edit, m.key, m.mods);
    CInPlaceEdit* now = list_->CurrentEdit();
    ASSERT_NE(now, nullptr) << m.key;
    EXPECT_EQ(now->row(), m.to_row) << m.key;
    EXPECT_EQ(now->column(), m.to_column) << m.key;
  }
  // Up on row 0 and Shift+Tab in the first cell stay put.
  CInPlaceEdit* top = list_->EditSubLabel(0, 0);
  QTest::keyClick(top, Qt::Key_Up);
  EXPECT_EQ(list_->CurrentEdit(), top);
  QTest::keyClick(top, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(list_->CurrentEdit(), top);
}

TEST_F(EditListTest, DownOnLastRowAddsARow) {
  CInPlaceEdit* edit = list_->EditSubLabel(2, 1);
  // Down from the last row asks for row 3, which EditSubLabel adds.
  QTest::keyClick(edit, Qt::Key_Down);
  EXPECT_EQ(list_->rowCount(), 4);
  ASSERT_NE(list_->CurrentEdit(), nullptr);
  EXPECT_EQ(list_->CurrentEdit()->row(), 3);
  // Row 9 is refused, yet a row is still inserted first, which is why the count becomes 5.
  EXPECT_EQ(list_->EditSubLabel(9, 1), nullptr);  // far beyond the end
  EXPECT_EQ(list_->rowCount(), 5);
  EXPECT_EQ(list_->EditSubLabel(0, 7), nullptr);  // no such column
  // Columns under 5 pixels wide get no editor.
  list_->setColumnWidth(5, 3);
  EXPECT_EQ(list_->EditSubLabel(0, 5), nullptr);  // too narrow
}

TEST_F(EditListTest, ScrollingEndsTheEditAndKeepsItsText) {
  list_->setRowCount(60);
  CInPlaceEdit* edit = list_->EditSubLabel(0, 2);
  // Typed into an empty cell, so no select-all is needed; the inserted blanks show the text went
  // through ValidateTimeSpan.
  QTest::keyClicks(edit, "07:00-08:00");
  // Scrolling reaches scrollContentsBy, which closes the editor and stores its accepted text.
  list_->verticalScrollBar()->setValue(list_->verticalScrollBar()->maximum());
  QApplication::processEvents();
  EXPECT_EQ(list_->CurrentEdit(), nullptr);
  EXPECT_EQ(list_->CellText(0, 2), "07:00 - 08:00");
  ASSERT_EQ(owner_.cells.size(), 1u);
}

TEST_F(EditListTest, EditorWidensWhileTyping) {
  CInPlaceEdit* edit = list_->EditSubLabel(0, 0);
  // Starts at the column width less 3, 74 pixels here.
  int before = edit->width();
  QTest::keyClicks(edit, "08:00 - 09:00 und noch viel mehr Text");
  EXPECT_GT(edit->width(), before);
  // Widening stops at the viewport's right edge.
  EXPECT_LE(edit->x() + edit->width(), list_->viewport()->width());
}

}  // namespace
