// How database calls of other threads reach the user-interface thread.
//
// The user-interface thread owns the database connection. A thread started
// through the framework (StartFrameworkThread, or a FrameworkThreadScope at
// the top of its body) has the application's main window as its main
// window: its calls are queued to the user-interface thread and it waits
// for the result; whatever the call threw is rethrown in the caller. A
// thread started without the framework has no main window at all.
//
// The application frame provides the main window side: it implements
// UiThreadHost (Wake = "call RunPending() on your thread soon"), attaches
// it when the main window exists and detaches it when the window goes.
// From then on queued and new calls fail at once instead of waiting for a
// message loop that no longer runs. QtUiThreadHost is the Qt version.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kzv::db {

class UiThreadHost {
 public:
  virtual ~UiThreadHost() = default;
  // Called from any thread (with the bridge's lock held, so it must not
  // call back into the bridge): arrange for MainWindowBridge::RunPending()
  // to run on the user-interface thread soon. Must not block.
  virtual void Wake() = 0;
};

class MainWindowBridge {
 public:
  // The one bridge of the process: it stands where the framework's main
  // window pointer stood.
  static MainWindowBridge& Instance();

  // The calling thread becomes the user-interface thread (the application
  // object's constructor calls this).
  void SetUiThread();
  bool HasUiThread() const;
  bool IsUiThread() const;

  // On the user-interface thread. Attach also makes it the UI thread when
  // none was set.
  void AttachMainWindow(UiThreadHost* host);
  void DetachMainWindow();
  bool HasMainWindow() const;

  enum class Route {
    kDirect,    // the UI thread itself, or a process without one (tools)
    kMarshal,   // a framework thread: queue to the UI thread and wait
    kNoWindow,  // a thread started without the framework
  };
  Route RouteForCaller() const;

  // Runs `task` on the UI thread and waits; rethrows what it threw. When
  // there is no main window, or it goes away while the call waits, throws
  // dao::DaoException(kErrMainWindowGone) mentioning `what`.
  void RunOnUiThread(const std::function<void()>& task, const char* what);

  // UI thread: runs every queued call. The frame's wake-up handler calls
  // it, and so may any place where the UI thread waits for a worker that
  // could be waiting for the database (a join at shutdown).
  size_t RunPending();

  // UI thread: serves queued calls until `done()` holds or `limit` has
  // passed; true when done. For waits on a worker that may itself be
  // waiting for the database (the bounded waits of shutdown).
  bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

  // Tests only: back to "no UI thread, no window".
  void ResetForTests();

 private:
  MainWindowBridge() = default;
  struct Call;

  mutable std::mutex mu_;
  std::condition_variable done_cv_;
  std::condition_variable queued_cv_;
  std::deque<std::shared_ptr<Call>> queue_;
  UiThreadHost* host_ = nullptr;
  bool has_ui_thread_ = false;
  std::thread::id ui_thread_;
};

// Marks the calling thread as started through the framework for its
// lifetime (use at the top of a thread body).
class FrameworkThreadScope {
 public:
  FrameworkThreadScope();
  ~FrameworkThreadScope();
  FrameworkThreadScope(const FrameworkThreadScope&) = delete;
  FrameworkThreadScope& operator=(const FrameworkThreadScope&) = delete;

 private:
  bool previous_;
};

bool IsFrameworkThread();

// Starts a thread through the framework: its database calls go to the
// user-interface thread. The caller joins it.
std::thread StartFrameworkThread(std::function<void()> body);

}  // namespace kzv::db
