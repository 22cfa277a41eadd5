// The status window of the running program on an identification-unit site
// with the simulated I/O card, scale and unit: an input of the card and the
// weight on the scale show on the next supervision tick.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QGroupBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSignalSpy>
#include <functional>
#include <memory>

#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/devices/io/io_bus_device.h"
#include "kzv/mantrap/site_devices.h"
#include "kzv/testsupport/frame_fixture.h"
#include "kzv/testsupport/site_rig.h"
#include "kzv/testsupport/widget_fit.h"
#include "kzv/ui/status_view.h"
#include "platform/testing/test_steps.h"
#include "sim/io_card.h"
#include "sim/scale.h"
#include "sim/uniio_slave.h"
#include "sim/zor_unit.h"
#include "tramix/tramix.h"

namespace kzv::frame_testing {
namespace {

using site_testing::ScaledClock;
using site_testing::ScaledSleeper;

enum In { kOuterDoor = 0, kInnerDoor = 2, kButton = 4 };

// The whole program in-process on a unit site: the simulated card, scale and
// unit on their ports, the program made but not yet run.
class StatusViewE2e : public ::testing::Test {
 protected:
  // `card_left` runs on the card before the program is made, as an earlier
  // run would have left it.
  void Start(const std::string& timeouts_extra, const std::function<void()>& card_left = {}) {
    site.WriteIni(
        "[BIOMETRIE]\nSYSTEM=VESK\n[BELVARION]\nCOMPORT=3\n[WAAGE]\nCOMPORT=5\nSCHWELLENWERT=20\nTOLERANZ=10\n" +
        io_ini + "[TIMEOUTS]\nSCHLEUSE_BELEGT=300\nBEDIENER_ABMELDUNG=300\n" + timeouts_extra);
    site.CreateDatabase();
    const std::string shm = "/kzv_status_" + std::to_string(::getpid());
    setenv("KZV_TRAMIX_SHM", shm.c_str(), 1);
    ASSERT_TRUE(card.Create(shm));
    card_created = true;
    if (card_left) card_left();
    ASSERT_TRUE(scale.Start());
    ASSERT_TRUE(unit.Start());
    setenv("KZV_COM_MAP", ("COM3=" + unit.device_path() + ",COM5=" + scale.device_path() + com_extra).c_str(), 1);
    old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(site.dir());

    EnsureApp();
    db::MainWindowBridge::Instance().ResetForTests();
    CKZVFrameApp::Options options;
    options.sound = &sound;
    options.sleeper = &sleeper;
    options.single_instance = false;
    options.show_maximized = false;
    app = std::make_unique<CKZVFrameApp>(site.dir().string(), prompter, std::move(options), clock);
  }

  // As Start, with the bus module in place of the card.
  void StartOnBusModule(sim::UniIOSlaveSim& module, SiteDevices** devices) {
    ASSERT_TRUE(module.Start());
    io_ini = "[TRAMIX]\nTYP=V3800\nCOMPORT=8\n";
    com_extra = ",COM8=" + module.device_path();
    ASSERT_NO_FATAL_FAILURE(Start(""));
    *devices = dynamic_cast<SiteDevices*>(&app->devices());
    ASSERT_NE(*devices, nullptr);
  }

  // Ends the program and the devices; the card stays for the test to read.
  void Finish() {
    app.reset();
    db::MainWindowBridge::Instance().ResetForTests();
    if (!old_cwd.empty()) std::filesystem::current_path(old_cwd);
    unsetenv("KZV_COM_MAP");
    unsetenv("KZV_TRAMIX_SHM");
    unit.Stop();
    scale.Stop();
    for (const auto& call : prompter.Calls()) ADD_FAILURE() << "message: " << call.text;
  }

  void TearDown() override {
    if (app) Finish();
    if (card_created) card.Destroy();
  }

  CStatusView* FindStatusView() {
    for (QMdiSubWindow* sub : app->main_frame()->mdi_area()->subWindowList()) {
      if (auto* v = qobject_cast<CStatusView*>(sub->widget())) return v;
    }
    return nullptr;
  }

  static sim::ZorUnit::Options UnitOptions() {
    sim::ZorUnit::Options o;
    o.unit_baud = 57600;
    return o;
  }

  // The I/O device of the site: the card unless a test puts the bus module
  // in (its port then in com_extra).
  std::string io_ini = "[TRAMIX]\nTYP=PCI\n";
  std::string com_extra;
  Site site;
  sim::IoCard card;
  bool card_created = false;
  sim::ScaleSim scale;
  sim::ZorUnit unit{"ident-unit", UnitOptions()};
  std::filesystem::path old_cwd;
  ScriptedPrompter prompter;
  RecordingSoundPlayer sound;
  ScaledClock clock{10};
  ScaledSleeper sleeper{10};
  std::unique_ptr<CKZVFrameApp> app;
};

TEST_F(StatusViewE2e, CardInputAndWeightShowOnTheNextTick) {
  ASSERT_NO_FATAL_FAILURE(Start(""));
  ASSERT_NE(dynamic_cast<SiteDevices*>(&app->devices()), nullptr);

  std::string outer_before, outer_after, weight_after, caption, inputs_note = "unread";
  OnceStarted(*app, [&] {
    if (CStatusView* view = FindStatusView()) {
      // A tick comes every 200 ms; the limits leave room for a loaded machine.
      QSignalSpy tick(&app->main_frame()->supervision_timer(), &QTimer::timeout);
      tick.wait(10000);
      outer_before = view->input_light(kOuterDoor).lit() ? "on" : "off";
      card.SetInput(kOuterDoor, true);
      scale.SetWeight(63);
      // The scale answers on its own line; the card is read by the step.
      if (!tick.wait(10000)) outer_after = "no tick";
      if (outer_after.empty()) outer_after = view->input_light(kOuterDoor).lit() ? "on" : "off";
      PumpUntil([&] { return view->findChild<QLabel*>(QStringLiteral("1171"))->text() == "63"; },
                std::chrono::seconds(10));
      weight_after = view->findChild<QLabel*>(QStringLiteral("1171"))->text().toStdString();
      caption = view->findChild<QGroupBox*>(QStringLiteral("1189"))->title().toStdString();
      inputs_note = view->inputs_note().toStdString();
      card.SetInput(kOuterDoor, false);
    }
    app->main_frame()->OnCommand(cmd::kCloseProgram);
  });
  EXPECT_EQ(app->Run(), 0);
  Finish();

  EXPECT_EQ(outer_before, "off");
  EXPECT_EQ(outer_after, "on") << "the input shows on the next tick";
  EXPECT_EQ(weight_after, "63");
  EXPECT_EQ(caption, "Belvarion");
  EXPECT_EQ(inputs_note, "") << "the card is read where it stands";
}

// The card kept the releases and the silent alarm of a program that died.
// The status window of the next start shows the outputs as the card has
// them: the releases off, as start-up switched them, the silent alarm on.
TEST_F(StatusViewE2e, OutputsShowAsTheCardHasThemAfterADeadProgram) {
  ASSERT_NO_FATAL_FAILURE(Start("DAUER_STILLER_ALARM=3000\n", [] {
    CTramix earlier;
    earlier.Init();
    for (int bit : {0, 1, 5}) earlier.SetOutBit(bit, true);
  }));

  std::vector<bool> lights;
  uint8_t card_at_start = 0xFF;
  OnceStarted(*app, [&] {
    card_at_start = card.Outputs();
    if (CStatusView* view = FindStatusView()) {
      QSignalSpy tick(&app->main_frame()->supervision_timer(), &QTimer::timeout);
      tick.wait(10000);
      for (int row = 0; row < 6; ++row) lights.push_back(view->output_light(row).lit());
    }
    app->main_frame()->OnCommand(cmd::kCloseProgram);
  });
  EXPECT_EQ(app->Run(), 0);
  Finish();

  // Releases and buzzer off, the silent alarm on; the lamps are the
  // supervision step's, which may have switched the free lamp on already.
  EXPECT_EQ(card_at_start & 0x27, 0x20) << static_cast<int>(card_at_start);
  // Innentür-Freigabe, Außentür-Freigabe, Alarmsummer, ..., Stiller Alarm.
  ASSERT_EQ(lights.size(), 6u);
  EXPECT_FALSE(lights[0]);
  EXPECT_FALSE(lights[1]);
  EXPECT_FALSE(lights[2]);
  EXPECT_TRUE(lights[5]);
  const std::string log = site.TextLog();
  EXPECT_NE(log.find(LoadStringId(text_id::kInnerReleaseFoundOn)), std::string::npos) << log;
  EXPECT_NE(log.find(LoadStringId(text_id::kOuterReleaseFoundOn)), std::string::npos) << log;
  const std::vector<std::string> events = site.ProtokollTexts();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], LoadStringId(text_id::kSilentAlarmFoundOn));
  EXPECT_EQ(events[1], "Programmstart");
  EXPECT_TRUE(card.Output(5)) << "the end leaves a running silent alarm on";
}

// The bus module falls silent while the inner door is released, and the
// release is switched off: the module has not confirmed the off, so the
// status window shows the release on, with its note, until the module
// answers again and takes it.
TEST_F(StatusViewE2e, ReleaseWhoseOffTheBusModuleHasNotConfirmedShowsOn) {
  sim::UniIOSlaveSim module;
  SiteDevices* devices = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartOnBusModule(module, &devices));

  struct Seen {
    bool lit = false;
    std::string note;
  };
  Seen released, unconfirmed, confirmed;
  bool module_site = false;
  OnceStarted(*app, [&] {
    CStatusView* view = FindStatusView();
    auto* io = dynamic_cast<CIOBusDevice*>(devices->io_device());
    module_site = view != nullptr && io != nullptr;
    if (module_site) {
      const int bit = io->OutputBit(IoOutput::kTueroeffnerInnen);
      auto seen = [&] { return Seen{view->output_light(0).lit(), view->output_note(0).toStdString()}; };
      // What the next supervision tick shows.
      auto after_tick = [&] {
        QSignalSpy tick(&app->main_frame()->supervision_timer(), &QTimer::timeout);
        tick.wait(10000);
        return seen();
      };
      test_support::NoteStep("released, and confirmed");
      devices->inner_door().Release();
      PumpUntil([&] { return io->IsOutputConfirmed(bit); }, std::chrono::seconds(30));
      released = after_tick();

      test_support::NoteStep("switched off while the module is silent");
      io->module()->SetReplyTimeout(250);
      module.SetFault(sim::UniIOSlaveSim::Fault::kSilent);
      devices->inner_door().Unrelease();
      unconfirmed = after_tick();

      test_support::NoteStep("the module answers again");
      io->module()->SetReplyTimeout(2000);
      module.SetFault(sim::UniIOSlaveSim::Fault::kNone);
      PumpUntil([&] { return io->IsOutputConfirmed(bit); }, std::chrono::seconds(30));
      confirmed = after_tick();
    }
    app->main_frame()->OnCommand(cmd::kCloseProgram);
  });
  EXPECT_EQ(app->Run(), 0);
  Finish();
  module.Stop();

  ASSERT_TRUE(module_site);
  EXPECT_TRUE(released.lit);
  EXPECT_EQ(released.note, "");
  EXPECT_TRUE(unconfirmed.lit) << "an off the module has not confirmed shows on";
  EXPECT_EQ(unconfirmed.note, "Aus nicht bestätigt");
  EXPECT_FALSE(confirmed.lit);
  EXPECT_EQ(confirmed.note, "");
  EXPECT_EQ(module.Outputs() & 1u, 0u) << "the module took the off";
}

// The bus module stops answering, first falling silent and then with its
// line down, and the outer door opens meanwhile: the inputs show what the
// module last reported, and the window says beside them that they are not
// current, until the module answers again and its door shows.
TEST_F(StatusViewE2e, InputsOfASilentBusModuleSaySoUntilItAnswersAgain) {
  sim::UniIOSlaveSim module;
  SiteDevices* devices = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartOnBusModule(module, &devices));

  struct Seen {
    bool outer_lit = true;
    std::string note = "unread";
    bool fits = false;
  };
  struct Round {
    const char* what;
    sim::UniIOSlaveSim::Fault fault;
    Seen answering, silent, again;
  };
  Round rounds[] = {{"silent", sim::UniIOSlaveSim::Fault::kSilent, {}, {}, {}},
                    {"line down", sim::UniIOSlaveSim::Fault::kDeaf, {}, {}, {}}};
  bool module_site = false;
  OnceStarted(*app, [&] {
    CStatusView* view = FindStatusView();
    auto* io = dynamic_cast<CIOBusDevice*>(devices->io_device());
    module_site = view != nullptr && io != nullptr;
    if (!module_site) {
      app->main_frame()->OnCommand(cmd::kCloseProgram);
      return;
    }
    QMdiSubWindow* window = app->main_frame()->mdi_area()->subWindowList().front();
    const int outer = io->InputBit(IoInput::kTuerstellungAussen);
    // What the next supervision tick shows.
    auto after_tick = [&] {
      QSignalSpy tick(&app->main_frame()->supervision_timer(), &QTimer::timeout);
      tick.wait(10000);
      return Seen{view->input_light(kOuterDoor).lit(), view->inputs_note().toStdString(),
                  testsupport::WidgetsSmallerThanHint(window).empty()};
    };
    for (Round& round : rounds) {
      test_support::TestStep step(std::string("round: ") + round.what);
      test_support::NoteStep("the module answers, the outer door closed");
      PumpUntil([&] { return io->AreInputsCurrent() && io->GetInput(outer) == 0; }, std::chrono::seconds(30));
      round.answering = after_tick();

      test_support::NoteStep("the module stops answering, then the outer door opens");
      io->module()->SetReplyTimeout(250);
      module.SetFault(round.fault);
      PumpUntil([&] { return !io->AreInputsCurrent(); }, std::chrono::seconds(30));
      module.SetMantrapBit(kOuterDoor, true);
      round.silent = after_tick();
      if (round.fault == sim::UniIOSlaveSim::Fault::kSilent) {
        testsupport::SaveScreenshot(window, QStringLiteral("status_view_module_silent"));
      }

      test_support::NoteStep("the module answers again");
      io->module()->SetReplyTimeout(2000);
      module.SetFault(sim::UniIOSlaveSim::Fault::kNone);
      PumpUntil([&] { return io->AreInputsCurrent() && io->GetInput(outer) != 0; }, std::chrono::seconds(30));
      round.again = after_tick();
      module.SetMantrapBit(kOuterDoor, false);
    }
    app->main_frame()->OnCommand(cmd::kCloseProgram);
  });
  EXPECT_EQ(app->Run(), 0);
  Finish();
  module.Stop();

  ASSERT_TRUE(module_site);
  const std::string not_current = "Nicht aktuell: E/A-Modul antwortet nicht";
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.what);
    EXPECT_FALSE(round.answering.outer_lit);
    EXPECT_EQ(round.answering.note, "");
    EXPECT_FALSE(round.silent.outer_lit) << "the door as the module last reported it";
    EXPECT_EQ(round.silent.note, not_current);
    EXPECT_TRUE(round.silent.fits) << "the note and every label whole";
    EXPECT_TRUE(round.again.outer_lit);
    EXPECT_EQ(round.again.note, "");
    EXPECT_TRUE(round.again.fits);
  }
}

}  // namespace
}  // namespace kzv::frame_testing
