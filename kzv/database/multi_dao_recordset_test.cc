/*
 * Tests the marshalling of recordset calls between framework threads and the user-interface
 * thread, with a Qt host on the test thread. The fixture makes the test thread the UI thread and
 * creates a database with twenty cashiers. OnFrameworkThread runs a body on a framework thread
 * while the Qt loop serves that thread's queued calls, and hands back the body's result or
 * exception through a promise. Transcript records what a caller sees over a long run of
 * operations, so that a UI-thread run and a worker run can be compared line by line. Other tests
 * cover concurrent finds, exceptions crossing threads, window-less threads and a main window that
 * has gone.
 */
#include "kzv/database/multi_dao_recordset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kzv/database/kassierer_set.h"
#include "kzv/testsupport/db_fixture.h"
#include "kzv/ui/qt_ui_thread_host.h"
#include "platform/dao_error.h"

namespace kzv::db {
namespace {

using dao::Field;
using testing::AddCashier;
using testing::QtApp;
using testing::TempSite;

class MultiDaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QtApp::Ensure();
    // The reset clears what an earlier test left in the singleton before this thread is marked as
    // the serving one.
    MainWindowBridge::Instance().ResetForTests();
    MainWindowBridge::Instance().SetUiThread();
    // The host stands for the main window; destroying it is how a test makes the window go.
    host_ = std::make_unique<QtUiThreadHost>();
    db_ = site_.CreateDatabase();
    // Cashiers with IDs 10 to 29, each named "Kassierer " followed by its id.
    for (int id = 10; id < 30; ++id) AddCashier(*db_, id, "Kassierer " + std::to_string(id));
  }
  void TearDown() override {
    host_.reset();
    MainWindowBridge::Instance().ResetForTests();
  }

  // Runs `body` on a framework thread while this (UI) thread serves it.
  template <class F>
  auto OnFrameworkThread(F body) {
    using R = decltype(body());
    std::promise<R> promise;
    auto future = promise.get_future();
    // The promise stays on this stack until t.join returns.
    std::thread t = StartFrameworkThread([&] {
      try {
        if constexpr (std::is_void_v<R>) {
          body();
          promise.set_value();
        } else {
          promise.set_value(body());
        }
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    });
    // This thread serves the queued calls, so without pumping the Qt loop here a marshalled call
    // would wait forever.
    EXPECT_TRUE(QtApp::RunUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    t.join();
    // get rethrows an exception that the body raised.
    return future.get();
  }

  TempSite site_;
  std::unique_ptr<dao::Database> db_;
  std::unique_ptr<QtUiThreadHost> host_;
};

// Everything a caller can observe of a run of operations.
std::vector<std::string> Transcript(CKassiererSet& set) {
  std::vector<std::string> out;
  auto note = [&](const std::string& s) { out.push_back(s); };
  // Descending by name, so the walk runs from Kassierer 29 down to Kassierer 10.
  set.SetSort("Name DESC");
  set.Open();
  note("open " + std::to_string(set.IsOpen()) + " " + set.GetName() + " " + std::to_string(set.GetType()));
  note("count " + std::to_string(set.GetRecordCount()) + " bof " + std::to_string(set.IsBOF()));
  while (!set.IsEOF()) {
    note(set.m_Name + "/" + std::to_string(set.GetAbsolutePosition()));
    set.MoveNext();
  }
  set.MoveLast();
  // The last row in this order is Kassierer 10; three rows back is Kassierer 13.
  set.Move(-3);
  dao::Bookmark mark = set.GetBookmark();
  note("moved " + set.m_Name);
  note("find " + std::to_string(set.FindFirst(Field("ID") == 15)) + " " + set.m_Name);
  note("findnext " + std::to_string(set.FindNext(Field("ID") > 25)) + " " + set.m_Name);
  note("findprev " + std::to_string(set.FindPrev(Field("ID") == 29)) + " " + set.m_Name);
  note("findlast " + std::to_string(set.Find(dao::kFindLast, Field("ID") < 12)) + " " + set.m_Name);
  set.SetBookmark(mark);
  note("bookmark " + set.m_Name);
  set.AddNew();
  note("mode " + std::to_string(set.GetEditMode()) + " null " + std::to_string(set.IsFieldNull("Name")));
  set.m_Name = "Neu";
  set.m_ID = 99;
  note("dirty " + std::to_string(set.IsFieldDirty("Name")) + " nullable " +
       std::to_string(set.IsFieldNullable("Gewicht")));
  set.Update();
  // The last-modified bookmark points at the row just added, so the note reads "Neu".
  set.SetBookmark(set.GetLastModifiedBookmark());
  note("added " + set.m_Name);
  set.Edit();
  set.m_Gewicht = 5;
  set.CancelUpdate();
  // The edit was cancelled, so this shows the stored weight instead of 5.
  note("cancelled " + std::to_string(set.m_Gewicht));
  set.Delete();
  note("deleted " + std::to_string(set.IsDeleted()));
  // Of the seeded rows, only cashiers 10, 11 and 12 pass this filter.
  set.SetFilter(Field("ID") <= 12);
  set.Requery();
  note("requery " + std::to_string(set.GetRecordCount()) + " " + set.m_Name);
  note("value " + set.GetFieldValue("Gewicht").AsText());
  set.Close();
  note("closed " + std::to_string(set.IsOpen()));
  return out;
}

TEST_F(MultiDaoTest, FrameworkThreadSeesWhatTheUiThreadSees) {
  std::vector<std::string> on_ui;
  {
    CKassiererSet set(db_.get());
    on_ui = Transcript(set);
  }
  // The same operations against the same starting rows, from a worker.
  db_->Execute("DELETE FROM Kassierer WHERE Name = 'Neu'");
  CKassiererSet set(db_.get());
  // From the worker every call is marshalled, so equal transcripts show that marshalling changes
  // nothing a caller can see.
  auto on_worker = OnFrameworkThread([&] { return Transcript(set); });
  EXPECT_EQ(on_ui, on_worker);
  // Guards against two empty transcripts comparing equal.
  EXPECT_GT(on_ui.size(), 20u);
}

TEST_F(MultiDaoTest, EightThreadsFindingAtOnceEachGetTheirOwnRow) {
  CKassiererSet set(db_.get());
  set.Open();
  std::atomic<int> wrong{0}, done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.push_back(StartFrameworkThread([&, t] {
      for (int i = 0; i < 60; ++i) {
        // Offsets spread the threads over all twenty IDs: thread 1 at i = 0 looks up 10 + 7 = 17.
        int id = 10 + (t * 7 + i) % 20;
        KassiererRecord row;
        // Each lookup must return its own row even while seven other threads move the same shared
        // set.
        if (!set.FindByID(id, &row) || row.ID != id || row.Name != "Kassierer " + std::to_string(id)) ++wrong;
        KassiererRecord by_name;
        // The name with three trailing blanks must still find the cashier.
        if (!set.FindByName("Kassierer " + std::to_string(id) + "   ", &by_name) || by_name.ID != id) ++wrong;
        // IDs 1010 to 1029 do not exist, so every one of these lookups must fail.
        if (set.FindByID(1000 + id)) ++wrong;
      }
      ++done;
    }));
  }
  // The eight workers' calls are served only while this loop runs.
  EXPECT_TRUE(QtApp::RunUntil([&] { return done == 8; }));
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(MultiDaoTest, FailingUpdateRaisesInTheWorker) {
  CKassiererSet set(db_.get());
  set.Open();
  auto code = OnFrameworkThread([&] {
    set.AddNew();
    set.m_Name = "Kassierer 12   ";  // the same name once the blanks are gone
    set.m_ID = 50;
    try {
      set.Update();
    } catch (const dao::DaoException& e) {
      set.CancelUpdate();
      return e.code();
    }
    return 0;
  });
  // The unique index on the trimmed name rejects the insert, and the error code reaches the
  // worker.
  EXPECT_EQ(code, dao::kErrDuplicateValue);

  auto too_long = OnFrameworkThread([&] {
    set.MoveFirst();
    set.Edit();
    set.m_Stiller_Alarm_Finger = "LIX";  // two letters fit
    try {
      set.Update();
    } catch (const dao::DaoException& e) {
      set.CancelUpdate();
      return e.code();
    }
    return 0;
  });
  EXPECT_EQ(too_long, dao::kErrFieldTooSmall);
  // Both failed writes were cancelled, so the table still holds twenty rows.
  EXPECT_EQ(db_->QueryValue("SELECT count(*) FROM Kassierer").AsInteger(), 20);

  // Moving past the end from a worker raises there too.
  auto no_row = OnFrameworkThread([&] {
    set.MoveLast();
    // The first MoveNext from the last row only reaches the end; the next one has no row to leave.
    set.MoveNext();
    try {
      set.MoveNext();
    } catch (const dao::DaoException& e) {
      return e.code();
    }
    return 0;
  });
  EXPECT_EQ(no_row, dao::kErrNoCurrentRecord);
}

TEST_F(MultiDaoTest, ExceptionOnTheUiThreadReachesTheCaller) {
  CKassiererSet set(db_.get());
  set.Open();
  set.Edit();
  set.m_Name = "Kassierer 11";
  // The new name already belongs to another cashier, so the update throws straight to the caller.
  EXPECT_THROW(set.Update(), dao::DaoException);
  set.CancelUpdate();
  // An empty bookmark is rejected with an exception instead of being ignored.
  EXPECT_THROW(set.SetBookmark(dao::Bookmark{}), dao::DaoException);
}

TEST_F(MultiDaoTest, ThreadWithoutMainWindowGetsEmptyAnswersAndItsWalkEnds) {
  CKassiererSet set(db_.get());
  set.Open();
  struct Seen {
    bool is_open, bof, eof, found;
    std::string name;
    long count, position;
    dao::Bookmark bookmark;
    int steps = 0;
  } seen{};
  std::thread plain([&] {  // not started through the framework
    seen.is_open = set.IsOpen();
    seen.bof = set.IsBOF();
    seen.eof = set.IsEOF();
    seen.name = set.GetName();
    seen.count = set.GetRecordCount();
    seen.position = set.GetAbsolutePosition();
    seen.bookmark = set.GetBookmark();
    seen.found = set.FindByID(12);
    set.MoveFirst();
    // The step bound only stops a loop that would never end; IsEOF answers true here, so no step
    // is taken.
    while (!set.IsEOF() && seen.steps < 1000) {
      set.MoveNext();
      ++seen.steps;
    }
    set.AddNew();
    set.m_Name = "Niemand";
    set.Update();
  });
  plain.join();  // no event loop needed: nothing was queued
  EXPECT_FALSE(seen.is_open);
  EXPECT_TRUE(seen.bof);
  EXPECT_TRUE(seen.eof);
  EXPECT_EQ(seen.name, "ERROR");
  EXPECT_EQ(seen.count, 0);
  EXPECT_EQ(seen.position, -1);
  EXPECT_TRUE(seen.bookmark.empty());
  EXPECT_FALSE(seen.found);
  EXPECT_EQ(seen.steps, 0);
  EXPECT_EQ(db_->QueryValue("SELECT count(*) FROM Kassierer").AsInteger(), 20);
  // Still 0, the first row the UI thread opened at.
  EXPECT_EQ(set.GetAbsolutePosition(), 0);  // the UI thread's row was not moved
}

TEST_F(MultiDaoTest, CallsFailAtOnceWhenTheMainWindowIsGone) {
  CKassiererSet set(db_.get());
  set.Open();

  // One call waits in the queue while the window goes away.
  std::atomic<int> waiting_code{-1};
  std::thread waiting = StartFrameworkThread([&] {
    try {
      set.MoveNext();
      waiting_code = 0;
    } catch (const dao::DaoException& e) {
      waiting_code = e.code();
    }
  });
  // Gives the worker time to queue its call before the window goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  host_.reset();  // the main window closes without serving the queue
  waiting.join();
  // The waiting call is failed instead of being left in the queue.
  EXPECT_EQ(waiting_code, dao::kErrMainWindowGone);

  // Later calls do not wait for a message loop that no longer runs.
  std::atomic<int> later_code{-1};
  std::thread later = StartFrameworkThread([&] {
    try {
      (void)set.IsEOF();
      later_code = 0;
    } catch (const dao::DaoException& e) {
      later_code = e.code();
    }
  });
  later.join();
  EXPECT_EQ(later_code, dao::kErrMainWindowGone);
  // The queued MoveNext never ran, so the set is still on its first row.
  EXPECT_EQ(set.GetAbsolutePosition(), 0);
}

TEST_F(MultiDaoTest, UiThreadCanServeCallsWhileItWaitsForAWorker) {
  CKassiererSet set(db_.get());
  set.Open();
  std::atomic<bool> finished{false};
  std::thread worker = StartFrameworkThread([&] {
    set.MoveLast();
    finished = set.m_ID == 29;
  });
  // No event loop runs here, as in a bounded wait at shutdown.
  EXPECT_TRUE(MainWindowBridge::Instance().ServeUntil([&] { return finished.load(); }, std::chrono::seconds(60)));
  worker.join();
  // A predicate that never holds runs out after 20 ms, and ServeUntil returns false.
  EXPECT_FALSE(MainWindowBridge::Instance().ServeUntil([] { return false; }, std::chrono::milliseconds(20)));
}

TEST_F(MultiDaoTest, OperationNamesByNumber) {
  EXPECT_STREQ(MultiDaoOpName(kMultiDaoOpen), "MultiDaoOpen");
  EXPECT_STREQ(MultiDaoOpName(kMultiDaoGetSQL), "MultiDaoGetSQL");
  EXPECT_STREQ(MultiDaoOpName(kMultiDaoGetLastModifiedBookmark), "MultiDaoGetLastModifiedBookmark");
  EXPECT_STREQ(MultiDaoOpName(kMultiDaoRequery), "MultiDaoRequery");
  // Thirty-three operations, so 33 is the first number outside the table.
  EXPECT_EQ(kMultiDaoOpCount, 33);
  EXPECT_STREQ(MultiDaoOpName(33), "");
  EXPECT_STREQ(MultiDaoOpName(-1), "");
}

}  // namespace
}  // namespace kzv::db
