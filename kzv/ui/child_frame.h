// The frame of every document window: sized by the kind of window being
// opened, and asking the form before it closes.
#pragma once

#include <QMdiSubWindow>
#include <QSize>

class CKZVFrameApp;
class CKZVDoc;

class CChildFrame : public QMdiSubWindow {
  Q_OBJECT
 public:
  CChildFrame(CKZVFrameApp& app, CKZVDoc* doc, QWidget* view);
  ~CChildFrame() override;

  // The size (and whether the position is the top left corner) of a window
  // of this kind.
  static QSize SizeForKind(const CKZVFrameApp& app, int kind, bool* at_origin);

  CKZVDoc* document() const { return doc_; }
  int kind() const { return kind_; }
  // Closes the window; with `ask` the form may keep it open. True when it
  // closed.
  bool CloseFrame(bool ask);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  CKZVFrameApp& app_;
  CKZVDoc* doc_;
  const int kind_;
  bool ask_on_close_ = true;
};
