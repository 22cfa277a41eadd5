#include "platform/dao_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/dao_error.h"

namespace kzv::dao {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// "VARCHAR(255)", "TEXT(2)": the number in parentheses, else 0.
int MaxLengthOf(const std::string& declared) {
  auto open = declared.find('(');
  if (open == std::string::npos) return 0;
  std::string upper;
  for (char c : declared.substr(0, open)) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper.find("CHAR") == std::string::npos && upper.find("TEXT") == std::string::npos) return 0;
  return std::atoi(declared.c_str() + open + 1);
}

}  // namespace

int64_t Value::AsInteger() const {
  if (auto* i = std::get_if<int64_t>(&v_)) return *i;
  if (auto* d = std::get_if<double>(&v_)) return static_cast<int64_t>(*d);
  if (auto* s = std::get_if<std::string>(&v_)) return std::strtoll(s->c_str(), nullptr, 10);
  return 0;
}

double Value::AsReal() const {
  if (auto* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* s = std::get_if<std::string>(&v_)) return std::strtod(s->c_str(), nullptr);
  return 0.0;
}

std::string Value::AsText() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  if (auto* i = std::get_if<int64_t>(&v_)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v_)) return std::to_string(*d);
  if (auto* b = std::get_if<Bytes>(&v_)) return std::string(b->begin(), b->end());
  return {};
}

Bytes Value::AsBytes() const {
  if (auto* b = std::get_if<Bytes>(&v_)) return *b;
  if (auto* s = std::get_if<std::string>(&v_)) return Bytes(s->begin(), s->end());
  return {};
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string_view StripBrackets(std::string_view name) {
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') return name.substr(1, name.size() - 2);
  return name;
}

Statement::~Statement() {
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

void Statement::Bind(int index, const Value& v) {
  int rc = SQLITE_OK;
  const auto& raw = v.raw();
  if (v.IsNull()) {
    rc = sqlite3_bind_null(stmt_, index);
  } else if (auto* i = std::get_if<int64_t>(&raw)) {
    rc = sqlite3_bind_int64(stmt_, index, *i);
  } else if (auto* d = std::get_if<double>(&raw)) {
    rc = sqlite3_bind_double(stmt_, index, *d);
  } else if (auto* s = std::get_if<std::string>(&raw)) {
    rc = sqlite3_bind_text(stmt_, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
  } else if (auto* b = std::get_if<Bytes>(&raw)) {
    rc = sqlite3_bind_blob(stmt_, index, b->data(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) throw DaoException(kSqliteBase + rc, std::string("bind: ") + sqlite3_errmsg(db_));
}

void Statement::BindAll(const std::vector<Value>& values) {
  for (size_t i = 0; i < values.size(); ++i) Bind(static_cast<int>(i + 1), values[i]);
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  int ext = sqlite3_extended_errcode(db_);
  const int primary = ext & 0xff;
  const int system = primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR ? sqlite3_system_errno(db_) : 0;
  std::string msg = sqlite3_errmsg(db_);
  sqlite3_reset(stmt_);
  if (primary == SQLITE_CONSTRAINT && ext == SQLITE_CONSTRAINT_UNIQUE) {
    throw DaoException(kErrDuplicateValue, "duplicate value: " + msg);
  }
  throw DaoException(kSqliteBase + ext, msg, system);
}

Value Statement::Column(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return Value(static_cast<long long>(sqlite3_column_int64(stmt_, index)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(stmt_, index));
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
      return Value(std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, index))));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, index));
      int n = sqlite3_column_bytes(stmt_, index);
      return Value(Bytes(p, p + n));
    }
    default:
      return Value();
  }
}

int64_t Statement::ColumnInt(int index) const { return sqlite3_column_int64(stmt_, index); }
int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

Database::Database(sqlite3* db, std::filesystem::path path) : db_(db), path_(std::move(path)) {}

Database::~Database() { Close(); }

namespace {

// An SQLite file starts with this 16-byte text and its header is 100 bytes
// long. Anything else (an empty file, a Jet file, a stray text) is refused
// before SQLite could turn it into a fresh database or add a journal. A new
// database whose first pages still sit in its WAL is empty on disk: its WAL
// is what makes it a database.
// `error` gets the error number when the file could not be read at all.
bool LooksLikeDatabase(int fd, const std::filesystem::path& path, int* error) {
  static constexpr char kMagic[16] = "SQLite format 3";
  *error = 0;
  char header[100];
  size_t got = 0;
  while (got < sizeof header) {
    const ssize_t n = ::pread(fd, header + got, sizeof header - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *error = errno;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (*error != 0) return false;
  if (got == 0) {
    struct stat wal {};
    return ::lstat((path.string() + "-wal").c_str(), &wal) == 0 && S_ISREG(wal.st_mode) && wal.st_size > 0;
  }
  return got == sizeof header && std::memcmp(header, kMagic, sizeof kMagic) == 0;
}

// The file by its folder's real path: SQLite is then told to follow no link
// at all (SQLITE_OPEN_NOFOLLOW refuses one anywhere in the name), and a
// link can only be the file's own name, which is refused. The folders on
// the way may be links the owner made.
std::filesystem::path InRealFolder(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::filesystem::path real = std::filesystem::canonical(folder, ec);
  if (ec) throw DaoException(kErrFileNotFound, "database file not found: " + path.string(), ec.value());
  return real / path.filename();
}

// The file's header, read without following a link; the file is known by
// its identity afterwards, which SQLite's must match. The descriptor is
// closed before SQLite opens the file: closing one later would drop the
// locks SQLite's connection holds on it (they are the process's, per
// file), and another process would take the database for unused.
struct stat LookAtOwnFile(const std::filesystem::path& real, const std::filesystem::path& path) {
  const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  struct stat st {};
  const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const int error = fd < 0 ? errno : EINVAL;
  int header_error = 0;
  const bool database = regular && LooksLikeDatabase(fd, real, &header_error);
  if (fd >= 0) ::close(fd);
  if (database) return st;
  if (regular) throw DaoException(kErrInvalidArgument, "not a database file: " + path.string(), header_error);
  if (error == ELOOP) {
    throw DaoException(kErrInvalidArgument, "database file is a symbolic link: " + path.string(), error);
  }
  if (error == ENOENT || error == EINVAL) {
    throw DaoException(kErrFileNotFound, "database file not found: " + path.string());
  }
  throw DaoException(kErrInvalidArgument, "not a database file: " + path.string(), error);
}

constexpr const char* kJournalSuffixes[] = {"-wal", "-shm", "-journal"};

// A journal file the engine would open through a link is named, as the
// database's own link is, before the engine fails on it without a name.
void RefuseLinkedJournals(const std::filesystem::path& real, const std::filesystem::path& path) {
  for (const char* suffix : kJournalSuffixes) {
    struct stat st {};
    if (::lstat((real.string() + suffix).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      throw DaoException(kErrInvalidArgument, "database journal file is a symbolic link: " + path.string() + suffix,
                         ELOOP);
    }
  }
}

// The file at `real` when others than `user` could read or write it: made
// owner-only when it is `user`'s, else left as it is. Reached by a path
// descriptor, which follows no link and, unlike a descriptor for reading,
// drops no lock of the engine's on the file when it is closed.
std::optional<OpenDatabaseFile> CloseToOthers(const std::filesystem::path& real, const std::filesystem::path& shown,
                                              uid_t user) {
  const int fd = ::open(real.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<OpenDatabaseFile> found;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid != user || (st.st_mode & 077) != 0)) {
    found = OpenDatabaseFile{shown, false};
    if (st.st_uid == user) {
      const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd);
      found->closed = ::chmod(by_descriptor.c_str(), st.st_mode & 07700) == 0;
    }
  }
  ::close(fd);
  return found;
}

std::vector<OpenDatabaseFile> CloseDatabaseFilesToOthers(const std::filesystem::path& real,
                                                         const std::filesystem::path& path) {
  std::vector<OpenDatabaseFile> found;
  const uid_t user = ::geteuid();
  if (auto file = CloseToOthers(real, path, user)) found.push_back(*file);
  for (const char* suffix : kJournalSuffixes) {
    if (auto file = CloseToOthers(real.string() + suffix, path.string() + suffix, user)) found.push_back(*file);
  }
  return found;
}

bool StillThere(const struct stat& seen, const std::filesystem::path& path) {
  struct stat now {};
  return ::lstat(path.c_str(), &now) == 0 && seen.st_dev == now.st_dev && seen.st_ino == now.st_ino;
}

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;

}  // namespace

void RemoveJournalFiles(const std::filesystem::path& file) {
  std::error_code ec;
  for (const char* suffix : kJournalSuffixes) std::filesystem::remove(file.string() + suffix, ec);
}

void RemoveDatabaseFiles(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  RemoveJournalFiles(file);
}

std::unique_ptr<Database> Database::Open(const std::filesystem::path& path) {
  const std::filesystem::path real = InRealFolder(path);
  const struct stat seen = LookAtOwnFile(real, path);
  RefuseLinkedJournals(real, path);
  // The engine gives the journal files it makes the database's mode.
  std::vector<OpenDatabaseFile> open_files = CloseDatabaseFilesToOthers(real, path);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(real.c_str(), &raw, kOpenFlags, nullptr);
  std::unique_ptr<Database> db(new Database(raw, path));
  db->open_files_ = std::move(open_files);
  if (rc != SQLITE_OK) db->Fail(rc, "open " + path.string());
  // Whoever may write the folder could have put another file in the name
  // between the look and SQLite's open.
  if (!StillThere(seen, real)) {
    throw DaoException(kErrInvalidArgument, "database file was replaced while it was opened: " + path.string());
  }
  db->Configure();
  return db;
}

std::unique_ptr<Database> Database::Create(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    throw DaoException(kErrAlreadyOpen, "database file exists already: " + path.string());
  }
  RefuseLinkedJournals(path, path);
  // Owner-only whatever the umask; SQLite gives its journal files the mode
  // of the database file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int error = errno;
    throw DaoException(kErrAlreadyOpen, "cannot create " + path.string() + ": " + std::strerror(error), error);
  }
  ::fchmod(fd, 0600);
  struct stat made {};
  ::fstat(fd, &made);
  ::close(fd);
  // Journal files already beside the new name belong to nobody we know:
  // they stay, and only what this creation makes goes when it fails.
  std::vector<std::string> journals_made;
  for (const char* suffix : kJournalSuffixes) {
    const std::string journal = path.string() + suffix;
    if (!std::filesystem::exists(std::filesystem::symlink_status(journal, ec))) journals_made.push_back(journal);
  }
  std::unique_ptr<Database> db;
  try {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(InRealFolder(path).c_str(), &raw, kOpenFlags, nullptr);
    db.reset(new Database(raw, path));
    if (rc != SQLITE_OK) db->Fail(rc, "create " + path.string());
    db->Configure();
  } catch (...) {
    // All or nothing: a file that never became a database must not be
    // taken for one later (an empty file would be opened as a fresh one).
    db.reset();
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino) {
      ::unlink(path.c_str());
    }
    for (const std::string& journal : journals_made) ::unlink(journal.c_str());
    throw;
  }
  return db;
}

void Database::Configure() {
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, 5000);
  // Also proves the file is an SQLite database at all.
  Value mode = QueryValue("PRAGMA journal_mode=WAL");
  if (mode.AsText() != "wal") {
    throw DaoException(kErrInvalidArgument, "cannot switch " + path_.string() + " to WAL journal",
                       sqlite3_system_errno(db_));
  }
  // The event log is an audit trail: a commit is on the disk before it is
  // acknowledged, not only in the WAL.
  Execute("PRAGMA synchronous=FULL");
}

void Database::Close() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  schema_.clear();
  if (db_) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

void Database::Fail(int rc, const std::string& context) const {
  const int last_errno = errno;
  std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  int ext = db_ ? sqlite3_extended_errcode(db_) : rc;
  if (ext == SQLITE_CONSTRAINT_UNIQUE) throw DaoException(kErrDuplicateValue, context + ": " + msg);
  // A file the engine could not open, read or write: the system's error
  // number, as SQLite kept it, else as the failed call left it (SQLite
  // keeps none for a connection that could not be opened).
  const int primary = ext & 0xff;
  int system = 0;
  if (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR) {
    system = db_ ? sqlite3_system_errno(db_) : 0;
    if (system == 0) system = last_errno;
  }
  throw DaoException(kSqliteBase + ext, context + ": " + msg, system);
}

std::unique_ptr<Statement> Database::Prepare(const std::string& sql) {
  if (!db_) throw DaoException(kErrObjectClosed, "database is closed");
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    int rc =
        sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) Fail(rc, "prepare");
    it = cache_.emplace(sql, stmt).first;
  }
  return std::make_unique<Statement>(db_, it->second);
}

void Database::Execute(const std::string& sql, const std::vector<Value>& params) {
  auto stmt = Prepare(sql);
  stmt->BindAll(params);
  while (stmt->Step()) {
  }
}

Value Database::QueryValue(const std::string& sql, const std::vector<Value>& params) {
  auto stmt = Prepare(sql);
  stmt->BindAll(params);
  if (!stmt->Step()) return Value();
  Value v = stmt->Column(0);
  return v;
}

bool Database::HasTable(std::string_view table) {
  Value v = QueryValue("SELECT count(*) FROM sqlite_schema WHERE type='table' AND name=? COLLATE NOCASE",
                       {std::string(StripBrackets(table))});
  return v.AsInteger() > 0;
}

std::vector<ColumnInfo> Database::TableColumns(std::string_view table_in) {
  std::string table(StripBrackets(table_in));
  std::string key;
  for (char c : table) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (auto it = schema_.find(key); it != schema_.end()) return it->second;
  if (!HasTable(table)) throw DaoException(kErrItemNotFound, "table not found: " + table);
  std::vector<ColumnInfo> cols;
  // table_info cannot take a bound table name; the name was checked above
  // against the schema and is quoted.
  auto stmt = Prepare("SELECT name, type, \"notnull\" FROM pragma_table_info(?)");
  stmt->Bind(1, Value(table));
  while (stmt->Step()) {
    ColumnInfo c;
    c.name = stmt->Column(0).AsText();
    c.declared_type = stmt->Column(1).AsText();
    c.not_null = stmt->ColumnInt(2) != 0;
    c.max_length = MaxLengthOf(c.declared_type);
    cols.push_back(std::move(c));
  }
  schema_[key] = cols;
  return cols;
}

std::string Database::ResolveColumn(std::string_view table, std::string_view column) {
  std::string_view want = StripBrackets(column);
  for (const auto& c : TableColumns(table)) {
    if (EqualsNoCase(c.name, want)) return c.name;
  }
  return {};
}

void Database::InvalidateSchema() { schema_.clear(); }

int64_t Database::LastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }
int Database::Changes() const { return sqlite3_changes(db_); }

Database::Transaction::Transaction(Database& db) : db_(db) { db_.Execute("BEGIN IMMEDIATE"); }

Database::Transaction::~Transaction() {
  if (!done_ && db_.handle()) {
    sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void Database::Transaction::Commit() {
  db_.Execute("COMMIT");
  done_ = true;
}

}  // namespace kzv::dao
