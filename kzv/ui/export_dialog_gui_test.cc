// Export and import of cashiers through the frame's commands, with the real
// database and finger-data file: the exact lines of both layouts, the
// round trip into an empty database, and what the import refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "kzv/testsupport/frame_fixture.h"
#include "kzv/testsupport/widget_fit.h"
#include "kzv/ui/export_dialog.h"
#include "kzv/ui/main_frame.h"

namespace kzv::frame_testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Each test starts a full program on a fresh site through Start and drives a command through Run.
// It then reads the results back from the database file, the written files, the protocol and the
// recorded prompts.
class ExportImportTest : public ::testing::Test {
 protected:
  void Start(bool sensor) {
    // This ini section switches the site to the sensor layout; without it the scale layout
    // applies.
    site_.WriteIni(EnrollmentIni("VESK", sensor ? "[ALLGEMEIN]\r\nVEREINZELUNGSTECHNIK=SENSOR\r\n" : ""));
    site_.CreateDatabase();
    site_.AddSupervisor("Chef", "Geheim1", true);
    // Created before the program starts, so DataFolder finds it and the export file lands in it.
    std::filesystem::create_directories(site_.dir() / "Daten");
    h_ = std::make_unique<Harness>(site_);
    // An ASSERT here returns from Start only, not from the test, which then fails at its own first
    // check.
    ASSERT_TRUE(h_->app->InitInstance());
    ASSERT_TRUE(CloseStartupStatusWindow(*h_->app));
    ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
    // The save and open choosers both return this one path, so an export's output is the next
    // import's input.
    file_ = (site_.dir() / "Daten" / "KZVExport.dat").string();
    h_->app->SetSaveFileRunner(
        [this](const QString&, const QString&, const QString&, const QString&, const QString& name) {
          // Kept so a test can check the name the dialog suggests.
          saved_name_ = name.toStdString();
          return QString::fromStdString(file_);
        });
    h_->app->SetOpenFileRunner([this](const QString&, const QString&, const QString&, const QString&) {
      return QString::fromStdString(file_);
    });
  }
  ~ExportImportTest() override {
    // The program is closed before the harness goes. h_ is null when Start never ran, and
    // main_frame may be null when Start stopped early.
    if (h_ && h_->app->main_frame() != nullptr) h_->app->main_frame()->CloseProgram();
    h_.reset();
  }
  void Sql(const std::string& sql, const std::vector<dao::Value>& params = {}) {
    // Opens its own connection on the site's database file, apart from the program's.
    auto db = dao::Database::Open(db::DatabasePath(site_.dir()));
    db->Execute(sql, params);
  }
  // The rows of a query, "a,b,;" each; the columns are counted from the
  // select list.
  std::string Rows(const std::string& sql) {
    // substr(7) skips "SELECT " up to " FROM ", and the column count is the commas plus one.
    // Example: "SELECT ID, Name FROM ..." gives 2. The select list may hold no other commas.
    const std::string list = sql.substr(7, sql.find(" FROM ") - 7);
    const int columns = 1 + static_cast<int>(std::count(list.begin(), list.end(), ','));
    auto db = dao::Database::Open(db::DatabasePath(site_.dir()));
    auto st = db->Prepare(sql);
    std::string out;
    while (st->Step()) {
      for (int i = 0; i < columns; ++i) {
        const dao::Value v = st->Column(i);
        // NULL shows as "-", each value is followed by a comma and each row by ";", so one row of
        // ID and Name reads "12,Meier,;".
        out += (v.IsNull() ? std::string("-") : v.AsText()) + ",";
      }
      out += ";";
    }
    return out;
  }
  // Runs export or import; `act` works on the dialog once it is shown.
  bool Run(int command, const std::function<void(CExportDlg*)>& act) {
    // The command runs the dialog modally and only returns when it closes, so the test's work
    // happens in a timer that fires inside that modal loop.
    bool shown = false;
    // Scoped to this call: an import whose file is refused never shows the
    // dialog, and nothing may be left waiting for the next modal window.
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      // Keeps polling every 10 ms until a visible modal widget exists.
      if (modal == nullptr || !modal->isVisible()) return;
      // Stopped at once so that nested event loops inside act cannot fire it again.
      timer.stop();
      auto* dlg = qobject_cast<CExportDlg*>(modal);
      // Any other modal window fails the test and is closed so that the command can return.
      if (dlg == nullptr) {
        ADD_FAILURE() << modal->metaObject()->className();
        modal->close();
        return;
      }
      shown = true;
      act(dlg);
      // act normally ends the dialog by clicking export or import; otherwise it is rejected so
      // that OnCommand returns.
      if (dlg->isVisible()) dlg->reject();
    });
    timer.start();
    h_->app->main_frame()->OnCommand(command);
    // Also stops the timer when no dialog was shown, as when the import file is refused.
    timer.stop();
    return shown;
  }
  static void Click(QWidget* dlg, const char* name) {
    // A renamed button would make findChild return null here.
    dlg->findChild<QPushButton*>(QString::fromLatin1(name))->click();
  }
  std::vector<std::string> Prompts() const { return h_->PromptTexts(); }

  Site site_;
  std::unique_ptr<Harness> h_;
  std::string file_;
  std::string saved_name_;
};

// The parameter is true for the sensor layout and false for the scale layout.
class ExportLayoutTest : public ExportImportTest, public ::testing::WithParamInterface<bool> {};

// The exact line of each layout, ended by CR CR LF as the file always was.
TEST_P(ExportLayoutTest, ExportWritesTheExactLine) {
  {
    const bool sensor = GetParam();
    Start(sensor);
    Sql("INSERT INTO Kassierer (Name, ID, Gewicht, Sensor_Messwert_1, Sensor_Messwert_2, Gesperrt, Gueltig_von, "
        "Gueltig_bis, Finger_erfasst, Einen_Finger_erfassen) VALUES ('Meier', 12, 80, 0, 255, 0, '01.01.2005', "
        "'31.12.2029', 0, 0)");
    Sql("INSERT INTO Zutritt (\"Index\", ID, Wochentag, Uhrzeit_von, Uhrzeit_bis) VALUES (0, 12, 'Montag', '00:00', "
        "'24:00')");
    // "Meierin" checks that finger lines belong only to the exact name, not to a longer one that
    // begins with it.
    std::ofstream(site_.dir() / "Daten" / "BelvarionDaten.txt", std::ios::binary)
        << "Meier;2;2;AAAA\r\nMeierin;2;2;BBBB\r\nMeier;1;1;CCCC\r\n";
    ASSERT_TRUE(Run(cmd::kExport, [&](CExportDlg* dlg) {
      ASSERT_EQ(dlg->list()->rowCount(), 1);
      EXPECT_EQ(dlg->list()->item(0, 0)->checkState(), Qt::Checked);
      Click(dlg, "c3");
    }));
    EXPECT_EQ(saved_name_, "KZVExport.dat");
    // In the scale layout the weight 80 and the blocked flag 0 follow the name; in the sensor
    // layout the bytes 0 and 255 come first, then the flag. Next come the dates, then each access
    // time prefixed by the number, then Meier's finger lines in file order, each entry ended by
    // "%".
    const std::string expected = std::string(sensor ? "12|Meier|0|255|0|" : "12|Meier|80|0|") +
                                 "01.01.2005|31.12.2029|12;Montag;00:00;24:00%|Meier;2;2;AAAA%Meier;1;1;CCCC%\r\r\n";
    EXPECT_EQ(site_.ReadFile("Daten/KZVExport.dat"), expected);
    EXPECT_THAT(site_.ProtokollTexts(), Contains("Die Daten des Kassierers Meier (ID 12) wurden exportiert."));
    EXPECT_THAT(Prompts(), Contains("Der Daten-Export wurde erfolgreich durchgeführt."));
  }
}

// Names the instances "Scale" and "Sensor" instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(ScaleAndSensor, ExportLayoutTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Sensor" : "Scale"); });

// Exported, deleted, imported again: cashiers, their access times (also
// none) and their finger lines come back as they were.
TEST_F(ExportImportTest, ImportIntoAnEmptyDatabaseRecreatesTheCashiers) {
  Start(/*sensor=*/true);
  // Meier is blocked and has two access times, while "Ohne Zeiten" has none and other sensor
  // bytes, so the two rows differ in most columns.
  Sql("INSERT INTO Kassierer (Name, ID, Gewicht, Sensor_Messwert_1, Sensor_Messwert_2, Gesperrt, Gueltig_von, "
      "Gueltig_bis, Finger_erfasst, Einen_Finger_erfassen) VALUES ('Meier', 12, 0, 0, 255, 1, '01.01.2005', "
      "'31.12.2029', 0, 0), ('Ohne Zeiten', 13, 0, 17, 18, 0, '02.02.2020', '03.03.2030', 0, 0)");
  Sql("INSERT INTO Zutritt (\"Index\", ID, Wochentag, Uhrzeit_von, Uhrzeit_bis) VALUES (0, 12, 'Montag', '07:00', "
      "'12:00'), (0, 12, 'Freitag', '13:00', '18:30')");
  std::ofstream(site_.dir() / "Daten" / "BelvarionDaten.txt", std::ios::binary) << "Meier;2;2;AAAA\r\n";
  const char* kCashiers =
      "SELECT ID, Name, Sensor_Messwert_1, Sensor_Messwert_2, Gesperrt, Gueltig_von, Gueltig_bis FROM Kassierer "
      "ORDER BY ID";
  const char* kTimes = "SELECT ID, Wochentag, Uhrzeit_von, Uhrzeit_bis FROM Zutritt ORDER BY rowid";
  // Snapshots taken before the export and compared exactly after the import.
  const std::string cashiers = Rows(kCashiers);
  const std::string times = Rows(kTimes);
  ASSERT_TRUE(Run(cmd::kExport, [&](CExportDlg* dlg) { Click(dlg, "c3"); }));

  Sql("DELETE FROM Kassierer");
  Sql("DELETE FROM Zutritt");
  // Removing the finger file makes the import's append create it anew, holding Meier's line only.
  std::filesystem::remove(site_.dir() / "Daten" / "BelvarionDaten.txt");
  // Cleared so that the success message found later can only be the import's.
  h_->prompter.Clear();
  ASSERT_TRUE(Run(cmd::kImport, [&](CExportDlg* dlg) {
    ASSERT_EQ(dlg->list()->rowCount(), 2);
    EXPECT_EQ(dlg->list()->item(0, 1)->text(), "12");
    EXPECT_EQ(dlg->list()->item(0, 2)->text(), "Meier");
    Click(dlg, "c4");
  }));
  EXPECT_EQ(Rows(kCashiers), cashiers);
  EXPECT_EQ(Rows(kTimes), times);
  EXPECT_EQ(site_.ReadFile("Daten/BelvarionDaten.txt"), "Meier;2;2;AAAA\r\n");
  EXPECT_THAT(Prompts(), Contains("Der Daten-Import wurde erfolgreich durchgeführt."));
  EXPECT_THAT(site_.ProtokollTexts(), Contains("Die Daten des Kassierers Ohne Zeiten (ID 13) wurden importiert."));
}

// A cashier form open during an import lists the imported cashiers at once,
// and keeps showing the cashier it showed. Both dialogs open with a close
// button only and at a fixed size.
TEST_F(ExportImportTest, ImportRefreshesAnOpenCashierForm) {
  Start(false);
  Sql("INSERT INTO Kassierer (Name, ID, Gewicht, Gesperrt, Gueltig_von, Gueltig_bis, Finger_erfasst, "
      "Einen_Finger_erfassen) VALUES ('Meier', 12, 70, 0, '01.01.2020', '31.12.2029', 0, 0), ('Zander', 14, 80, 0, "
      "'01.01.2020', '31.12.2029', 0, 0)");
  auto framed = [](CExportDlg* dlg) {
    const Qt::WindowFlags flags = dlg->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(dlg->minimumSize(), dlg->maximumSize()) << "resizable: the window manager draws a handle";
  };
  ASSERT_TRUE(Run(cmd::kExport, [&](CExportDlg* dlg) {
    framed(dlg);
    Click(dlg, "c3");
  }));
  Sql("DELETE FROM Kassierer WHERE ID = 12");
  Sql("DELETE FROM Zutritt WHERE ID = 12");
  h_->app->main_frame()->OnCommand(cmd::kCashiers);
  QMdiSubWindow* sub = h_->app->main_frame()->mdi_area()->activeSubWindow();
  ASSERT_NE(sub, nullptr);
  auto* list = sub->widget()->findChild<QListWidget*>(QStringLiteral("c1122"));
  auto* name = sub->widget()->findChild<QLineEdit*>(QStringLiteral("c1111"));
  auto entries = [list] {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
  };
  ASSERT_EQ(entries(), (std::vector<std::string>{"14\tZander"}));
  ASSERT_TRUE(Run(cmd::kImport, [&](CExportDlg* dlg) {
    framed(dlg);
    for (int row = 0; row < dlg->list()->rowCount(); ++row) {
      // Zander is still in the database; importing his line would only raise the existing-number
      // question.
      if (dlg->list()->item(row, 1)->text() == "14") dlg->list()->item(row, 0)->setCheckState(Qt::Unchecked);
    }
    Click(dlg, "c4");
  }));
  // cashiers_changed refreshed the form's list, while its current entry and its name field stayed
  // on Zander.
  EXPECT_EQ(entries(), (std::vector<std::string>{"12\tMeier", "14\tZander"}));
  EXPECT_EQ(name->text(), "Zander");
  EXPECT_EQ(list->currentItem()->text(), "14\tZander");
}

TEST_F(ExportImportTest, AnExistingNumberAnsweredNoImportsNothing) {
  Start(false);
  Sql("INSERT INTO Kassierer (Name, ID, Gewicht, Gesperrt, Gueltig_von, Gueltig_bis, Finger_erfasst, "
      "Einen_Finger_erfassen) VALUES ('Schon Da', 12, 70, 0, '01.01.2020', '31.12.2029', 0, 0)");
  std::ofstream(file_, std::ios::binary) << "12|Meier|80|0|01.01.2005|31.12.2029||\r\r\n"
                                         << "14|Neu|80|0|01.01.2005|31.12.2029||\r\r\n";
  h_->prompter.QueueAnswer(PromptAnswer::kNo);
  ASSERT_TRUE(Run(cmd::kImport, [&](CExportDlg* dlg) { Click(dlg, "c4"); }));
  EXPECT_EQ(Rows("SELECT ID, Name FROM Kassierer ORDER BY ID"), "12,Schon Da,;");
  EXPECT_THAT(Prompts(), Contains("Der Kassierer Schon Da existiert bereits in der Datenbank.\nWollen Sie mit dem "
                                  "Import der anderen Kassiererdaten fortfahren?"));
  EXPECT_THAT(Prompts(), Not(Contains("Der Daten-Import wurde erfolgreich durchgeführt.")));
}

TEST_F(ExportImportTest, AMalformedLineMakesTheFileInvalid) {
  Start(false);
  // A line with too few fields and a line with a non-numeric number each refuse the whole file,
  // and even the good first line stays out.
  for (const char* content : {"12|Meier|80|0|01.01.2005\r\r\n", "zwölf|Meier|80|0|01.01.2005|31.12.2029||\r\n"}) {
    SCOPED_TRACE(content);
    std::ofstream(file_, std::ios::binary) << "14|Gut|80|0|01.01.2005|31.12.2029||\r\r\n" << content;
    h_->prompter.Clear();
    // Run returns false because a refused file keeps the dialog from being shown.
    EXPECT_FALSE(Run(cmd::kImport, [](CExportDlg*) {}));
    EXPECT_THAT(Prompts(), Contains("Die Datei " + file_ + " ist keine gültige KZV-Import-Datei."));
  }
  EXPECT_EQ(Rows("SELECT count(*) FROM Kassierer"), "0,;");
}

// Each access-time row lands on the cashier of its line, whatever number it
// names; finger lines of another person, bad dates and names already taken
// are refused, access times the check cannot read are left out, and each
// is said.
TEST_F(ExportImportTest, ForeignRowsAndBadValuesNeverLandElsewhere) {
  Start(false);
  Sql("INSERT INTO Kassierer (Name, ID, Gewicht, Gesperrt, Gueltig_von, Gueltig_bis, Finger_erfasst, "
      "Einen_Finger_erfassen) VALUES ('Vorhanden', 20, 70, 0, '01.01.2020', '31.12.2029', 0, 0)");
  std::ofstream(file_, std::ios::binary)
      << "14|Neu|80|0|1.2.2005|31.12.2029|20;Montag;07:00;12:00%|Neu;2;2;AAAA%Vorhanden;2;2;BBBB%\r\r\n"
      << "15|Datum|80|0|31.13.2005|31.12.2029||\r\r\n"
      << "16|Tag|80|0|01.01.2005|31.12.2029|16;Mondtag;07:00;12:00%|\r\r\n"
      << "17|Zeit|80|0|01.01.2005|31.12.2029|17;Montag;07:00;25:00%|\r\r\n"
      << "18|Vorhanden|80|0|01.01.2005|31.12.2029||\r\r\n"
      << "19|  |80|0|01.01.2005|31.12.2029||\r\r\n"
      << "21|\u2800|80|0|01.01.2005|31.12.2029||\r\r\n"       // the blank braille cell shows nothing
      << "22|Be\u200Brt|80|0|01.01.2005|31.12.2029||\r\r\n";  // nor does a zero-width space
  ASSERT_TRUE(Run(cmd::kImport, [&](CExportDlg* dlg) {
    EXPECT_EQ(dlg->list()->rowCount(), 8);
    Click(dlg, "c4");
  }));
  // 14, 16 and 17 come in beside the existing 20; 15, 18, 19, 21 and 22 stay out.
  EXPECT_EQ(Rows("SELECT ID, Name, Gueltig_von FROM Kassierer ORDER BY ID"),
            "14,Neu,01.02.2005,;16,Tag,01.01.2005,;17,Zeit,01.01.2005,;20,Vorhanden,01.01.2020,;");
  EXPECT_EQ(Rows("SELECT ID, Wochentag FROM Zutritt ORDER BY rowid"), "14,Montag,;");
  // Only Neu's own finger line is appended.
  EXPECT_EQ(site_.ReadFile("Daten/BelvarionDaten.txt"), "Neu;2;2;AAAA\r\n");
  const auto prompts = Prompts();
  ASSERT_FALSE(prompts.empty());
  // rfind at position 0 is 0 only when the message begins with the incomplete-import text.
  EXPECT_EQ(prompts.back().rfind("Der Daten-Import wurde nicht vollständig durchgeführt.", 0), 0u);
  for (const char* line : {"Zeile 2 wurde nicht importiert",
                           "Zeile 3: Zutrittszeiten ohne gültige Uhrzeit wurden "
                           "übersprungen: 16;Mondtag;07:00;12:00",
                           "Zeile 4: Zutrittszeiten ohne gültige Uhrzeit wurden übersprungen: 17;Montag;07:00;25:00",
                           "Zeile 5 wurde nicht importiert", "Zeile 6 wurde nicht importiert",
                           "Zeile 7 wurde nicht importiert", "Zeile 8 wurde nicht importiert"}) {
    EXPECT_NE(prompts.back().find(line), std::string::npos) << line << "\n" << prompts.back();
  }
}

// A name's blanks come in as the cashier form and kzv-admin take them:
// trailing ones dropped (the name, its finger lines, the list, the event),
// so that the name is the one the list shows and a taken name stays taken;
// a blank first is refused.
TEST_F(ExportImportTest, ANamesBlanksComeInAsTheFormTakesThem) {
  Start(false);
  Sql("INSERT INTO Kassierer (Name, ID, Gewicht, Gesperrt, Gueltig_von, Gueltig_bis, Finger_erfasst, "
      "Einen_Finger_erfassen) VALUES ('Vorhanden', 20, 70, 0, '01.01.2020', '31.12.2029', 0, 0)");
  std::ofstream(file_, std::ios::binary)
      << "14|Anna Berger   |80|0|01.01.2005|31.12.2029||Anna Berger   ;2;2;AAAA%Anna Berger;3;1;BBBB%\r\r\n"
      << "15| Bernd|80|0|01.01.2005|31.12.2029||\r\r\n"
      << "16|Vorhanden  |80|0|01.01.2005|31.12.2029||\r\r\n"
      << "17|Zwanzig Zeichen Name     |80|0|01.01.2005|31.12.2029||\r\r\n";
  ASSERT_TRUE(Run(cmd::kImport, [&](CExportDlg* dlg) {
    ASSERT_EQ(dlg->list()->rowCount(), 4);
    EXPECT_EQ(dlg->list()->item(0, 2)->text(), QStringLiteral("Anna Berger"));
    Click(dlg, "c4");
  }));
  EXPECT_EQ(Rows("SELECT ID, Name FROM Kassierer ORDER BY ID"),
            "14,Anna Berger,;17,Zwanzig Zeichen Name,;20,Vorhanden,;");
  // Both finger lines are written under the trimmed name, each ended by CR LF.
  EXPECT_EQ(site_.ReadFile("Daten/BelvarionDaten.txt"), "Anna Berger;2;2;AAAA\r\nAnna Berger;3;1;BBBB\r\n");
  EXPECT_THAT(site_.ProtokollTexts(), Contains("Die Daten des Kassierers Anna Berger (ID 14) wurden importiert."));
  const auto prompts = Prompts();
  ASSERT_FALSE(prompts.empty());
  EXPECT_NE(prompts.back().find("Zeile 2 wurde nicht importiert: ungültiger Name \" Bernd\""), std::string::npos)
      << prompts.back();
  EXPECT_NE(prompts.back().find("Zeile 3 wurde nicht importiert: der Name Vorhanden ist bereits vergeben"),
            std::string::npos)
      << prompts.back();
}

// What the export wrote of a row without times ("15;Montag;;") costs the
// import that entry, not the file and not the cashier: the others come in,
// and the supervisor and the text log are told which entry was left out.
TEST_F(ExportImportTest, AnAccessTimeEntryWithoutTimesIsSkippedNotTheFile) {
  Start(false);
  std::ofstream(file_, std::ios::binary)
      << "15|Alt|80|0|01.01.2005|31.12.2029|15;Montag;;%15;Dienstag;08:00;12:00%|\r\r\n"
      << "14|Gut|80|0|01.01.2005|31.12.2029|14;Montag;00:00;24:00%|\r\r\n";
  ASSERT_TRUE(Run(cmd::kImport, [&](CExportDlg* dlg) {
    EXPECT_EQ(dlg->list()->rowCount(), 2);
    Click(dlg, "c4");
  }));
  EXPECT_EQ(Rows("SELECT ID, Name FROM Kassierer ORDER BY ID"), "14,Gut,;15,Alt,;");
  // rowid order follows file order, so the rows of 15 come before those of 14.
  EXPECT_EQ(Rows("SELECT ID, Wochentag, Uhrzeit_von, Uhrzeit_bis FROM Zutritt ORDER BY rowid"),
            "15,Dienstag,08:00,12:00,;14,Montag,00:00,24:00,;");
  const std::string note = "Zeile 1: Zutrittszeiten ohne gültige Uhrzeit wurden übersprungen: 15;Montag;;";
  // With no refusal the success text comes first and the note follows on its own line.
  EXPECT_THAT(Prompts(), Contains("Der Daten-Import wurde erfolgreich durchgeführt.\n" + note));
  EXPECT_THAT(site_.ReadFile("Log/KZVLog.txt"), HasSubstr(note));
}

// A cashier whose fields hold a separator would break the file: refused,
// said so, and the export does not call itself successful.
TEST_F(ExportImportTest, ExportRefusesSeparatorsInFieldsAndSaysSo) {
  Start(false);
  // "A|B" holds the field separator, so only Gut reaches the file.
  Sql("INSERT INTO Kassierer (Name, ID, Gewicht, Gesperrt, Gueltig_von, Gueltig_bis, Finger_erfasst, "
      "Einen_Finger_erfassen) VALUES ('A|B', 12, 70, 0, '01.01.2020', '31.12.2029', 0, 0), ('Gut', 13, 70, 0, "
      "'01.01.2020', '31.12.2029', 0, 0)");
  ASSERT_TRUE(Run(cmd::kExport, [&](CExportDlg* dlg) { Click(dlg, "c3"); }));
  EXPECT_EQ(site_.ReadFile("Daten/KZVExport.dat"), "13|Gut|70|0|01.01.2020|31.12.2029||\r\r\n");
  EXPECT_THAT(Prompts(), Contains("Der Kassierer A|B (ID 12) wurde nicht exportiert: ein Feld enthält \"|\", \";\" "
                                  "oder \"%\"."));
  EXPECT_THAT(Prompts(), Not(Contains("Der Daten-Export wurde erfolgreich durchgeführt.")));
}

TEST_F(ExportImportTest, UncheckedRowsAreLeftOutAndBothModesOpenWhole) {
  Start(false);
  Sql("INSERT INTO Kassierer (Name, ID, Gewicht, Gesperrt, Gueltig_von, Gueltig_bis, Finger_erfasst, "
      "Einen_Finger_erfassen) VALUES ('Annamaria Bergermann', 12, 70, 0, '01.01.2020', '31.12.2029', 0, 0), "
      "('Bert', 13, 70, 0, '01.01.2020', '31.12.2029', 0, 0)");
  // Checks that the export dialog fits its contents and a 1024 x 768 screen, then exports only row
  // 1.
  ASSERT_TRUE(Run(cmd::kExport, [&](CExportDlg* dlg) {
    PumpUntil([] { return false; }, std::chrono::seconds(0));
    EXPECT_THAT(testsupport::WidgetsSmallerThanHint(dlg), IsEmpty());
    EXPECT_LE(dlg->frameGeometry().width(), 1024);  // whole on a 1024 x 768 screen
    EXPECT_LE(dlg->frameGeometry().height(), 768);
    EXPECT_FALSE(testsupport::SaveScreenshot(dlg, QStringLiteral("export_dialog")).isEmpty());
    EXPECT_FALSE(dlg->import_button()->isVisible());
    // click() emits clicked, so OnSelectAll unchecks every row; the box started checked.
    dlg->select_all()->click();  // all off
    dlg->list()->item(1, 0)->setCheckState(Qt::Checked);
    Click(dlg, "c3");
  }));
  EXPECT_EQ(site_.ReadFile("Daten/KZVExport.dat"), "13|Bert|70|0|01.01.2020|31.12.2029||\r\r\n");
  Sql("DELETE FROM Kassierer");
  // Written directly after the database was emptied; with row 0 unchecked, only Bert comes in.
  std::ofstream(file_, std::ios::binary) << "12|Annamaria Bergermann|70|0|01.01.2020|31.12.2029||\r\r\n"
                                         << "13|Bert|70|0|01.01.2020|31.12.2029||\r\r\n";
  ASSERT_TRUE(Run(cmd::kImport, [&](CExportDlg* dlg) {
    PumpUntil([] { return false; }, std::chrono::seconds(0));
    EXPECT_THAT(testsupport::WidgetsSmallerThanHint(dlg), IsEmpty());
    EXPECT_LE(dlg->frameGeometry().width(), 1024);  // whole on a 1024 x 768 screen
    EXPECT_LE(dlg->frameGeometry().height(), 768);
    EXPECT_FALSE(testsupport::SaveScreenshot(dlg, QStringLiteral("import_dialog")).isEmpty());
    EXPECT_EQ(dlg->windowTitle(), "Import");
    dlg->list()->item(0, 0)->setCheckState(Qt::Unchecked);
    Click(dlg, "c4");
  }));
  EXPECT_EQ(Rows("SELECT ID, Name FROM Kassierer ORDER BY ID"), "13,Bert,;");
}

}  // namespace
}  // namespace kzv::frame_testing
