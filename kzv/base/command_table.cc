/*
 * Decides for each menu, toolbar and accelerator command whether it is enabled and checked. It
 * works from a CommandContext of login, service rights, reader kind, open status window, built
 * windows and active buses. Commands it lists come back with known set. Any other number returns a
 * default CommandState with known false, which leaves the decision to the active view.
 */
#include "kzv/base/command_table.h"

#include "kzv/base/command_ids.h"

namespace kzv {

uint32_t BuiltFeatures() {
  // Grows as the windows of the operator interface are added.
  return kFeatureSupervisorView | kFeatureCashierView | kFeatureBoardTests | kFeatureLogView | kFeatureStatusView |
         kFeatureBitmapView | kFeatureSettingsDialog | kFeatureExportImport | kFeatureFingerprintTestDialog;
}

namespace {

bool Has(const CommandContext& c, uint32_t feature) { return (c.features & feature) != 0; }

}  // namespace

CommandState QueryCommand(int command, const CommandContext& c) {
  const bool in = c.logged_in;
  // Service rights count only while logged in, so a service flag without a login enables nothing.
  const bool service = c.logged_in && c.service_rights;
  auto state = [](bool enabled, bool checked = false) { return CommandState{true, enabled, checked}; };
  switch (command) {
    case cmd::kLogin:
      return state(!in);
    case cmd::kLogout:
    case cmd::kExit:
      return state(in);
    case cmd::kSupervisors:
      return state(in && Has(c, kFeatureSupervisorView));
    case cmd::kCashiers:
      return state(in && Has(c, kFeatureCashierView));
    case cmd::kLog:
    case cmd::kArchiveLog:
      return state(in && Has(c, kFeatureLogView));
    case cmd::kExport:
    case cmd::kImport:
      return state(in && Has(c, kFeatureExportImport));
    case cmd::kConfiguration:
      return state(service && Has(c, kFeatureSettingsDialog));
    case cmd::kBoardEnrollTest:
    case cmd::kBoardVerifyTest:
      return state(service && c.reader_kind == ReaderKind::kOpticalBoard && Has(c, kFeatureBoardTests));
    case cmd::kDeviceBusMonitor:
      // Bit 1 (value 2) marks the device bus and bit 2 (value 4) the UniIO bus; bit 0 is not
      // tested.
      return state(service && (c.buses & 2u) != 0);
    case cmd::kUniIOMonitor:
      return state(service && (c.buses & 4u) != 0);
    case cmd::kFingerprintTest:
      return state(service && c.reader_kind != ReaderKind::kOpticalBoard && Has(c, kFeatureFingerprintTestDialog));
    case cmd::kDeviceStatus:
      // Enabled whether or not anyone is logged in; checked mirrors whether the status window is
      // open.
      return state(Has(c, kFeatureStatusView), c.status_window_open);
    case cmd::kEditCopy:
    case cmd::kEditCut:
    case cmd::kEditPaste:
      return state(false);
    case cmd::kCloseProgram:
    case cmd::kAltF4:
    case cmd::kAbout:
    case cmd::kPrintSetup:
      return state(true);
    default:
      return CommandState{};
  }
}

}  // namespace kzv
