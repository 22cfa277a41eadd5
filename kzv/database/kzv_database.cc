/*
 * Opens the site database for start-up and releases it again. OpenKzvDatabase upgrades the cashier
 * columns before any set binds them, opens four sets on the shared database, counts the log rows
 * and closes the log set. Close releases every set, closing those still open, before it closes the
 * database.
 */
#include "kzv/database/kzv_database.h"

#include "kzv/database/kzv_schema.h"

namespace kzv::db {

namespace {

template <class T>
void CloseAndDelete(std::unique_ptr<T>& set) {
  if (!set) return;
  if (set->IsOpen()) set->Close();
  set.reset();
}

}  // namespace

void KzvDatabase::Close() {
  CloseAndDelete(bediener);
  CloseAndDelete(zutritt);
  CloseAndDelete(kassierer);
  CloseAndDelete(protokoll);
  CloseAndDelete(archiv);
  if (database) {
    database->Close();
    database.reset();
  }
}

std::unique_ptr<KzvDatabase> OpenKzvDatabase(const std::filesystem::path& working_dir) {
  auto kzv = std::make_unique<KzvDatabase>();
  kzv->database = dao::Database::Open(DatabasePath(working_dir));
  // Runs before the cashier set opens, because that set binds the columns added here.
  UpgradeKassiererColumns(*kzv->database);

  kzv->bediener = std::make_unique<CBedienerSet>(kzv->database.get());
  kzv->bediener->Open();
  kzv->kassierer = std::make_unique<CKassiererSet>(kzv->database.get());
  kzv->kassierer->Open();
  kzv->protokoll = std::make_unique<CProtokollSet>(kzv->database.get());
  kzv->protokoll->Open();
  kzv->zutritt = std::make_unique<CZutrittszeitenSet>(kzv->database.get());
  kzv->zutritt->Open();

  // An empty log is not moved; the count is read only after the move to the last row.
  if (!kzv->protokoll->IsEOF()) kzv->protokoll->MoveLast();
  kzv->protokoll_rows = static_cast<uint32_t>(kzv->protokoll->GetRecordCount());
  kzv->protokoll->Close();

  kzv->archiv = std::make_unique<CProtokollSet>(nullptr);
  return kzv;
}

}  // namespace kzv::db
