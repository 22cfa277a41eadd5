// The wait cursor over a call that keeps the window's thread busy: set at
// construction, taken back at End() or at the end of the scope, whichever
// comes first (End() before a message box, so the box shows the arrow).
#pragma once

#include <QApplication>

namespace kzv {

class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { End(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

  void End() {
    if (active_) QApplication::restoreOverrideCursor();
    active_ = false;
  }

 private:
  bool active_ = true;
};

}  // namespace kzv
