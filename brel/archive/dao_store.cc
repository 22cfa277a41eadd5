#include "brel/archive/dao_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>

#include "brel/archive/passing_fault.h"
#include "brel/records/failure.h"
#include "platform/atomic_file.h"
#include "platform/dao_database.h"
#include "platform/dao_error.h"

namespace brel {
namespace {

namespace fs = std::filesystem;
using kzv::dao::Bytes;
using kzv::dao::DaoException;
using kzv::dao::Database;
using kzv::dao::Value;
using namespace archive_code;

constexpr const char* kCreateTable =
    "CREATE TABLE \"Fingerprint\" ("
    "\"Typ\" VARCHAR(50) NOT NULL COLLATE NOCASE CHECK (length(\"Typ\") BETWEEN 1 AND 50), "
    "\"Name\" VARCHAR(50) NOT NULL COLLATE NOCASE CHECK (length(\"Name\") BETWEEN 1 AND 50), "
    "\"Variant\" VARCHAR(50) NOT NULL COLLATE NOCASE CHECK (length(\"Variant\") BETWEEN 1 AND 50), "
    "\"Value\" BLOB NOT NULL CHECK (length(\"Value\") > 0), "
    "CONSTRAINT \"Key\" PRIMARY KEY (\"Typ\", \"Name\", \"Variant\"))";

constexpr const char* kWhereKey =
    " WHERE \"Typ\" LIKE ?1 ESCAPE '\\' AND \"Name\" LIKE ?2 ESCAPE '\\' AND \"Variant\" LIKE ?3 ESCAPE '\\'";

// Empty key texts are kept as "_": the text columns take no empty text.
std::string Stored(const std::string& key) { return key.empty() ? "_" : key; }

// Characters, not bytes: the column's limit counts characters.
size_t CharacterCount(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

bool Busy(int sqlite_code) {
  const int primary = sqlite_code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool BusyException(const DaoException& e) {
  return e.code() >= kzv::dao::kSqliteBase && Busy(e.code() - kzv::dao::kSqliteBase);
}

// A fault of the moment (no file handle or memory left, I/O, a full disk)
// rather than one of the file or its data. A file the engine could not
// open is judged by the system's answer.
bool PassingException(const DaoException& e) {
  if (IsPassingFault(e.system_error())) return true;
  if (e.code() < kzv::dao::kSqliteBase) return false;
  switch ((e.code() - kzv::dao::kSqliteBase) & 0xff) {
    case SQLITE_NOMEM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_INTERRUPT:
      return true;
    case SQLITE_IOERR:
      return e.system_error() == 0;
    default:
      return false;
  }
}

// Takes the file for this connection alone until it closes; refused at
// once when another connection has it.
void HoldExclusively(Database& db) {
  ::sqlite3_busy_timeout(db.handle(), 0);
  db.Execute("PRAGMA locking_mode=EXCLUSIVE");
  db.Execute("BEGIN EXCLUSIVE");
  db.Execute("COMMIT");
}

// Whether another connection holds the file, asked without waiting. The
// lock file guards the archive by its name; this asks the engine's own
// lock on the file itself, which another name of the file (a hard link)
// or a lock file put aside meanwhile cannot get round. The engine would
// otherwise wait seconds for a held file before it answers.
bool HeldByAnotherConnection(const std::string& path) {
  sqlite3* probe = nullptr;
  bool busy = false;
  if (::sqlite3_open_v2(path.c_str(), &probe, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
    ::sqlite3_busy_timeout(probe, 0);
    ::sqlite3_extended_result_codes(probe, 1);
    busy = Busy(::sqlite3_exec(probe, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr));
  }
  ::sqlite3_close(probe);
  return busy;
}

// Beside the file, by its real name: two spellings of one archive share it.
std::string LockFileOf(const std::string& path) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  return (ec ? path : real.string()) + "-lock";
}

// An empty file without a journal holds nothing: what a creation cut off
// before its first page left.
bool EmptyLeftover(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return false;
  struct stat wal {};
  return ::lstat((path + "-wal").c_str(), &wal) != 0 || wal.st_size == 0;
}

// Which of the engine's journal files lie beside the database file.
using JournalFiles = std::array<bool, 3>;
constexpr const char* kJournalSuffixes[] = {"-wal", "-shm", "-journal"};

JournalFiles JournalsBeside(const std::string& path) {
  JournalFiles present{};
  for (std::size_t i = 0; i < present.size(); ++i) {
    struct stat st {};
    present[i] = ::lstat((path + kJournalSuffixes[i]).c_str(), &st) == 0;
  }
  return present;
}

void RemoveJournalsMadeSince(const std::string& path, const JournalFiles& before) {
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!before[i]) ::unlink((path + kJournalSuffixes[i]).c_str());
  }
}

// Puts the finished file `from` in place of `to`: over what is there when
// `replace`, else only where nothing is.
int PutInPlace(const std::string& from, const std::string& to, bool replace) {
  int rc = replace ? ::rename(from.c_str(), to.c_str())
                   : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  // A file system that cannot refuse to replace: the archive's lock keeps
  // every other opening away meanwhile.
  if (rc != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) rc = ::rename(from.c_str(), to.c_str());
  if (rc != 0) {
    if (IsPassingFault(errno)) return kUnreadableNow;
    return errno == EACCES || errno == EPERM ? kNotEmptied : kDaoNotCreated;
  }
  const fs::path folder = fs::path(to).parent_path();
  kzv::SyncFolder(folder.empty() ? "." : folder.string());
  return 0;
}

}  // namespace

std::string DaoLikePattern(const std::string& key) {
  if (key.empty()) return "\\_";
  std::string out;
  for (char c : key) {
    if (c == '*') {
      out += '%';
      continue;
    }
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// ---- DaoEntryListing -----------------------------------------------------------

void DaoEntryListing::Reset(kzv::dao::Database* db, std::vector<Row> rows) {
  started_ = false;
  db_ = db;
  rows_ = std::move(rows);
  cursor_ = 0;
}

int DaoEntryListing::Report(std::string& tag, std::string& name, std::string& variant) const {
  const Row& row = rows_[cursor_];
  tag = row.tag;
  name = row.name;
  variant = row.variant;
  return 0;
}

int DaoEntryListing::First(std::string& tag, std::string& name, std::string& variant) {
  if (rows_.empty()) return kNoEntry;
  cursor_ = 0;
  started_ = true;
  return Report(tag, name, variant);
}

int DaoEntryListing::Next(std::string& tag, std::string& name, std::string& variant) {
  if (rows_.empty() || !started_) return kNoEntry;
  if (++cursor_ >= rows_.size()) {
    started_ = false;
    cursor_ = rows_.size();
    return kNoEntry;
  }
  return Report(tag, name, variant);
}

int DaoEntryListing::ReadData(MemBlock& out) {
  if (!started_ || cursor_ >= rows_.size()) return 0;
  if (!db_ || !db_->IsOpen()) return kDaoReadData;
  try {
    auto stmt = db_->Prepare("SELECT \"Value\" FROM \"Fingerprint\" WHERE rowid = ?1");
    stmt->Bind(1, Value(static_cast<long long>(rows_[cursor_].rowid)));
    if (!stmt->Step()) return kDaoReadData;  // the row went meanwhile
    const Value v = stmt->Column(0);
    const Bytes bytes = v.AsBytes();
    out = MemBlock(bytes.data(), static_cast<int64_t>(bytes.size()));
    return 0;
  } catch (const DaoException& e) {
    // Memory, I/O: the row could not be read now, it is not wrong.
    return PassingException(e) ? kUnreadableNow : kDaoReadData;
  } catch (const std::bad_alloc&) {
    return kUnreadableNow;
  } catch (const Failure&) {
    return kUnreadableNow;  // no memory for the block
  }
}

// ---- DaoArchive ----------------------------------------------------------------

DaoArchive::DaoArchive(int creation_options)
    : listing_(std::make_unique<DaoEntryListing>()), creation_options_(creation_options) {}

DaoArchive::~DaoArchive() {
  batch_.reset();
  listing_.reset();
  const bool shared = db_ && db_.use_count() > 1;
  db_.reset();
  if (remove_on_destroy_ && !path_.empty() && !shared) {
    kzv::dao::RemoveDatabaseFiles(path_);
    std::error_code ec;
    if (lock_.held()) fs::remove(LockFileOf(path_), ec);
  }
  lock_.Release();
}

int DaoArchive::Close() {
  batch_.reset();
  in_batch_ = false;
  listing_->Reset(nullptr, {});
  db_.reset();
  lock_.Release();
  return 0;
}

std::unique_ptr<ArchiveStore> DaoArchive::Duplicate() {
  auto copy = std::make_unique<DaoArchive>(0);
  copy->path_ = path_;
  copy->readable_ = readable_;
  copy->writable_ = writable_;
  copy->db_ = db_;
  if (!copy->db_) copy->Open(path_, 0, readable_, writable_, false, false);
  return copy;
}

int DaoArchive::Open(const std::string& path, int creation_options, bool readable, bool writable, bool start_empty,
                     bool create, bool hold) {
  path_ = path;
  creation_options_ = creation_options;
  readable_ = readable;
  writable_ = writable;
  remove_on_destroy_ = false;
  listing_->Reset(nullptr, {});
  db_.reset();
  std::error_code ec;
  std::optional<JournalFiles> journals_before;
  // No lock file is left beside a file that is not there to be opened.
  if (hold && !path.empty() && (create || fs::exists(path, ec))) {
    const int missing = create ? kDaoNotCreated : kDaoFileNotFound;
    if (const int held = lock_.Take(LockFileOf(path), missing); held != 0) return held;
    journals_before = JournalsBeside(path);
    if (fs::exists(path, ec) && HeldByAnotherConnection(path)) {
      lock_.Release();
      return kInUse;
    }
  }
  int rc = 0;
  if (!create) {
    rc = OpenExisting(start_empty);
  } else if (const bool present = fs::exists(path, ec); present && !start_empty && !EmptyLeftover(path)) {
    rc = OpenExisting(false);
  } else {
    rc = CreateNew(present);
  }
  // A failed opening leaves the archive as it found it: the engine makes
  // its journal files as a connection reads the file (the probe above, an
  // opening cut short for want of a file handle) and keeps them when it
  // cannot finish. Only files that were not there when the lock was taken
  // go, and only while it is still held: no other connection has them.
  if (rc != 0 && rc != kCreated && journals_before && lock_.held()) RemoveJournalsMadeSince(path, *journals_before);
  // A creation that failed leaves nothing, its lock file neither.
  if (create && rc != kCreated && lock_.held() && !fs::exists(path, ec)) {
    ::unlink(LockFileOf(path).c_str());
    lock_.Release();
  }
  return rc;
}

int DaoArchive::CreateNew(bool replace) {
  // Made whole under another name and then put in place, so that the
  // archive is there complete or not at all, also after a crash; an old
  // archive that "w" empties stays until the new one takes its place.
  const std::string fresh = path_ + "-new";
  kzv::dao::RemoveDatabaseFiles(fresh);  // what an interrupted creation left
  int rc = 0;
  std::unique_ptr<Database> db;
  try {
    db = Database::Create(fresh);
  } catch (const DaoException& e) {
    rc = PassingException(e) ? kUnreadableNow : kDaoNotCreated;
  } catch (const std::bad_alloc&) {
    rc = kUnreadableNow;
  }
  if (rc == 0) {
    try {
      db->Execute(kCreateTable);
      db->Close();
    } catch (const DaoException& e) {
      rc = PassingException(e) ? kUnreadableNow : kDaoTableNotCreated;
    } catch (const std::bad_alloc&) {
      rc = kUnreadableNow;
    }
  }
  db.reset();
  // Closed, the new file holds all of itself: a journal left with pages in
  // it means the engine could not fold them in.
  std::error_code ec;
  if (rc == 0 && fs::exists(fresh + "-wal", ec) && fs::file_size(fresh + "-wal", ec) != 0) rc = kUnreadableNow;
  if (rc == 0 && replace) {
    // The old archive's journal must not be read as the new one's.
    kzv::dao::RemoveJournalFiles(path_);
  }
  if (rc == 0) rc = PutInPlace(fresh, path_, replace);
  if (rc != 0) {
    kzv::dao::RemoveDatabaseFiles(fresh);
    return rc;
  }
  rc = OpenExisting(false);
  if (rc != 0) {
    kzv::dao::RemoveDatabaseFiles(path_);
    return rc;
  }
  return kCreated;
}

int DaoArchive::OpenExisting(bool start_empty) {
  std::unique_ptr<Database> db;
  try {
    db = Database::Open(path_);
    HoldExclusively(*db);
  } catch (const DaoException& e) {
    if (e.code() == kzv::dao::kErrFileNotFound) return kDaoFileNotFound;
    // Taken by another connection since it was asked.
    if (BusyException(e)) return kInUse;
    return PassingException(e) ? kUnreadableNow : kDaoNotOpened;
  } catch (const std::bad_alloc&) {
    return kUnreadableNow;
  }
  try {
    if (!db->HasTable("Fingerprint")) return kDaoNoTable;
  } catch (const DaoException& e) {
    return PassingException(e) ? kUnreadableNow : kDaoNoTableDef;
  } catch (const std::bad_alloc&) {
    return kUnreadableNow;
  }
  db_ = std::move(db);
  if (start_empty) return DeleteEntry("*", "*", "*", true);
  return 0;
}

int DaoArchive::WriteEntry(const std::string& tag, const std::string& name, const std::string& variant,
                           const MemBlock& data, bool force) {
  if (!writable_ && !force) return kNotEmptied;
  listing_->Reset(nullptr, {});
  if (!db_ || !db_->IsOpen()) return kDaoNoDatabase;
  const std::string t = Stored(tag), n = Stored(name), v = Stored(variant);
  for (const std::string* text : {&t, &n, &v}) {
    if (CharacterCount(*text) > kDaoKeyLength) return kDaoRowNotAdded;
  }
  if (data.empty()) return kDaoRowNotAdded;
  try {
    std::optional<Database::Transaction> tx;
    if (!batch_) tx.emplace(*db_);
    // A write never replaces a row, whatever the case of its key, also in
    // a table made elsewhere without a case-blind key.
    const Value present = db_->QueryValue(std::string("SELECT count(*) FROM \"Fingerprint\"") + kWhereKey,
                                          {DaoLikePattern(t), DaoLikePattern(n), DaoLikePattern(v)});
    if (present.AsInteger() != 0) return kDaoRowNotAdded;
    db_->Execute("INSERT INTO \"Fingerprint\" (\"Typ\", \"Name\", \"Variant\", \"Value\") VALUES (?1, ?2, ?3, ?4)",
                 {t, n, v, Bytes(data.bytes(), data.bytes() + data.length())});
    if (tx) tx->Commit();
    return 0;
  } catch (const DaoException& e) {
    return PassingException(e) ? kUnreadableNow : kDaoRowNotAdded;
  } catch (const std::bad_alloc&) {
    return kDaoNoMemory;
  }
}

int DaoArchive::DeleteEntry(const std::string& tag, const std::string& name, const std::string& variant, bool force) {
  if (!writable_ && !force) return kNotEmptied;
  listing_->Reset(nullptr, {});
  if (!db_ || !db_->IsOpen()) return kDaoNoDatabase;
  try {
    std::optional<Database::Transaction> tx;
    if (!batch_) tx.emplace(*db_);
    db_->Execute(std::string("DELETE FROM \"Fingerprint\"") + kWhereKey,
                 {DaoLikePattern(tag), DaoLikePattern(name), DaoLikePattern(variant)});
    if (tx) tx->Commit();
    return 0;
  } catch (const DaoException& e) {
    return PassingException(e) ? kUnreadableNow : kDaoRowNotDeleted;
  } catch (const std::bad_alloc&) {
    return kDaoNoMemory;
  }
}

int DaoArchive::BeginBatch() {
  AbortBatch();
  if (!db_ || !db_->IsOpen()) return kDaoNoDatabase;
  try {
    batch_.emplace(*db_);
  } catch (const DaoException& e) {
    return PassingException(e) ? kUnreadableNow : kDaoRowNotAdded;
  } catch (const std::bad_alloc&) {
    return kDaoNoMemory;
  }
  in_batch_ = true;
  return 0;
}

int DaoArchive::CommitBatch() {
  in_batch_ = false;
  if (!batch_) return 0;
  try {
    batch_->Commit();
  } catch (const DaoException& e) {
    batch_.reset();
    return PassingException(e) ? kUnreadableNow : kDaoRowNotAdded;
  }
  batch_.reset();
  return 0;
}

void DaoArchive::AbortBatch() {
  in_batch_ = false;
  batch_.reset();  // rolls back
}

EntryListing& DaoArchive::Enumerate(const std::string& tag, const std::string& name, const std::string& variant,
                                    int* status, bool force) {
  int st = 0;
  listing_->Reset(nullptr, {});
  if (!writable_ && !force) {
    st = kNotEmptied;
  } else if (!db_ || !db_->IsOpen()) {
    st = kDaoNoDatabase;
  } else {
    try {
      std::vector<DaoEntryListing::Row> rows;
      auto stmt = db_->Prepare(std::string("SELECT rowid, \"Typ\", \"Name\", \"Variant\" FROM \"Fingerprint\"") +
                               kWhereKey + " ORDER BY rowid");
      stmt->BindAll({DaoLikePattern(tag), DaoLikePattern(name), DaoLikePattern(variant)});
      while (stmt->Step()) {
        rows.push_back(
            {stmt->ColumnInt(0), stmt->Column(1).AsText(), stmt->Column(2).AsText(), stmt->Column(3).AsText()});
      }
      stmt.reset();
      st = rows.empty() ? kNoEntry : 0;
      listing_->Reset(db_.get(), std::move(rows));
    } catch (const DaoException& e) {
      st = PassingException(e) ? kUnreadableNow : kDaoNoRecordset;
    } catch (const std::bad_alloc&) {
      st = kDaoNoMemory;
    }
  }
  if (status) *status = st;
  return *listing_;
}

}  // namespace brel
