// The Qt side of the main-window bridge: an object living on the GUI
// thread that turns a wake-up from any thread into a queued call of
// MainWindowBridge::RunPending() on the GUI thread. The main window owns
// one; creating it attaches the window, destroying it detaches it, so
// calls that are still waiting then fail at once.
#pragma once

#include <QObject>

#include "kzv/base/main_window_bridge.h"

namespace kzv::db {

class QtUiThreadHost : public QObject, public UiThreadHost {
 public:
  // Create on the GUI thread.
  explicit QtUiThreadHost(QObject* parent = nullptr);
  ~QtUiThreadHost() override;

  void Wake() override;
};

}  // namespace kzv::db
