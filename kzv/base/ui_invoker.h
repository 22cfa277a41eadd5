// How the application object's event rows reach the thread that owns the
// database: the invoker interface, and its version over the main-window
// bridge, so that the one hook the main window registers (QtUiThreadHost)
// serves both the recordsets and the event writer.
#pragma once

#include <functional>

namespace kzv {

// Runs work on the thread that owns the database and waits for it.
class UiInvoker {
 public:
  virtual ~UiInvoker() = default;
  virtual bool IsUiThread() const = 0;
  // False when the work could not run (the main window is gone).
  virtual bool InvokeBlocking(const std::function<void()>& work) = 0;
};

}  // namespace kzv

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
