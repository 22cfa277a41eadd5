// The settings dialog through the frame's configuration command: ranges,
// the standard values, what OK and Cancel write into the ini files, refused
// bit clashes, and a fit check with a screenshot per reader kind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "kzv/testsupport/frame_fixture.h"
#include "kzv/testsupport/site_rig.h"
#include "kzv/testsupport/widget_fit.h"
#include "kzv/ui/opt_board_dialog.h"
#include "kzv/ui/settings_dialog.h"
#include "platform/ini_file.h"

namespace kzv::frame_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

IniFile ReadIni(const std::filesystem::path& path) {
  IniFile ini;
  ini.Load(path.string());
  return ini;
}

class SettingsDialogTest : public ::testing::Test {
 protected:
  // `timeouts` are more keys of the section TIMEOUTS.
  void Start(const std::string& system, const std::string& extra = "", const std::string& timeouts = "") {
    // A comment and a key the dialog does not know must survive.
    site_.WriteIni("; Standort Filiale 7\r\n" +
                   EnrollmentIni(system, timeouts + "[ALLGEMEIN]\r\nEIGENER_SCHLUESSEL=x\r\n" + extra));
    Launch();
  }
  // Starts the program on the site's kzv.ini and logs in.
  void Launch() {
    site_.WriteOv3com(2);
    if (!std::filesystem::exists(site_.dir() / "db")) {
      site_.CreateDatabase();
      site_.AddSupervisor("Chef", "Geheim1", true);
    }
    h_ = std::make_unique<Harness>(site_);
    ASSERT_TRUE(h_->app->InitInstance());
    ASSERT_TRUE(CloseStartupStatusWindow(*h_->app));
    ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  }
  ~SettingsDialogTest() override {
    if (h_ && h_->app->main_frame() != nullptr) h_->app->main_frame()->CloseProgram();
    h_.reset();
  }
  // Runs the configuration command; `act` works on the open dialog and
  // must end it.
  void RunDialog(const std::function<void(CSettingsDlg*)>& act) {
    bool ran = false;
    OnNextModal([&](QWidget* modal) {
      auto* dlg = qobject_cast<CSettingsDlg*>(modal);
      ASSERT_NE(dlg, nullptr) << modal->metaObject()->className();
      ran = true;
      act(dlg);
      if (dlg->isVisible()) dlg->reject();
    });
    h_->app->main_frame()->OnCommand(cmd::kConfiguration);
    EXPECT_TRUE(ran);
  }
  static void Set(CSettingsDlg* dlg, int control, int value) { dlg->Edit(control)->setText(QString::number(value)); }
  static void Click(QWidget* dlg, const char* name) {
    dlg->findChild<QPushButton*>(QString::fromLatin1(name))->click();
  }
  std::vector<std::string> Prompts() const { return h_->PromptTexts(); }

  Site site_;
  std::unique_ptr<Harness> h_;
};

TEST_F(SettingsDialogTest, EveryFieldIsRangeCheckedAndTheBadOneGetsTheFocus) {
  Start("ORVANTIK");
  RunDialog([&](CSettingsDlg* dlg) {
    for (const auto& f : CSettingsDlg::Fields()) {
      SCOPED_TRACE(f.control);
      const auto [min, max] = dlg->Range(f);
      dlg->SetValues(CSettingsDlg::Standards());
      for (int bad : {min - 1, max + 1}) {
        h_->prompter.Clear();
        Set(dlg, f.control, bad);
        EXPECT_FALSE(dlg->UpdateData(true));
        ASSERT_EQ(Prompts().size(), 1u);
        // The field's label, then the range.
        std::string label = f.label;
        label.pop_back();
        EXPECT_THAT(Prompts()[0], StartsWith("Ungültiger Wert für „"));
        if (f.control != 1142) EXPECT_THAT(Prompts()[0], HasSubstr("„" + label + "“"));
        EXPECT_THAT(Prompts()[0], EndsWith(".\n" + COptBoardSettingsDlg::RangeMessage(min, max).toStdString()));
        if (dlg->Edit(f.control)->isEnabled()) {
          EXPECT_EQ(dlg->focusWidget(), dlg->Edit(f.control));
        }
      }
      for (int good : {min, max}) {
        Set(dlg, f.control, good);
        EXPECT_TRUE(dlg->UpdateData(true));
      }
    }
  });
  // Nothing of that was written.
  EXPECT_EQ(ReadIni(site_.dir() / "kzv.ini").GetString("WAAGE", "SCHWELLENWERT", "-"), "-");
}

// The message names the field it refuses: three fields are labelled
// "COM-Schnittstelle:", so the box goes with the label.
TEST_F(SettingsDialogTest, TheRefusalNamesTheFieldByItsLabelAndBox) {
  Start("ORVANTIK");
  const struct {
    int control;
    const char* value;
    const char* message;
  } cases[] = {
      {1144, "100",
       "Ungültiger Wert für „Bestromzeit Außentür“ unter „Zeiten“.\n"
       "Geben Sie eine ganze Zahl zwischen 1 und 40 ein."},
      {1124, "0",
       "Ungültiger Wert für „COM-Schnittstelle“ unter „Waage“.\n"
       "Geben Sie eine ganze Zahl zwischen 1 und 16 ein."},
      {1127, "17",
       "Ungültiger Wert für „COM-Schnittstelle“ unter „Eingabe-Gerät“.\n"
       "Geben Sie eine ganze Zahl zwischen 1 und 16 ein."},
      {1142, "20",
       "Ungültiger Wert für „‚Schleuse belegt‘-Timer“ unter „Zeiten“.\n"
       "Geben Sie eine ganze Zahl zwischen 30 und 600 ein."},
      {1147, "301",
       "Ungültiger Wert für „Bestromzeit“ unter „Stiller Alarm (QD4LM)“.\n"
       "Geben Sie eine ganze Zahl zwischen 1 und 300 ein."},
      {1152, "x", "Ungültiger Wert für „Stiller Alarm (QD4LM)“ unter „Ausgänge“.\nGeben Sie eine ganze Zahl ein."},
  };
  RunDialog([&](CSettingsDlg* dlg) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.control);
      dlg->SetValues(CSettingsDlg::Standards());
      dlg->EnabledCheck()->setChecked(true);
      dlg->Edit(c.control)->setText(QString::fromUtf8(c.value));
      h_->prompter.Clear();
      EXPECT_FALSE(dlg->UpdateData(true));
      EXPECT_THAT(Prompts(), ElementsAre(c.message));
    }
  });
}

// A hand-edited file with a value out of range: a click into another field
// names the bad field and puts the focus there; "Standardwerte", clicked
// from that field, asks its question and sets the standard values, which
// OK then writes.
TEST_F(SettingsDialogTest, StandardValuesAreReachedByMouseFromAFieldOutOfRange) {
  // A site's file, the outer door's release time edited by hand.
  site_testing::WriteIniFile(site_.dir() / "kzv.ini", site_testing::SiteIni({{"BIOMETRIE/SYSTEM", "VESK"},
                                                                             {"BELVARION/COMPORT", "4"},
                                                                             {"BELVARION/ENROLLMENT_STATION", "JA"}},
                                                                            {{"TIMEOUTS/BESTROMUNG_AUSSEN", "100"}}));
  Launch();
  const std::string range_message =
      "Ungültiger Wert für „Bestromzeit Außentür“ unter „Zeiten“.\nGeben Sie eine ganze Zahl zwischen 1 und 40 ein.";
  RunDialog([&](CSettingsDlg* dlg) {
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
    QLineEdit* bad = dlg->Edit(1144);
    EXPECT_EQ(bad->text(), "100");
    dlg->Edit(1124)->setFocus();
    h_->prompter.Clear();
    QTest::mouseClick(dlg->Edit(1125), Qt::LeftButton);
    EXPECT_THAT(Prompts(), ElementsAre(range_message));
    EXPECT_TRUE(bad->hasFocus());
    EXPECT_EQ(bad->selectedText(), "100");
    PumpUntil([] { return false; }, std::chrono::seconds(0));
    EXPECT_FALSE(testsupport::SaveScreenshot(dlg, QStringLiteral("settings_dialog_field_out_of_range")).isEmpty());
    // The message as the operator reads it.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("KZV"), QString::fromStdString(range_message), QMessageBox::Ok,
                    dlg);
    box.show();
    PumpUntil([] { return false; }, std::chrono::seconds(0));
    EXPECT_FALSE(testsupport::SaveScreenshot(&box, QStringLiteral("settings_dialog_range_message")).isEmpty());
    box.close();

    // The click reaches the button: one question, no range message.
    h_->prompter.Clear();
    h_->prompter.QueueAnswer(PromptAnswer::kYes);
    QTest::mouseClick(dlg->DefaultsButton(), Qt::LeftButton);
    EXPECT_THAT(Prompts(), ElementsAre("Durch diese Aktion gehen alle Änderungen verloren.\nSind Sie sicher?"));
    EXPECT_EQ(bad->text(), "10");
    h_->prompter.Clear();
    QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("c1")), Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_THAT(Prompts(), IsEmpty());
  });
  EXPECT_EQ(ReadIni(site_.dir() / "kzv.ini").GetString("TIMEOUTS", "BESTROMUNG_AUSSEN", ""), "10");
  EXPECT_EQ(h_->app->config().release_outer_s, 10);
}

TEST_F(SettingsDialogTest, StandardValuesOnlyUnlessTheAnswerIsNo) {
  Start("ORVANTIK");
  RunDialog([&](CSettingsDlg* dlg) {
    Set(dlg, 1125, 7);
    h_->prompter.QueueAnswer(PromptAnswer::kNo);
    Click(dlg, "c3");
    EXPECT_EQ(dlg->Edit(1125)->text(), "7");
    h_->prompter.QueueAnswer(PromptAnswer::kYes);
    Click(dlg, "c3");
    EXPECT_EQ(dlg->Edit(1125)->text(), "20");
    EXPECT_EQ(dlg->Edit(1142)->text(), "300");
    EXPECT_EQ(dlg->Edit(1152)->text(), "5");
    EXPECT_EQ(dlg->LastDigit()->text(), "*");
    EXPECT_EQ(dlg->Language()->text(), "DE");
    EXPECT_FALSE(dlg->EnabledCheck()->isChecked());
    // The silent-alarm fields follow "Aktiviert".
    EXPECT_FALSE(dlg->LastDigit()->isEnabled());
    dlg->EnabledCheck()->click();
    EXPECT_TRUE(dlg->LastDigit()->isEnabled());
    EXPECT_TRUE(dlg->Edit(1147)->isEnabled());
    EXPECT_TRUE(dlg->Edit(1152)->isEnabled());
  });
  EXPECT_THAT(Prompts(), ElementsAre("Durch diese Aktion gehen alle Änderungen verloren.\nSind Sie sicher?",
                                     "Durch diese Aktion gehen alle Änderungen verloren.\nSind Sie sicher?"));
}

// OK writes the dialog's keys (the port by reader kind) and leaves the rest
// of the file, comments included, as it was.
TEST_F(SettingsDialogTest, OkWritesTheKeysOfTheReaderKindKeepingTheRest) {
  struct Case {
    const char* system;
    const char* port_file;
    const char* port_section;
    const char* port_key;
    const char* port_written;
  };
  const Case cases[] = {
      {"ORVANTIK", "ov3com.ini", "Comms", "Com_Port", "9"},
      {"VESK", "kzv.ini", "BELVARION", "COMPORT", "9"},
      {"HALVORN", "kzv.ini", "BELVARION", "COMPORT", "4"},
      // The reader module has no port in this field: the board's file keeps
      // the port it holds.
      {"RAVELOK", "ov3com.ini", "Comms", "Com_Port", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system);
    site_.WriteIni("");
    h_.reset();
    Start(c.system);
    RunDialog([&](CSettingsDlg* dlg) {
      dlg->SetValues(CSettingsDlg::Standards());
      Set(dlg, 1125, 25);
      Set(dlg, 1172, std::string(c.system) == "HALVORN" ? 4 : 9);
      Set(dlg, 1150, 600);
      dlg->LastDigit()->clear();
      Click(dlg, "c1");
      EXPECT_FALSE(dlg->isVisible());
    });
    const std::string ini = site_.ReadFile("kzv.ini");
    EXPECT_EQ(ini.rfind("; Standort Filiale 7", 0), 0u);
    const IniFile written = ReadIni(site_.dir() / "kzv.ini");
    EXPECT_EQ(written.GetString("ALLGEMEIN", "EIGENER_SCHLUESSEL", ""), "x");
    EXPECT_EQ(written.GetString("WAAGE", "SCHWELLENWERT", ""), "25");
    EXPECT_EQ(written.GetString("TIMEOUTS", "BEDIENER_ABMELDUNG", ""), "600");
    // The digit can be typed only with the optical board's terminal, and
    // the reader module has no silent-alarm fields: what a reader kind
    // disables keeps what the file holds (here nothing).
    const bool board = std::string(c.system) == "ORVANTIK";
    const bool module = std::string(c.system) == "RAVELOK";
    EXPECT_EQ(written.GetString("STILLER_ALARM", "LETZTE_ZIFFER", "-"), board ? "*" : "-");
    EXPECT_EQ(written.GetString("STILLER_ALARM", "AKTIVIERT", "-"), module ? "-" : "NEIN");
    EXPECT_EQ(written.GetString("QD4LM", "COMPORT", "-"), board ? "3" : "-");
    EXPECT_EQ(written.GetString("TRAMIXAUSGAENGE", "STILLER_ALARM", ""), "5");
    EXPECT_EQ(written.GetString("TRAMIXEINGAENGE", "EINLASSTASTER", ""), "4");
    EXPECT_EQ(ReadIni(site_.dir() / c.port_file).GetString(c.port_section, c.port_key, ""), c.port_written);
    // The running values change at once.
    EXPECT_EQ(h_->app->config().scale_threshold, 25);
    EXPECT_EQ(h_->app->config().logout_timeout_s, 600);
  }
}

TEST_F(SettingsDialogTest, ClashingBitsAndAFifthModulePortAreRefusedAndNothingIsWritten) {
  Start("HALVORN");
  const std::string before = site_.ReadFile("kzv.ini");
  RunDialog([&](CSettingsDlg* dlg) {
    struct Bad {
      int control;
      int value;
      const char* message_start;
    };
    const Bad bad[] = {
        {1136, 0, "Die Bitnummer 0 für ALARMSUMMER"},    // output on the inner door opener
        {1152, 6, "Die Bitnummer 6 für STILLER_ALARM"},  // on the sensor-enable output
        {1164, 2, "Die Bitnummer 2 für EINLASSTASTER"},  // input on the inner door contact
        // The module's library: com1 to com4.
        {1172, 5,
         "Ungültiger Wert für „COM-Schnittstelle“ unter „Belvarion“.\nGeben Sie eine ganze Zahl zwischen 1 und 4"},
    };
    for (const Bad& b : bad) {
      SCOPED_TRACE(b.control);
      dlg->SetValues(CSettingsDlg::Standards());
      dlg->EnabledCheck()->setChecked(true);
      h_->prompter.Clear();
      Set(dlg, b.control, b.value);
      Click(dlg, "c1");
      EXPECT_TRUE(dlg->isVisible());
      ASSERT_EQ(Prompts().size(), 1u);
      EXPECT_EQ(Prompts()[0].rfind(b.message_start, 0), 0u) << Prompts()[0];
      EXPECT_EQ(dlg->focusWidget(), dlg->Edit(b.control));
    }
  });
  EXPECT_EQ(site_.ReadFile("kzv.ini"), before);
}

// A site without the input terminal has no terminal port in its file (0):
// the field is disabled there, OK still writes the other values and leaves
// the port as the file has it (never "COMPORT=0", outside 1-16).
TEST_F(SettingsDialogTest, ASiteWithoutTheTerminalPortStillSaves) {
  for (const char* system : {"RAVELOK", "VESK", "HALVORN"}) {
    SCOPED_TRACE(system);
    site_.WriteIni("");
    h_.reset();
    Start(system);
    RunDialog([&](CSettingsDlg* dlg) {
      EXPECT_EQ(dlg->Edit(1127)->text(), "0");
      EXPECT_FALSE(dlg->Edit(1127)->isEnabled());
      // The rest of this sparse file filled in as a technician would; the
      // disabled field shows what it showed.
      dlg->SetValues(CSettingsDlg::Standards());
      Set(dlg, 1127, 0);
      Set(dlg, 1125, 25);
      Click(dlg, "c1");
      EXPECT_FALSE(dlg->isVisible()) << (Prompts().empty() ? "" : Prompts().back());
    });
    const IniFile written = ReadIni(site_.dir() / "kzv.ini");
    EXPECT_EQ(written.GetString("WAAGE", "SCHWELLENWERT", ""), "25");
    EXPECT_EQ(written.GetString("QD4LM", "COMPORT", "-"), "-");
    EXPECT_EQ(h_->app->config().terminal_port, 0);
  }
}

// A disabled field keeps its stored value through "&Standardwerte" and OK:
// shown as stored, written as it was.
TEST_F(SettingsDialogTest, ADisabledFieldKeepsItsStoredValue) {
  Start("VESK", "[QD4LM]\r\nCOMPORT=7\r\n[STILLER_ALARM]\r\nLETZTE_ZIFFER=9\r\n");
  RunDialog([&](CSettingsDlg* dlg) {
    h_->prompter.QueueAnswer(PromptAnswer::kYes);
    Click(dlg, "c3");  // Standardwerte
    EXPECT_EQ(dlg->Edit(1127)->text(), "7");
    EXPECT_EQ(dlg->LastDigit()->text(), "9");
    EXPECT_EQ(dlg->Edit(1126)->text(), "10");  // an enabled field takes its standard
    Click(dlg, "c1");
    EXPECT_FALSE(dlg->isVisible()) << (Prompts().empty() ? "" : Prompts().back());
  });
  const IniFile written = ReadIni(site_.dir() / "kzv.ini");
  EXPECT_EQ(written.GetString("QD4LM", "COMPORT", ""), "7");
  EXPECT_EQ(written.GetString("STILLER_ALARM", "LETZTE_ZIFFER", ""), "9");
  EXPECT_EQ(written.GetString("WAAGE", "TOLERANZ", ""), "10");
  EXPECT_EQ(h_->app->config().terminal_port, 7);
  EXPECT_EQ(h_->app->config().last_digit, '9');
}

// Cancel writes nothing of the dialog, but the board's own values stay
// written by their button.
TEST_F(SettingsDialogTest, CancelKeepsTheBoardValuesWrittenByTheirButton) {
  Start("ORVANTIK");
  RunDialog([&](CSettingsDlg* dlg) {
    Set(dlg, 1125, 25);
    OnNextModal([](QWidget* modal) {
      auto* board = qobject_cast<COptBoardSettingsDlg*>(modal);
      ASSERT_NE(board, nullptr);
      board->SetParams(COptBoardSettingsDlg::Defaults());
      board->Edit(1178)->setText(QStringLiteral("150"));
      board->findChild<QPushButton*>(QStringLiteral("c1"))->click();
    });
    Click(dlg, "c4");
    Click(dlg, "c2");
  });
  const IniFile written = ReadIni(site_.dir() / "kzv.ini");
  EXPECT_EQ(written.GetString("ORVANTIK", "VERIFICATION_THRESHOLD", ""), "150");
  EXPECT_EQ(written.GetString("ORVANTIK", "ENROLLMENTSCANS", ""), "5");
  EXPECT_EQ(written.GetString("WAAGE", "SCHWELLENWERT", "-"), "-");
  EXPECT_EQ(h_->app->config().orvantik.verification_threshold, 150);
}

// A hand-edited file with values out of range: "Abbrechen" (clicked from a
// field, which takes the focus from it) and Escape close at once, without
// the range message, and write nothing.
TEST_F(SettingsDialogTest, CancelAndEscapeCloseWithoutCheckingValuesOutOfRange) {
  Start("VESK", "", "BESTROMUNG_AUSSEN=100\r\nBESTROMUNG_INNEN=100\r\n");
  const std::string before = site_.ReadFile("kzv.ini");
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Abbrechen");
    bool closed = false;
    RunDialog([&](CSettingsDlg* dlg) {
      dlg->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
      QLineEdit* first = dlg->Edit(1124);
      first->setFocus();
      ASSERT_TRUE(first->hasFocus());
      EXPECT_EQ(dlg->Edit(1144)->text(), "100");
      h_->prompter.Clear();
      if (escape) {
        QTest::keyClick(first, Qt::Key_Escape);
      } else {
        QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("c2")), Qt::LeftButton);
      }
      closed = !dlg->isVisible();
      EXPECT_EQ(dlg->result(), QDialog::Rejected);
    });
    EXPECT_TRUE(closed);
    EXPECT_THAT(Prompts(), IsEmpty());
  }
  EXPECT_EQ(site_.ReadFile("kzv.ini"), before);
  EXPECT_EQ(h_->app->config().release_outer_s, 100);
}

TEST_F(SettingsDialogTest, OpensWholeForEveryReaderKind) {
  for (const char* system : {"ORVANTIK", "RAVELOK", "VESK", "HALVORN"}) {
    SCOPED_TRACE(system);
    h_.reset();
    Start(system);
    RunDialog([&](CSettingsDlg* dlg) {
      PumpUntil([] { return false; }, std::chrono::seconds(0));
      EXPECT_THAT(testsupport::WidgetsSmallerThanHint(dlg), IsEmpty());
      EXPECT_FALSE(
          testsupport::SaveScreenshot(dlg, QStringLiteral("settings_dialog_%1").arg(QLatin1String(system))).isEmpty());
      const bool module = std::string(system) == "RAVELOK";
      const bool scanner = std::string(system) == "VESK" || std::string(system) == "HALVORN";
      EXPECT_EQ(dlg->Edit(1172)->isEnabled(), !module);
      EXPECT_EQ(dlg->BoardButton()->isVisible(), !scanner);
      EXPECT_EQ(dlg->BoardButton()->isEnabled(), !module);
      EXPECT_EQ(dlg->Edit(1127)->isEnabled(), !module && !scanner);
      EXPECT_EQ(dlg->findChild<QGroupBox*>(QStringLiteral("c1242"))->title(), scanner ? "Belvarion" : "Orvantik");
      if (module) {
        EXPECT_EQ(dlg->Edit(1172)->text(), "1");
      }
    });
  }
}

}  // namespace
}  // namespace kzv::frame_testing
