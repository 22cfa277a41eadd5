#include "kzv/ui/child_frame.h"

#include <QAbstractScrollArea>
#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMdiArea>
#include <QMouseEvent>
#include <algorithm>

#include "kzv/ui/form_view.h"
#include "kzv/ui/frame_host.h"
#include "kzv/ui/kassierer_view.h"

CChildFrame::CChildFrame(CFrameHost& app, CKZVDoc* doc, QWidget* view) : app_(app), doc_(doc), kind_(app.view_kind()) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("ChildFrame%1").arg(kind_));
  setWidget(view);
  bool at_origin = false;
  SizeForKind(app, kind_, &at_origin);
  resize(OpeningSize());
  if (at_origin) move(0, 0);
}

CChildFrame::~CChildFrame() = default;

QSize CChildFrame::SizeForKind(const CFrameHost& app, int kind, bool* at_origin) {
  *at_origin = false;
  switch (kind) {
    case CFrameHost::kViewSupervisors:
      return {415, 310};
    case CFrameHost::kViewCashiers:
      if (app.config().UsesScanner()) return {710, 455};
      return {415, 450};
    case CFrameHost::kViewLog:
      *at_origin = true;
      return {680, 480};
    case CFrameHost::kViewStatus:
      return {553, 370};
    case CFrameHost::kViewBitmap:
      return {app.bitmap_width(), app.bitmap_height()};
    default:
      return {415, 310};
  }
}

QSize CChildFrame::OpeningSize() const {
  bool at_origin = false;
  const QSize size = SizeForKind(app_, kind_, &at_origin);
  // Every window takes more when its view needs it to show whole (fonts
  // differ from the ones the sizes were chosen for); a bitmap window so
  // shows the picture at its own size inside its title bar and border.
  return size.expandedTo(sizeHint());
}

bool CChildFrame::CloseFrame(bool ask) {
  ask_on_close_ = ask;
  const bool closed = close();
  ask_on_close_ = true;
  return closed;
}

void CChildFrame::closeEvent(QCloseEvent* event) {
  if (ask_on_close_) {
    if (auto* form = dynamic_cast<CFormCommands*>(widget()); form != nullptr && !form->CanCloseFrame()) {
      event->ignore();
      return;
    }
  }
  QMdiSubWindow::closeEvent(event);
  if (!event->isAccepted()) return;
  // The access cycle takes people in again once the cashier form is gone.
  if (dynamic_cast<CKassiererView*>(widget()) != nullptr) app_.SetCashierEditing(false);
  // Here, not when the view goes: Qt deletes it later, maybe after the
  // window was opened again.
  if (kind() == CFrameHost::kViewStatus) app_.SetStatusWindowOpen(false);
  if (on_closed_) on_closed_();
}

void CChildFrame::showEvent(QShowEvent* event) {
  QMdiSubWindow::showEvent(event);
  if (shown_) return;
  shown_ = true;
  // Styles and fonts are settled only now; the view may ask for more (and
  // the layout may still hold what it asked for before it was arranged).
  if (widget() != nullptr) widget()->updateGeometry();
  if (layout() != nullptr) layout()->invalidate();
  resize(OpeningSize());
  // The window area places a new window by what is open already; the
  // event log keeps its place at the top left.
  bool at_origin = false;
  SizeForKind(app_, kind_, &at_origin);
  if (at_origin) move(0, 0);
  KeepInsideArea();
}

void CChildFrame::BringToFront() {
  // A minimized window would become the active one as a bar: its record
  // commands would act on a form nobody sees. It comes back as it was
  // before (maximized windows stay so).
  if (isMinimized()) RestoreFromMinimized();
  // The area may have shrunk since, or the user dragged the window partly
  // out of sight: asked for, it shows whole.
  if (QMdiArea* area = mdiArea(); area != nullptr) area->setActiveSubWindow(this);
  raise();
  KeepInsideArea();
}

void CChildFrame::RestoreFromMinimized() {
  if (maximized_before_minimized_) {
    showMaximized();
  } else {
    showNormal();
  }
}

void CChildFrame::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    // Taken as it goes down; the changes while minimized (activation, the
    // area's own steps) say nothing about how it was.
    const Qt::WindowStates old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    if (isMinimized() && !(old & Qt::WindowMinimized)) maximized_before_minimized_ = (old & Qt::WindowMaximized) != 0;
  }
  QMdiSubWindow::changeEvent(event);
}

void CChildFrame::KeepInsideArea() {
  // The area placed the window by the size it had when it was added, before
  // the view asked for more; where the others left no room, that place can
  // reach past the area's edge. The window opens whole inside it; one
  // larger than the area (a small screen) starts at its top left, the rest
  // reached by the area's scroll bars.
  QMdiArea* area = mdiArea();
  if (area == nullptr || isMaximized() || isMinimized()) return;
  const QSize room = area->viewport()->size();
  if (room.isEmpty()) return;
  move(std::max(0, std::min(x(), room.width() - width())), std::max(0, std::min(y(), room.height() - height())));
}

void CChildFrame::resizeEvent(QResizeEvent* event) {
  QMdiSubWindow::resizeEvent(event);
  // A window that grows by itself once open (its view's texts arrive, its
  // layout asks for more) stays whole inside the area as it opened; where
  // the user drags its edge is the user's choice.
  // A press that opened the window's menu never sees its release here.
  const bool dragged = user_drags_ && QGuiApplication::mouseButtons() != Qt::NoButton;
  if (shown_ && !dragged) KeepInsideArea();
  // The windows scroll vertically only.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(widget()); area != nullptr) {
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
}

void CChildFrame::mousePressEvent(QMouseEvent* event) {
  user_drags_ = event->buttons() != Qt::NoButton;
  QMdiSubWindow::mousePressEvent(event);
}

void CChildFrame::mouseReleaseEvent(QMouseEvent* event) {
  QMdiSubWindow::mouseReleaseEvent(event);
  user_drags_ = event->buttons() != Qt::NoButton;
}
