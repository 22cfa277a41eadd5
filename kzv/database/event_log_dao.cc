/*
 * Stores the event log in a table, "Protokoll" by default, and keeps the state of an interrupted
 * export in a one-row journal table named after it with "Export" appended. AppendNext numbers each
 * new row, and ReadAll returns the rows with rowid as key. DeleteRowsJournaled writes the journal
 * and deletes the exported rows in the same transaction, so both happen or neither. PendingExport
 * reads the journal back, and ClearExport empties it once the export is finished.
 */
#include "kzv/database/event_log_dao.h"

namespace kzv {

// The table name is quoted once here for every statement. journal_name_ stays unquoted because
// HasTable takes the plain name.
DaoProtokollStore::DaoProtokollStore(dao::Database& database, std::string table)
    : db_(database),
      table_(dao::QuoteIdentifier(table)),
      journal_name_(table + "Export"),
      journal_table_(dao::QuoteIdentifier(journal_name_)) {}

int32_t DaoProtokollStore::AppendNext(const std::string& datum, const std::string& uhrzeit, const std::string& bediener,
                                      const std::string& text) {
  dao::Database::Transaction tx(db_);
  // The next Index is the Index of the row with the highest rowid plus one, and 0 for an empty
  // table. For example, a last Index of 41 gives 42. Reading and inserting share one transaction.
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

// Opens no transaction of its own; DeleteRows and DeleteRowsJournaled each wrap it in one.
void DaoProtokollStore::DeleteRowsLocked(const std::vector<int64_t>& keys) {
  for (int64_t key : keys) {
    db_.Execute("DELETE FROM " + table_ + " WHERE rowid = ?", {dao::Value(static_cast<long long>(key))});
  }
}

void DaoProtokollStore::DeleteRows(const std::vector<int64_t>& keys) {
  dao::Database::Transaction tx(db_);
  DeleteRowsLocked(keys);
  tx.Commit();
}

void DaoProtokollStore::DeleteRowsJournaled(const std::vector<int64_t>& keys, const ExportJournal& journal) {
  // Checked before the CREATE, so the schema is invalidated only when this call made the table,
  // and only after the commit.
  const bool made = !db_.HasTable(journal_name_);
  {
    dao::Database::Transaction tx(db_);
    db_.Execute("CREATE TABLE IF NOT EXISTS " + journal_table_ +
                " (Datei TEXT NOT NULL, Groesse INTEGER NOT NULL, Pruefsumme INTEGER NOT NULL, Zeilen TEXT NOT NULL)");
    // The old journal row is deleted before the new one is inserted, which keeps at most one row;
    // PendingExport reads with LIMIT 1.
    db_.Execute("DELETE FROM " + journal_table_);
    db_.Execute("INSERT INTO " + journal_table_ + " (Datei, Groesse, Pruefsumme, Zeilen) VALUES (?, ?, ?, ?)",
                {dao::Value(journal.file), dao::Value(static_cast<long long>(journal.size)),
                 dao::Value(static_cast<long long>(journal.hash)), dao::Value(journal.appended)});
    DeleteRowsLocked(keys);
    tx.Commit();
  }
  if (made) db_.InvalidateSchema();
}

std::optional<ExportJournal> DaoProtokollStore::PendingExport() {
  if (!db_.HasTable(journal_name_)) return std::nullopt;
  auto st = db_.Prepare("SELECT Datei, Groesse, Pruefsumme, Zeilen FROM " + journal_table_ + " LIMIT 1");
  if (!st->Step()) return std::nullopt;
  ExportJournal journal;
  journal.file = st->Column(0).AsText();
  journal.size = static_cast<uint64_t>(st->ColumnInt(1));
  journal.hash = static_cast<uint64_t>(st->ColumnInt(2));
  journal.appended = st->Column(3).AsText();
  return journal;
}

void DaoProtokollStore::ClearExport() {
  // Without the table there is no journal to clear, so nothing is created.
  if (db_.HasTable(journal_name_)) db_.Execute("DELETE FROM " + journal_table_);
}

}  // namespace kzv
