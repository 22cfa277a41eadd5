// The access cycle end to end: the real core objects against the simulated
// I/O card, scale and identification unit, voice prompts recorded, time
// ten times faster.
#include <gtest/gtest.h>

#include <algorithm>

#include "kzv/testsupport/mantrap_rig.h"

namespace kzv::site_testing {
namespace {

CashierRow Meier(const std::function<void(CashierRow&)>& change = nullptr) {
  CashierRow c{7, "Meier"};
  if (change) change(c);
  return c;
}

const char kGranted[] = "Innentürfreigabe für Kassierer Meier (ID 7) erteilt, Score: ";

class AccessCycleE2E : public ::testing::Test {
 protected:
  // Meier (ID 7, 80 kg) with finger 101 on the left index finger and 102 as
  // his alarm finger on the right thumb; "Geist" has a finger but no row.
  void SetUpRig(std::map<std::string, std::string> ini = {}, CashierRow meier = Meier()) {
    rig_ = std::make_unique<UnitRig>(std::move(ini));
    meier.alarm_finger = meier.alarm_finger.empty() ? "RT" : meier.alarm_finger;
    rig_->AddCashier(meier);
    rig_->EnrolFinger("Meier", 1, 2, 101);
    rig_->EnrolFinger("Meier", 2, 1, 102);
    rig_->EnrolFinger("Geist", 1, 1, 103);
    rig_->Start();
  }
  UnitRig& rig() { return *rig_; }

  std::unique_ptr<UnitRig> rig_;
};

TEST_F(AccessCycleE2E, HappyPathReleasesTheInnerDoorWithTheScore) {
  SetUpRig();
  rig().ScriptFingers({101});
  rig().Enter(82);
  ASSERT_TRUE(rig().AwaitEventStarting(kGranted));
  const std::string granted = rig().EventStarting(kGranted);
  EXPECT_GT(std::stoi(granted.substr(sizeof kGranted - 1)), 0);
  EXPECT_TRUE(rig().Output(kInnerOpener));
  EXPECT_EQ(rig().Prompts(), (std::vector<int>{2}));
  EXPECT_EQ(rig().cycle_->LastPerson(), "Meier");
  rig().GoIn();
  EXPECT_TRUE(rig().RunUntil([&] { return !rig().Output(kInnerOpener); })) << "the supervision step ends the release";
  EXPECT_FALSE(rig().Output(kSilentOut));
  for (const char* line : {"Einlasstaster wurde gedrückt", "Aussentuer wurde geoeffnet", "Aussentuer ist zu",
                           "Gewicht: 82", "CheckPerson"}) {
    EXPECT_TRUE(rig().LogHas(line)) << line;
  }
  EXPECT_TRUE(rig().LogHas(granted));
  EXPECT_FALSE(rig().HasEvent("Kassierer Meier (ID 7) nach Innentürfreigabe nicht eingetreten"));
  EXPECT_FALSE(rig().cycle_->IsRetryPending());
  // Outer door: released, free lamp on, mantrap-free lamp off.
  EXPECT_TRUE(rig().JournalHas("1:on"));
  EXPECT_TRUE(rig().JournalHas("4:on"));
}

TEST_F(AccessCycleE2E, AlarmFingerRaisesTheSilentAlarmAndStillGrants) {
  SetUpRig();
  rig().ScriptFingers({102});
  rig().Enter(80);
  ASSERT_TRUE(rig().AwaitEventStarting(kGranted));
  EXPECT_TRUE(rig().JournalHas("5:on"));
  const auto events = rig().Events();
  const auto alarm =
      std::find(events.begin(), events.end(), "Stiller Alarm wurde ausgelöst durch Auflegen des Alarmfingers");
  ASSERT_NE(alarm, events.end());
  EXPECT_EQ(rig().EventStarting(kGranted), *(alarm + 1)) << "the grant follows the alarm";
  EXPECT_EQ(rig().Prompts(), (std::vector<int>{2})) << "the person inside sees a normal access";
  rig().GoIn();
  // Its 10 s have run out by then; the supervision thread ends it at its
  // next step, which a loaded machine may give it later.
  rig().RunFor(11000);
  EXPECT_TRUE(rig().RunUntil([&] { return !rig().Output(kSilentOut); })) << "the silent alarm ends after its duration";
}

struct Refusal {
  const char* name;
  std::optional<uint32_t> finger;
  int weight;
  CashierRow cashier;
  int prompt;
  std::string event;
};

class AccessCycleRefusal : public AccessCycleE2E, public ::testing::WithParamInterface<Refusal> {};

TEST_P(AccessCycleRefusal, RefusesWithItsPromptAndEventAndRetries) {
  const Refusal& r = GetParam();
  SetUpRig({}, r.cashier);
  rig().ScriptFingers({r.finger});
  rig().Enter(r.weight);
  ASSERT_TRUE(rig().AwaitEventStarting(r.event)) << r.name;
  EXPECT_TRUE(rig().PromptPlayed(r.prompt)) << r.name;
  EXPECT_FALSE(rig().PromptPlayed(2)) << r.name;
  EXPECT_FALSE(rig().Output(kInnerOpener)) << r.name;
  // The person is still inside with both doors closed: checked again, and
  // refused again. (A unit that fails one identification under load tells
  // that in between as a finger not recognised.)
  const size_t before = rig().Events().size();
  auto refused_again = [&] {
    const std::vector<std::string> events = rig().Events();
    return std::any_of(events.begin() + static_cast<std::ptrdiff_t>(before), events.end(),
                       [&](const std::string& e) { return e.rfind(r.event, 0) == 0; });
  };
  ASSERT_TRUE(rig().RunUntil(refused_again))
      << r.name << ": no second check " << ::testing::PrintToString(rig().Events());
  // Leaving through the outer door stops the repetition.
  rig().SetDoor(kOuterDoor, true);
  rig().SetWeight(0);
  rig().SetDoor(kOuterDoor, false);
  // A check that ran when the person left may still end with its event;
  // rig time alone does not tell that it ended, whole steps of the cycle do.
  size_t settled = rig().Events().size();
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(rig().AwaitTwoCycleSteps()) << r.name;
    const size_t now = rig().Events().size();
    if (now == settled && !rig().cycle_->IsRetryPending()) break;
    settled = now;
  }
  rig().RunFor(20000);
  EXPECT_EQ(rig().Events().size(), settled) << r.name;
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, AccessCycleRefusal,
    ::testing::Values(Refusal{"unknown person", 103, 80, Meier(), 41,
                              "Finger konnte keiner erfaßten Person zugeordnet werden, Geist"},
                      Refusal{"not recognised", 999, 80, Meier(), 33, "Finger nicht erkannt, Score: "},
                      Refusal{"separation failed", 101, 95, Meier(), 40,
                              "Zutritt für Kassierer Meier (ID 7) verweigert: Personenvereinzelung fehlgeschlagen"},
                      Refusal{"locked", 101, 80, Meier([](CashierRow& c) { c.locked = true; }), 42,
                              "Zutritt für Kassierer Meier (ID 7) verweigert: Gesperrt"},
                      Refusal{"outside the access times", 101, 80, Meier([](CashierRow& c) {
                                c.window_from = "12:00";
                                c.window_to = "13:00";
                              }),
                              42, "Zutritt für Kassierer Meier (ID 7) verweigert: Gültigkeitszeitraum abgelaufen"},
                      Refusal{"expired", 101, 80, Meier([](CashierRow& c) { c.to = "31.12.2025"; }), 42,
                              "Zutritt für Kassierer Meier (ID 7) verweigert: Gültigkeitszeitraum abgelaufen"}),
    [](const ::testing::TestParamInfo<Refusal>& info) {
      std::string n = info.param.name;
      std::replace(n.begin(), n.end(), ' ', '_');
      return n;
    });

TEST_F(AccessCycleE2E, CaptureTimeOutPlays25AndChecksAgain) {
  SetUpRig();
  rig().ScriptFingers({std::nullopt});
  rig().Enter(80);
  ASSERT_TRUE(rig().RunUntil([&] { return rig().PromptPlayed(25); }));
  EXPECT_TRUE(rig().RunUntil([&] { return rig().LogHas("Fehler in Funktion: identify_finger, Errorcode: ffffffff"); }));
  // Now the finger comes: the retry lets the cashier in.
  rig().ScriptFingers({101});
  ASSERT_TRUE(rig().AwaitEventStarting(kGranted));
  EXPECT_FALSE(rig().HasEvent("Finger nicht erkannt, Score: 0")) << "a capture that did not happen matches nobody";
}

TEST_F(AccessCycleE2E, UnusedInnerReleaseIsLoggedAndGrantedAgain) {
  SetUpRig({{"TIMEOUTS/BESTROMUNG_INNEN", "3"}});
  rig().ScriptFingers({101});
  rig().Enter(80);
  ASSERT_TRUE(rig().AwaitEventStarting("Kassierer Meier (ID 7) nach Innentürfreigabe nicht eingetreten"));
  // The cashier is still inside: identified again and released again.
  ASSERT_TRUE(rig().RunUntil([&] {
    int grants = 0;
    for (const auto& e : rig().Events()) grants += e.rfind(kGranted, 0) == 0;
    return grants >= 2;
  }));
  rig().GoIn();
}

TEST_F(AccessCycleE2E, OuterReleaseTimeOutClosesTheScannerAndFreesTheButton) {
  SetUpRig({{"TIMEOUTS/BESTROMUNG_AUSSEN", "3"}});
  rig().PressButton();
  ASSERT_TRUE(rig().RunUntil([&] { return !rig().Output(kOuterLock); })) << "the supervision step ends the release";
  ASSERT_TRUE(rig().RunUntil([&] { return !rig().button_.IsBlocked() && rig().Output(kFreeLamp); }));
  EXPECT_TRUE(rig().Events().empty());
  EXPECT_FALSE(rig().LogHas("CheckPerson"));
  // The next entry works: the preparation brings the unit back.
  rig().ScriptFingers({101});
  rig().Enter(80);
  EXPECT_TRUE(rig().AwaitEventStarting(kGranted));
}

TEST_F(AccessCycleE2E, EntryButtonIgnoredWhileTheFormIsOpenOrTheMantrapOccupied) {
  SetUpRig();
  rig().cashier_form_open_ = true;
  rig().card_.SetInput(kButton, true);
  rig().RunFor(2000);
  EXPECT_FALSE(rig().Output(kOuterLock));
  rig().card_.SetInput(kButton, false);
  ASSERT_TRUE(rig().RunUntil([&] { return !rig().button_.IsSet(); }))
      << "the input table sees the button up before the form closes";
  rig().cashier_form_open_ = false;

  // Somebody on the scale without an occupancy alarm: nobody is let in.
  rig().SetWeight(80);
  ASSERT_TRUE(rig().RunUntil([&] { return rig().cycle_->IsOccupancyArmed(); })) << "the cycle sees somebody inside";
  rig().card_.SetInput(kButton, true);
  rig().RunFor(2000);
  EXPECT_FALSE(rig().Output(kOuterLock));
  EXPECT_TRUE(rig().cycle_->IsOccupancyArmed());
  rig().card_.SetInput(kButton, false);
  EXPECT_FALSE(rig().LogHas("Einlasstaster wurde gedrückt"));
}

TEST_F(AccessCycleE2E, OccupancyTimeOutRaisesTheAlarm) {
  SetUpRig({{"TIMEOUTS/SCHLEUSE_BELEGT", "2"}});
  rig().SetWeight(80);
  ASSERT_TRUE(rig().RunUntil([&] { return rig().app_->IsOccupancyAlarm(); }));
  EXPECT_TRUE(rig().AwaitEventStarting("Interner Schleusenalarm: Person steht zu lange in der Schleuse."));
}

TEST_F(AccessCycleE2E, EntryWaitsWhileTheInnerReleaseIsOn) {
  SetUpRig();
  ASSERT_TRUE(rig().RunUntil([&] { return rig().Output(kFreeLamp); }));
  rig().inner_.Release();
  rig().card_.SetInput(kButton, true);
  rig().RunFor(1000);
  EXPECT_FALSE(rig().Output(kOuterLock)) << "the outer door waits";
  EXPECT_FALSE(rig().Output(kFreeLamp)) << "not free while a release is on";
  rig().inner_.Unrelease();
  EXPECT_TRUE(rig().RunUntil([&] { return rig().Output(kOuterLock); })) << "then the press is served";
  rig().card_.SetInput(kButton, false);
}

TEST_F(AccessCycleE2E, IdentificationErrorsByKind) {
  SetUpRig();
  // A bad checksum is critical: logged, and the check goes on as for a
  // finger not recognised (voice 33, the event, a new try), which lets the
  // cashier in once the unit answers well again.
  rig().unit_sim_->SetFault(sim::ZorUnit::Fault::kBadChecksum);
  rig().ScriptFingers({101});
  rig().Enter(80);
  ASSERT_TRUE(rig().RunUntil([&] { return rig().LogHas("Fehler in Funktion: identify, Errorcode: 100001"); }));
  ASSERT_TRUE(rig().AwaitEventStarting("Finger nicht erkannt, Score: "));
  EXPECT_TRUE(rig().PromptPlayed(33));
  EXPECT_FALSE(rig().Output(kInnerOpener));
  rig().unit_sim_->SetFault(sim::ZorUnit::Fault::kNone);
  ASSERT_TRUE(rig().AwaitEventStarting(kGranted));
  rig().GoIn();

  // A wrong echo is non-critical: the same, and the check runs again and,
  // the unit well again, lets the cashier in.
  auto count = [&](const std::string& prefix) {
    size_t n = 0;
    for (const auto& e : rig().Events()) n += e.rfind(prefix, 0) == 0;
    return n;
  };
  const size_t refusals = count("Finger nicht erkannt, Score: ");
  rig().unit_sim_->SetFault(sim::ZorUnit::Fault::kWrongEcho);
  rig().Enter(80);
  ASSERT_TRUE(rig().RunUntil([&] { return rig().LogHas("Fehler in Funktion: identify, Errorcode: ffffffff"); }));
  ASSERT_TRUE(rig().RunUntil([&] { return count("Finger nicht erkannt, Score: ") > refusals; }));
  rig().unit_sim_->SetFault(sim::ZorUnit::Fault::kNone);
  EXPECT_TRUE(rig().RunUntil([&] { return count(kGranted) == 2; }));
}

TEST_F(AccessCycleE2E, SensorSiteMeasuresAfterTheDoorAndChecksTheStoredValues) {
  SetUpRig({{"ALLGEMEIN/VEREINZELUNGSTECHNIK", "SENSOR"}, {"SENSOR/COMPORT", "8"}, {"SENSOR/BAUD_RATE", "38400"}},
           Meier([](CashierRow& c) {
             c.sensor1 = 50;
             c.sensor2 = 60;
           }));
  auto enter = [&](uint8_t v1, uint8_t v2) {
    const uint32_t openings = rig().cycle_->OuterDoorOpenings();
    rig().PressButton();
    rig().SetDoor(kOuterDoor, true);
    EXPECT_TRUE(rig().RunUntil([&] { return !rig().Output(kOuterLock); }));
    EXPECT_TRUE(rig().RunUntil([&] { return rig().cycle_->OuterDoorOpenings() > openings; }));
    rig().sensor_sim_.SetValues(v1, v2);
    rig().sensor_sim_.SetOccupied(true);
    rig().SetDoor(kOuterDoor, false);
  };
  // Values beyond the tolerance: refused.
  rig().ScriptFingers({101});
  enter(75, 60);
  ASSERT_TRUE(
      rig().AwaitEventStarting("Zutritt für Kassierer Meier (ID 7) verweigert: Personenvereinzelung fehlgeschlagen"));
  EXPECT_TRUE(rig().PromptPlayed(40));
  EXPECT_TRUE(rig().sensor_->IsEnabled());
  // The cashier's own values: the retry lets him in, and going in ends the
  // sensor's watch.
  rig().sensor_sim_.SetValues(52, 57);
  ASSERT_TRUE(rig().AwaitEventStarting(kGranted));
  rig().sensor_sim_.SetOccupied(false);
  EXPECT_TRUE(rig().RunUntil([&] { return rig().Output(kInnerOpener); }));
  rig().SetDoor(kInnerDoor, true);
  EXPECT_TRUE(rig().RunUntil([&] { return !rig().sensor_->IsEnabled(); }));
  rig().SetDoor(kInnerDoor, false);
  EXPECT_FALSE(rig().LogHas("Gewicht: 0")) << "no weight line without the scale";
}

TEST_F(AccessCycleE2E, ShutdownWithTheOuterDoorHeldOpenCompletes) {
  SetUpRig();
  rig().PressButton();
  rig().SetDoor(kOuterDoor, true);
  ASSERT_TRUE(rig().RunUntil([&] { return rig().LogHas("Aussentuer wurde geoeffnet"); }));
  // The door stays open: a cycle that waited for it would never end, and
  // the watchdog would show where it waits.
  rig().Shutdown();
  EXPECT_FALSE(rig().LogHas("Aussentuer ist zu"));
}

}  // namespace
}  // namespace kzv::site_testing
