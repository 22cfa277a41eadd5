// The application object's UiInvoker over the main-window bridge, so that
// the one hook the main window registers (QtUiThreadHost) serves both the
// recordsets and the event writer.
#pragma once

#include "kzv/core/kzv_app.h"

namespace kzv::db {

class BridgeUiInvoker : public kzv::UiInvoker {
 public:
  bool IsUiThread() const override;
  // Runs `work` on the user-interface thread (directly when called there)
  // and waits; false when the main window is gone. Whatever `work` throws
  // reaches the caller.
  bool InvokeBlocking(const std::function<void()>& work) override;
};

}  // namespace kzv::db
