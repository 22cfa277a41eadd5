// The mantrap in the optical configuration, end to end: the control thread
// and the supervision step with the real core objects against the
// simulated card, scale, input terminal and optical board, and a real
// SQLite file. Each scenario checks the card's output writes, the
// Protokoll rows, the text log and the terminal's display slots.
#include <gtest/gtest.h>

#include <algorithm>

#include "kzv/testsupport/mantrap_rig.h"

namespace {

using namespace kzv::site_testing;

const std::string kGrant12 = "Innentürfreigabe für Kassierer Meier (ID 12) erteilt";

// A registered cashier whose fingers are the board's "meier-1" and "meier-2".
void AddMeier(MantrapRig& rig, CashierRow row = {12, "Meier"}) {
  rig.AddCashier(row);
  rig.StoreFinger(row.id, 1, "meier-1");
  rig.StoreFinger(row.id, 2, "meier-2");
}

TEST(MantrapE2eTest, HappyPathReleasesTheInnerDoorUntilItOpens) {
  OpticalRig rig;
  AddMeier(rig);
  rig.Start();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.SlotShown(1); })) << "idle: Raum verlassen";
  ASSERT_TRUE(rig.RunUntil([&] { return rig.card_.Output(kFreeLamp); })) << "the empty mantrap is free";

  rig.PressButton();
  EXPECT_TRUE(rig.RunUntil([&] { return rig.card_.Output(kOuterFreeLamp) && !rig.card_.Output(kFreeLamp); }));
  rig.SetDoor(kOuterDoor, true);
  ASSERT_TRUE(rig.RunUntil([&] { return rig.SlotShown(3); })) << "Außentür offen";
  EXPECT_FALSE(rig.card_.Output(kOuterLock));
  rig.SetWeight(80);
  // The cashier stands on the scale before the door shuts behind him.
  ASSERT_TRUE(rig.RunUntil([&] { return rig.scale_.GetWeight() == 80; }));
  rig.SetDoor(kOuterDoor, false);
  ASSERT_TRUE(rig.RunUntil([&] { return rig.card_.Output(kBoardPower); })) << "occupied: the board is switched on";
  rig.Finger("meier-1");
  rig.Key("12");
  ASSERT_TRUE(rig.AwaitEvent(kGrant12));
  EXPECT_TRUE(rig.card_.Output(kInnerOpener));
  EXPECT_EQ(rig.terminal_sim_.ShownSlot(), 16u);
  EXPECT_TRUE(rig.control_->IsSequenceRunning());

  // The cashier goes in: the release ends, the attempt ends. The door
  // stays open until the thread has seen it.
  rig.SetDoor(kInnerDoor, true);
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.card_.Output(kInnerOpener); }));
  rig.SetWeight(0);
  ASSERT_TRUE(rig.RunUntil([&] { return rig.control_->InnerDoorOpenings() == 1; })) << "the thread sees the door";
  rig.SetDoor(kInnerDoor, false);
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.control_->IsSequenceRunning() && rig.card_.Output(kFreeLamp); }));
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.card_.Output(kBoardPower); })) << "empty again: board off";

  EXPECT_EQ(rig.Events(), std::vector<std::string>{kGrant12});
  // Outer release, its end, inner release, its end, in this order; the
  // lamps and the board's power around them.
  const std::vector<std::string> in_order = {"1:on", "1:off", "0:on", "0:off"};
  auto j = rig.Journal();
  auto it = j.begin();
  for (const auto& w : in_order) {
    it = std::find(it, j.end(), w);
    EXPECT_NE(it, j.end()) << "missing or out of order: " << w;
  }
  for (const char* w : {"4:on", "3:off", "4:off", "7:on", "7:off", "3:on"}) EXPECT_TRUE(rig.JournalHas(w)) << w;
  const std::string log = rig.TextLog();
  EXPECT_NE(log.find("Einlasstaster wurde gedrückt"), std::string::npos);
  EXPECT_NE(log.find(kGrant12), std::string::npos);
  EXPECT_NE(log.find("Orvantik eingeschaltet"), std::string::npos);
  for (unsigned slot : {1u, 3u, 8u, 9u, 16u}) EXPECT_TRUE(rig.SlotShown(slot)) << slot;
  EXPECT_EQ(rig.terminal_sim_.LastEntryRequest(), "0504040101050000EF");
  EXPECT_FALSE(rig.HasEvent("Kassierer Meier (ID 12) nach Innentürfreigabe nicht eingetreten"));
  rig.Shutdown();
  EXPECT_TRUE(rig.stop_confirmed_);
}

// The optical board checks the person with the scale only. With the sensor
// chosen instead there is no scale: nobody is ever taken to be inside, so
// no number entry starts, nothing is granted or registered, and the thread
// keeps serving the button.
// The mantrap's one promise: the two doors are never released together.
// A press waits while the inner door's release is on (one whose door
// opening the supervision step missed), and the free lamp stays off.
TEST(MantrapE2eTest, EntryWaitsWhileTheInnerReleaseIsOn) {
  OpticalRig rig;
  rig.Start();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.card_.Output(kFreeLamp); }));
  rig.inner_.Release();
  rig.SetInput(kButton, true);
  rig.RunFor(1000);
  EXPECT_FALSE(rig.card_.Output(kOuterLock)) << "the outer door waits";
  EXPECT_FALSE(rig.card_.Output(kFreeLamp)) << "not free while a release is on";
  rig.inner_.Unrelease();
  EXPECT_TRUE(rig.RunUntil([&] { return rig.card_.Output(kOuterLock); })) << "then the press is served";
  rig.SetInput(kButton, false);
}

// An outer release still on at the grant (the supervision step missed its
// door opening) ends before the inner door is released.
TEST(MantrapE2eTest, GrantEndsAnOuterReleaseFirst) {
  OpticalRig rig;
  AddMeier(rig);
  rig.Start();
  rig.Finger("meier-1");
  rig.Enter(80);
  ASSERT_TRUE(rig.AwaitPrompt());
  rig.outer_.Release();
  rig.Key("12");
  ASSERT_TRUE(rig.AwaitEvent(kGrant12));
  const std::vector<std::string> journal = rig.Journal();
  const auto on = std::find(journal.rbegin(), journal.rend(), "1:on");
  const auto inner = std::find(journal.rbegin(), journal.rend(), "0:on");
  ASSERT_NE(on, journal.rend());
  ASSERT_NE(inner, journal.rend());
  EXPECT_NE(std::find(inner, on, "1:off"), on) << "the outer release ends before the inner one begins";
  EXPECT_FALSE(rig.card_.Output(kOuterLock));
}

TEST(MantrapE2eTest, SensorInsteadOfTheScaleNeverStartsAnEntry) {
  OpticalRig rig(Ini{{"ALLGEMEIN/VEREINZELUNGSTECHNIK", "SENSOR"}});
  AddMeier(rig);
  rig.AddCashier({13, "Neu", 0, /*enrolled=*/false});
  rig.Start();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.SlotShown(1); }));
  EXPECT_NE(rig.TextLog().find("Waage"), std::string::npos) << "the start-up warning";
  for (const std::string number : {"12", "13"}) {
    SCOPED_TRACE(number);
    const uint32_t openings = rig.control_->OuterDoorOpenings();
    rig.PressButton();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.card_.Output(kOuterLock); })) << "the button is served";
    rig.SetDoor(kOuterDoor, true);
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.card_.Output(kOuterLock); }));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.control_->OuterDoorOpenings() > openings; }));
    rig.SetWeight(80);
    rig.SetDoor(kOuterDoor, false);
    rig.Finger("meier-1");
    EXPECT_FALSE(rig.RunUntil([&] { return rig.terminal_sim_.EntryRequested(); }, 1500));
    rig.terminal_sim_.KeyDigits(number);
    EXPECT_FALSE(rig.RunUntil([&] { return !rig.Events().empty() || rig.control_->IsSequenceRunning(); }, 1000));
    rig.SetDoor(kOuterDoor, true);
    rig.SetWeight(0);
    rig.SetDoor(kOuterDoor, false);
  }
  EXPECT_TRUE(rig.Events().empty());
  EXPECT_FALSE(rig.card_.Output(kInnerOpener));
  EXPECT_FALSE(rig.JournalHas("0:on")) << "the inner door was never released";
  rig.Shutdown();
  EXPECT_TRUE(rig.stop_confirmed_);
}

// Enters with `kg`, keys `digits` and waits for `event`.
void Attempt(MantrapRig& rig, int kg, const std::string& digits, const std::string& event) {
  rig.Enter(kg);
  rig.Key(digits);
  EXPECT_TRUE(rig.AwaitEvent(event)) << event;
}

TEST(MantrapE2eTest, SilentAlarmCodeRaisesTheAlarmForItsDuration) {
  OpticalRig rig;
  AddMeier(rig);
  rig.Start();
  Attempt(rig, 80, "1234", "Es wurde ein stiller Alarm durch Eingabe einer vierstelligen Kassierer-ID ausgelöst.");
  EXPECT_TRUE(rig.JournalHas("5:on"));
  EXPECT_EQ(rig.terminal_sim_.ShownSlot(), 7u) << "Gewicht ungültig";
  EXPECT_EQ(rig.Events().size(), 1u) << "no cashier is looked up";
  // The person stays: after the refusal wait the number is asked again.
  ASSERT_TRUE(rig.RunUntil([&] { return rig.terminal_sim_.EntryRequested(); }));
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.card_.Output(kSilentOut); })) << "off after DAUER_STILLER_ALARM";
  EXPECT_TRUE(rig.JournalHas("5:on"));
  EXPECT_NE(rig.TextLog().find("stiller Alarm"), std::string::npos);
}

TEST(MantrapE2eTest, SilentAlarmDisabledLooksTheDigitsUpAsACashier) {
  OpticalRig rig(Ini{{"STILLER_ALARM/AKTIVIERT", "NEIN"}});
  AddMeier(rig);
  rig.Start();
  Attempt(rig, 80, "1234", "Zutritt verweigert: Ungültige ID wurde eingegeben");
  EXPECT_FALSE(rig.JournalHas("5:on"));
  EXPECT_TRUE(rig.SlotShown(5));
}

TEST(MantrapE2eTest, UnknownNumberAndSecondFingerOfAOneFingerCashier) {
  OpticalRig rig;
  AddMeier(rig, {12, "Meier", 80, true, /*one_finger=*/true});
  rig.Start();
  const std::string invalid = "Zutritt verweigert: Ungültige ID wurde eingegeben";
  Attempt(rig, 80, "55", invalid);
  EXPECT_EQ(rig.terminal_sim_.ShownSlot(), 5u) << "Nummer ungültig";
  // Still inside: asked again; 125 means cashier 12's second finger, which a
  // one-finger cashier does not have.
  rig.Key("125");
  ASSERT_TRUE(rig.RunUntil([&] {
    auto e = rig.Events();
    return std::count(e.begin(), e.end(), invalid) == 2;
  }));
  EXPECT_FALSE(rig.HasEvent(kGrant12));
  EXPECT_FALSE(rig.JournalHas("0:on"));
}

TEST(MantrapE2eTest, LockedExpiredAndOutsideTheAccessTimes) {
  struct Case {
    CashierRow row;
    std::string event;
  };
  const std::vector<Case> cases = {
      {{12, "Meier", 80, true, false, /*locked=*/true}, "Zutritt für Kassierer Meier (ID 12) verweigert: Gesperrt"},
      {{12, "Meier", 80, true, false, false, "01.01.2020", "08.12.2026"},
       "Zutritt für Kassierer Meier (ID 12) verweigert: Gültigkeitszeitraum abgelaufen"},
      {{12, "Meier", 80, true, false, false, "01.01.2020", "31.12.2029", /*windows=*/false},
       "Zutritt für Kassierer Meier (ID 12) verweigert: Gültigkeitszeitraum abgelaufen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    OpticalRig rig;
    AddMeier(rig, c.row);
    rig.Start();
    Attempt(rig, 80, "12", c.event);
    EXPECT_EQ(rig.terminal_sim_.ShownSlot(), 6u) << "Kassierer gesperrt";
    EXPECT_FALSE(rig.JournalHas("0:on"));
    EXPECT_EQ(rig.Events().size(), 1u);
  }
}

TEST(MantrapE2eTest, WeightOutsideAndExactlyAtTheTolerance) {
  {
    OpticalRig rig;
    AddMeier(rig);
    rig.Start();
    Attempt(rig, 91, "12", "Zutritt für Kassierer Meier (ID 12) verweigert: Personenvereinzelung fehlgeschlagen");
    EXPECT_EQ(rig.terminal_sim_.ShownSlot(), 7u);
    EXPECT_FALSE(rig.JournalHas("0:on"));
  }
  {
    OpticalRig rig;
    AddMeier(rig);
    rig.Start();
    rig.Finger("meier-1");
    Attempt(rig, 90, "12", kGrant12);
    EXPECT_TRUE(rig.JournalHas("0:on"));
  }
}

TEST(MantrapE2eTest, FingerNotRecognisedAsksAgain) {
  OpticalRig rig;
  AddMeier(rig);
  rig.Start();
  rig.Finger("somebody-else");
  Attempt(rig, 80, "12", "Zutritt für Kassierer Meier (ID 12) verweigert: Fingererkennung fehlgeschlagen");
  auto e = rig.Events();
  EXPECT_EQ(std::count_if(e.begin(), e.end(),
                          [](const std::string& t) {
                            return t.rfind("Finger von Kassierer Meier (ID 12) nicht erkannt, Match Score", 0) == 0;
                          }),
            3);
  EXPECT_TRUE(rig.SlotShown(10));
  // Refused, but still inside: a new prompt, and the right finger passes.
  rig.Finger("meier-1");
  rig.Key("12");
  EXPECT_TRUE(rig.AwaitEvent(kGrant12));
}

TEST(MantrapE2eTest, BoardFaultEndsTheAttempt) {
  OpticalRig rig;
  AddMeier(rig);
  rig.Start();
  std::string reply;
  ASSERT_TRUE(rig.board_sim_.Control("fault video on", &reply)) << reply;
  Attempt(rig, 80, "12", "Orvantik Video-Fehler");
  EXPECT_TRUE(rig.SlotShown(18));
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.control_->IsSequenceRunning(); }));
  EXPECT_FALSE(rig.HasEvent(kGrant12));
  EXPECT_FALSE(rig.JournalHas("0:on"));
}

TEST(MantrapE2eTest, RegistrationOfANewCashier) {
  OpticalRig rig;
  rig.AddCashier({20, "Neu", 0, /*enrolled=*/false});
  rig.Start();
  rig.Finger("neu");
  rig.Enter(75);
  rig.Key("20");
  ASSERT_TRUE(rig.AwaitEvent("Innentürfreigabe für Kassierer Neu (ID 20) erteilt", 40000));
  EXPECT_EQ(rig.Events(), (std::vector<std::string>{"Gewicht für Kassierer Neu (ID 20) registriert: 75 kg",
                                                    "1. Finger für Kassierer Neu (ID 20) registriert. Qualität: gut",
                                                    "2. Finger für Kassierer Neu (ID 20) registriert. Qualität: gut",
                                                    "Innentürfreigabe für Kassierer Neu (ID 20) erteilt"}));
  EXPECT_EQ(rig.CashierValue(20, "Gewicht"), 75);
  EXPECT_EQ(rig.CashierValue(20, "Finger_erfasst"), 1);
  EXPECT_TRUE(rig.templates_->Has(20, 1));
  EXPECT_TRUE(rig.templates_->Has(20, 2));
  for (unsigned slot : {13u, 23u, 25u, 24u, 26u, 8u, 16u}) EXPECT_TRUE(rig.SlotShown(slot)) << slot;
}

TEST(MantrapE2eTest, EnrolledButWithoutAWeightIsRegisteredAgain) {
  OpticalRig rig;
  rig.AddCashier({30, "Alt", 5, /*enrolled=*/true, /*one_finger=*/true});
  rig.Start();
  rig.Finger("alt");
  rig.Enter(70);
  rig.Key("30");
  ASSERT_TRUE(rig.AwaitEvent("Innentürfreigabe für Kassierer Alt (ID 30) erteilt", 40000));
  EXPECT_EQ(rig.Events(), (std::vector<std::string>{"Gewicht für Kassierer Alt (ID 30) registriert: 70 kg",
                                                    "1. Finger für Kassierer Alt (ID 30) registriert. Qualität: gut",
                                                    "Innentürfreigabe für Kassierer Alt (ID 30) erteilt"}));
  EXPECT_TRUE(rig.SlotShown(14)) << "1 Finger wird registriert";
  EXPECT_EQ(rig.CashierValue(30, "Gewicht"), 70);
  EXPECT_FALSE(rig.templates_->Has(30, 2));
}

TEST(MantrapE2eTest, LeavingDuringTheNumberEntryEndsTheAttemptWithoutAnEvent) {
  OpticalRig rig;
  AddMeier(rig);
  rig.Start();
  rig.Enter(80);
  ASSERT_TRUE(rig.AwaitPrompt());
  rig.SetDoor(kOuterDoor, true);
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.control_->IsSequenceRunning(); }));
  EXPECT_FALSE(rig.control_->IsOccupancyArmed());
  rig.terminal_sim_.KeyDigits("12");  // too late: nobody asks any more
  rig.RunFor(2000);
  EXPECT_TRUE(rig.Events().empty());
  EXPECT_FALSE(rig.JournalHas("0:on"));
}

// The terminal stays in its number entry when KZV ends while it asks, or
// when the person asked leaves; it keeps that state across KZV's runs. The
// next cashier keys the number on the way in, before the prompt: it counts,
// and the terminal is not asked again. Digits keyed by somebody left inside
// while nobody was let in count for no one.
TEST(MantrapE2eTest, NumberKeyedBeforeThePromptCountsWhateverTheTerminalWasLeftIn) {
  const struct {
    const char* name;
    bool restart;                 // KZV ends and starts again while the terminal asks
    const char* keyed_by_leaver;  // digits of the person inside before leaving
    bool terminal_asking;         // the terminal still waits for digits at the next visit
  } cases[] = {
      {"KZV ended while the terminal asked", true, nullptr, true},
      {"the person asked left", false, nullptr, true},
      {"KZV ended, and the one inside keyed before leaving", true, "13", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpticalRig rig;
    AddMeier(rig);
    rig.Start();
    rig.Enter(80);
    ASSERT_TRUE(rig.AwaitPrompt());
    const size_t shown = rig.Slots().size();
    if (c.restart) rig.RestartKzv();
    ASSERT_TRUE(rig.terminal_sim_.EntryRequested());
    if (c.keyed_by_leaver != nullptr) {
      // Once the idle text is up, nothing else goes to the terminal.
      ASSERT_TRUE(rig.RunUntil(
          [&] { return rig.Slots().size() > shown && rig.Slots().back() == 1 && !rig.terminal_->IsAwaitingReply(); }));
      rig.terminal_->ClearReplyReady();
      rig.terminal_sim_.KeyDigits(c.keyed_by_leaver);
      ASSERT_TRUE(rig.RunUntil([&] { return rig.terminal_->IsReplyReady() != 0; })) << "KZV has the digits";
    }
    rig.SetDoor(kOuterDoor, true);
    rig.SetWeight(0);
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.control_->IsSequenceRunning(); }));
    rig.SetDoor(kOuterDoor, false);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.terminal_sim_.ShownSlot() == 1; }));
    EXPECT_EQ(rig.terminal_sim_.EntryRequested(), c.terminal_asking);

    // The next cashier keys the number while the outer door is still open.
    const uint32_t openings = rig.control_->OuterDoorOpenings();
    rig.PressButton();
    rig.SetDoor(kOuterDoor, true);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.control_->OuterDoorOpenings() > openings; }));
    // Then nothing else goes to the terminal until the door is shut.
    ASSERT_TRUE(rig.RunUntil([&] {
      return rig.terminal_sim_.ShownSlot() == 3 && !rig.terminal_->IsAwaitingReply() && !rig.terminal_->IsReplyReady();
    })) << "Außentür offen";
    rig.Finger("meier-1");
    rig.terminal_sim_.KeyDigits("12");
    if (c.terminal_asking) {
      ASSERT_TRUE(rig.RunUntil([&] { return rig.terminal_->IsReplyReady() != 0; })) << "KZV has the digits";
    }
    rig.SetWeight(80);
    rig.SetDoor(kOuterDoor, false);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.HasEvent(kGrant12) || rig.terminal_sim_.EntryRequested(); }));
    EXPECT_FALSE(rig.terminal_sim_.EntryRequested()) << "the number was lost: the terminal asks for it again";
    EXPECT_TRUE(rig.AwaitEvent(kGrant12));
    EXPECT_EQ(rig.Events(), std::vector<std::string>{kGrant12});
  }
}

TEST(MantrapE2eTest, ButtonIsNotServedWhileTheInnerDoorIsOpen) {
  OpticalRig rig;
  rig.Start();
  rig.SetDoor(kInnerDoor, true);
  ASSERT_TRUE(rig.RunUntil([&] { return rig.terminal_sim_.ShownSlot() == 2; })) << "Innentür offen";
  rig.card_.SetInput(kButton, true);
  rig.RunFor(2000);
  EXPECT_FALSE(rig.card_.Output(kOuterLock));
  rig.SetDoor(kInnerDoor, false);
  EXPECT_TRUE(rig.RunUntil([&] { return rig.card_.Output(kOuterLock); })) << "served once the inner door is shut";
  rig.card_.SetInput(kButton, false);
}

TEST(MantrapE2eTest, OuterReleaseUnused) {
  OpticalRig rig(Ini{{"TIMEOUTS/BESTROMUNG_AUSSEN", "10"}});
  rig.Start();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.card_.Output(kFreeLamp); }));
  rig.PressButton();
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.card_.Output(kOuterLock); }));
  ASSERT_TRUE(rig.RunUntil([&] { return rig.card_.Output(kFreeLamp) && !rig.card_.Output(kOuterFreeLamp); }));
  EXPECT_TRUE(rig.Events().empty());
  EXPECT_FALSE(rig.control_->IsSequenceRunning());
  // The next press is served again.
  rig.PressButton();
}

TEST(MantrapE2eTest, InnerReleaseUnused) {
  OpticalRig rig(Ini{{"TIMEOUTS/BESTROMUNG_INNEN", "3"}});
  AddMeier(rig);
  rig.Start();
  rig.Finger("meier-1");
  Attempt(rig, 80, "12", kGrant12);
  ASSERT_TRUE(rig.AwaitEvent("Kassierer Meier (ID 12) nach Innentürfreigabe nicht eingetreten"));
  EXPECT_FALSE(rig.card_.Output(kInnerOpener));
  EXPECT_TRUE(rig.JournalHas("0:off"));
  auto e = rig.Events();
  EXPECT_EQ(e.size(), 2u) << "one not-entered event";
}

TEST(MantrapE2eTest, OccupancyTooLongSoundsTheBuzzerUntilThePersonLeaves) {
  OpticalRig rig(Ini{{"TIMEOUTS/SCHLEUSE_BELEGT", "5"}});
  AddMeier(rig);
  rig.Start();
  rig.Enter(80);
  ASSERT_TRUE(rig.AwaitPrompt());
  const std::string alarm = "Interner Schleusenalarm: Person steht zu lange in der Schleuse.";
  ASSERT_TRUE(rig.AwaitEvent(alarm));
  EXPECT_TRUE(rig.card_.Output(kBuzzer));
  EXPECT_TRUE(rig.card_.Output(kOuterFreeLamp)) << "output bit 4 with the buzzer";
  EXPECT_TRUE(rig.app_->IsOccupancyAlarm());
  EXPECT_NE(rig.TextLog().find(alarm), std::string::npos);
  // The person leaves through the outer door.
  rig.SetDoor(kOuterDoor, true);
  rig.SetWeight(0);
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.card_.Output(kBuzzer); }));
  EXPECT_FALSE(rig.app_->IsOccupancyAlarm());
  rig.SetDoor(kOuterDoor, false);
  rig.RunFor(1000);
  auto e = rig.Events();
  EXPECT_EQ(std::count(e.begin(), e.end(), alarm), 1);
}

TEST(MantrapE2eTest, BothDoorsOpenGiveOneEventWhileTheBuzzerSounds) {
  OpticalRig rig;
  rig.Start();
  rig.SetDoor(kOuterDoor, true);
  rig.SetDoor(kInnerLockContact, true);  // the lock contact alone counts as open
  const std::string both = "Interner Schleusenalarm: Innen- und Außentür sind gleichzeitig offen.";
  ASSERT_TRUE(rig.AwaitEvent(both));
  EXPECT_TRUE(rig.card_.Output(kBuzzer));
  rig.RunFor(1000);
  rig.SetDoor(kOuterDoor, false);
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.card_.Output(kBuzzer); }));
  auto e = rig.Events();
  EXPECT_EQ(std::count(e.begin(), e.end(), both), 1);
  EXPECT_TRUE(rig.SlotShown(2)) << "Innentür offen";
}

TEST(MantrapE2eTest, TerminalPowerOnInIdleReloadsTheTextsAndShowsThePromptAgain) {
  OpticalRig rig;
  rig.Start();
  // One visitor who leaves again, so the terminal remembers its prompt.
  rig.Enter(80);
  ASSERT_TRUE(rig.AwaitPrompt());
  rig.SetDoor(kOuterDoor, true);
  rig.SetWeight(0);
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.control_->IsSequenceRunning(); }));
  rig.SetDoor(kOuterDoor, false);
  ASSERT_TRUE(rig.RunUntil([&] { return rig.terminal_sim_.ShownSlot() == 1; }));

  rig.terminal_sim_.PowerOn();  // "01", then a status with the power-on bit
  EXPECT_EQ(rig.terminal_sim_.SlotText(4), "");
  ASSERT_TRUE(rig.RunUntil(
      [&] { return rig.TextLog().find("Ablaufsteuerung wird wieder gestartet") != std::string::npos; }, 5000))
      << rig.TextLog() << " power-on status " << rig.terminal_->GetPowerOnStatus();
  const std::string log = rig.TextLog();
  const auto a = log.find("Kartenleser hat PowerOn gemeldet");
  const auto b = log.find("Ablaufsteuerung wird angehalten");
  const auto c = log.find("Ablaufsteuerung wird wieder gestartet");
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(rig.terminal_sim_.SlotText(4), "Kassierer-Nr:");
  EXPECT_EQ(rig.terminal_sim_.SlotText(26), "1. Finger wird verifiziert");
  auto history = rig.Slots();
  ASSERT_GE(history.size(), 2u);
  ASSERT_TRUE(rig.RunUntil([&] { return rig.terminal_sim_.ShownSlot() == 1; })) << "idle shows its text again";
  history = rig.Slots();
  EXPECT_NE(std::find(history.end() - 2, history.end(), 4u), history.end()) << "the prompt was shown again";
  EXPECT_EQ(rig.progress_removed_, 1);
  EXPECT_FALSE(rig.control_->IsPaused());
  EXPECT_TRUE(rig.control_->IsRunning());
}

TEST(MantrapE2eTest, PausedThreadServesNothingUntilResumed) {
  OpticalRig rig;
  rig.Start();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.SlotShown(1); }));
  ASSERT_TRUE(rig.control_->Suspend());
  EXPECT_TRUE(rig.control_->IsPaused());
  rig.card_.SetInput(kButton, true);
  rig.RunFor(2000);
  EXPECT_FALSE(rig.card_.Output(kOuterLock)) << "paused at a safe point";
  rig.control_->Resume();
  EXPECT_TRUE(rig.RunUntil([&] { return rig.card_.Output(kOuterLock); }));
  rig.card_.SetInput(kButton, false);
  // A pause asked for while paused, then a stop: the stop wins.
  ASSERT_TRUE(rig.control_->Suspend());
  rig.Shutdown();
  EXPECT_TRUE(rig.stop_confirmed_);
}

TEST(MantrapE2eTest, ShutdownWhileTheNumberIsAwaited) {
  OpticalRig rig;
  AddMeier(rig);
  rig.Start();
  rig.Enter(80);
  ASSERT_TRUE(rig.AwaitPrompt());
  EXPECT_TRUE(rig.control_->IsSequenceRunning());
  rig.Shutdown();
  EXPECT_TRUE(rig.stop_confirmed_);
}

TEST(MantrapE2eTest, ShutdownWhileTheBoardWaitsForAFinger) {
  OpticalRig rig(Ini{{"ORVANTIK/PLACEMENT_TIMEOUT", "2"}});
  AddMeier(rig);
  rig.Start();
  rig.Enter(80);
  rig.Key("12");
  ASSERT_TRUE(rig.RunUntil([&] { return rig.control_->IsVerifying(); }));
  rig.Shutdown();  // the board call runs to its end, then the thread ends
  EXPECT_FALSE(rig.control_);
}

}  // namespace
