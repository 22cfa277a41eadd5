// Helpers shared by the database tests: a temporary site folder with a
// fresh KZV database, a Qt application whose thread is the user-interface
// thread, and a clock that shows a chosen local time.
#pragma once

#include <stdlib.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "kzv/base/main_window_bridge.h"
#include "kzv/database/kzv_schema.h"
#include "platform/dao_database.h"
#include "platform/tick.h"

namespace kzv::db::testing {

class TempSite {
 public:
  TempSite() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kzv-db-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    std::filesystem::create_directories(dir_ / "db");
  }
  ~TempSite() { std::filesystem::remove_all(dir_); }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path db_file() const { return dir_ / kDatabaseRelativePath; }

  // A new database with the KZV schema.
  std::unique_ptr<dao::Database> CreateDatabase() const {
    auto db = dao::Database::Create(db_file());
    CreateKzvSchema(*db);
    return db;
  }

 private:
  std::filesystem::path dir_;
};

inline void AddCashier(dao::Database& db, int id, const std::string& name, const std::string& from = "01.01.2020",
                       const std::string& to = "31.12.2029") {
  db.Execute(
      "INSERT INTO Kassierer (Name, ID, Gewicht, Gueltig_von, Gueltig_bis, Gesperrt, Finger_erfasst, "
      "Einen_Finger_erfassen) VALUES (?, ?, ?, ?, ?, 0, 0, 0)",
      {name, id, 70 + id, from, to});
}

inline void AddWindow(dao::Database& db, int id, const std::string& day, const std::string& from,
                      const std::string& to) {
  db.Execute("INSERT INTO Zutritt (\"Index\", ID, Wochentag, Uhrzeit_von, Uhrzeit_bis) VALUES (0, ?, ?, ?, ?)",
             {id, day, from, to});
}

// The test thread is the user-interface thread of a QCoreApplication.
class QtApp {
 public:
  static void Ensure() {
    static int argc = 1;
    static char name[] = "kzv-db-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
  }

  // Runs the event loop until `done` or a generous limit.
  static bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

// Local wall time fixed by the test.
class LocalTimeClock : public kzv::Clock {
 public:
  void Set(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    wall_ = std::mktime(&tm);
  }
  kzv::Tick Now() const override { return 0; }
  std::time_t WallNow() const override { return wall_; }

 private:
  std::time_t wall_ = 0;
};

}  // namespace kzv::db::testing
