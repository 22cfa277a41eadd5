// The Protokoll rows in KZV's SQLite database, on a connection owned by the
// database's thread. Table order is rowid order, as the recordsets walk it.
#pragma once

#include <string>

#include "kzv/core/event_log.h"

struct sqlite3;

namespace kzv {

class SqliteProtokollStore : public ProtokollStore {
 public:
  // `db` stays owned by the caller and must outlive the store.
  explicit SqliteProtokollStore(sqlite3* db, std::string table = "Protokoll");

  int32_t AppendNext(const std::string& datum, const std::string& uhrzeit,
                     const std::string& bediener, const std::string& text) override;
  int64_t CountRows() override;
  std::vector<ProtokollRow> ReadAll() override;
  void DeleteRows(const std::vector<int64_t>& keys) override;

 private:
  sqlite3* db_;
  std::string table_;  // quoted identifier
};

}  // namespace kzv
