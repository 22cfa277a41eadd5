// Command numbers of KZV's menus, toolbar and accelerators. The numbers
// are the ones the site documentation and the event texts refer to.
#pragma once

namespace kzv::cmd {

enum : int {
  kLogin = 32771,
  kLogout = 32772,
  kSupervisors = 32773,
  kCashiers = 32774,
  kLog = 32775,
  kConfiguration = 32776,
  kDeviceStatus = 32777,
  kRecordDelete = 32787,
  kRecordNew = 32788,
  kRecordSave = 32789,
  kArchiveLog = 32791,
  kAltF4 = 32792,  // bound to Alt+F4 so that it does nothing
  kCloseProgram = 32793,
  kRecordChange = 32795,
  kReportBitmap = 32778,  // the event-log window's "&Report Bild..."
  kBoardEnrollTest = 32798,
  kBoardVerifyTest = 32799,
  kFingerprintTest = 32800,
  kExport = 32801,
  kImport = 32802,
  kDeviceBusMonitor = 32803,  // protocol monitor of the device bus
  kUniIOMonitor = 32804,      // protocol monitor of the UniIO bus
  kFileNew = 57600,
  kFileOpen = 57601,
  kPrintSetup = 57606,
  kFilePrint = 57607,
  kRefresh = 57610,  // F5 in the event-log window
  kEditCopy = 57634,
  kEditCut = 57635,
  kEditPaste = 57637,
  kAbout = 57664,
  kExit = 57665,
  kViewToolbar = 59392,
  kViewStatusBar = 59393,
};

}  // namespace kzv::cmd
