// A user archive keeps its data as byte blocks under three-part keys (tag,
// name, variant) in a store: a folder with one file per entry, or a table
// in a database file. Both stores answer the same operations, and each
// hands out one listing object that its enumeration refills.
#ifndef BREL_ARCHIVE_ARCHIVE_STORE_H_
#define BREL_ARCHIVE_ARCHIVE_STORE_H_

#include <memory>
#include <string>
#include <vector>

#include "brel/records/mem_block.h"

namespace brel {

class ArchiveDirStore;
class DaoArchive;
class DirEntryListing;
class DaoEntryListing;

// Inner codes of the stores.
namespace archive_code {
inline constexpr int kNoEntry = 1;          // nothing listed / end / no such entry
inline constexpr int kNotEmptied = 3091;    // start empty failed; store not writable (database)
inline constexpr int kCreated = 3092;       // Open made a new archive (not a failure)
inline constexpr int kCannotWrite = 3097;   // directory not made, entry file not written, bad key text
inline constexpr int kNotWritable = 3098;   // folder store not writable; access denied
inline constexpr int kNoFolder = 3099;      // the archive folder cannot be entered
inline constexpr int kNotRemoved = 3100;    // the archive folder cannot be removed
inline constexpr int kListingFolder = 3104; // the listing's folder cannot be entered
inline constexpr int kNotStarted = 3105;    // Next or ReadData without First
inline constexpr int kCannotRead = 3106;    // a listed file cannot be read
}  // namespace archive_code

// What a store's enumeration lists. Valid until the store's next
// Enumerate (on the database store also its next WriteEntry/DeleteEntry,
// after which it lists nothing). Callers never delete it.
class EntryListing {
 public:
  virtual ~EntryListing() = default;
  virtual DirEntryListing* AsDirListing() { return nullptr; }
  virtual DaoEntryListing* AsDaoListing() { return nullptr; }
  // 0, or 1 when nothing is listed; else an inner code.
  virtual int First(std::string& tag, std::string& name, std::string& variant) = 0;
  // 0, or 1 at the end; else an inner code.
  virtual int Next(std::string& tag, std::string& name, std::string& variant) = 0;
  // The data of the current entry.
  virtual int ReadData(MemBlock& out) = 0;
  virtual int Count() = 0;
};

class ArchiveStore {
 public:
  ArchiveStore() = default;
  ArchiveStore(const ArchiveStore&) = delete;
  ArchiveStore& operator=(const ArchiveStore&) = delete;
  virtual ~ArchiveStore() = default;

  virtual ArchiveDirStore* AsDirStore() { return nullptr; }
  virtual DaoArchive* AsDaoStore() { return nullptr; }
  // A store of the same kind on the same archive with the same flags,
  // opened without emptying or creating.
  virtual std::unique_ptr<ArchiveStore> Duplicate() = 0;
  virtual int Close() = 0;
  virtual void SetReadable(bool flag) { readable_ = flag; }
  virtual void SetWritable(bool flag) { writable_ = flag; }
  virtual int WriteEntry(const std::string& tag, const std::string& name, const std::string& variant,
                         const MemBlock& data, bool force) = 0;
  // 0 when deleted; 1 when there was no such entry (folder store).
  virtual int DeleteEntry(const std::string& tag, const std::string& name, const std::string& variant,
                          bool force) = 0;
  // "*" in a field matches any text; a variant "*" also matches an empty
  // one. *status: 0 entries found, 1 none, else an inner code.
  virtual EntryListing& Enumerate(const std::string& tag, const std::string& name, const std::string& variant,
                                  int* status, bool force) = 0;
  virtual int SetRemoveOnDestroy(bool flag) {
    remove_on_destroy_ = flag;
    return 0;
  }
  // Opens the archive at `path` the way the store's own Open does, with the
  // store's own further options as they were given at construction. The
  // user archive opens every store through this.
  virtual int OpenArchive(const std::string& path, bool readable, bool writable, bool start_empty,
                          bool create) = 0;

  // Writes that belong together: from BeginBatch to CommitBatch the
  // store's writes and deletes reach the archive all at once at the
  // commit, or not at all (AbortBatch, a failure, or a crash before the
  // commit point). Reads inside a batch see the archive as it was.
  virtual int BeginBatch() {
    in_batch_ = true;
    return 0;
  }
  virtual int CommitBatch() {
    in_batch_ = false;
    return 0;
  }
  virtual void AbortBatch() { in_batch_ = false; }
  bool in_batch() const { return in_batch_; }
  // Puts `data` in place of the entry (or writes it new) so that a crash
  // leaves the old entry or the new one, never none: 0 or an inner code.
  virtual int ReplaceEntry(const std::string& tag, const std::string& name, const std::string& variant,
                           const MemBlock& data) {
    const bool own = !in_batch_;
    if (own) {
      if (const int rc = BeginBatch(); rc != 0) return rc;
    }
    int rc = DeleteEntry(tag, name, variant, false);
    if (rc == archive_code::kNoEntry) rc = 0;
    if (rc == 0) rc = WriteEntry(tag, name, variant, data, false);
    if (own) {
      if (rc == 0) {
        rc = CommitBatch();
      } else {
        AbortBatch();
      }
    }
    return rc;
  }
  // What an interrupted write left of an entry that is itself missing
  // (its unfinished copies, newest first), found when the store was
  // opened; handed out once. The caller decides whether one is whole.
  virtual std::vector<MemBlock> TakeLeftovers(const std::string& /*tag*/, const std::string& /*name*/) {
    return {};
  }

  bool readable() const { return readable_; }
  bool writable() const { return writable_; }
  bool remove_on_destroy() const { return remove_on_destroy_; }

 protected:
  bool readable_ = false;
  bool writable_ = false;
  bool remove_on_destroy_ = false;
  bool in_batch_ = false;
};

}  // namespace brel

#endif  // BREL_ARCHIVE_ARCHIVE_STORE_H_
