// The reader test dialog on its own: the scanner kinds over a recording back
// end, the reader module over its hooks, test names that belong to cashiers,
// and what survives closing it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "kzv/readers/identify_exception.h"
#include "kzv/readers/scanner.h"
#include "kzv/testsupport/fake_identify_api.h"
#include "kzv/testsupport/widget_fit.h"
#include "kzv/ui/sensor_test_dialog.h"
#include "platform/prompter.h"
#include "platform/testing/test_files.h"
#include "platform/testing/wav_builder.h"

// An LSan suppression list, one pattern per line. Leaks reported inside libfontconfig are ignored.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One QApplication serves every test in the binary and is never deleted. argc and argv are static
// because QApplication needs them to stay valid for its whole lifetime.
QApplication& App() {
  static int argc = 1;
  static char name[] = "sensor-test-dialog-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Creates the parent folders first, so paths such as "Sprachen/DE/7.WAV" can be written into a
  // fresh site folder.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class SensorTestDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    // The sounds of the site: the module's "<n>.WAV" in the working folder,
    // the voice prompts under "Sprachen/DE".
    for (const char* name : {"7.WAV", "25.WAV", "Sprachen/DE/7.WAV", "Sprachen/DE/25.WAV"}) {
      // Every test starts with valid WAV files for numbers 7 and 25, both in the module's place
      // and in the voice-prompt place. Any other number is missing unless a test writes it.
      WriteFile(site_ / name, kzv::testing_wav::Pcm16Mono(8000, 80));
    }
  }
  // Each call gives a new fake API and scanner; api_ points at the API that the scanner now owns.
  // Every module hook that can refuse returns false, so each module action ends in a refusal
  // message. Only "Meier" and "Meier2" count as cashier names.
  std::unique_ptr<CSensorTestDlg> Make(kzv::ReaderKind kind) {
    auto api = std::make_unique<test_identify_api>();
    api_ = api.get();
    scanner_ = std::make_unique<CScanner>(std::move(api));
    SensorTestContext c;
    c.reader_kind = kind;
    c.prompter = &prompter_;
    c.scanner = scanner_.get();
    c.play_prompt = [this](int n) { played_.push_back(n); };
    c.reset_prompt_counters = [this] { ++resets_; };
    c.set_scanner_test = [this](bool on) { scanner_test_ = on; };
    c.module.set_test_mode = [this](bool on) { module_test_ = on; };
    c.module.test_sensor = [] { return false; };
    c.module.save_test_bitmap = [] { return false; };
    c.module.play_sound = [this](int n) {
      module_sounds_.push_back(n);
      return false;
    };
    c.module.enroll = [](const std::string&) { return false; };
    c.module.identify = [] { return false; };
    c.module.delete_person = [](const std::string&) { return false; };
    c.is_cashier_name = [](const std::string& name) { return name == "Meier" || name == "Meier2"; };
    c.working_dir = site_.path();
    c.language = [] { return std::string("DE"); };
    c.log = [this](const std::string& line) { log_.push_back(line); };
    return std::make_unique<CSensorTestDlg>(c);
  }
  // Returns the texts of every box shown so far, in order.
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& call : prompter_.Calls()) out.push_back(call.text);
    return out;
  }
  static void Click(QWidget* dlg, const char* name) {
    dlg->findChild<QPushButton*>(QString::fromLatin1(name))->click();
  }

  kzv::test_support::TempDir site_{"kzv_sensor_test"};
  kzv::ScriptedPrompter prompter_;
  std::vector<std::string> log_;
  std::vector<int> module_sounds_;
  test_identify_api* api_ = nullptr;
  std::unique_ptr<CScanner> scanner_;
  std::vector<int> played_;
  int resets_ = 0;
  bool scanner_test_ = false;
  bool module_test_ = false;
};

// The clicks give the five expected messages in this order: an identification without a match, an
// identification of "Testperson", an enrolment, a deletion, and a failing identification. resets_
// ends at 4: three identifications and one enrolment. Sound 25 is played through play_prompt
// because Sprachen/DE/25.WAV exists.
TEST_F(SensorTestDialogTest, ScannerIdentifiesEnrolsAndDeletes) {
  auto dlg = Make(kzv::ReaderKind::kIdentificationUnit);
  dlg->Show();
  EXPECT_TRUE(scanner_test_);
  EXPECT_FALSE(dlg->findChild<QPushButton*>("c1193")->isEnabled());
  EXPECT_FALSE(dlg->findChild<QPushButton*>("c1195")->isEnabled());
  EXPECT_FALSE(dlg->findChild<QPushButton*>("c1201")->isEnabled());
  Click(dlg.get(), "c1199");
  api_->match_person = "Testperson";
  Click(dlg.get(), "c1199");
  dlg->name_edit()->setText("Testperson");
  Click(dlg.get(), "c1197");
  Click(dlg.get(), "c1200");
  api_->fail_identify = [] { throw identify_non_critical("identify_finger", 3); };
  Click(dlg.get(), "c1199");
  dlg->sound_edit()->setText("25");
  Click(dlg.get(), "c1194");
  EXPECT_THAT(Messages(),
              ElementsAre("Nicht identifiziert", "Identifikation erfolgreich: Testperson", "Erfassung erfolgreich",
                          "Löschen erfolgreich", "Identifikation nicht möglich: identify_finger"));
  EXPECT_TRUE(api_->Called("enroll(Testperson,2,2,30)"));
  EXPECT_TRUE(api_->Called("delete_person(Testperson)"));
  EXPECT_EQ(resets_, 4);  // before each enrolment and identification
  EXPECT_THAT(played_, ElementsAre(25));
}

// A cashier's name (or it with "2", the second person of the module) never
// reaches the reader; a busy scanner is not waited for.
TEST_F(SensorTestDialogTest, CashierNamesAndABusyScannerAreRefused) {
  // Two names times two buttons give four refusals, and the scanner API records no call.
  auto dlg = Make(kzv::ReaderKind::kFingerprintModule);
  dlg->Show();
  for (const char* name : {"Meier", "Meier2"}) {
    dlg->name_edit()->setText(name);
    Click(dlg.get(), "c1197");
    Click(dlg.get(), "c1200");
  }
  EXPECT_THAT(api_->calls, IsEmpty());
  ASSERT_EQ(Messages().size(), 4u);
  EXPECT_EQ(Messages()[0].rfind("Der Name Meier gehört einem Kassierer", 0), 0u);
  prompter_.Clear();
  // With the scanner busy, enrolment and identification each show one message and the API is still
  // not called.
  api_->busy = true;
  dlg->name_edit()->setText("Test");
  Click(dlg.get(), "c1197");
  Click(dlg.get(), "c1199");
  EXPECT_THAT(api_->calls, IsEmpty());
  EXPECT_EQ(Messages().size(), 2u);
}

// The same dialog object is shown again, so the fields keep their text.
TEST_F(SensorTestDialogTest, NameAndSoundNumberSurviveCloseAndReopen) {
  auto dlg = Make(kzv::ReaderKind::kReaderModule);
  dlg->Show();
  EXPECT_TRUE(module_test_);
  dlg->name_edit()->setText("Probe");
  dlg->sound_edit()->setText("7");
  Click(dlg.get(), "c2");
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_FALSE(module_test_);
  dlg->Show();
  EXPECT_EQ(dlg->name_edit()->text(), "Probe");
  EXPECT_EQ(dlg->sound_edit()->text(), "7");
  // A close through the window, like the button, keeps the module test flag cleared.
  dlg->close();
  EXPECT_FALSE(module_test_);
}

TEST_F(SensorTestDialogTest, ModuleRefusalsAreSaid) {
  auto dlg = Make(kzv::ReaderKind::kReaderModule);
  dlg->Show();
  dlg->name_edit()->setText("Probe");
  dlg->sound_edit()->setText("7");
  // Sound 7 has a valid file, so it reaches play_sound, which refuses. The messages follow the
  // order of the buttons.
  for (const char* b : {"c1193", "c1195", "c1194", "c1197", "c1199", "c1200"}) Click(dlg.get(), b);
  EXPECT_THAT(Messages(), ElementsAre("Sensortest nicht möglich", "Test-Bitmap nicht möglich", "Sound nicht möglich",
                                      "Erfassen nicht möglich", "Identifikation nicht möglich",
                                      "Person kann nicht gelöscht werden"));
}

// However the window goes, the reader's results go to the mantrap again:
// the test flag of the reader kind is cleared.
TEST_F(SensorTestDialogTest, EveryWayOfClosingEndsTheTest) {
  // The same dialog is reopened for each way, so every way has to clear the flag that the previous
  // Show set.
  struct Way {
    const char* name;
    std::function<void(CSensorTestDlg*)> close;
  };
  const Way ways[] = {
      {"Schließen", [](CSensorTestDlg* dlg) { Click(dlg, "c2"); }},
      {"Escape", [](CSensorTestDlg* dlg) { QTest::keyClick(dlg, Qt::Key_Escape); }},
      {"title bar", [](CSensorTestDlg* dlg) { dlg->close(); }},
      {"program end", [](CSensorTestDlg* dlg) { dlg->reject(); }},
  };
  for (auto kind : {kzv::ReaderKind::kReaderModule, kzv::ReaderKind::kIdentificationUnit}) {
    auto dlg = Make(kind);
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(way.name) + (kind == kzv::ReaderKind::kReaderModule ? " (module)" : " (unit)"));
      dlg->Show();
      ASSERT_TRUE(module_test_ || scanner_test_);
      // Focus is moved into a line edit first, so the Escape key must pass through the field to
      // reach the dialog.
      dlg->sound_edit()->setFocus();
      way.close(dlg.get());
      EXPECT_FALSE(dlg->isVisible());
      EXPECT_FALSE(module_test_);
      EXPECT_FALSE(scanner_test_);
    }
  }
}

// A sound the site cannot play is said in German, on the screen and in the
// text log, and the reader is not asked to play it: no number, no file, a
// file that is no WAV.
TEST_F(SensorTestDialogTest, ASoundThatCannotBePlayedIsToldInGerman) {
  // Writes 9.WAV with bytes that ParseWav rejects, in both places. Number 12 is never written, so
  // it is missing.
  WriteFile(site_ / "9.WAV", {'n', 'o', ' ', 'w', 'a', 'v'});
  WriteFile(site_ / "Sprachen/DE/9.WAV", {'n', 'o', ' ', 'w', 'a', 'v'});
  struct Case {
    const char* number;
    std::string shown;  // start of the message
    bool logged;
  };
  for (auto kind : {kzv::ReaderKind::kReaderModule, kzv::ReaderKind::kFingerprintModule}) {
    // The folder where the file is looked for is the one shown in the message: the working folder
    // for the module, "Sprachen/DE" for the scanner kind.
    const std::string folder = kind == kzv::ReaderKind::kReaderModule ? site_.path() : site_ / "Sprachen/DE";
    const Case cases[] = {
        {"", "Bitte geben Sie die Nummer des Sounds ein.", false},
        {"12", "Sound 12 kann nicht abgespielt werden: Die Datei " + folder + "/12.WAV fehlt.", true},
        {"9", "Sound 9 kann nicht abgespielt werden: Die Datei " + folder + "/9.WAV ist keine abspielbare WAV-Datei.",
         true},
    };
    auto dlg = Make(kind);
    dlg->Show();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.number) + (kind == kzv::ReaderKind::kReaderModule ? " (module)" : " (scanner)"));
      prompter_.Clear();
      log_.clear();
      dlg->sound_edit()->setText(QString::fromLatin1(c.number));
      Click(dlg.get(), "c1194");
      EXPECT_THAT(Messages(), ElementsAre(c.shown));
      if (c.logged) {
        EXPECT_THAT(log_, ElementsAre(c.shown));
      } else {
        EXPECT_THAT(log_, IsEmpty());
      }
    }
    // Neither the module hook nor the voice prompt is reached for any of the cases.
    EXPECT_THAT(module_sounds_, IsEmpty());
    EXPECT_THAT(played_, IsEmpty());
  }
}

TEST_F(SensorTestDialogTest, OpensWhole) {
  for (auto kind : {kzv::ReaderKind::kReaderModule, kzv::ReaderKind::kIdentificationUnit}) {
    auto dlg = Make(kind);
    dlg->Show();
    QCoreApplication::processEvents();
    // Checks that no widget is shown smaller than its size hint for either reader kind, then saves
    // a screenshot of each.
    EXPECT_THAT(kzv::testsupport::WidgetsSmallerThanHint(dlg.get()), IsEmpty());
    EXPECT_FALSE(kzv::testsupport::SaveScreenshot(
                     dlg.get(), kind == kzv::ReaderKind::kReaderModule ? "sensor_test_module" : "sensor_test_scanner")
                     .isEmpty());
    dlg->close();
  }
}

}  // namespace
