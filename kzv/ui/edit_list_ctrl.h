// A report grid whose cells are edited in place: a click on a cell, or the
// keys of an open cell editor, open a small line edit exactly over a cell.
// When it closes, the text is checked as a time span "hh:mm - hh:mm",
// written into the cell and handed to the owner. The access-time dialog's
// week grid is built on it.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QTableWidget>

namespace kzv {
class Prompter;
}

// The owner's callback after a cell edit was accepted.
class IEditListOwner {
 public:
  virtual ~IEditListOwner() = default;
  virtual void SetCell(int column, int row, const QString& text) = 0;
};

// True for an empty text and for "hh:mm - hh:mm" with hours 00..24 and
// minutes 00..59; the blanks around "-" are added when missing
// ("08:00-09:00" becomes "08:00 - 09:00"). Anything else is refused.
bool ValidateTimeSpan(QString& text);

class CEditListCtrl;

class CInPlaceEdit : public QLineEdit {
  Q_OBJECT
 public:
  static constexpr const char* kObjectName = "c1001";

  CInPlaceEdit(CEditListCtrl* list, int row, int column, const QString& initial_text);

  int row() const { return row_; }
  int column() const { return column_; }
  bool cancelled() const { return cancelled_; }
  // Ends the edit as losing the focus does: notifies the list once, then
  // goes away.
  void Finish();
  // The list is going away: end without telling it.
  void Abandon() { finished_ = true; }

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void Open(int row, int column);
  void WidenToText();

  CEditListCtrl* list_;
  int row_;
  int column_;
  QString initial_text_;
  bool cancelled_ = false;
  bool finished_ = false;
};

class CEditListCtrl : public QTableWidget {
  Q_OBJECT
 public:
  explicit CEditListCtrl(QWidget* parent = nullptr);
  ~CEditListCtrl() override;

  void SetOwner(IEditListOwner* owner) { owner_ = owner; }
  // Where the refusal of a bad time span is shown (caption "KZV").
  void SetPrompter(kzv::Prompter* prompter) { prompter_ = prompter; }
  // Cells open on a click only with this style (on by default).
  void SetEditLabels(bool on) { edit_labels_ = on; }

  // Opens an editor over the cell and returns it, or nullptr. A row just
  // past the last one is added first. An editor already open is closed
  // first; when its text is refused, that editor opens again on its own
  // cell and is returned instead.
  CInPlaceEdit* EditSubLabel(int row, int column);
  // The row under a point of the viewport (-1 for none) and its column.
  int HitTestEx(const QPoint& point, int* column) const;
  // Closes an open editor as losing the focus would; false when its text
  // was refused (the editor is then open again on its cell).
  bool CloseEdit();
  CInPlaceEdit* CurrentEdit() const { return edit_; }

  QString CellText(int row, int column) const;
  void SetCellText(int row, int column, const QString& text);
  int RowsPerPage() const;

  // The editor's end-of-edit notification; `text` is null when cancelled.
  void EndLabelEdit(CInPlaceEdit* edit, int row, int column, const QString* text);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  IEditListOwner* owner_ = nullptr;
  kzv::Prompter* prompter_ = nullptr;
  bool edit_labels_ = true;
  QPointer<CInPlaceEdit> edit_;
  bool reopened_ = false;  // set when a refused text reopened its cell
};
