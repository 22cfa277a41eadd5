// Dialog 167 offscreen: ranges refused when a field loses the focus, the
// defaults after the question, OK and the write-back through the settings
// button's flow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "kzv/base/kzv_app.h"
#include "kzv/readers/optboard/opt_reader.h"
#include "kzv/ui/opt_board_dialog.h"
#include "platform/ini_file.h"

// Fontconfig keeps its font cache for the life of the process; that is
// the system library's own business, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

namespace fs = std::filesystem;

// QApplication must outlive every widget and needs argc and argv to stay valid, so both are static
// and the application is never deleted.
QApplication& App() {
  static int argc = 1;
  static char name[] = "opt-board-dialog-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

class OptBoardDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }
  // Records every message so that tests can check its caption, text and icon, and answers Ask from
  // answers queued beforehand.
  kzv::ScriptedPrompter prompter_;
};

TEST_F(OptBoardDialogTest, FieldsCarryTheirControlNumbersAndStartAtZero) {
  COptBoardSettingsDlg dlg(prompter_);
  EXPECT_EQ(dlg.windowTitle(), "Orvantik Einstellungen");
  for (const auto& f : COptBoardSettingsDlg::Fields()) {
    ASSERT_NE(dlg.Edit(f.control), nullptr) << f.control;
    EXPECT_EQ(dlg.Edit(f.control)->text(), "0");
  }
}

TEST_F(OptBoardDialogTest, EveryRangeIsCheckedAtBothEnds) {
  COptBoardSettingsDlg dlg(prompter_);
  // Starting from the defaults makes every other field valid, so only the field being edited can
  // fail.
  dlg.SetParams(COptBoardSettingsDlg::Defaults());
  for (const auto& f : COptBoardSettingsDlg::Fields()) {
    SCOPED_TRACE(f.control);
    QLineEdit* e = dlg.Edit(f.control);
    for (int v : {f.min, f.max}) {
      e->setText(QString::number(v));
      EXPECT_TRUE(dlg.UpdateData(true));
    }
    for (int v : {f.min - 1, f.max + 1}) {
      // Cleared for each case so that CallCount counts this case's messages only.
      prompter_.Clear();
      e->setText(QString::number(v));
      EXPECT_FALSE(dlg.UpdateData(true));
      ASSERT_EQ(prompter_.CallCount(), 1u);
      EXPECT_EQ(prompter_.Calls()[0].caption, "KZV");
      EXPECT_EQ(prompter_.Calls()[0].text, COptBoardSettingsDlg::RangeMessage(f.min, f.max).toStdString());
    }
    // Restores a valid value, because UpdateData stops at the first bad field in exchange order
    // and would otherwise fail every later field's checks.
    e->setText(QString::number(f.standard));
  }
  prompter_.Clear();
  dlg.Edit(1166)->setText("viel");
  EXPECT_FALSE(dlg.UpdateData(true));
  EXPECT_EQ(prompter_.Calls().at(0).text, "Geben Sie eine ganze Zahl ein.");
}

TEST_F(OptBoardDialogTest, LeavingAFieldRefusesABadValueAtOnce) {
  COptBoardSettingsDlg dlg(prompter_);
  dlg.SetParams(COptBoardSettingsDlg::Defaults());
  // eventFilter ignores FocusOut while the dialog is hidden, so it must be shown and exposed
  // first.
  dlg.show();
  (void)QTest::qWaitForWindowExposed(&dlg);
  QLineEdit* scans = dlg.Edit(1154);
  scans->setFocus();
  scans->setText("9");
  dlg.Edit(1178)->setFocus();  // leaves "No. of Enrollment Scans:"
  QApplication::processEvents();
  ASSERT_GE(prompter_.CallCount(), 1u);
  EXPECT_EQ(prompter_.Calls()[0].text, "Geben Sie eine ganze Zahl zwischen 1 und 5 ein.");
  // The failed check left values_ unchanged, so Params() still reports the default of 5.
  EXPECT_EQ(dlg.Params().enrollment_scans, 5) << "the bad value was not taken";
}

TEST_F(OptBoardDialogTest, DefaultsOnlyUnlessTheAnswerIsNo) {
  COptBoardSettingsDlg dlg(prompter_);
  kzv::OrvantikParams p = COptBoardSettingsDlg::Defaults();
  p.placement_timeout = 30;
  dlg.SetParams(p);
  // After No the typed 30 must remain; after Yes every field shows its standard value.
  prompter_.QueueAnswer(kzv::PromptAnswer::kNo);
  dlg.OnDefaults();
  EXPECT_EQ(dlg.Edit(1176)->text(), "30");
  EXPECT_EQ(prompter_.Calls()[0].text, "Durch diese Aktion gehen alle Änderungen verloren.\nSind Sie sicher?");
  EXPECT_EQ(prompter_.Calls()[0].icon, kzv::PromptIcon::kQuestion);
  prompter_.QueueAnswer(kzv::PromptAnswer::kYes);
  dlg.OnDefaults();
  EXPECT_EQ(dlg.Edit(1176)->text(), "15");
  EXPECT_EQ(dlg.Edit(1166)->text(), "2100");
  EXPECT_EQ(dlg.Edit(1154)->text(), "5");
}

// A board that takes or refuses its settings.
class SettingsBoard : public COptReader {
 public:
  bool take = true;
  std::vector<int16_t> sent;
  int16_t SetSysParam(int16_t* r) override {
    // Keeps the first six values sent; the expectation below shows their order as placement
    // timeout, verification threshold, the two security thresholds, enrollment scans and
    // verification rejects.
    sent.assign(r, r + 6);
    return take ? 1 : 0;
  }
  int16_t SetGrabTriggerLevel(int16_t) override { return 1; }
  int16_t SetImgQualityCheck(int16_t) override { return 1; }
  int16_t SetPlatenCheck(int16_t) override { return 1; }
};

TEST_F(OptBoardDialogTest, OkStoresTheValuesAndAppliesThemToTheBoard) {
  // The process id keeps parallel runs from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("opt_dialog_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "kzv.ini") << "[BIOMETRIE]\nSYSTEM=ORVANTIK\n[ORVANTIK]\nPLACEMENT_TIMEOUT=15\n";
  std::ofstream(dir / "ov3com.ini") << "[Comms]\nCom_Port=7\n";
  // Runs the same flow once with a board that takes the values and once with one that refuses
  // them.
  for (bool take : {true, false}) {
    SCOPED_TRACE(take);
    kzv::ScriptedPrompter prompter;
    CKZVApp app(dir.string(), prompter);
    ASSERT_TRUE(app.ReadConfig());
    SettingsBoard board;
    board.take = take;
    // exec() blocks in its own event loop, so the dialog is filled and accepted from a zero-delay
    // timer that fires once that loop runs.
    QTimer::singleShot(0, [] {
      auto* dlg = qobject_cast<COptBoardSettingsDlg*>(QApplication::activeModalWidget());
      ASSERT_NE(dlg, nullptr);
      dlg->SetParams(COptBoardSettingsDlg::Defaults());
      dlg->Edit(1176)->setText("20");
      dlg->accept();
    });
    EXPECT_TRUE(RunOrvantikSettings(nullptr, app, &board));
    EXPECT_EQ(app.config().orvantik.placement_timeout, 20);
    EXPECT_EQ(board.sent, (std::vector<int16_t>{20, 100, 0, 0, 5, 3}));
    const std::string ini = (dir / "kzv.ini").string();
    // Shows that the value reached kzv.ini as well as the in-memory configuration.
    EXPECT_EQ(kzv::IniGetString(ini, "ORVANTIK", "PLACEMENT_TIMEOUT", ""), "20");
    EXPECT_EQ(kzv::IniGetString(ini, "ORVANTIK", "ENROLLMENT_THRESHOLD", ""), "2100");
    if (take) {
      EXPECT_EQ(prompter.CallCount(), 0u);
    } else {
      // A refusing board yields exactly one message, while the values are still stored.
      ASSERT_EQ(prompter.CallCount(), 1u);
      EXPECT_EQ(prompter.Calls()[0].text,
                "Die Orvantik-Parameter konnten nicht gesetzt werden. Das Gerät arbeitet mit den Standardwerten.");
    }
  }
  fs::remove_all(dir);
}

}  // namespace
