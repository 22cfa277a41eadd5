/*
 * Stores Protokoll rows in an SQLite table through a raw connection, with two local helpers. Stmt
 * wraps one prepared statement and turns any prepare or step error into a std::runtime_error
 * prefixed "Protokoll". Transaction wraps BEGIN IMMEDIATE, so a write either commits whole or is
 * rolled back when an exception leaves it. AppendNext and DeleteRows each run inside a
 * Transaction, while CountRows and ReadAll read without one. Rows are addressed by rowid, which
 * ReadAll hands out as the key that DeleteRows takes back.
 */
#include "kzv/core/event_log_sqlite.h"

#include <sqlite3.h>

#include <stdexcept>

namespace kzv {
namespace {

// Makes a double-quoted SQL identifier and doubles each embedded quote, e.g. Prot"x becomes
// "Prot""x", so the table name cannot end the identifier early.
std::string Quote(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    q.push_back(c);
    if (c == '"') q.push_back('"');
  }
  q.push_back('"');
  return q;
}

class Stmt {
 public:
  Stmt(sqlite3* db, const std::string& sql) : db_(db) {
    // A failed prepare throws from the constructor, so the destructor does not run for a statement
    // that was never built.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) Fail("prepare");
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  void BindText(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so v need not outlive the statement; the
    // explicit length keeps embedded NUL bytes.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void BindInt(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  // Returns true for a result row and false when done; any other result code throws, so callers
  // need no error checks.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail("step");
  }
  void Reset() {
    // Clearing after the reset means each reuse starts with every parameter unbound until it is
    // bound again.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) const {
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    // A NULL column reads as an empty string; the byte count is taken after the text and keeps
    // embedded NULs.
    if (p == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
  }

 private:
  [[noreturn]] void Fail(const char* what) const {
    throw std::runtime_error(std::string("Protokoll ") + what + ": " + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when left by an exception.
class Transaction {
 public:
  // IMMEDIATE takes the write lock at once, so another connection cannot write between a read and
  // the write that depends on it inside the transaction.
  explicit Transaction(sqlite3* db) : db_(db) { Exec("BEGIN IMMEDIATE"); }
  ~Transaction() {
    // Also runs when Commit itself threw, since done_ is set only after COMMIT succeeds.
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    Exec("COMMIT");
    done_ = true;
  }

 private:
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("Protokoll ") + sql + ": " + sqlite3_errmsg(db_));
    }
  }
  sqlite3* db_;
  bool done_ = false;
};

}  // namespace

SqliteProtokollStore::SqliteProtokollStore(sqlite3* db, std::string table)
    : db_(db), table_(Quote(table)) {}

int32_t SqliteProtokollStore::AppendNext(const std::string& datum, const std::string& uhrzeit,
                                         const std::string& bediener, const std::string& text) {
  // The read of the last index and the insert share one transaction, so another append cannot slip
  // in between and take the same index.
  Transaction tx(db_);
  int32_t index = 0;
  {
    // The next index follows the row with the highest rowid, not the largest Index: a last row
    // with Index 4 gives 5, and an empty table gives 0.
    Stmt last(db_, "SELECT \"Index\" FROM " + table_ + " ORDER BY rowid DESC LIMIT 1");
    if (last.Step()) index = static_cast<int32_t>(last.Int(0)) + 1;
  }
  Stmt add(db_, "INSERT INTO " + table_ +
                    " (\"Index\", Datum, Uhrzeit, Bediener, Text) VALUES (?, ?, ?, ?, ?)");
  add.BindInt(1, index);
  add.BindText(2, datum);
  add.BindText(3, uhrzeit);
  add.BindText(4, bediener);
  add.BindText(5, text);
  add.Step();
  tx.Commit();
  return index;
}

int64_t SqliteProtokollStore::CountRows() {
  Stmt count(db_, "SELECT COUNT(*) FROM " + table_);
  count.Step();
  return count.Int(0);
}

std::vector<ProtokollRow> SqliteProtokollStore::ReadAll() {
  Stmt all(db_, "SELECT rowid, \"Index\", Datum, Uhrzeit, Bediener, Text FROM " + table_ +
                    " ORDER BY rowid");
  std::vector<ProtokollRow> rows;
  while (all.Step()) {
    ProtokollRow r;
    // The rowid becomes the key that DeleteRows takes.
    r.key = all.Int(0);
    r.index = static_cast<int32_t>(all.Int(1));
    r.datum = all.Text(2);
    r.uhrzeit = all.Text(3);
    r.bediener = all.Text(4);
    r.text = all.Text(5);
    rows.push_back(std::move(r));
  }
  return rows;
}

void SqliteProtokollStore::DeleteRows(const std::vector<int64_t>& keys) {
  Transaction tx(db_);
  Stmt del(db_, "DELETE FROM " + table_ + " WHERE rowid = ?");
  // Every key is deleted in one transaction, so a failing step rolls back the deletions already
  // done; a key with no row deletes nothing.
  for (int64_t key : keys) {
    del.BindInt(1, key);
    del.Step();
    del.Reset();
  }
  tx.Commit();
}

}  // namespace kzv
