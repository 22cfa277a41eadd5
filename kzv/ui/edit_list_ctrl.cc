/*
 * Edits grid cells through a line edit placed over the cell and checks each result as a time span.
 * The list creates a CInPlaceEdit as a child of its viewport; the editor's keys call back into
 * EditSubLabel to move, and every way of ending (focus loss, Escape, a move, CloseEdit) goes
 * through Finish, which reports once to EndLabelEdit. EndLabelEdit validates, writes the cell and
 * tells the owner, or prompts and reopens the same cell. reopened_ carries that outcome back to
 * CloseEdit, so a refused text stops the key move or click that tried to close the editor.
 */
#include "kzv/ui/edit_list_ctrl.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "platform/prompter.h"

namespace {

constexpr unsigned kBadTimeSpanText = kzv::text_id::kBadTimeSpan;

// Two digits at `pos` as a number no larger than `max`.
bool TwoDigits(const QString& text, int pos, int max) {
  if (text.size() < pos + 2) return false;
  QChar a = text[pos];
  QChar b = text[pos + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  return (a.unicode() - '0') * 10 + (b.unicode() - '0') <= max;
}

// "hh:mm" at `pos`.
bool TimeAt(const QString& text, int pos) {
  // The first TwoDigits checks the length for the hours, the size test guards the colon, and the
  // minutes' TwoDigits checks its own two characters, so no index runs past the text.
  return TwoDigits(text, pos, 24) && text.size() > pos + 2 && text[pos + 2] == ':' && TwoDigits(text, pos + 3, 59);
}

}  // namespace

// Works on a copy and writes text back only on success, so a refused text is left as typed.
// Example "08:00-09:00" (11 characters): the hours pass, a blank is inserted at 5 giving "08:00
// -09:00", another at 7 giving "08:00 - 09:00", which is 13 characters with a valid second time.
bool ValidateTimeSpan(QString& text) {
  if (text.isEmpty()) return true;
  if (text.size() < 11 || text.size() > 13) return false;
  QString span = text;
  if (!TimeAt(span, 0)) return false;
  if (span[5] != ' ') span.insert(5, ' ');
  if (span.size() < 7 || span[6] != '-') return false;
  if (span.size() < 8 || span[7] != ' ') span.insert(7, ' ');
  // Exactly "hh:mm - hh:mm": nothing may trail the second time.
  if (span.size() != 13 || !TimeAt(span, 8)) return false;
  text = span;
  return true;
}

// --- CInPlaceEdit ---------------------------------------------------------

CInPlaceEdit::CInPlaceEdit(CEditListCtrl* list, int row, int column, const QString& initial_text)
    : QLineEdit(list->viewport()), list_(list), row_(row), column_(column), initial_text_(initial_text) {
  setObjectName(kObjectName);
  setFont(list->font());
  setText(initial_text);
}

// The list closes this editor first, which validates its text; when that text is refused, the same
// cell reopens and the move does not happen.
void CInPlaceEdit::Open(int row, int column) { list_->EditSubLabel(row, column); }

void CInPlaceEdit::Finish() {
  // Focus loss, Escape and CloseEdit can all reach here for one editor; the flag lets only the
  // first notify the list.
  if (finished_) return;
  finished_ = true;
  QString current = text();
  list_->EndLabelEdit(this, row_, column_, cancelled_ ? nullptr : &current);
  hide();
  // Deletion is deferred because Finish often runs inside this editor's own key or focus handler.
  deleteLater();
}

bool CInPlaceEdit::event(QEvent* e) {
  // Tab moves between cells here, not between the dialog's controls.
  if (e->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      // Handled here because default event processing would use Tab to move focus before
      // keyPressEvent sees it.
      keyPressEvent(key);
      return true;
    }
  }
  return QLineEdit::event(e);
}

void CInPlaceEdit::keyPressEvent(QKeyEvent* e) {
  const int last_column = list_->columnCount() - 1;
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  switch (e->key()) {
    case Qt::Key_End:
      if (ctrl) return Open(list_->rowCount() - 1, column_);
      break;
    case Qt::Key_Home:
      if (ctrl) return Open(0, column_);
      break;
    case Qt::Key_Up:
      if (row_ > 0) Open(row_ - 1, column_);
      return;
    case Qt::Key_Down:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return Open(row_ + 1, column_);
    case Qt::Key_Escape:
      // cancelled_ is set before any Finish runs, whether from a focus-out that setFocus causes or
      // from the call below, so the list gets a null text and keeps the cell.
      cancelled_ = true;
      list_->setFocus();
      Finish();
      return;
    case Qt::Key_Tab:
      if (e->modifiers() & Qt::ShiftModifier) break;
      // At the last column Tab wraps to the first column of the next row, which EditSubLabel adds
      // when it does not exist.
      return column_ < last_column ? Open(row_, column_ + 1) : Open(row_ + 1, 0);
    case Qt::Key_Backtab:
      break;
    default:
      QLineEdit::keyPressEvent(e);
      WidenToText();
      return;
  }
  if (e->key() == Qt::Key_Backtab || e->key() == Qt::Key_Tab) {
    if (column_ > 0) {
      Open(row_, column_ - 1);
    } else if (row_ > 0) {
      Open(row_ - 1, last_column);
    }
    return;
  }
  QLineEdit::keyPressEvent(e);
}

void CInPlaceEdit::keyReleaseEvent(QKeyEvent* e) {
  // Example: with 3 rows and a page of 9, PageDown from row 0 gives 9, clamped to row 2; PageUp
  // from row 2 gives max(0, -7), row 0.
  const int page = list_->RowsPerPage();
  if (e->key() == Qt::Key_PageUp) {
    Open(std::max(0, row_ - page), column_);
    return;
  }
  if (e->key() == Qt::Key_PageDown) {
    int row = row_ + page;
    if (row >= list_->rowCount()) row = list_->rowCount() - 1;
    Open(row, column_);
    return;
  }
  QLineEdit::keyReleaseEvent(e);
}

void CInPlaceEdit::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  Finish();
}

void CInPlaceEdit::WidenToText() {
  // Grows only, never shrinks: the text's width plus 5 pixels, capped at the room left to the
  // viewport's right edge unless the editor is already wider. Example: width 74, needed 200, x 100
  // in a 600-wide viewport gives room 500, so width 200.
  int needed = fontMetrics().horizontalAdvance(text()) + 5;
  if (needed <= width()) return;
  int room = list_->viewport()->width() - x();
  resize(std::min(needed, std::max(room, width())), height());
}

// --- CEditListCtrl ---------------------------------------------------------

CEditListCtrl::CEditListCtrl(QWidget* parent) : QTableWidget(parent) {
  // Qt's own item editors never open; every edit goes through CInPlaceEdit.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::NoSelection);
  setSortingEnabled(false);
  verticalHeader()->hide();
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setMinimumSectionSize(0);
}

CEditListCtrl::~CEditListCtrl() {
  // An editor still open loses its focus while the list is half gone.
  if (edit_) edit_->Abandon();
}

QString CEditListCtrl::CellText(int row, int column) const {
  const QTableWidgetItem* it = item(row, column);
  return it ? it->text() : QString();
}

void CEditListCtrl::SetCellText(int row, int column, const QString& text) {
  QTableWidgetItem* it = item(row, column);
  if (!it) {
    it = new QTableWidgetItem;
    setItem(row, column, it);
  }
  it->setText(text);
}

int CEditListCtrl::RowsPerPage() const {
  int h = rowCount() > 0 ? rowHeight(0) : verticalHeader()->defaultSectionSize();
  return std::max(1, viewport()->height() / std::max(1, h));
}

int CEditListCtrl::HitTestEx(const QPoint& point, int* column) const {
  if (column) *column = 0;
  QModelIndex index = indexAt(point);
  if (!index.isValid()) return -1;
  if (column) *column = index.column();
  return index.row();
}

bool CEditListCtrl::CloseEdit() {
  if (!edit_) return true;
  // EndLabelEdit sets reopened_ when it refuses the text and opens the cell again, so false here
  // means an editor is still open on that same cell.
  reopened_ = false;
  edit_->Finish();
  return !reopened_;
}

CInPlaceEdit* CEditListCtrl::EditSubLabel(int row, int column) {
  if (edit_ && !CloseEdit()) return edit_;
  if (row < 0) return nullptr;
  if (row >= rowCount()) {
    // One past the end grows the grid by a row; further out is nothing.
    insertRow(rowCount());
    // The row is inserted even when the requested row lies further out, so the grid grows by one
    // before nullptr is returned.
    if (row >= rowCount()) return nullptr;
  }
  if (column < 0 || column >= columnCount() || columnWidth(column) < 5) return nullptr;

  QModelIndex index = model()->index(row, column);
  scrollTo(index);
  QRect rect = visualRect(index);
  rect.setLeft(rect.left() + 4);
  rect.setWidth(std::max(1, std::min(columnWidth(column) - 3, viewport()->width() - rect.left())));

  auto* edit = new CInPlaceEdit(this, row, column, CellText(row, column));
  Qt::Alignment align = Qt::AlignLeft;
  if (const QTableWidgetItem* header = horizontalHeaderItem(column)) {
    Qt::Alignment h = Qt::Alignment(header->textAlignment()) & Qt::AlignHorizontal_Mask;
    if (h == Qt::AlignRight || h == Qt::AlignHCenter) align = h;
  }
  edit->setAlignment(align | Qt::AlignVCenter);
  edit->setGeometry(rect);
  edit_ = edit;
  edit->show();
  edit->setFocus();
  edit->selectAll();
  return edit;
}

void CEditListCtrl::EndLabelEdit(CInPlaceEdit* edit, int row, int column, const QString* text) {
  if (edit_ == edit) edit_ = nullptr;
  if (!text) return;
  QString span = *text;
  if (ValidateTimeSpan(span)) {
    SetCellText(row, column, span);
    // The owner receives column before row, the reverse of SetCellText.
    if (owner_) owner_->SetCell(column, row, span);
    return;
  }
  if (prompter_) {
    prompter_->Show("KZV", kzv::LoadStringId(kBadTimeSpanText), kzv::PromptIcon::kExclamation);
  }
  // Set before reopening so CloseEdit can tell its caller the editor stays; the reopened editor
  // shows the cell's unchanged text, since nothing was written.
  reopened_ = true;
  EditSubLabel(row, column);
}

void CEditListCtrl::mousePressEvent(QMouseEvent* e) {
  // A refused text keeps its cell open; the click then does nothing more.
  if (edit_ && !CloseEdit()) return;
  QTableWidget::mousePressEvent(e);
  if (e->button() != Qt::LeftButton || !edit_labels_) return;
  int column = 0;
  int row = HitTestEx(e->position().toPoint(), &column);
  if (row >= 0) EditSubLabel(row, column);
}

void CEditListCtrl::scrollContentsBy(int dx, int dy) {
  if (edit_) {
    // Its result is not checked, so the scroll goes ahead even when the text was refused.
    if (!hasFocus()) setFocus();
    CloseEdit();
  }
  QTableWidget::scrollContentsBy(dx, dy);
}
