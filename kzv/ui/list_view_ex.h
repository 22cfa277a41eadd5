// A report list with full-row selection whose cells cut a text that does
// not fit from its end and show "..." instead.
#pragma once

#include <QStyledItemDelegate>
#include <QTreeView>

// Cuts a cell text one character at a time from the end until it and
// "..." fit the column.
class CEllipsisDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // `text` as a column of `width` pixels shows it in `metrics`.
  static QString Fit(const QString& text, const QFontMetrics& metrics, int width);

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class CListViewEx : public QTreeView {
  Q_OBJECT
 public:
  explicit CListViewEx(QWidget* parent = nullptr);
};
