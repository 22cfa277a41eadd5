// Shared by the cashier-form, access-time dialog and grid GUI tests: a Qt
// application on the test thread, a site folder with a fresh SQLite
// database and the application object over it.
#pragma once

#include <QApplication>
#include <QTest>
#include <memory>
#include <string>

#include "kzv/base/kzv_app.h"
#include "kzv/base/main_window_bridge.h"
#include "kzv/database/event_log_dao.h"
#include "kzv/database/kassierer_set.h"
#include "kzv/database/zutrittszeiten_set.h"
#include "kzv/testsupport/db_fixture.h"
#include "platform/prompter.h"

// fontconfig keeps a cache for the life of the process that the leak
// checker reports once the first widget has measured text; it is not ours.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace kzv::ui_testing {

inline void EnsureQApplication() {
  static int argc = 1;
  static char name[] = "kzv-ui-test";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

// A site with db/kzvdaten.mdb, the two recordsets the form uses, and a
// CKZVApp whose events land in the same file.
struct TestSite {
  TestSite() {
    EnsureQApplication();
    kzv::db::MainWindowBridge::Instance().ResetForTests();
    db = site.CreateDatabase();
    std::filesystem::create_directories(site.dir() / "Daten");
    std::filesystem::create_directories(site.dir() / "Log");
    kassierer = std::make_unique<kzv::db::CKassiererSet>(db.get());
    zutritt = std::make_unique<kzv::db::CZutrittszeitenSet>(db.get());
    store = std::make_unique<kzv::DaoProtokollStore>(*db);
    app = std::make_unique<CKZVApp>(site.dir().string(), prompter);
    app->SetProtokollStore(store.get());
    app->OpenTextLog();
  }
  ~TestSite() {
    app.reset();
    store.reset();
    zutritt.reset();
    kassierer.reset();
    db.reset();
  }

  int64_t Count(const std::string& sql, const std::vector<kzv::dao::Value>& params = {}) {
    return db->QueryValue(sql, params).AsInteger();
  }
  // Every Protokoll text, in order.
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    for (const auto& row : store->ReadAll()) out.push_back(row.text);
    return out;
  }
  std::string FingerFile() const { return (site.dir() / "Daten" / "BelvarionDaten.txt").string(); }

  kzv::ScriptedPrompter prompter;
  kzv::db::testing::TempSite site;
  std::unique_ptr<kzv::dao::Database> db;
  std::unique_ptr<kzv::db::CKassiererSet> kassierer;
  std::unique_ptr<kzv::db::CZutrittszeitenSet> zutritt;
  std::unique_ptr<kzv::DaoProtokollStore> store;
  std::unique_ptr<CKZVApp> app;
};

}  // namespace kzv::ui_testing
