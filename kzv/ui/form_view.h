// What a document window's view offers the frame: the close question and
// the record commands (new, change, save, delete) of a form.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QSignalBlocker>
#include <QTimer>
#include <string>

#include "kzv/base/shown_text.h"
#include "kzv/base/string_table.h"

class CFormCommands {
 public:
  virtual ~CFormCommands() = default;
  // Asked before the window closes; false keeps it open.
  virtual bool CanCloseFrame() { return true; }
  // Whether CanCloseFrame would ask: the form holds input not yet saved.
  virtual bool HasUnsavedChanges() const { return false; }
  // Whether the commands below are the record commands of a form (new,
  // change, save, delete) or a list's own (refresh, report bitmap, print).
  virtual bool HasRecordCommands() const { return true; }
  virtual bool IsRecordCommandEnabled(int command) const {
    (void)command;
    return false;
  }
  virtual void OnRecordCommand(int command) { (void)command; }
};

namespace kzv {

// A form field switched between editable and read-only. One the supervisor
// cannot type into looks so: the window's ground instead of the white of an
// input field, no text cursor and no stop in the tab order.
inline void ShowReadOnly(QLineEdit* edit, bool read_only) {
  edit->setReadOnly(read_only);
  edit->setFocusPolicy(read_only ? Qt::NoFocus : Qt::StrongFocus);
  QPalette palette = edit->parentWidget() ? edit->parentWidget()->palette() : QApplication::palette();
  if (read_only) palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  edit->setPalette(palette);
}

// Puts a record list back on `row` (-1: none) after a pick the form did not
// follow, without reporting it as a new pick. A mouse click selects its row
// only after the pick was reported, so the row is put back once more when
// the click is done.
inline void KeepListRow(QListWidget* list, int row) {
  auto put_back = [list, row] {
    const QSignalBlocker block(list);
    list->setCurrentRow(row);
  };
  put_back();
  QTimer::singleShot(0, list, put_back);
}

// Why `text` would not show what it is in the lists and the login dialog,
// by the rule kzv-admin applies too, as the sentence `subject` makes of the
// reason ("Der Name des Kassierers %1."); empty when it is fine. `name`
// adds the rules of names.
inline std::string ShownTextRefusal(const QString& text, bool name, unsigned subject) {
  const QList<uint> points = text.toUcs4();
  const ShownTextFault fault = FindShownTextFault(std::u32string(points.begin(), points.end()), name);
  if (fault == ShownTextFault::kNone) return {};
  return FormatStringId(subject, {ShownTextReason(fault)});
}

}  // namespace kzv
