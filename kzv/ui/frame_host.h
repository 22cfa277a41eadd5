// The application frame as its windows see it: the login and window state
// they read and set, and the commands the main window's menu runs. The
// frame (CKZVFrameApp) implements it; the windows depend on this interface
// only, so the frame may make every window without a cycle.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "kzv/base/command_table.h"
#include "kzv/base/kzv_app.h"
#include "kzv/mantrap/device_backends.h"
#include "kzv/ui/dib.h"
#include "kzv/ui/list_print.h"

namespace kzv::db {
class CBedienerSet;
}

class CFrameHost : public CKZVApp {
 public:
  // The kind of window being opened; the child frame sizes itself by it.
  enum ViewKind : uint8_t {
    kViewSupervisors = 0,
    kViewCashiers = 1,
    kViewLog = 2,
    kViewStatus = 3,
    kViewBitmap = 4,
  };

  using CKZVApp::CKZVApp;

  // --- login ---------------------------------------------------------------
  virtual void Login() = 0;
  virtual void Logout() = 0;
  virtual bool HasServiceRights() const = 0;
  virtual void SetServiceRights(bool on) = 0;
  // Every key press, mouse button and scroll.
  virtual void NoteInput() = 0;
  virtual kzv::db::CBedienerSet* supervisor_set() const = 0;

  // --- windows -------------------------------------------------------------
  virtual ViewKind view_kind() const = 0;
  virtual void OnSupervisors() = 0;
  virtual void OnCashiers() = 0;
  virtual void OnDeviceStatus() = 0;
  virtual void OnLog() = 0;
  virtual void OnArchiveLog() = 0;
  virtual void OnBoardTest(bool verify) = 0;
  // The export (true) or import dialog of cashiers.
  virtual void OnExportImport(bool export_mode) = 0;
  // Shows the reader test dialog (made once, kept for the program's life).
  virtual void OnFingerprintTest() = 0;
  // Opens the protocol monitor of the bus of `mode` (1 device bus, 2 UniIO).
  virtual void OnBusMonitor(int mode) = 0;
  virtual void SetSupervisorWindowOpen(bool open) = 0;
  virtual void SetCashierEditing(bool on) = 0;
  // The bitmap the bitmap window shows, in pixels.
  virtual int bitmap_width() const = 0;
  virtual int bitmap_height() const = 0;
  virtual kzv::CommandContext CommandContext() const = 0;

  // --- event log, bitmap and status windows -------------------------------
  virtual bool StartupComplete() const = 0;
  virtual void SetStatusWindowOpen(bool open) = 0;
  virtual kzv::DeviceBackends& devices() = 0;
  virtual void OnCurrentLogClosed() = 0;
  virtual void ShowBitmap(const std::string& path) = 0;
  virtual void OnBitmapViewClosed() = 0;
  virtual const CDib& bitmap() const = 0;
  virtual const std::string& bitmap_path() const = 0;
  virtual std::string BitmapFolder() const = 0;
  virtual QString ChooseOpenFile(const QString& caption, const QString& folder, const QString& filter,
                                 const QString& default_suffix) = 0;
  virtual const CListPrintJob::DialogRunner& print_dialog_runner() const = 0;

  // --- supervision -----------------------------------------------------------
  // Timer 1 of the main window, every 200 ms.
  virtual void Supervise() = 0;
};
