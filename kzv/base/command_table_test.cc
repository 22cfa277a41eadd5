/*
 * Checks QueryCommand's results for the three login levels, each reader kind and several feature
 * masks. Context builds a CommandContext from a login level, a reader kind and a feature mask.
 * Each test then reads enabled, checked or known from the result.
 */
#include "kzv/base/command_table.h"

#include <gtest/gtest.h>

#include "kzv/base/command_ids.h"

namespace kzv {
namespace {

enum Login { kOut, kIn, kService };

// kService sets both logged_in and service_rights, matching QueryCommand's rule that service
// commands also need a login.
CommandContext Context(Login login, ReaderKind kind, uint32_t features = kFeatureAll) {
  CommandContext c;
  c.logged_in = login != kOut;
  c.service_rights = login == kService;
  c.reader_kind = kind;
  c.features = features;
  return c;
}

constexpr ReaderKind kKinds[] = {ReaderKind::kOpticalBoard, ReaderKind::kReaderModule, ReaderKind::kIdentificationUnit,
                                 ReaderKind::kFingerprintModule};

// Expected enabling with every window built: logged out, logged in, with
// service rights; per reader kind where it matters.
TEST(CommandTable, EnablingByLoginServiceAndReaderKind) {
  struct Row {
    int command;
    bool out, in, service;
  };
  // Each row gives the expected enabled flag when logged out, logged in and with service rights.
  // These commands do not depend on the reader kind, so every row is checked for each kind.
  const Row plain[] = {
      {cmd::kLogin, true, false, false},      {cmd::kLogout, false, true, true},
      {cmd::kSupervisors, false, true, true}, {cmd::kCashiers, false, true, true},
      {cmd::kLog, false, true, true},         {cmd::kArchiveLog, false, true, true},
      {cmd::kExport, false, true, true},      {cmd::kImport, false, true, true},
      {cmd::kExit, false, true, true},        {cmd::kConfiguration, false, false, true},
      {cmd::kDeviceStatus, true, true, true}, {cmd::kEditCopy, false, false, false},
      {cmd::kEditCut, false, false, false},   {cmd::kEditPaste, false, false, false},
      {cmd::kCloseProgram, true, true, true}, {cmd::kAbout, true, true, true},
  };
  for (ReaderKind kind : kKinds) {
    for (const Row& row : plain) {
      SCOPED_TRACE(testing::Message() << "command " << row.command << " kind " << static_cast<int>(kind));
      EXPECT_EQ(QueryCommand(row.command, Context(kOut, kind)).enabled, row.out);
      EXPECT_EQ(QueryCommand(row.command, Context(kIn, kind)).enabled, row.in);
      EXPECT_EQ(QueryCommand(row.command, Context(kService, kind)).enabled, row.service);
    }
    const bool optical = kind == ReaderKind::kOpticalBoard;
    // Board tests need service rights and the optical board, while the fingerprint test below
    // needs service rights and any other kind. So for each kind with service rights, exactly one
    // of the two is enabled.
    for (int test : {cmd::kBoardEnrollTest, cmd::kBoardVerifyTest}) {
      EXPECT_FALSE(QueryCommand(test, Context(kOut, kind)).enabled);
      EXPECT_FALSE(QueryCommand(test, Context(kIn, kind)).enabled);
      EXPECT_EQ(QueryCommand(test, Context(kService, kind)).enabled, optical);
    }
    EXPECT_FALSE(QueryCommand(cmd::kFingerprintTest, Context(kOut, kind)).enabled);
    EXPECT_FALSE(QueryCommand(cmd::kFingerprintTest, Context(kIn, kind)).enabled);
    EXPECT_EQ(QueryCommand(cmd::kFingerprintTest, Context(kService, kind)).enabled, !optical);
  }
}

// Here service_rights is set without logged_in: service commands stay disabled and login stays
// enabled.
TEST(CommandTable, ServiceFlagWithoutLoginEnablesNothing) {
  CommandContext c = Context(kOut, ReaderKind::kOpticalBoard);
  c.service_rights = true;
  EXPECT_FALSE(QueryCommand(cmd::kConfiguration, c).enabled);
  EXPECT_FALSE(QueryCommand(cmd::kBoardEnrollTest, c).enabled);
  EXPECT_TRUE(QueryCommand(cmd::kLogin, c).enabled);
}

// The checked flag follows status_window_open even while logged out.
TEST(CommandTable, StatusCommandIsCheckedWhileTheWindowIsOpen) {
  CommandContext c = Context(kOut, ReaderKind::kOpticalBoard);
  EXPECT_FALSE(QueryCommand(cmd::kDeviceStatus, c).checked);
  c.status_window_open = true;
  EXPECT_TRUE(QueryCommand(cmd::kDeviceStatus, c).checked);
}

TEST(CommandTable, CommandsOfWindowsNotBuiltStayDisabled) {
  // Only the supervisor window is built, so every other feature-gated command stays disabled even
  // with service rights. Logout needs no feature and stays enabled.
  const CommandContext c = Context(kService, ReaderKind::kReaderModule, kFeatureSupervisorView);
  EXPECT_TRUE(QueryCommand(cmd::kSupervisors, c).enabled);
  for (int command : {cmd::kCashiers, cmd::kLog, cmd::kArchiveLog, cmd::kExport, cmd::kImport, cmd::kConfiguration,
                      cmd::kFingerprintTest, cmd::kDeviceStatus}) {
    EXPECT_FALSE(QueryCommand(command, c).enabled) << command;
  }
  EXPECT_TRUE(QueryCommand(cmd::kLogout, c).enabled);
}

// What this build offers: the supervisor and cashier windows once logged
// in, for every reader kind; the reader test dialog for every kind but the
// optical board.
TEST(CommandTable, ThisBuildOpensTheCashierWindowWhenLoggedIn) {
  for (ReaderKind kind : kKinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    // Uses the real BuiltFeatures mask rather than kFeatureAll.
    EXPECT_FALSE(QueryCommand(cmd::kCashiers, Context(kOut, kind, BuiltFeatures())).enabled);
    EXPECT_TRUE(QueryCommand(cmd::kCashiers, Context(kIn, kind, BuiltFeatures())).enabled);
    EXPECT_TRUE(QueryCommand(cmd::kSupervisors, Context(kIn, kind, BuiltFeatures())).enabled);
    EXPECT_EQ(QueryCommand(cmd::kFingerprintTest, Context(kService, kind, BuiltFeatures())).enabled,
              kind != ReaderKind::kOpticalBoard);
  }
}

TEST(CommandTable, RecordCommandsAreLeftToTheView) {
  // These ids have no case in QueryCommand and fall to the default, whose known is false.
  for (int command : {cmd::kRecordNew, cmd::kRecordChange, cmd::kRecordSave, cmd::kRecordDelete}) {
    EXPECT_FALSE(QueryCommand(command, Context(kIn, ReaderKind::kOpticalBoard)).known);
  }
}

}  // namespace
}  // namespace kzv
