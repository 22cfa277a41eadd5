// The database store: one file with the table "Fingerprint", one row per
// entry (Typ, Name, Variant: texts of at most 50 characters compared
// without case; Value: a non-empty byte block; the three texts are the
// unique key). An empty key text is kept as "_". Key texts only ever reach
// the engine as bound parameters; in a query "*" matches any text and
// every other character, "%" and "_" included, only itself. An archive's
// opening (OpenArchive) holds the lock file "<database file>-lock" beside
// it until the store closes (archive_lock.h), and the file itself
// exclusively through the engine; the engine's lock is asked without
// waiting first, so a second opening is refused at once also through a
// second name of the file or after the lock file was put aside.
#ifndef BREL_ARCHIVE_DAO_STORE_H_
#define BREL_ARCHIVE_DAO_STORE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brel/archive/archive_lock.h"
#include "brel/archive/archive_store.h"

#include "platform/dao_database.h"

namespace brel {

namespace archive_code {
inline constexpr int kDaoNoMemory = 3111;
inline constexpr int kDaoNotOpened = 3112;
inline constexpr int kDaoNoTableDef = 3113;
inline constexpr int kDaoNoRecordset = 3114;
inline constexpr int kDaoNotCreated = 3115;
inline constexpr int kDaoTableNotCreated = 3116;
inline constexpr int kDaoFileNotFound = 3119;
inline constexpr int kDaoNoDatabase = 3120;
inline constexpr int kDaoNoTable = 3122;
inline constexpr int kDaoRowNotAdded = 3126;
inline constexpr int kDaoRowNotDeleted = 3127;
inline constexpr int kDaoFirst = 3133;
inline constexpr int kDaoNext = 3134;
inline constexpr int kDaoReadData = 3135;
}  // namespace archive_code

// The longest key text a row takes, in characters.
inline constexpr int kDaoKeyLength = 50;

// The LIKE pattern (escape character "\") for one key text: "*" becomes
// "%", "%", "_" and "\" are escaped, an empty text stands for "_".
std::string DaoLikePattern(const std::string& key);

class DaoEntryListing final : public EntryListing {
 public:
  DaoEntryListing* AsDaoListing() override { return this; }
  int First(std::string& tag, std::string& name, std::string& variant) override;
  int Next(std::string& tag, std::string& name, std::string& variant) override;
  // Not started: 0 and the block unchanged. 3135 for a row that went or
  // does not read back; 3172 for an engine fault of the moment (memory,
  // I/O).
  int ReadData(MemBlock& out) override;
  int Count() override { return static_cast<int>(rows_.size()); }

 private:
  friend class DaoArchive;
  struct Row {
    int64_t rowid;
    std::string tag, name, variant;
  };
  void Reset(kzv::dao::Database* db, std::vector<Row> rows);
  int Report(std::string& tag, std::string& name, std::string& variant) const;

  bool started_ = false;
  kzv::dao::Database* db_ = nullptr;  // the store's
  std::vector<Row> rows_;
  size_t cursor_ = 0;
};

class DaoArchive final : public ArchiveStore {
 public:
  explicit DaoArchive(int creation_options = 0);
  // With remove-on-destroy set, deletes the file once no duplicate holds it.
  ~DaoArchive() override;

  DaoArchive* AsDaoStore() override { return this; }
  // Shares this store's connection: the file stays opened exclusively by
  // one connection of this process.
  std::unique_ptr<ArchiveStore> Duplicate() override;
  int Close() override;
  // 0, 3091 not writable without force, 3126 not added (the key exists,
  // a key text over 50 characters, an empty block), 3120, 3111.
  int WriteEntry(const std::string& tag, const std::string& name, const std::string& variant, const MemBlock& data,
                 bool force) override;
  // 0 also when no row matched; 3091, 3127, 3120.
  int DeleteEntry(const std::string& tag, const std::string& name, const std::string& variant, bool force) override;
  EntryListing& Enumerate(const std::string& tag, const std::string& name, const std::string& variant, int* status,
                          bool force) override;
  // Open, holding the archive's lock first: 3170 when another opening
  // holds it, by the lock file or the engine's lock on the file (the file
  // is not touched then); 3171 when the lock file cannot be locked; 3172
  // when it cannot be opened now.
  int OpenArchive(const std::string& path, bool readable, bool writable, bool start_empty, bool create) override {
    return Open(path, creation_options_, readable, writable, start_empty, create, true);
  }
  // A batch is one transaction of the store's connection.
  int BeginBatch() override;
  int CommitBatch() override;
  void AbortBatch() override;

  // 0 opened, 3092 created; 3091 the old file could not be replaced, 3115
  // not created, 3116 table not created, 3119 no such file, 3112 not
  // opened (also held by another connection), 3122 no table
  // "Fingerprint", 3172 not now (no file handle or memory left, I/O).
  // A creation is whole or leaves nothing: the new file is made under the
  // name "<file>-new", closed and then put in place (over the old file
  // with start empty, which stays until then; over an empty file, all a
  // creation cut off before its first page leaves), and opened.
  // Takes no lock of its own (the engine's exclusive hold still refuses a
  // second connection).
  int Open(const std::string& path, int creation_options, bool readable, bool writable, bool start_empty,
           bool create) {
    return Open(path, creation_options, readable, writable, start_empty, create, false);
  }

  const std::string& path() const { return path_; }

 private:
  int Open(const std::string& path, int creation_options, bool readable, bool writable, bool start_empty,
           bool create, bool hold);
  int OpenExisting(bool start_empty);
  // Makes the archive anew (in place of the file at the path when
  // `replace`) and opens it: 3092, or a code with nothing made.
  int CreateNew(bool replace);

  std::unique_ptr<DaoEntryListing> listing_;
  std::string path_;
  int creation_options_ = 0;
  std::shared_ptr<kzv::dao::Database> db_;
  std::optional<kzv::dao::Database::Transaction> batch_;
  // Given up only after the connection is closed.
  ArchiveLock lock_;
};

}  // namespace brel

#endif  // BREL_ARCHIVE_DAO_STORE_H_
