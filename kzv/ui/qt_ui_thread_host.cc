#include "kzv/ui/qt_ui_thread_host.h"

#include <QMetaObject>

namespace kzv::db {

QtUiThreadHost::QtUiThreadHost(QObject* parent) : QObject(parent) {
  MainWindowBridge::Instance().AttachMainWindow(this);
}

QtUiThreadHost::~QtUiThreadHost() { MainWindowBridge::Instance().DetachMainWindow(); }

void QtUiThreadHost::Wake() {
  // Queued: runs from the GUI thread's event loop, never inline here.
  QMetaObject::invokeMethod(
      this, [] { MainWindowBridge::Instance().RunPending(); }, Qt::QueuedConnection);
}

}  // namespace kzv::db
