#include "kzv/ui/dialog_frame.h"

#include <QDialog>
#include <QEvent>

namespace kzv {
namespace {

// Fixes the dialog at the size it opens with (its layout's, or the least
// width it asks for), once the layout has made that size.
class FixOnShow : public QObject {
 public:
  explicit FixOnShow(QDialog& dialog) : QObject(&dialog), dialog_(dialog) {}
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == &dialog_ && e->type() == QEvent::Show) {
      dialog_.setFixedSize(dialog_.size().expandedTo(dialog_.minimumSizeHint()));
    }
    return false;
  }

 private:
  QDialog& dialog_;
};

}  // namespace

void UseDialogFrame(QDialog& dialog) {
  dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  dialog.setSizeGripEnabled(false);
  dialog.installEventFilter(new FixOnShow(dialog));
}

}  // namespace kzv
