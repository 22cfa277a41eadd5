// Recordset layer: finds, walks and AddNew/Update throughput on a real
// SQLite file, on the owning thread and marshalled from a framework thread.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "kzv/database/kassierer_set.h"
#include "kzv/database/kzv_schema.h"
#include "kzv/base/main_window_bridge.h"
#include "kzv/database/protokoll_set.h"
#include "platform/dao_database.h"

namespace {

namespace fs = std::filesystem;
using kzv::dao::Field;

// Creates a scratch site in a fresh temporary folder, holding a database file with the schema and
// `cashiers` rows with IDs 1..n.
class Site {
 public:
  explicit Site(int cashiers) {
    std::string tmpl = (fs::temp_directory_path() / "kzv-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the template is a writable string.
    dir_ = mkdtemp(tmpl.data());
    db_ = kzv::dao::Database::Create(dir_ / "kzvdaten.mdb");
    kzv::db::CreateKzvSchema(*db_);
    // All inserts share one transaction and land together at Commit.
    kzv::dao::Database::Transaction tx(*db_);
    for (int id = 1; id <= cashiers; ++id) {
      db_->Execute("INSERT INTO Kassierer (Name, ID, Gewicht, Gueltig_von, Gueltig_bis) VALUES (?, ?, 80, "
                   "'01.01.2020', '31.12.2029')",
                   {"Kassierer " + std::to_string(id), id});
    }
    tx.Commit();
  }
  ~Site() {
    // The database is closed before its folder is deleted, so the file is no longer open when
    // remove_all runs.
    db_.reset();
    fs::remove_all(dir_);
  }
  kzv::dao::Database* db() { return db_.get(); }

 private:
  fs::path dir_;
  std::unique_ptr<kzv::dao::Database> db_;
};

// A stand-in user-interface thread that serves queued calls.
class UiLoop : public kzv::db::UiThreadHost {
 public:
  // The thread registers itself with the bridge as the UI thread, then sleeps until Wake or stop.
  // It runs pending calls with the mutex released, so Wake can be called meanwhile. The
  // constructor blocks until ready_, so the bridge is attached before any benchmark call is made.
  UiLoop() {
    thread_ = std::thread([this] {
      auto& bridge = kzv::db::MainWindowBridge::Instance();
      bridge.ResetForTests();
      bridge.SetUiThread();
      bridge.AttachMainWindow(this);
      {
        std::lock_guard lock(mu_);
        ready_ = true;
      }
      cv_.notify_all();
      std::unique_lock lock(mu_);
      while (!stop_) {
        cv_.wait(lock, [this] { return wake_ || stop_; });
        // wake_ is cleared before running, so a Wake that arrives during RunPending sets it again
        // and triggers another round instead of being lost.
        wake_ = false;
        lock.unlock();
        bridge.RunPending();
        lock.lock();
      }
      bridge.ResetForTests();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return ready_; });
  }
  // Stops the loop and joins the thread. The thread resets the bridge before it ends.
  ~UiLoop() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Wake() override {
    {
      std::lock_guard lock(mu_);
      wake_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool wake_ = false, stop_ = false, ready_ = false;
  std::thread thread_;
};

void BM_FindFirstById(benchmark::State& state) {
  Site site(static_cast<int>(state.range(0)));
  kzv::db::CKassiererSet set(site.db());
  set.Open();
  int id = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(set.FindFirst(Field("ID") == id));
    // The ID cycles through 1..n. With n = 99, 99 % 99 + 1 returns to 1.
    id = id % static_cast<int>(state.range(0)) + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindFirstById)->Arg(99)->Arg(1000);

void BM_FindByNameTrimmed(benchmark::State& state) {
  Site site(static_cast<int>(state.range(0)));
  kzv::db::CKassiererSet set(site.db());
  set.Open();
  int id = 1;
  for (auto _ : state) {
    // Each name carries two trailing spaces, so the search has to match a padded name.
    benchmark::DoNotOptimize(set.FindByName("Kassierer " + std::to_string(id) + "  "));
    id = id % static_cast<int>(state.range(0)) + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindByNameTrimmed)->Arg(99);

void BM_FindByIdMarshalled(benchmark::State& state) {
  Site site(99);
  // Locals are destroyed in reverse order: the set, then the framework scope, then the UI thread,
  // and finally the site and its folder.
  UiLoop ui;
  kzv::db::FrameworkThreadScope framework;
  kzv::db::CKassiererSet set(site.db());
  set.Open();
  int id = 1;
  kzv::db::KassiererRecord row;
  for (auto _ : state) {
    benchmark::DoNotOptimize(set.FindByID(id, &row));
    id = id % 99 + 1;
  }
  set.Close();
  state.SetItemsProcessed(state.iterations());
}
// The work runs partly on the UI thread, whose time the measuring thread's CPU time would miss, so
// real time is used.
BENCHMARK(BM_FindByIdMarshalled)->UseRealTime();

void BM_WalkTable(benchmark::State& state) {
  Site site(static_cast<int>(state.range(0)));
  kzv::db::CKassiererSet set(site.db());
  set.Open();
  for (auto _ : state) {
    set.MoveFirst();
    while (!set.IsEOF()) set.MoveNext();
  }
  // Each iteration visits all range(0) rows, so the item count is rows read, not walks.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WalkTable)->Arg(500);

void BM_AddNewUpdate(benchmark::State& state) {
  // Starts with no cashiers; the log table starts empty, and a rising index gives every added row
  // a distinct value.
  Site site(0);
  kzv::db::CProtokollSet log(site.db());
  log.Open();
  int index = 0;
  for (auto _ : state) {
    log.AddNew();
    log.m_Index = index++;
    log.m_Datum = "12.12.2026";
    log.m_Uhrzeit = "19:30:00";
    log.m_Text = "Innentürfreigabe für Kassierer Meier (ID 7) erteilt";
    log.Update();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddNewUpdate);

void BM_AddNewUpdateMarshalled(benchmark::State& state) {
  Site site(0);
  UiLoop ui;
  kzv::db::FrameworkThreadScope framework;
  kzv::db::CProtokollSet log(site.db());
  log.Open();
  int index = 0;
  for (auto _ : state) {
    log.AddNew();
    log.m_Index = index++;
    log.m_Text = "Einlasstaster wurde gedrückt";
    log.Update();
  }
  log.Close();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddNewUpdateMarshalled)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
