// GUI test support: a window must open showing all of its content. Every
// visible widget is at least as large as it asks to be, and a screenshot of
// the window is written for a person to look at.
#pragma once

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QScrollBar>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

namespace kzv::testsupport {

// Names (object name or class) and sizes of the visible widgets below
// `top` that are smaller than their size hint. Scroll areas ask for a
// comfortable size rather than what they need, so they are held to their
// minimum size hint; scroll bars, list headers and widgets without a hint
// are skipped.
inline std::vector<std::string> WidgetsSmallerThanHint(const QWidget* top) {
  std::vector<std::string> cut;
  const auto widgets = top->findChildren<QWidget*>();
  for (const QWidget* w : widgets) {
    if (!w->isVisibleTo(top) || qobject_cast<const QScrollBar*>(w) != nullptr) continue;
    // A list's column heads scroll with the list; they ask for no size of
    // their own.
    if (qobject_cast<const QHeaderView*>(w) != nullptr) continue;
    if (w->window() != top->window()) continue;  // a separate top-level window
    const bool scrolls = qobject_cast<const QAbstractScrollArea*>(w) != nullptr;
    // The viewport and the corner of a scroll area follow the area itself.
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
        area != nullptr && (w == area->viewport() || w->objectName().startsWith("qt_scrollarea"))) {
      continue;
    }
    const QSize hint = scrolls ? w->minimumSizeHint() : w->sizeHint();
    if (!hint.isValid()) continue;
    const QSize size = w->size();
    if (size.width() < hint.width() || size.height() < hint.height()) {
      const QString name =
          w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
      cut.push_back(QStringLiteral("%1 %2x%3 < %4x%5")
                        .arg(name)
                        .arg(size.width())
                        .arg(size.height())
                        .arg(hint.width())
                        .arg(hint.height())
                        .toStdString());
    }
  }
  return cut;
}

// Writes the window as "<build>/screenshots/<name>.png" and returns the path
// (empty when it could not be written).
inline QString SaveScreenshot(QWidget* window, const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
  QDir().mkpath(dir);
  const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
  return window->grab().save(path, "PNG") ? path : QString();
}

}  // namespace kzv::testsupport
