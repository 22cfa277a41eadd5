/*
 * Drives BridgeUiInvoker against the bridge singleton, with the test thread attached as the UI
 * thread and serving the bridge until each worker's future is ready.
 */
#include "kzv/base/ui_invoker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "kzv/base/main_window_bridge.h"

namespace kzv::db {
namespace {

// Wake does nothing because the test thread serves the bridge itself with ServeUntil.
class ManualHost : public UiThreadHost {
 public:
  void Wake() override {}
};

TEST(BridgeUiInvokerTest, WorkRunsOnTheUiThreadUntilTheWindowIsGone) {
  auto& bridge = MainWindowBridge::Instance();
  bridge.ResetForTests();
  ManualHost host;
  bridge.AttachMainWindow(&host);  // this thread becomes the UI thread
  BridgeUiInvoker invoker;
  EXPECT_TRUE(invoker.IsUiThread());

  const auto ui = std::this_thread::get_id();
  std::thread::id ran_on;
  // The worker must find itself off the UI thread; otherwise InvokeBlocking would run work inline
  // and ran_on would prove no hop.
  auto result = std::async(std::launch::async, [&] {
    // Any thread may write events, framework-started or not.
    return !invoker.IsUiThread() && invoker.InvokeBlocking([&] { ran_on = std::this_thread::get_id(); });
  });
  // Until it is served, the worker's blocking call cannot finish; 60 s bounds the wait.
  ASSERT_TRUE(bridge.ServeUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                std::chrono::seconds(60)));
  EXPECT_TRUE(result.get());
  EXPECT_EQ(ran_on, ui);

  auto thrown = std::async(std::launch::async, [&] {
    try {
      invoker.InvokeBlocking([] { throw std::runtime_error("kaputt"); });
    } catch (const std::runtime_error&) {
      return true;
    }
    return false;
  });
  ASSERT_TRUE(bridge.ServeUntil([&] { return thrown.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                std::chrono::seconds(60)));
  EXPECT_TRUE(thrown.get());

  // Once detached, a call from another thread returns false without running work, so gone.get()
  // needs no serving.
  bridge.DetachMainWindow();
  bool ran = false;
  auto gone = std::async(std::launch::async, [&] { return invoker.InvokeBlocking([&] { ran = true; }); });
  EXPECT_FALSE(gone.get());
  EXPECT_FALSE(ran);
  // Leaves the singleton without a window for later tests.
  bridge.ResetForTests();
}

}  // namespace
}  // namespace kzv::db
