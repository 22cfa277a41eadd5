// The cashier form and the reader test window in the reader-module
// configuration ("RAVELOK") over the fingerprint plug-in libBelko1DLL.so,
// the real brel library and the simulated sensor serving development
// prints, with the simulated I/O card and scale and a real SQLite file:
// what the buttons start comes back through the reader's event thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kzv/database/kassierer_set.h"
#include "kzv/database/zutrittszeiten_set.h"
#include "kzv/mantrap/module_engine.h"
#include "kzv/testsupport/kassierer_view_fixture.h"
#include "kzv/testsupport/mantrap_rig.h"
#include "kzv/testsupport/widget_fit.h"
#include "kzv/ui/kassierer_view.h"
#include "kzv/ui/qt_prompter.h"
#include "kzv/ui/reader_module_host.h"
#include "kzv/ui/sensor_test_dialog.h"
#include "platform/testing/wav_builder.h"
#include "plugins/reader_module.h"

// Built with the plug-in (kzv/CMakeLists.txt names its path).
#ifdef KZV_BELKO_LIB

#include "kzv/testsupport/belko_plugin_site.h"

namespace kzv {
namespace {

namespace fs = std::filesystem;
namespace rm = reader_module;
using namespace site_testing;
using belko_site::plugin_site;
using belko_site::Print;

class ModuleReaderFormTest : public belko_site::PlugInReaderTest {
 protected:
  ModuleReaderFormTest() { ui_testing::EnsureQApplication(); }

  void Start(const std::vector<CashierRow>& cashiers) {
    // As the frame has it: the form's refresh posted to the user-interface
    // thread.
    StartReader(*plugin_site, belko_site::BuiltPlugInApi(), cashiers, [this](ModuleReaderParts& p) {
      p.cashier_stored = [this](int id) {
        QMetaObject::invokeMethod(
            &posts_,
            [this, id] {
              if (view_) view_->OnCashierStored(id);
            },
            Qt::QueuedConnection);
      };
    });
    if (HasFatalFailure()) return;
    times_ = std::make_unique<db::CZutrittszeitenSet>(rig_.database_.get());
  }

  CKassiererView* OpenForm(bool enrollment_station = false) {
    KassiererViewContext c;
    c.app = rig_.app_.get();
    c.kassierer = form_cashiers_.get();
    c.zutritt = times_.get();
    c.reader_kind = ReaderKind::kReaderModule;
    c.enrollment_station = enrollment_station;
    c.UseModuleReader(*reader_);
    view_ = std::make_unique<CKassiererView>(c);
    view_->show();
    view_->OnInitialUpdate();
    return view_.get();
  }

  void TearDown() override {
    view_.reset();
    dialog_.reset();
    times_.reset();
    StopReader();
  }

  template <class T = QPushButton>
  T* W(QWidget* top, const char* name) {
    T* w = top->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void Click(QWidget* top, const char* name) { QTest::mouseClick(W(top, name), Qt::LeftButton); }
  // The test window over the site's reader, as the frame makes it.
  CSensorTestDlg* OpenTestWindow() {
    SensorTestContext c;
    c.reader_kind = ReaderKind::kReaderModule;
    c.prompter = &rig_.prompter_;
    c.working_dir = rig_.dir_.string();
    c.log = [this](const std::string& line) { rig_.app_->WriteLogLine(line); };
    c.is_cashier_name = [](const std::string& name) { return name == "Meier" || name == "Meier2"; };
    c.UseModuleReader(*reader_, [this](const std::string& name) { shown_bitmaps_.push_back(name); });
    dialog_ = std::make_unique<CSensorTestDlg>(c);
    dialog_->Show();
    return dialog_.get();
  }
  // A person file of the plug-in, as an enrolment leaves it.
  void WritePersonFile(const std::string& person) {
    std::ofstream(rig_.dir_ / "Daten" / (person + ".FPR"), std::ios::binary) << std::string(768, '\x01');
  }
  bool PersonFile(const std::string& person) { return fs::exists(rig_.dir_ / "Daten" / (person + ".FPR")); }
  bool AwaitMessage(const std::string& prefix, int real_ms = 60000) {
    return rig_.RunUntil(
        [&] {
          for (const std::string& m : Messages()) {
            if (m.rfind(prefix, 0) == 0) return true;
          }
          return false;
        },
        real_ms);
  }
  std::vector<std::string> FormPrompts() {
    std::vector<std::string> out;
    for (const auto& call : rig_.prompter_.Calls()) out.push_back(call.text);
    return out;
  }

  QObject posts_;
  std::vector<std::string> shown_bitmaps_;
  std::unique_ptr<db::CZutrittszeitenSet> times_;
  std::unique_ptr<CKassiererView> view_;
  std::unique_ptr<CSensorTestDlg> dialog_;
};

// The supervisor enrols Meier's first finger from the form; an enrolment of
// the second finger is aborted while the plug-in waits for the finger; a
// visit with another impression of the first finger opens the inner door.
TEST_F(ModuleReaderFormTest, FingerEnrolledFromTheFormLetsTheCashierIn) {
  Start({{12, "Meier", /*weight=*/0, /*enrolled=*/false}});
  if (HasFatalFailure()) return;
  CKassiererView* form = OpenForm();
  ASSERT_TRUE(W<QWidget>(form, "c1192")->isVisibleTo(form));
  ASSERT_TRUE(W(form, "c1118")->isEnabled());

  rig_.SetWeight(80);
  ASSERT_TRUE(impressions_->Lay({Print(101, 1), Print(101, 2), Print(101, 3)}));
  Click(form, "c1115");
  ASSERT_TRUE(rig_.AwaitEventStarting("1. Finger für Kassierer Meier (ID 12) registriert", 60000))
      << ::testing::PrintToString(rig_.Events());
  EXPECT_EQ(768u, fs::file_size(rig_.dir_ / "Daten" / "Meier.FPR"));
  EXPECT_TRUE(AwaitMessage("1. Finger für Kassierer Meier (ID 12) registriert"));
  // The row has the finger and the weight, and the form shows them.
  EXPECT_EQ(1, rig_.database_->QueryValue("SELECT Finger_erfasst FROM Kassierer WHERE ID = 12").AsInteger());
  EXPECT_EQ(80, rig_.database_->QueryValue("SELECT Gewicht FROM Kassierer WHERE ID = 12").AsInteger());
  EXPECT_TRUE(rig_.RunUntil([&] { return W<QCheckBox>(form, "c1116")->isChecked(); }));
  EXPECT_EQ("80", W<QLineEdit>(form, "c1120")->text().toStdString());
  EXPECT_FALSE(form->IsModified());
  impressions_->Lift();
  rig_.SetWeight(0);

  // Second finger: nobody lays it, the supervisor aborts.
  Click(form, "c1118");
  ASSERT_TRUE(rig_.RunUntil([&] { return reader_->state() == rm::kStateBusy; }));
  Click(form, "c1121");
  EXPECT_TRUE(rig_.RunUntil([&] { return reader_->state() == rm::kStateReady; }));
  EXPECT_FALSE(fs::exists(rig_.dir_ / "Daten" / "Meier2.FPR"));
  EXPECT_TRUE(FormPrompts().empty()) << ::testing::PrintToString(FormPrompts());
  EXPECT_TRUE(rig_.EventStarting("2. Finger für Kassierer Meier").empty());

  ASSERT_TRUE(impressions_->Lay({Print(101, 5), Print(101, 6), Print(101, 7)}));
  const uint32_t openings = reader_->OuterDoorOpenings();
  rig_.card_.SetInput(kButton, true);
  ASSERT_TRUE(rig_.RunUntil([&] { return rig_.card_.Output(kOuterLock); })) << "the outer door is released";
  rig_.card_.SetInput(kButton, false);
  // Held open until the reader has seen it.
  rig_.card_.SetInput(kOuterDoor, true);
  ASSERT_TRUE(rig_.RunUntil([&] { return reader_->OuterDoorOpenings() > openings; })) << "the reader sees the door";
  rig_.SetWeight(80);
  rig_.card_.SetInput(kOuterDoor, false);
  ASSERT_TRUE(rig_.AwaitEventStarting("Innentürfreigabe für Kassierer Meier (ID 12) erteilt", 60000))
      << ::testing::PrintToString(rig_.Events());
  EXPECT_TRUE(rig_.card_.Output(kInnerOpener));
}

// Every button of the test window drives the plug-in; the results of
// enrolment and identification come back as the reader's test messages.
TEST_F(ModuleReaderFormTest, TestWindowDrivesTheReader) {
  Start({{12, "Meier", 80, /*enrolled=*/false}});
  if (HasFatalFailure()) return;
  // The site's sound 21, which the plug-in plays from the working folder.
  const std::vector<uint8_t> wav = testing_wav::Pcm16Mono(8000, 80);
  std::ofstream(rig_.dir_ / "21.WAV", std::ios::binary)
      .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  CSensorTestDlg* dlg = OpenTestWindow();
  const std::vector<std::string>& shown = shown_bitmaps_;
  EXPECT_TRUE(reader_->test_mode());

  Click(dlg, "c1193");  // self test
  ASSERT_TRUE(impressions_->Lay({Print(103, 2)}));
  Click(dlg, "c1195");  // test bitmap, shown by the name the reader gives
  EXPECT_EQ(shown, std::vector<std::string>{"Test1.bmp"});
  EXPECT_TRUE(fs::exists(rig_.dir_ / "Test1.bmp"));
  dlg->sound_edit()->setText("21");
  Click(dlg, "c1194");
  impressions_->Lift();

  dlg->name_edit()->setText("Probe");
  ASSERT_TRUE(impressions_->Lay({Print(101, 1), Print(101, 2), Print(101, 3)}));
  Click(dlg, "c1197");
  ASSERT_TRUE(AwaitMessage("Erfassung erfolgreich")) << ::testing::PrintToString(Messages());
  EXPECT_EQ(768u, fs::file_size(rig_.dir_ / "Daten" / "Probe.FPR"));
  impressions_->Lift();

  ASSERT_TRUE(impressions_->Lay({Print(101, 5), Print(101, 6), Print(101, 7)}));
  Click(dlg, "c1199");
  ASSERT_TRUE(AwaitMessage("Identifikation erfolgreich Person Probe Level ")) << ::testing::PrintToString(Messages());
  impressions_->Lift();

  Click(dlg, "c1200");
  EXPECT_FALSE(fs::exists(rig_.dir_ / "Daten" / "Probe.FPR"));
  Click(dlg, "c1201");  // nothing runs: the abort is taken all the same
  // Neither an event nor a cashier row came from the tests.
  EXPECT_TRUE(rig_.EventStarting("1. Finger").empty());
  EXPECT_EQ(0, rig_.database_->QueryValue("SELECT Finger_erfasst FROM Kassierer WHERE ID = 12").AsInteger());
  EXPECT_TRUE(FormPrompts().empty()) << ::testing::PrintToString(FormPrompts());

  Click(dlg, "c2");
  EXPECT_FALSE(reader_->test_mode());
}

// Shows each box as the program would (its own message box, on the
// user-interface thread), keeps what it said, checks that nothing in it is
// cut, writes a screenshot of the first, and closes it with OK.
class BoxPrompter : public Prompter {
 public:
  explicit BoxPrompter(QString screenshot) : screenshot_(std::move(screenshot)) {}
  PromptAnswer Ask(const PromptRequest& request) override {
    on_ui_thread_ = QThread::currentThread() == QCoreApplication::instance()->thread();
    std::unique_ptr<QMessageBox> box = MakeMessageBox(request, nullptr);
    box->show();
    QCoreApplication::processEvents();
    cut_ = testsupport::WidgetsSmallerThanHint(box.get());
    if (shown_.empty()) testsupport::SaveScreenshot(box.get(), screenshot_);
    shown_.push_back(request);
    box->close();
    return PromptAnswer::kOk;
  }
  using Prompter::Ask;
  QString screenshot_;
  std::vector<PromptRequest> shown_;
  std::vector<std::string> cut_;
  bool on_ui_thread_ = false;
};

bool PumpUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The plug-in runs inside KZV, which has windows: the results of the test
// window's sensor test and test bitmap are message boxes that KZV's
// user-interface thread shows once the button's command has returned.
TEST_F(ModuleReaderFormTest, SelfTestAndTestBitmapAreShownAsTheProgramsMessageBoxes) {
  Start({{12, "Meier", 80, /*enrolled=*/false}});
  if (HasFatalFailure()) return;
  BoxPrompter boxes(QStringLiteral("ravelok_test_self_test"));
  std::vector<std::string> log;
  ReaderModuleHost host(boxes, [&](const std::string& line) { log.push_back(line); });
  SensorTestContext c;
  c.reader_kind = ReaderKind::kReaderModule;
  c.prompter = &rig_.prompter_;
  c.is_cashier_name = [](const std::string& name) { return name == "Meier" || name == "Meier2"; };
  c.UseModuleReader(*reader_, [](const std::string&) {});
  dialog_ = std::make_unique<CSensorTestDlg>(c);
  CSensorTestDlg* dlg = dialog_.get();
  dlg->Show();

  Click(dlg, "c1193");  // "Sensor-Test"
  ASSERT_TRUE(PumpUntil([&] { return boxes.shown_.size() == 1; }));
  EXPECT_EQ(boxes.shown_[0].caption, "Ravelok");
  EXPECT_EQ(boxes.shown_[0].text, "0 defekte Pixel (von insgesamt 64542 Pixel)");
  EXPECT_TRUE(boxes.on_ui_thread_);
  EXPECT_TRUE(boxes.cut_.empty()) << ::testing::PrintToString(boxes.cut_);

  ASSERT_TRUE(impressions_->Lay({Print(103, 2)}));
  Click(dlg, "c1195");  // "Test-Bitmap"
  ASSERT_TRUE(PumpUntil([&] { return boxes.shown_.size() == 2; }));
  EXPECT_EQ(boxes.shown_[1].text, "Bitmap gespeichert: Test1.bmp");
  EXPECT_EQ(boxes.shown_[1].icon, PromptIcon::kInformation);
  impressions_->Lift();
  // The test window's own messages stay where they were.
  EXPECT_TRUE(FormPrompts().empty()) << ::testing::PrintToString(FormPrompts());
  Click(dlg, "c2");
}

// The test window left with Escape gives the reader back to the mantrap:
// the cashier's enrolment from the form that follows is the cashier's, with
// its event and its row.
TEST_F(ModuleReaderFormTest, TestWindowLeftWithEscapeLeavesNoTestMode) {
  Start({{12, "Meier", /*weight=*/0, /*enrolled=*/false}});
  if (HasFatalFailure()) return;
  CSensorTestDlg* dlg = OpenTestWindow();
  ASSERT_TRUE(reader_->test_mode());
  dlg->name_edit()->setFocus();
  QTest::keyClick(dlg, Qt::Key_Escape);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_FALSE(reader_->test_mode());

  CKassiererView* form = OpenForm();
  rig_.SetWeight(80);
  ASSERT_TRUE(impressions_->Lay({Print(101, 1), Print(101, 2), Print(101, 3)}));
  Click(form, "c1115");
  ASSERT_TRUE(rig_.AwaitEventStarting("1. Finger für Kassierer Meier (ID 12) registriert", 60000))
      << ::testing::PrintToString(rig_.Events()) << ::testing::PrintToString(Messages());
  EXPECT_EQ(1, rig_.database_->QueryValue("SELECT Finger_erfasst FROM Kassierer WHERE ID = 12").AsInteger());
  EXPECT_EQ(80, rig_.database_->QueryValue("SELECT Gewicht FROM Kassierer WHERE ID = 12").AsInteger());
  impressions_->Lift();
}

// With "Finger erfaßt" unticked a save lets the module forget the cashier's
// two persons, but only once every typed value was taken and the row
// written: a refused save leaves the persons and the row as they were.
TEST_F(ModuleReaderFormTest, ARefusedSaveLeavesTheReadersPersons) {
  Start({{12, "Meier", 80, /*enrolled=*/true}});
  if (HasFatalFailure()) return;
  struct Case {
    const char* name;
    bool station;
    std::function<void(CKassiererView*)> type;
    const char* refusal;
  };
  const Case cases[] = {
      {"a new cashier under Meier's name without a number", false,
       [&](CKassiererView* form) {
         Click(form, "c1109");  // Neu
         W<QLineEdit>(form, "c1111")->setText("Meier");
         W<QLineEdit>(form, "c1111")->setModified(true);
       },
       "Geben Sie eine ganze Zahl ein."},
      {"Meier changed on an enrollment station, the weight no number", true,
       [&](CKassiererView* form) {
         Click(form, "c1112");  // Ändern
         W<QCheckBox>(form, "c1116")->setChecked(false);
         W<QLineEdit>(form, "c1120")->setText("achtzig");
         W<QLineEdit>(form, "c1120")->setModified(true);
       },
       "Geben Sie eine ganze Zahl ein."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePersonFile("Meier");
    WritePersonFile("Meier2");
    rig_.prompter_.Clear();
    view_.reset();
    CKassiererView* form = OpenForm(c.station);
    c.type(form);
    Click(form, "c1107");  // Speichern
    EXPECT_THAT(FormPrompts(), ::testing::ElementsAre(c.refusal));
    EXPECT_NE(form->mode(), CKassiererView::kBrowse) << "the input stays to be put right";
    EXPECT_TRUE(PersonFile("Meier"));
    EXPECT_TRUE(PersonFile("Meier2"));
    EXPECT_EQ(1, rig_.database_->QueryValue("SELECT Finger_erfasst FROM Kassierer WHERE ID = 12").AsInteger());
    EXPECT_EQ(1, rig_.database_->QueryValue("SELECT count(*) FROM Kassierer").AsInteger());
  }

  // Put right and saved: now the module forgets both persons.
  CKassiererView* form = view_.get();
  W<QLineEdit>(form, "c1120")->setText("80");
  Click(form, "c1107");
  EXPECT_EQ(form->mode(), CKassiererView::kBrowse);
  EXPECT_EQ(0, rig_.database_->QueryValue("SELECT Finger_erfasst FROM Kassierer WHERE ID = 12").AsInteger());
  EXPECT_FALSE(PersonFile("Meier"));
  EXPECT_FALSE(PersonFile("Meier2"));
}

}  // namespace
}  // namespace kzv

#endif  // KZV_BELKO_LIB
