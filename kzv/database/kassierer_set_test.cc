/*
 * Runs the cashier and supervisor record sets against a fresh temporary site database. The tests
 * cover the edges of the access check, date parsing, the access check called from a framework
 * thread, finds that ignore trailing blanks, refusal of duplicate names, supervisor password
 * hashing and filters, and the defaults of the record classes.
 */
#include "kzv/database/kassierer_set.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "kzv/database/bediener_set.h"
#include "kzv/database/password_hash.h"
#include "kzv/testsupport/db_fixture.h"
#include "kzv/ui/qt_ui_thread_host.h"
#include "platform/dao_error.h"

namespace kzv::db {
namespace {

using dao::Field;
using testing::AddCashier;
using testing::AddWindow;
using testing::LocalTimeClock;
using testing::QtApp;
using testing::TempSite;

class TablesTest : public ::testing::Test {
 protected:
  // The bridge is reset before each database is made, so no thread setting from an earlier test
  // carries over.
  void SetUp() override {
    MainWindowBridge::Instance().ResetForTests();
    db_ = site_.CreateDatabase();
  }
  TempSite site_;
  std::unique_ptr<dao::Database> db_;
};

struct AccessCase {
  const char* what;
  const char* valid_from;
  int year, month, day, hour, minute, second;
  bool admitted;
};

TEST_F(TablesTest, CheckAccessTimeAtTheEdges) {
  AddCashier(*db_, 7, "Meier", "01.01.2020", "31.12.2029");
  // "24:00" reads as 1440 minutes, which covers 23:59:59.
  AddWindow(*db_, 7, "Montag", "00:00", "24:00");
  AddWindow(*db_, 7, "Dienstag", "06:00", "07:00");
  AddWindow(*db_, 7, "Dienstag", "17:00", "20:30");
  // The start lies after the end, so both Wednesday cases below are refused.
  AddWindow(*db_, 7, "Mittwoch", "22:00", "02:00");
  // Only cashier 8 has a window on Thursday; cashier 7 has no row for that day.
  AddWindow(*db_, 8, "Donnerstag", "00:00", "24:00");  // someone else's day
  // Empty times read as -1, so this window never admits.
  AddWindow(*db_, 7, "Freitag", "", "");

  // 1 January 2024, 30 December 2019, 6 January 2020 and 31 December 2029
  // are Mondays.
  const AccessCase cases[] = {
      {"whole day, first minute", "01.01.2020", 2024, 1, 1, 0, 0, 0, true},
      {"whole day, last minute", "01.01.2020", 2024, 1, 1, 23, 59, 59, true},
      {"before the evening window", "01.01.2020", 2024, 1, 2, 16, 59, 59, false},
      {"start of the window", "01.01.2020", 2024, 1, 2, 17, 0, 0, true},
      {"end of the window, seconds ignored", "01.01.2020", 2024, 1, 2, 20, 30, 59, true},
      {"a minute after the end", "01.01.2020", 2024, 1, 2, 20, 31, 0, false},
      {"second window of the day", "01.01.2020", 2024, 1, 2, 6, 30, 0, true},
      {"over midnight, late", "01.01.2020", 2024, 1, 3, 23, 0, 0, false},
      {"over midnight, early", "01.01.2020", 2024, 1, 3, 1, 0, 0, false},
      {"no row for today", "01.01.2020", 2024, 1, 4, 12, 0, 0, false},
      {"empty window", "01.01.2020", 2024, 1, 5, 12, 0, 0, false},
      {"last validity day", "01.01.2020", 2029, 12, 31, 23, 59, 0, true},
      {"the day after", "01.01.2020", 2030, 1, 1, 0, 0, 1, false},
      {"first validity day", "06.01.2020", 2020, 1, 6, 0, 0, 0, true},
      {"the day before", "31.12.2019", 2019, 12, 30, 23, 59, 0, false},
  };
  CKassiererSet set(db_.get());
  LocalTimeClock clock;
  for (const auto& c : cases) {
    // Only the start date changes per case; FindByID requeries, so the current row carries the new
    // date.
    db_->Execute("UPDATE Kassierer SET Gueltig_von = ? WHERE ID = 7", {c.valid_from});
    ASSERT_TRUE(set.FindByID(7));
    clock.Set(c.year, c.month, c.day, c.hour, c.minute, c.second);
    // 20:30:59 counts as minute 20*60+30=1230, the end of the window.
    EXPECT_EQ(set.CheckAccessTime(clock), c.admitted) << c.what;
  }
}

TEST_F(TablesTest, ValidityDatesAreReadAsTheDaysTheyName) {
  int d, m, y;
  EXPECT_TRUE(ParseGermanDate("31.12.2029", &d, &m, &y));
  // The three parts are packed into one number: 31*10000+12*100+29=311229.
  EXPECT_EQ(d * 10000 + m * 100 + y % 100, 311229);
  EXPECT_TRUE(ParseGermanDate("1.2.2030", &d, &m, &y));
  // 1*100+2=102, so day 1 and month 2 were read.
  EXPECT_EQ(d * 100 + m, 102);
  // In order: no dot, dashes instead of dots, month 13, day 0, a two-digit year, and letters.
  for (const char* bad : {"", "31122029", "01-01-2020", "1.13.2020", "0.1.2020", "1.1.20", "a.b.cdef"}) {
    EXPECT_FALSE(ParseGermanDate(bad, &d, &m, &y)) << bad;
  }
  // A cashier whose dates cannot be read is not let in.
  AddCashier(*db_, 9, "Kaputt", "irgendwann", "31.12.2029");
  AddWindow(*db_, 9, "Montag", "00:00", "24:00");
  KassiererRecord r;
  r.ID = 9;
  r.Gueltig_von = "irgendwann";
  r.Gueltig_bis = "31.12.2029";
  std::tm monday{};
  // tm_year counts from 1900 and tm_mon from 0, so this is 1 January 2024, with tm_wday 1 for
  // Monday.
  monday.tm_year = 124;
  monday.tm_mon = 0;
  monday.tm_mday = 1;
  monday.tm_wday = 1;
  monday.tm_hour = 12;
  EXPECT_FALSE(CheckAccessTime(*db_, r, monday));
  // RightTrim removes the blanks before parsing, and the first valid day is the tested day itself.
  r.Gueltig_von = "01.01.2024   ";
  EXPECT_TRUE(CheckAccessTime(*db_, r, monday));
}

TEST_F(TablesTest, CheckAccessTimeFromAFrameworkThreadAgrees) {
  QtApp::Ensure();
  // The finds run on the user-interface thread. The main thread therefore runs the Qt event loop
  // until the future is ready, instead of blocking in get().
  MainWindowBridge::Instance().SetUiThread();
  QtUiThreadHost host;
  AddCashier(*db_, 7, "Meier");
  AddWindow(*db_, 7, "Dienstag", "17:00", "20:30");
  CKassiererSet set(db_.get());
  LocalTimeClock inside, outside;
  // Tuesday 18:00 lies inside 17:00 to 20:30, and 21:00 lies after it.
  inside.Set(2024, 1, 2, 18, 0);
  outside.Set(2024, 1, 2, 21, 0);
  auto result = std::async(std::launch::async, [&] {
    FrameworkThreadScope framework;
    return std::make_pair(set.FindByID(7) && set.CheckAccessTime(inside), set.CheckAccessTime(outside));
  });
  ASSERT_TRUE(QtApp::RunUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  auto [in, out] = result.get();
  EXPECT_TRUE(in);
  EXPECT_FALSE(out);
  MainWindowBridge::Instance().ResetForTests();
}

TEST_F(TablesTest, CashierFindsCompareNamesWithoutTrailingBlanks) {
  // The stored name keeps its blanks; only the comparisons trim them.
  AddCashier(*db_, 11, "Schulz   ");
  AddCashier(*db_, 12, "Weber");
  CKassiererSet set(db_.get());
  KassiererRecord row;
  EXPECT_TRUE(set.FindByName("Schulz", &row));
  EXPECT_EQ(row.ID, 11);
  EXPECT_EQ(set.m_ID, 11);
  EXPECT_TRUE(set.FindByName("Weber  "));
  EXPECT_EQ(set.m_ID, 12);
  EXPECT_FALSE(set.FindByName("weber"));  // case counts
  // The quote text is compared as a value and matches no row.
  EXPECT_FALSE(set.FindByName("Schulz' OR '1'='1"));

  set.m_SavedID = 11;
  EXPECT_TRUE(set.FindSavedID(&row));
  // The copy holds the stored name with its trailing blanks.
  EXPECT_EQ(row.Name, "Schulz   ");
  EXPECT_FALSE(set.FindByID(13));

  ASSERT_TRUE(set.FindByID(12));
  // Row 12 is current here, and the position must survive ExistsIDOrName.
  long before = set.GetAbsolutePosition();
  EXPECT_TRUE(set.ExistsIDOrName(11, "Niemand"));
  EXPECT_TRUE(set.ExistsIDOrName(99, "Schulz"));
  EXPECT_TRUE(set.ExistsIDOrName(99, "Schulz  "));
  // "Schulz2" differs from "Schulz" even after trimming.
  EXPECT_FALSE(set.ExistsIDOrName(99, "Schulz2"));
  EXPECT_EQ(set.GetAbsolutePosition(), before);
  EXPECT_EQ(set.m_ID, 12);

  // Row 12 is still current; the two thresholds bracket the weight AddCashier gave it.
  EXPECT_TRUE(set.HasWeight(81));
  EXPECT_FALSE(set.HasWeight(83));
  EXPECT_FALSE(set.IsFingerEnrolled());
}

TEST_F(TablesTest, SecondCashierWithTheSameTrimmedNameIsRefused) {
  AddCashier(*db_, 11, "Schulz");
  CKassiererSet set(db_.get());
  set.Open();
  set.AddNew();
  set.m_Name = "Schulz  ";
  set.m_ID = 12;
  try {
    // OnBeforeWrite sees "Schulz  " as the existing "Schulz" and throws.
    set.Update();
    ADD_FAILURE() << "duplicate stored";
  } catch (const dao::DaoException& e) {
    EXPECT_EQ(e.code(), dao::kErrDuplicateValue);
  }
  // The failed add is dropped so that the set can start an edit.
  set.CancelUpdate();
  // Renaming a cashier onto another's name is refused too; keeping one's
  // own name is not.
  AddCashier(*db_, 12, "Weber");
  ASSERT_TRUE(set.FindByID(12));
  set.Edit();
  set.m_Name = "Schulz ";
  EXPECT_THROW(set.Update(), dao::DaoException);
  set.CancelUpdate();
  set.Edit();
  set.m_Name = "Weber ";
  // The name is its own row's, trailing blanks aside, so the write passes.
  set.Update();
  EXPECT_EQ(db_->QueryValue("SELECT count(*) FROM Kassierer").AsInteger(), 2);

  // The index keeps the rule even for writers that bypass the class.
  EXPECT_THROW(db_->Execute("INSERT INTO Kassierer (Name) VALUES ('Schulz   ')"), dao::DaoException);
}

TEST_F(TablesTest, SupervisorFindsPasswordsAndFilter) {
  CBedienerSet set(db_.get());
  set.Open();
  // The supervisor "Chef" has service rights, and the other two do not.
  for (auto [name, service] : {std::pair{"Chef", true}, {"Anna ", false}, {"Bert", false}}) {
    set.AddNew();
    set.m_Name = name;
    set.m_Service = service;
    set.SetPassword(std::string("geheim-") + name);
    set.Update();
  }
  EXPECT_TRUE(set.FindByName("Anna"));
  EXPECT_TRUE(IsSupervisorPasswordHash(set.m_Passwort));
  // Only a hash is stored; the plain password does not appear in it.
  EXPECT_EQ(set.m_Passwort.find("geheim"), std::string::npos);
  EXPECT_TRUE(set.CheckPassword("geheim-Anna"));
  EXPECT_FALSE(set.CheckPassword("Geheim-Anna"));
  EXPECT_FALSE(set.CheckPassword(""));

  // A supervisor without service rights sees only the others, but a name
  // of a hidden supervisor still counts as taken.
  set.SetFilter(Field("Service") == 0);
  set.SetSort("Name");
  set.Requery();
  // The filtered set sorted by name holds Anna and Bert; after the failed find, the next row is
  // expected to be Bert.
  EXPECT_FALSE(set.FindByName("Chef"));
  set.MoveNext();
  EXPECT_EQ(set.m_Name, "Bert");
  // NameExists also sees supervisors hidden by the filter.
  EXPECT_TRUE(set.NameExists("Chef"));
  EXPECT_FALSE(set.NameExists("Dora"));
  EXPECT_EQ(set.GetRecordCount(), 2);
  EXPECT_EQ(set.m_Name, "Bert");

  // Stored values that are not hashes never let anyone in.
  EXPECT_FALSE(VerifySupervisorPassword("geheim", "geheim"));
  EXPECT_FALSE(VerifySupervisorPassword("", ""));
  std::string empty_hash = HashSupervisorPassword("");
  EXPECT_TRUE(VerifySupervisorPassword(empty_hash, ""));
  // Two hashes of the same text differ.
  EXPECT_NE(HashSupervisorPassword("x"), HashSupervisorPassword("x"));  // salted
  EXPECT_EQ(GenerateSupervisorPassword(20).size(), 20u);
}

TEST_F(TablesTest, RecordClassesKeepTheirDefaults) {
  CKassiererSet kassierer(db_.get());
  CBedienerSet bediener(db_.get());
  EXPECT_EQ(kassierer.GetDefaultDBName(), "kzvdaten.mdb");
  EXPECT_EQ(kassierer.GetDefaultSQL(), "[Kassierer]");
  EXPECT_EQ(bediener.GetDefaultDBName(), "TEST.mdb");
  EXPECT_EQ(bediener.GetDefaultSQL(), "[Bediener]");
  // The template buffer size comes from kTemplateBytes.
  EXPECT_EQ(kassierer.m_Template1.size(), 1200u);
}

}  // namespace
}  // namespace kzv::db
