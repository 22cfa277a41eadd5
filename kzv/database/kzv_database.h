// Start-up's database work: open the site's existing "db/kzvdaten.mdb"
// (never created here; kzv-admin makes new ones), add the cashier columns
// older files lack, open the four recordsets and count the log rows.
// Runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "kzv/database/bediener_set.h"
#include "kzv/database/kassierer_set.h"
#include "kzv/database/protokoll_set.h"
#include "kzv/database/zutrittszeiten_set.h"
#include "platform/dao_database.h"

namespace kzv::db {

struct KzvDatabase {
  // Declared first so that it is destroyed last, after the recordsets.
  std::unique_ptr<dao::Database> database;
  std::unique_ptr<CBedienerSet> bediener;
  std::unique_ptr<CKassiererSet> kassierer;
  std::unique_ptr<CProtokollSet> protokoll;
  std::unique_ptr<CZutrittszeitenSet> zutritt;
  // The archive log of the event-log window works on files; it has no
  // database.
  std::unique_ptr<CProtokollSet> archiv;
  // Rows in the log table at start.
  uint32_t protokoll_rows = 0;

  // Shutdown order: supervisors, access times, cashiers, log, archive
  // log, then the database.
  void Close();
  ~KzvDatabase() { Close(); }
};

// Throws dao::DaoException (its description is what start-up shows).
std::unique_ptr<KzvDatabase> OpenKzvDatabase(const std::filesystem::path& working_dir);

}  // namespace kzv::db
