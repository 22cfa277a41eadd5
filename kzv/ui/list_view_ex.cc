/*
 * Draws report-list cells whose text is cut to fit its column with "..." appended, and sets up a
 * tree view to act as a flat, read-only list with single whole-row selection that uses this
 * delegate.
 */
#include "kzv/ui/list_view_ex.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyle>

// Text that fits comes back unchanged; otherwise a binary search finds the longest start that
// still fits together with the dots, and when no start fits it returns "..." alone, even if that
// is wider than width.
QString CEllipsisDelegate::Fit(const QString& text, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  const QString dots = QStringLiteral("...");
  // The longest start of the text that fits with the dots.
  int low = 0;
  int high = static_cast<int>(text.size());
  while (low < high) {
    // Rounding up keeps mid above low, so low = mid always narrows the range; rounding down would
    // loop forever, e.g. at low 3, high 4 mid would stay 3.
    const int mid = (low + high + 1) / 2;
    if (metrics.horizontalAdvance(text.left(mid) + dots) <= width) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return text.left(low) + dots;
}

void CEllipsisDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  const QStyle* style = option->widget != nullptr ? option->widget->style() : QApplication::style();
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option->widget) + 1;
  // The cut leaves room for the focus frame's margin plus one pixel on both sides.
  option->text = Fit(option->text, option->fontMetrics, option->rect.width() - 2 * margin);
  // The text is already cut here, so Qt must not elide it a second time.
  option->textElideMode = Qt::ElideNone;
}

CListViewEx::CListViewEx(QWidget* parent) : QTreeView(parent) {
  setObjectName(QStringLiteral("SysListView32"));
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTextElideMode(Qt::ElideNone);
  setWordWrap(false);
  setItemDelegate(new CEllipsisDelegate(this));
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  header()->setSectionsClickable(true);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}
