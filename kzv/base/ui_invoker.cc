/*
 * Runs work on the user-interface thread through the main-window bridge, and treats the caller as
 * that thread when the bridge has none registered.
 */
#include "kzv/base/ui_invoker.h"

#include "kzv/base/main_window_bridge.h"
#include "platform/dao_error.h"

namespace kzv::db {

bool BridgeUiInvoker::IsUiThread() const {
  auto& bridge = MainWindowBridge::Instance();
  return !bridge.HasUiThread() || bridge.IsUiThread();
}

bool BridgeUiInvoker::InvokeBlocking(const std::function<void()>& work) {
  if (IsUiThread()) {
    work();
    return true;
  }
  try {
    MainWindowBridge::Instance().RunOnUiThread(work, "UiInvoker");
  } catch (const dao::DaoException& e) {
    // Only the window-gone code becomes false; every other DaoException is rethrown to the caller.
    if (e.code() != dao::kErrMainWindowGone) throw;
    return false;
  }
  return true;
}

}  // namespace kzv::db
