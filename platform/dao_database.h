// One SQLite database file as the recordsets see it: opened read-write
// (never created by Open), WAL journal, prepared statements cached, and
// each write wrapped in one IMMEDIATE transaction. Not thread-safe: one
// thread (the user-interface thread in KZV) owns a Database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dao_value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kzv::dao {

struct ColumnInfo {
  std::string name;
  std::string declared_type;  // as in CREATE TABLE, e.g. "VARCHAR(255)"
  bool not_null = false;
  int max_length = 0;  // characters for VARCHAR(n)/TEXT(n), 0 = unlimited
};

// A prepared statement; reset and cleared when the holder is done with it.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  void Bind(int index, const Value& v);  // 1-based
  void BindAll(const std::vector<Value>& values);
  bool Step();                    // true while a row is ready; throws on error
  Value Column(int index) const;  // 0-based
  int64_t ColumnInt(int index) const;
  int ColumnCount() const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// A file of a database (the database or one of its journal files) that
// accounts other than the opening one could read or write, as Open found
// it.
struct OpenDatabaseFile {
  std::filesystem::path file;  // as the caller named the database, the journal's suffix added
  bool closed = false;         // the account's own: made owner-only; else another's, left as it is
};

class Database {
 public:
  // Opens an existing file; a missing file is an error (kErrFileNotFound),
  // never created. The file or a journal file beside it that is a symbolic
  // link is refused (kErrInvalidArgument, ELOOP, naming it). The database
  // and its journal files that are the account's own are made owner-only
  // before the engine opens them, so the journal files it makes come out
  // owner-only too (open_files() says which were open).
  static std::unique_ptr<Database> Open(const std::filesystem::path& path);
  // Creates a new file; fails when the path exists.
  static std::unique_ptr<Database> Create(const std::filesystem::path& path);

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  const std::filesystem::path& path() const { return path_; }

  // A statement from the cache (prepared once per text). The holder must
  // not keep two live Statements of the same text at once.
  std::unique_ptr<Statement> Prepare(const std::string& sql);
  void Execute(const std::string& sql, const std::vector<Value>& params = {});
  // First column of the first row, NULL when there is none.
  Value QueryValue(const std::string& sql, const std::vector<Value>& params = {});

  bool HasTable(std::string_view table);
  // Columns of a table in table order; kErrItemNotFound for an unknown table.
  std::vector<ColumnInfo> TableColumns(std::string_view table);
  // The column as the table spells it (names compare case-insensitively,
  // as the old engine did); empty when the table has no such column.
  std::string ResolveColumn(std::string_view table, std::string_view column);
  // Forget cached table layouts (after a schema change).
  void InvalidateSchema();

  int64_t LastInsertRowid() const;
  int Changes() const;

  // One IMMEDIATE transaction; rolled back unless committed.
  class Transaction {
   public:
    explicit Transaction(Database& db);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void Commit();

   private:
    Database& db_;
    bool done_ = false;
  };

  sqlite3* handle() const { return db_; }

  // The files Open found open to other accounts, the database first.
  const std::vector<OpenDatabaseFile>& open_files() const { return open_files_; }

  // Throws the layer's exception for a SQLite result code.
  [[noreturn]] void Fail(int rc, const std::string& context) const;

 private:
  Database(sqlite3* db, std::filesystem::path path);
  void Configure();

  sqlite3* db_;
  std::filesystem::path path_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  std::map<std::string, std::vector<ColumnInfo>> schema_;
  std::vector<OpenDatabaseFile> open_files_;
};

// The engine's files beside the database file `file` (its journal and the
// journal's index), and with RemoveDatabaseFiles the file too; what is not
// there is skipped.
void RemoveJournalFiles(const std::filesystem::path& file);
void RemoveDatabaseFiles(const std::filesystem::path& file);

// "name" with embedded quotes doubled: an identifier for SQL text. Only
// names that the code itself holds (tables, checked columns) go through it.
std::string QuoteIdentifier(std::string_view name);

// Strips one pair of [brackets] from a table or column name.
std::string_view StripBrackets(std::string_view name);

}  // namespace kzv::dao
