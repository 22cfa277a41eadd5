// KZV's MDI main window: menus, toolbar and status bar, the supervision and
// five-minute timers, the keyboard rules (Ctrl+Alt+X closes the program,
// Alt+F4 does nothing) and the dispatch of the menu commands.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <map>
#include <memory>

#include "kzv/ui/list_print.h"
#include "kzv/ui/progress_bar.h"

class CFrameHost;
class QAction;
class QMdiArea;
class QMenu;
class QToolBar;

namespace kzv::db {
class QtUiThreadHost;
}

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr int kSupervisionMs = 200;
  static constexpr int kFiveMinutesMs = 300000;

  explicit CMainFrame(CFrameHost& app);
  ~CMainFrame() override;

  QMdiArea* mdi_area() const { return mdi_; }
  CProgressBar& progress_bar() { return progress_; }
  // The action of a command number; null for none.
  QAction* action(int command) const;
  // Runs a command as the menu would (only when it is enabled).
  void OnCommand(int command);
  // Enables, disables and checks every command by the current state.
  void UpdateCommandUi();

  // The program's own close (Ctrl+Alt+X, a signal, failed start-up): ends
  // whoever is logged in, without asking the forms. The window's close
  // (window manager, "Beenden") asks each form with unsaved changes first.
  void CloseProgram();
  // Whether the window manager's close is allowed (greyed while nobody is
  // logged in).
  void SetSystemCloseEnabled(bool enabled) { system_close_enabled_ = enabled; }
  bool system_close_enabled() const { return system_close_enabled_; }
  bool closed() const { return closed_; }
  // The program is ending: open dialogs and message boxes end now, and any
  // that opens from here on ends as it shows.
  void EndDialogs();

  // The paper and orientation of "Druckereinrichtung" and the last print
  // dialog, for the program's run.
  CPrinterSetup& printer_setup() { return printer_setup_; }

  QTimer& supervision_timer() { return supervision_timer_; }
  QTimer& five_minute_timer() { return five_minute_timer_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Each form with unsaved changes asks its close question; false when one
  // keeps its window (and so the program) open.
  bool AskFormsBeforeClosing();
  bool RunAppCommand(int command);
  void RunFrameCommand(int command, QAction* act);
  QAction* AddCommand(QMenu* menu, int command, const QString& text);
  void BuildMenus();
  void BuildToolBar();
  void BuildStatusBar();
  void UpdateTitle();
  void OnAbout();
  void OnPrintSetup();

  CFrameHost& app_;
  QMdiArea* mdi_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QMenu* record_menu_ = nullptr;
  QMenu* list_menu_ = nullptr;
  std::map<int, QAction*> actions_;
  CProgressBar progress_;
  CPrinterSetup printer_setup_;
  QTimer supervision_timer_;
  QTimer five_minute_timer_;
  std::unique_ptr<kzv::db::QtUiThreadHost> ui_host_;
  bool system_close_enabled_ = false;
  bool allow_close_ = false;
  bool closed_ = false;
  bool ending_ = false;
  bool asking_forms_ = false;  // the window's close is asking the forms
  bool end_unasked_ = false;   // the program's own close came meanwhile
};
