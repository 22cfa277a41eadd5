// The frame of every document window: sized by the kind of window being
// opened, and asking the form before it closes.
#pragma once

#include <QMdiSubWindow>
#include <QSize>
#include <functional>

class CFrameHost;
class CKZVDoc;

class CChildFrame : public QMdiSubWindow {
  Q_OBJECT
 public:
  CChildFrame(CFrameHost& app, CKZVDoc* doc, QWidget* view);
  ~CChildFrame() override;

  // The size (and whether the position is the top left corner) of a window
  // of this kind.
  static QSize SizeForKind(const CFrameHost& app, int kind, bool* at_origin);

  CKZVDoc* document() const { return doc_; }
  int kind() const { return kind_; }
  // Closes the window; with `ask` the form may keep it open. True when it
  // closed.
  bool CloseFrame(bool ask);
  // A command asks for this window while it is open: it becomes the active
  // one, restored when it was minimized, in front and whole inside the area.
  void BringToFront();
  // Runs once the window has closed (the document leaves its template).
  void SetClosedHook(std::function<void()> hook) { on_closed_ = std::move(hook); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QSize OpeningSize() const;
  void KeepInsideArea();
  void RestoreFromMinimized();

  CFrameHost& app_;
  CKZVDoc* doc_;
  const int kind_;
  bool ask_on_close_ = true;
  bool shown_ = false;
  bool maximized_before_minimized_ = false;
  bool user_drags_ = false;  // a mouse button is down on the frame's title bar or border
  std::function<void()> on_closed_;
};
