// The whole program on a fingerprint-module site ("HALVORN"): KZV starts on
// a fresh module, a supervisor enrols a cashier's finger and alarm finger
// from the cashier form, KZV is started again (the module is emptied and
// refilled from the finger-record file), and the access cycle identifies
// the cashier on the module and lets them in, raises the silent alarm for
// the alarm finger and refuses a stranger. Simulated I/O card, scale and
// module on pseudo-terminals, a real database and registry; time runs ten
// times faster on the program's clock and sleeper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QGroupBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kzv/mantrap/site_devices.h"
#include "kzv/readers/finger_record.h"
#include "kzv/readers/halvorn/halvorn_identify_api.h"
#include "kzv/testsupport/frame_fixture.h"
#include "kzv/testsupport/reader_site_fixture.h"
#include "kzv/testsupport/site_rig.h"
#include "kzv/ui/export_dialog.h"
#include "kzv/ui/finger_enrol_view.h"
#include "kzv/ui/sensor_test_dialog.h"
#include "kzv/ui/settings_dialog.h"
#include "platform/ini_file.h"
#include "platform/testing/wav_builder.h"
#include "sim/fingerprint_module.h"
#include "sim/io_card.h"
#include "sim/scale.h"

namespace kzv::frame_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using FastClock = site_testing::ScaledClock;
using FastSleeper = site_testing::ScaledSleeper;

constexpr uint32_t kMeiersFinger = 101, kMeiersAlarmFinger = 202, kTestFinger = 303, kStranger = 999;
const char kGranted[] = "Innentürfreigabe für Kassierer Meier (ID 12) erteilt, Score: ";

class HalvornSite : public ReaderSiteTest {
 protected:
  void SetUp() override {
    WriteSite("HALVORN", "[STILLER_ALARM]\nAKTIVIERT=JA\n");
    site_.AddSupervisor("Chef", "Geheim1", true);
    AddCashier(12, "Meier", false);
    std::filesystem::create_directories(site_.dir() / "registry");
    setenv("KZV_REGISTRY_ROOT", (site_.dir() / "registry").c_str(), 1);
    sim::FingerprintModule::Options o;
    o.placements = 2;  // the enrolment prompt asks twice per finger
    module_ = std::make_unique<sim::FingerprintModule>("finger-module", o);
    ASSERT_TRUE(module_->Start());
    StartDevices("/kzv_halvorn_frame_", module_->device_path());
  }
  void TearDown() override {
    StopDevices();
    unsetenv("KZV_REGISTRY_ROOT");
    if (module_) module_->Stop();
  }

  // Runs the program until `session` (on a thread of its own) has ended
  // it; returns the step `session` stopped at, empty when all went well.
  std::string RunKzv(const std::function<void(CKZVFrameApp&, std::string&)>& session) {
    EnsureApp();
    db::MainWindowBridge::Instance().ResetForTests();
    FastClock clock(10);
    clock.SetWall(site_testing::LocalTime(2026, 12, 9, 10, 30));
    FastSleeper sleeper(10);
    CKZVFrameApp::Options options;
    options.sound = &sound_;
    options.sleeper = &sleeper;
    options.single_instance = false;
    options.show_maximized = false;
    // The module back end measures its identification time on the
    // program's clock too.
    ScannerBackends backends;
    backends.halvorn = [&clock] { return std::make_unique<halvorn_identify_api>(clock); };
    options.devices = std::make_unique<SiteDevices>(nullptr, nullptr, backends);
    auto app = std::make_unique<CKZVFrameApp>(site_.dir().string(), prompter_, std::move(options), clock);
    std::atomic<bool> started{false};
    OnceStarted(*app, [&] { started = true; });
    std::string failed;
    std::thread user([&] {
      if (!Await([&] { return started.load(); })) failed = "start-up";
      if (failed.empty()) session(*app, failed);
      QMetaObject::invokeMethod(
          qApp, [&] { app->main_frame()->OnCommand(cmd::kCloseProgram); }, Qt::QueuedConnection);
    });
    const int code = app->Run();
    user.join();
    EXPECT_EQ(code, 0);
    app.reset();
    db::MainWindowBridge::Instance().ResetForTests();
    return failed;
  }
  // Runs `work` on the user-interface thread and waits for it.
  static void OnUi(const std::function<void()>& work) {
    QMetaObject::invokeMethod(qApp, work, Qt::BlockingQueuedConnection);
  }

  // One visit with this finger on the module.
  void Visit(CKZVFrameApp& app, std::string& failed, std::optional<uint32_t> finger, bool let_in) {
    ReaderSiteTest::Visit(
        app, failed, [&] { module_->PresentFinger(finger); }, let_in);
  }
  // Enrols a finger of the cashier form's cashier (Meier) on the module.
  void EnrolOnTheForm(CKZVFrameApp& app, std::string& failed, int index, const char* button, uint32_t finger) {
    OnUi([&] {
      auto* view = app.main_frame()->findChild<CFingerEnrolView*>();
      if (view == nullptr) {
        failed = "cashier form";
        return;
      }
      module_->PresentFinger(finger);
      view->findChild<QRadioButton*>("c" + QString::number(1203 + index))->setChecked(true);
      view->findChild<QPushButton*>(button)->click();
    });
  }

  std::unique_ptr<sim::FingerprintModule> module_;
  ScriptedPrompter prompter_;
  RecordingSoundPlayer sound_;
};

TEST_F(HalvornSite, EnrolsOnTheModuleAndTheAccessCycleIdentifiesThere) {
  // First start: a fresh module; the supervisor enrols Meier's left index
  // finger and, as the alarm finger, the right index finger.
  const std::string enrolment = RunKzv([&](CKZVFrameApp& app, std::string& failed) {
    scale_.SetWeight(82);  // Meier stands in the mantrap
    auto* site = dynamic_cast<SiteDevices*>(&app.devices());
    if (site == nullptr || !Await([&] { return site->scale() && site->scale()->GetWeight() == 82; })) {
      failed = "weight read";
      return;
    }
    OnUi([&] {
      app.SetLoginRunner([](CKZVFrameApp&, std::string* name) {
        *name = "Chef";
        return true;
      });
      app.main_frame()->OnCommand(cmd::kLogin);
      app.main_frame()->OnCommand(cmd::kCashiers);
      auto* view = app.main_frame()->findChild<CFingerEnrolView*>();
      if (view == nullptr) {
        failed = "cashier form";
        return;
      }
      auto enrol = [&](int index, const char* button, uint32_t finger) {
        module_->PresentFinger(finger);
        view->findChild<QRadioButton*>("c" + QString::number(1203 + index))->setChecked(true);
        view->findChild<QPushButton*>(button)->click();
      };
      enrol(3, "c1216", kMeiersFinger);
      enrol(6, "c1218", kMeiersAlarmFinger);
    });
    scale_.SetWeight(0);
  });
  ASSERT_EQ(enrolment, "");
  for (const auto& call : prompter_.Calls()) ADD_FAILURE() << "message: " << call.text;
  // One change event each: the finger (with the new weight) and the alarm
  // finger (the weight as it was).
  EXPECT_EQ(CountEvents("Kassiererdaten geändert für: Meier"), 2u);
  EXPECT_EQ(module_->PersonCount(), 2u);
  const auto records = finger_record_file::Load((site_.dir() / "Daten" / "BelvarionDaten.txt").string());
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.person, "Meier");
    EXPECT_EQ(r.scanner_type_key, "halvorn");
    EXPECT_FALSE(r.template_data.empty()) << "the module's template is in the file";
  }

  // Second start: the module is emptied and refilled from the file.
  module_->StorePerson(500, {{0xF4, 0x01}, {{0, sim::FingerprintModule::ReferenceFor(kStranger, 0)}}});
  const std::string visits = RunKzv([&](CKZVFrameApp& app, std::string& failed) {
    Visit(app, failed, kMeiersFinger, true);
    if (failed.empty() && !Await([&] { return CountEvents(kGranted) == 1; })) failed = "grant event";
    // The alarm output lasts its 10 s; a loaded machine may end it before the
    // visit is over, so the card's journal is asked whether it came on.
    const uint64_t before_alarm = card_.JournalCount();
    Visit(app, failed, kMeiersAlarmFinger, true);
    const auto alarm_raised = [&] {
      return site_testing::Contains(site_testing::ChangedWrites(card_, before_alarm),
                                    std::to_string(kSilentOut) + ":on");
    };
    if (failed.empty() && !Await(alarm_raised)) failed = "silent alarm";
    if (failed.empty() && !Await([&] { return CountEvents(kGranted) == 2; })) failed = "second grant event";
    Visit(app, failed, kStranger, false);
    if (failed.empty() && !Await([&] { return CountEvents("Finger nicht erkannt") >= 1; })) failed = "refusal";
  });
  EXPECT_EQ(visits, "") << "the visits stopped at this step";
  for (const auto& call : prompter_.Calls()) ADD_FAILURE() << "message: " << call.text;
  EXPECT_EQ(module_->StoredPerson(500), std::nullopt) << "start-up emptied the module";
  EXPECT_EQ(CountEvents(kGranted), 2u);
  EXPECT_EQ(CountEvents("Stiller Alarm wurde ausgelöst durch Auflegen des Alarmfingers"), 1u);
  EXPECT_FALSE(card_.Output(kInnerOpener)) << "the stranger was not let in";
  EXPECT_THAT(site_.TextLog(), HasSubstr("CheckPerson"));
}

// A module that stops acknowledging fails every identification with a
// transmission error; the access cycle's identification still ends at its
// time-out (30 s on the program's clock) instead of asking for the finger
// for good.
TEST_F(HalvornSite, AModuleThatStopsAcknowledgingDoesNotHoldTheAccessCycle) {
  const char kTimedOut[] = "Fehler in Funktion: identify, Errorcode: c0301001";
  const std::string run = RunKzv([&](CKZVFrameApp& app, std::string& failed) {
    module_->SetFault(sim::FingerprintModule::Fault::kNoAcknowledge, -1);
    Visit(app, failed, kMeiersFinger, false);
    if (failed.empty() && !Await([&] { return site_.TextLog().find(kTimedOut) != std::string::npos; })) {
      failed = "identification ended at its time-out";
    }
    module_->SetFault(sim::FingerprintModule::Fault::kNone);
    scale_.SetWeight(0);
  });
  EXPECT_EQ(run, "");
  EXPECT_EQ(CountEvents(kGranted), 0u);
}

// The service windows on a module site, on the simulated module: the
// settings dialog keeps the module's port to com1-com4 and writes it to
// BELVARION; an import reloads the module from the finger-record file; the
// reader test window enrols, identifies and deletes a test person there
// and never touches a cashier's fingers.
class HalvornService : public HalvornSite {
 protected:
  // Logs in with service rights, as the login dialog does for such a
  // supervisor; export and import go through the exported file.
  void LogIn(CKZVFrameApp& app) {
    app.SetLoginRunner([](CKZVFrameApp& a, std::string* name) {
      *name = "Chef";
      a.SetServiceRights(true);
      return true;
    });
    app.SetSaveFileRunner([this](const QString&, const QString&, const QString&, const QString&, const QString&) {
      return QString::fromStdString(Exported());
    });
    app.SetOpenFileRunner([this](const QString&, const QString&, const QString&, const QString&) {
      return QString::fromStdString(Exported());
    });
    app.main_frame()->OnCommand(cmd::kLogin);
  }
  std::string Exported() const { return (site_.dir() / "Daten" / "KZVExport.dat").string(); }

  // The module's group; a fifth port refused, the fourth written.
  void Settings(CKZVFrameApp& app, std::string& failed) {
    OnNextModal([&](QWidget* modal) {
      auto* dlg = qobject_cast<CSettingsDlg*>(modal);
      if (dlg == nullptr) {
        failed = std::string("settings dialog, not ") + modal->metaObject()->className();
        modal->close();
        return;
      }
      EXPECT_EQ(dlg->findChild<QGroupBox*>(QStringLiteral("c1242"))->title(), "Belvarion");
      EXPECT_EQ(dlg->Edit(1172)->text(), "3");
      EXPECT_FALSE(dlg->BoardButton()->isVisible());
      dlg->Edit(1172)->setText(QStringLiteral("5"));
      dlg->findChild<QPushButton*>(QStringLiteral("c1"))->click();
      EXPECT_TRUE(dlg->isVisible()) << "a fifth port was taken";
      EXPECT_EQ(dlg->focusWidget(), dlg->Edit(1172));
      dlg->Edit(1172)->setText(QStringLiteral("4"));
      dlg->findChild<QPushButton*>(QStringLiteral("c1"))->click();
      if (dlg->isVisible()) {
        failed = "settings refused port 4: " + (prompter_.Calls().empty() ? "" : prompter_.Calls().back().text);
        dlg->reject();
      }
    });
    app.main_frame()->OnCommand(cmd::kConfiguration);
  }

  // Export or import with the one cashier in the list.
  void Transfer(CKZVFrameApp& app, std::string& failed, int command, const char* button) {
    OnUi([&] {
      OnNextModal([&](QWidget* modal) {
        auto* dlg = qobject_cast<CExportDlg*>(modal);
        if (dlg == nullptr || dlg->list()->rowCount() != 1) {
          failed = command == cmd::kExport ? "export list" : "import list";
          modal->close();
          return;
        }
        dlg->findChild<QPushButton*>(QString::fromLatin1(button))->click();
      });
      app.main_frame()->OnCommand(command);
    });
  }

  // Meier leaves the database and the finger-record file; the module gets
  // a stranger instead of his finger.
  void ForgetMeier() {
    {
      auto db = dao::Database::Open(db::DatabasePath(site_.dir()));
      db->Execute("DELETE FROM Zutritt");
      db->Execute("DELETE FROM Kassierer");
    }
    std::filesystem::remove(site_.dir() / "Daten" / "BelvarionDaten.txt");
    module_->StorePerson(500, {{0xF4, 0x01}, {{0, sim::FingerprintModule::ReferenceFor(kStranger, 0)}}});
  }

  // The reader test window: Meier's finger is found; his name is refused;
  // a test person is enrolled, identified and deleted; a sound is played.
  void ReaderTest(CKZVFrameApp& app, std::string& failed) {
    auto click = [&](const char* button, std::optional<uint32_t> finger) {
      module_->PresentFinger(finger);
      OnUi([&] { app.sensor_test_dialog()->findChild<QPushButton*>(QString::fromLatin1(button))->click(); });
    };
    OnUi([&] {
      app.main_frame()->OnCommand(cmd::kFingerprintTest);
      CSensorTestDlg* dlg = app.sensor_test_dialog();
      if (dlg == nullptr || !dlg->isVisible()) {
        failed = "reader test window";
        return;
      }
      for (const char* disabled : {"c1193", "c1195", "c1201"}) {
        EXPECT_FALSE(dlg->findChild<QPushButton*>(QString::fromLatin1(disabled))->isEnabled()) << disabled;
      }
      dlg->name_edit()->setText(QStringLiteral("Meier"));
      dlg->sound_edit()->setText(QStringLiteral("25"));
    });
    if (!failed.empty()) return;
    click("c1199", kMeiersFinger);  // identify
    click("c1197", kTestFinger);    // enrol "Meier": refused
    click("c1200", std::nullopt);   // delete "Meier": refused
    EXPECT_EQ(module_->PersonCount(), 1u) << "Meier's fingers stay";
    OnUi([&] { app.sensor_test_dialog()->name_edit()->setText(QStringLiteral("Testperson")); });
    click("c1197", kTestFinger);
    EXPECT_EQ(module_->PersonCount(), 2u);
    click("c1199", kTestFinger);
    click("c1199", kStranger);
    click("c1200", std::nullopt);
    EXPECT_EQ(module_->PersonCount(), 1u);
    click("c1199", kTestFinger);
    sound_.Clear();
    click("c1194", std::nullopt);
    // A prompt the site does not have is said, not played.
    OnUi([&] { app.sensor_test_dialog()->sound_edit()->setText(QStringLiteral("26")); });
    click("c1194", std::nullopt);
    OnUi([&] { app.sensor_test_dialog()->close(); });
  }
  // Moves the messages so far into `out`.
  void TakeMessages(std::vector<std::string>& out) {
    for (const auto& call : prompter_.Calls()) out.push_back(call.text);
    prompter_.Clear();
  }
};

TEST_F(HalvornService, ServiceWindowsWorkOnTheModule) {
  // The site's voice prompt 25; 26 is missing.
  std::filesystem::create_directories(site_.dir() / "Sprachen" / "DE");
  const std::vector<uint8_t> wav = testing_wav::Pcm16Mono(8000, 80);
  std::ofstream(site_.dir() / "Sprachen" / "DE" / "25.WAV", std::ios::binary)
      .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  std::vector<std::string> messages;
  const std::string run = RunKzv([&](CKZVFrameApp& app, std::string& failed) {
    auto* site = dynamic_cast<SiteDevices*>(&app.devices());
    scale_.SetWeight(82);  // Meier stands in the mantrap for the enrolment
    if (site == nullptr || !Await([&] { return site->scale() && site->scale()->GetWeight() == 82; })) {
      failed = "weight read";
      return;
    }
    OnUi([&] {
      LogIn(app);
      Settings(app, failed);
      app.main_frame()->OnCommand(cmd::kCashiers);
    });
    if (failed.empty()) EnrolOnTheForm(app, failed, 3, "c1216", kMeiersFinger);
    scale_.SetWeight(0);
    if (!failed.empty()) return;
    OnUi([&] { app.main_frame()->mdi_area()->closeAllSubWindows(); });
    Transfer(app, failed, cmd::kExport, "c3");
    if (!failed.empty()) return;
    ForgetMeier();
    Transfer(app, failed, cmd::kImport, "c4");
    if (!failed.empty()) return;
    EXPECT_EQ(module_->StoredPerson(500), std::nullopt) << "the import reloaded the module";
    EXPECT_EQ(module_->PersonCount(), 1u);
    TakeMessages(messages);
    messages.push_back("-- reader test");
    ReaderTest(app, failed);
  });
  ASSERT_EQ(run, "") << "the session stopped at this step";
  TakeMessages(messages);
  IniFile ini;
  ini.Load((site_.dir() / "kzv.ini").string());
  EXPECT_EQ(ini.GetString("BELVARION", "COMPORT", ""), "4");
  EXPECT_THAT(site_.ReadFile("Daten/KZVExport.dat"),
              HasSubstr("12|Meier|82|0|01.01.2020|31.12.2029|12;Montag;00:00;24:00%"));
  EXPECT_THAT(site_.ProtokollTexts(), ::testing::Contains("Die Daten des Kassierers Meier (ID 12) wurden importiert."));
  EXPECT_THAT(sound_.Paths(), ElementsAre(HasSubstr("25")));
  const std::string missing = "Sound 26 kann nicht abgespielt werden: Die Datei " +
                              (site_.dir() / "Sprachen" / "DE" / "26.WAV").string() + " fehlt.";
  EXPECT_THAT(messages,
              ElementsAre(HasSubstr("Geben Sie eine ganze Zahl zwischen 1 und 4"),
                          "Der Daten-Export wurde erfolgreich durchgeführt.",
                          "Der Daten-Import wurde erfolgreich durchgeführt.", "-- reader test",
                          "Identifikation erfolgreich: Meier", HasSubstr("Der Name Meier gehört einem Kassierer"),
                          HasSubstr("Der Name Meier gehört einem Kassierer"), "Erfassung erfolgreich",
                          "Identifikation erfolgreich: Testperson", "Nicht identifiziert", "Löschen erfolgreich",
                          "Nicht identifiziert", missing));
  // In German in the text log too, and no line of the player's own.
  EXPECT_THAT(site_.TextLog(), HasSubstr(missing));
  EXPECT_THAT(site_.TextLog(), Not(HasSubstr("sound ")));
}

}  // namespace
}  // namespace kzv::frame_testing
