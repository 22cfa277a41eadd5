#include "kzv/database/event_log_dao.h"

namespace kzv {

DaoProtokollStore::DaoProtokollStore(dao::Database& database, std::string table)
    : db_(database), table_(dao::QuoteIdentifier(table)) {}

int32_t DaoProtokollStore::AppendNext(const std::string& datum, const std::string& uhrzeit, const std::string& bediener,
                                      const std::string& text) {
  dao::Database::Transaction tx(db_);
  const dao::Value last = db_.QueryValue("SELECT \"Index\" FROM " + table_ + " ORDER BY rowid DESC LIMIT 1");
  const int32_t index = last.IsNull() ? 0 : static_cast<int32_t>(last.AsInteger()) + 1;
  db_.Execute("INSERT INTO " + table_ + " (\"Index\", Datum, Uhrzeit, Bediener, Text) VALUES (?, ?, ?, ?, ?)",
              {dao::Value(index), dao::Value(datum), dao::Value(uhrzeit), dao::Value(bediener), dao::Value(text)});
  tx.Commit();
  return index;
}

int64_t DaoProtokollStore::CountRows() { return db_.QueryValue("SELECT COUNT(*) FROM " + table_).AsInteger(); }

std::vector<ProtokollRow> DaoProtokollStore::ReadAll() {
  auto all = db_.Prepare("SELECT rowid, \"Index\", Datum, Uhrzeit, Bediener, Text FROM " + table_ + " ORDER BY rowid");
  std::vector<ProtokollRow> rows;
  while (all->Step()) {
    ProtokollRow r;
    r.key = all->ColumnInt(0);
    r.index = static_cast<int32_t>(all->ColumnInt(1));
    r.datum = all->Column(2).AsText();
    r.uhrzeit = all->Column(3).AsText();
    r.bediener = all->Column(4).AsText();
    r.text = all->Column(5).AsText();
    rows.push_back(std::move(r));
  }
  return rows;
}

void DaoProtokollStore::DeleteRows(const std::vector<int64_t>& keys) {
  dao::Database::Transaction tx(db_);
  for (int64_t key : keys) {
    db_.Execute("DELETE FROM " + table_ + " WHERE rowid = ?", {dao::Value(static_cast<long long>(key))});
  }
  tx.Commit();
}

}  // namespace kzv
