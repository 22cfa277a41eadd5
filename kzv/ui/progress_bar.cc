/*
 * Shows a progress bar over the first pane of a main window's status bar, beside a label shown as
 * the status message. Create finds the status bar by its object name, makes the bar its child and
 * watches it. Resizes, shows and layout requests then re-run Place, which sizes the bar from the
 * label's width and a percentage of the room left by the visible permanent panes. StepIt advances
 * the bar and wraps, and Clear hides it and restores the ready text.
 */
#include "kzv/ui/progress_bar.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QStatusBar>

#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"

CProgressBar::~CProgressBar() {
  // Clear restores the status text before the bar goes away.
  Clear();
  delete bar_;
}

QStatusBar* CProgressBar::GetStatusBar(QMainWindow* window) {
  if (window == nullptr) return nullptr;
  return window->findChild<QStatusBar*>(QStringLiteral("59393"));
}

bool CProgressBar::Create(QMainWindow* window, const QString& label, int percent, int maximum, bool smooth) {
  QStatusBar* status = GetStatusBar(window);
  if (status == nullptr) return false;
  // A second Create replaces the earlier bar.
  delete bar_;
  status_bar_ = status;
  bar_ = new QProgressBar(status);
  bar_->setObjectName(QStringLiteral("1"));
  bar_->setTextVisible(false);
  if (!smooth) bar_->setStyleSheet(QStringLiteral("QProgressBar::chunk { width: 8px; margin: 1px; }"));
  label_ = label;
  percent_ = percent;
  SetRange(0, maximum, 1);
  SetStep(1);
  status->installEventFilter(this);
  Place();
  return true;
}

void CProgressBar::SetRange(int lower, int upper, int step) {
  if (bar_ == nullptr) return;
  bar_->setRange(lower, upper);
  bar_->setValue(lower);
  step_ = step;
}

void CProgressBar::SetStep(int step) {
  if (bar_ == nullptr) return;
  bar_->show();
  step_ = step;
  Place();
}

void CProgressBar::StepIt() {
  if (bar_ == nullptr) return;
  bar_->show();
  // Wraps at the end as the common control did.
  int next = bar_->value() + step_;
  // Example: with a range of 0 to 10, value 9 and step 3, next is 12, which wraps to 0 + 2 = 2.
  if (next > bar_->maximum()) next = bar_->minimum() + (next - bar_->maximum());
  bar_->setValue(next);
  Place();
}

void CProgressBar::Clear() {
  if (bar_ == nullptr) return;
  bar_->hide();
  if (status_bar_ != nullptr) status_bar_->showMessage(QString::fromStdString(kzv::LoadStringId(kzv::text_id::kReady)));
}

QRect CProgressBar::PlaceInPane(const QRect& pane, int label_width, int blank_width, int percent) {
  // Example: with pane left 0, a 100 px label and a 4 px blank, left is 116; with a right edge of
  // 516 and 50 percent, right is 116 + 200 = 316.
  const int left = pane.left() + label_width + 4 * blank_width;
  int right = left + (pane.right() - left) * percent / 100;
  // A pane narrower than the label would give right < left; the bar then collapses to zero width.
  if (right < left) right = left;
  const int inset = pane.height() / 10;
  return QRect(QPoint(left, pane.top() + inset), QPoint(right, pane.bottom() - inset));
}

void CProgressBar::Place() {
  if (bar_ == nullptr || status_bar_ == nullptr || !bar_->isVisible()) return;
  if (status_bar_->currentMessage() != label_) status_bar_->showMessage(label_);
  const QFontMetrics metrics(status_bar_->font());
  // The first pane is what the permanent panes on the right leave.
  int right = status_bar_->width() - 1;
  for (QLabel* pane : status_bar_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (pane->isVisible()) right = std::min(right, pane->geometry().left() - 4);
  }
  const QRect pane(QPoint(0, 0), QPoint(right, status_bar_->height() - 1));
  const QRect rect =
      PlaceInPane(pane, metrics.horizontalAdvance(label_), metrics.horizontalAdvance(QLatin1Char(' ')), percent_);
  // Skips setGeometry when nothing moved.
  if (rect != last_rect_) {
    last_rect_ = rect;
    bar_->setGeometry(rect);
  }
  // Keeps the bar above the status message drawn in the same pane.
  bar_->raise();
}

bool CProgressBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == status_bar_ &&
      (event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest)) {
    Place();
  }
  return QObject::eventFilter(watched, event);
}
