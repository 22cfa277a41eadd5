// When a menu or toolbar command is enabled: the login state, the service
// rights, the configured reader kind and which windows this build has.
#pragma once

#include <cstdint>

#include "kzv/base/config.h"

namespace kzv {

// Windows and dialogs a command opens. A command whose window is not part
// of this build stays disabled.
enum Feature : uint32_t {
  kFeatureSupervisorView = 1u << 0,
  kFeatureCashierView = 1u << 1,
  kFeatureLogView = 1u << 2,
  kFeatureStatusView = 1u << 3,
  kFeatureSettingsDialog = 1u << 4,
  kFeatureExportImport = 1u << 5,
  kFeatureBoardTests = 1u << 6,
  kFeatureFingerprintTestDialog = 1u << 7,
  kFeatureBitmapView = 1u << 8,
  kFeatureAll = 0x1ffu,
};

// The windows this build of KZV has.
uint32_t BuiltFeatures();

struct CommandContext {
  bool logged_in = false;
  bool service_rights = false;
  ReaderKind reader_kind = ReaderKind::kOpticalBoard;
  bool status_window_open = false;
  uint32_t features = kFeatureAll;
  // The serial buses this site runs, by monitor mode: bit 1 the device bus,
  // bit 2 the UniIO bus.
  uint32_t buses = 0;
};

struct CommandState {
  bool known = false;  // false: the command is not in the table (the active view decides)
  bool enabled = false;
  bool checked = false;
};

CommandState QueryCommand(int command, const CommandContext& context);

}  // namespace kzv
