// The admission of a cashier the mantrap has identified, in the order each
// engine passes: the same cashier at the same clock gets the same refusal
// wherever the engines check the same things, and the optical board's
// other order shows only where a cashier fails two checks at once.
#include "kzv/mantrap/admission.h"

#include <gtest/gtest.h>

#include <memory>

#include "kzv/base/main_window_bridge.h"
#include "kzv/database/kassierer_set.h"
#include "kzv/mantrap/access_cycle.h"
#include "kzv/mantrap/control_thread.h"
#include "kzv/mantrap/module_engine.h"
#include "kzv/testsupport/db_fixture.h"

namespace kzv {
namespace {

using db::testing::AddWindow;
using db::testing::LocalTimeClock;
using db::testing::TempSite;

constexpr Refusal kNone = Refusal::kNone;
constexpr Refusal kPerson = Refusal::kSeparation;
constexpr Refusal kLocked = Refusal::kLocked;
constexpr Refusal kTimes = Refusal::kOutsideTimes;

struct Case {
  const char* what;
  bool person_matches;  // the scale or the sensor against the stored values
  bool locked;
  const char* valid_from;
  const char* valid_to;
  int day, hour, minute;  // June 2025; the 11th is a Wednesday
  Refusal optical, unit, module;
};

class AdmissionTable : public ::testing::Test {
 protected:
  void SetUp() override {
    db::MainWindowBridge::Instance().ResetForTests();
    db_ = site_.CreateDatabase();
    AddWindow(*db_, 7, "Mittwoch", "08:00", "17:00");
    AddWindow(*db_, 7, "Donnerstag", "00:00", "24:00");
    set_ = std::make_unique<db::CKassiererSet>(db_.get());
  }

  TempSite site_;
  std::unique_ptr<dao::Database> db_;
  std::unique_ptr<db::CKassiererSet> set_;
  LocalTimeClock clock_;
};

TEST_F(AdmissionTable, RecordAndClockGiveTheRefusalOfEachEngine) {
  const Case cases[] = {
      {"admitted", true, false, "01.01.2020", "31.12.2029", 11, 10, 0, kNone, kNone, kNone},
      {"first minute of the window", true, false, "01.01.2020", "31.12.2029", 11, 8, 0, kNone, kNone, kNone},
      {"last minute of the window", true, false, "01.01.2020", "31.12.2029", 11, 17, 0, kNone, kNone, kNone},
      {"a minute before the window", true, false, "01.01.2020", "31.12.2029", 11, 7, 59, kTimes, kTimes, kTimes},
      {"a minute after the window", true, false, "01.01.2020", "31.12.2029", 11, 17, 1, kTimes, kTimes, kTimes},
      {"a day without a window", true, false, "01.01.2020", "31.12.2029", 13, 10, 0, kTimes, kTimes, kTimes},
      {"the last valid day is whole", true, false, "01.01.2020", "12.06.2025", 12, 23, 59, kNone, kNone, kNone},
      {"validity ran out", true, false, "01.01.2020", "10.06.2025", 11, 10, 0, kTimes, kTimes, kTimes},
      {"validity not begun", true, false, "12.06.2025", "31.12.2029", 11, 10, 0, kTimes, kTimes, kTimes},
      {"another person inside", false, false, "01.01.2020", "31.12.2029", 11, 10, 0, kPerson, kPerson, kPerson},
      {"locked", true, true, "01.01.2020", "31.12.2029", 11, 10, 0, kLocked, kLocked, kLocked},
      {"locked and out of time", true, true, "01.01.2020", "10.06.2025", 11, 10, 0, kLocked, kLocked, kLocked},
      // The optical board checks the keyed number before the weight; the
      // finger engines know the cashier only at the scale.
      {"locked, another person", false, true, "01.01.2020", "31.12.2029", 11, 10, 0, kLocked, kPerson, kPerson},
      {"out of time, another person", false, false, "01.01.2020", "31.12.2029", 11, 18, 0, kTimes, kPerson, kPerson},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db::KassiererRecord cashier;
    cashier.ID = 7;
    cashier.Name = "Meier";
    cashier.Gewicht = 80;
    cashier.Gesperrt = c.locked;
    cashier.Gueltig_von = c.valid_from;
    cashier.Gueltig_bis = c.valid_to;
    clock_.Set(2025, 6, c.day, c.hour, c.minute);
    const Admission admission([&](const db::KassiererRecord&) { return c.person_matches; },
                              AccessTimesProbe(*set_, clock_));

    // A registered cashier at the optical board: the number's checks, then
    // the weight.
    Refusal optical = admission.Check(cashier, CControlThread::kNumberChecks);
    if (optical == kNone) optical = admission.Check(cashier, CControlThread::kWeightCheck);
    EXPECT_EQ(optical, c.optical);
    EXPECT_EQ(admission.Check(cashier, CAccessCycle::kAdmission), c.unit);
    EXPECT_EQ(admission.Check(cashier, CModuleReader::kAdmission), c.module);
  }
}

TEST_F(AdmissionTable, EachRefusalHasItsEvent) {
  db::KassiererRecord cashier;
  cashier.ID = 7;
  cashier.Name = "Meier";
  EXPECT_EQ(RefusalEvent(Refusal::kSeparation, cashier),
            "Zutritt für Kassierer Meier (ID 7) verweigert: Personenvereinzelung fehlgeschlagen");
  EXPECT_EQ(RefusalEvent(Refusal::kLocked, cashier), "Zutritt für Kassierer Meier (ID 7) verweigert: Gesperrt");
  EXPECT_EQ(RefusalEvent(Refusal::kOutsideTimes, cashier),
            "Zutritt für Kassierer Meier (ID 7) verweigert: Gültigkeitszeitraum abgelaufen");
  EXPECT_EQ(RefusalEvent(Refusal::kNone, cashier), "");
}

}  // namespace
}  // namespace kzv
