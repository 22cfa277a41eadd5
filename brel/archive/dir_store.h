// The folder store: one file per entry, named "<name>.<tag>" or
// "<name>_<variant>.<tag>", holding the entry's bytes and nothing else.
// Entry names are matched without regard to case, as archives made on
// the old file system expect, and files are always reached by their full
// path: the working directory is never changed.
//
// The entries hold fingerprints: the folder the store makes is 0700, every
// file it writes 0600, whatever the umask. An entry is written to a
// temporary file "<entry>.tmp.XXXXXX" and renamed over the old one. Writes
// of a batch are first all written that way, then the list of renames and
// removals is put down in "~ArchProp.jnl" (the commit point) and carried
// out; opening the store writable finishes a batch whose list is down and
// removes the temporary files of one that was not. Entries that are
// symbolic links or belong to another account are not read. An archive's
// opening (OpenArchive) holds the lock file "~ArchProp.lck" in the folder
// until the store closes (archive_lock.h).
#ifndef BREL_ARCHIVE_DIR_STORE_H_
#define BREL_ARCHIVE_DIR_STORE_H_

#include <memory>
#include <string>
#include <vector>

#include "brel/archive/archive_lock.h"
#include "brel/archive/archive_store.h"

namespace brel {

// "<name>.<tag>", or "<name>_<variant>.<tag>" with a variant.
std::string EntryFileName(const std::string& tag, const std::string& name, const std::string& variant);

// Reads a listed file name back into a key: the tag after the last ".",
// the variant after the last "_" before it (not at the very start), the
// name before that. False (outputs unchanged) when no "." stands after
// the first character.
bool ParseEntryFileName(const std::string& file, std::string& tag, std::string& name, std::string& variant);

// A key text that cannot name a file inside the folder: holding "/", "\"
// or NUL, or being "." or "..".
bool IsUnsafeKeyText(const std::string& text);

class DirEntryListing final : public EntryListing {
 public:
  explicit DirEntryListing(std::string folder);

  DirEntryListing* AsDirListing() override { return this; }
  int First(std::string& tag, std::string& name, std::string& variant) override;
  int Next(std::string& tag, std::string& name, std::string& variant) override;
  int ReadData(MemBlock& out) override;
  int Count() override { return static_cast<int>(files_.size()); }

  // Lists the files matching the key ("*" matches any text); 0 when at
  // least one is listed, 1 when none, 3104 when the folder is gone, 3172
  // when it could not be listed now (no file handle or memory left).
  int Fill(const std::string& tag, const std::string& name, const std::string& variant);

 private:
  struct File {
    std::string real;   // as on disk; opened by this name
    std::string lower;  // what the listing reports
  };
  int Report(std::string& tag, std::string& name, std::string& variant) const;

  bool started_ = false;
  std::string folder_;
  std::vector<File> files_;
  size_t cursor_ = 0;
};

class ArchiveDirStore final : public ArchiveStore {
 public:
  ArchiveDirStore() = default;
  // With remove-on-destroy set, removes the folder when it is empty (of
  // everything but the store's own lock file).
  ~ArchiveDirStore() override;

  ArchiveDirStore* AsDirStore() override { return this; }
  std::unique_ptr<ArchiveStore> Duplicate() override;
  // Gives up the archive's lock.
  int Close() override;
  // 0, 3098 not writable, 3099 folder gone, 3097 not written (the old file
  // stays as it was) or a key text that cannot name a file.
  int WriteEntry(const std::string& tag, const std::string& name, const std::string& variant, const MemBlock& data,
                 bool force) override;
  // 0 removed (whatever the entry is: a file, a link, a FIFO, an empty
  // folder), 1 no such entry, 3098 access denied, 2 other failures (a
  // folder with something in it, a key text that cannot name a file), 3099
  // folder gone, 3172 not now.
  int DeleteEntry(const std::string& tag, const std::string& name, const std::string& variant, bool force) override;
  // *status: 0, 1, 3104, or 3099 when the folder is gone. A listed
  // entry's ReadData answers 3106 for a file that is not one of the
  // archive's (missing, a link, another account's) and 3172 for one that
  // could not be read now.
  EntryListing& Enumerate(const std::string& tag, const std::string& name, const std::string& variant, int* status,
                          bool force) override;
  // Open, holding the archive's lock first: 3170 when another opening
  // holds it (nothing in the folder is touched then), 3171 when the lock
  // file cannot be locked, 3172 when it cannot be opened now. A folder
  // made a moment ago by another opening counts as there already.
  int OpenArchive(const std::string& path, bool readable, bool writable, bool start_empty, bool create) override {
    return Open(path, readable, writable, start_empty, create, true);
  }
  int BeginBatch() override;
  // 0 once the batch's list is down (what is left of carrying it out is
  // finished by the next opening); 3097 when it could not be put down.
  int CommitBatch() override;
  void AbortBatch() override;
  // A plain write: the rename is the replacement.
  int ReplaceEntry(const std::string& tag, const std::string& name, const std::string& variant,
                   const MemBlock& data) override {
    return WriteEntry(tag, name, variant, data, false);
  }
  std::vector<MemBlock> TakeLeftovers(const std::string& tag, const std::string& name) override;

  // 0 opened, 3092 created, 3091 start empty could not remove an entry
  // file, 3097 the folder could not be made, 3099 it cannot be entered,
  // 3172 not now (no file handle or memory left). A folder made by this
  // Open that then cannot be opened is removed again.
  // Start empty removes the entry files (.fp, .arp, .bmp, .b03) only.
  // Opened writable, it first finishes or rolls back an interrupted batch
  // and removes what interrupted writes left.
  // Takes no lock: the library's own single-set folders, and a duplicate
  // inside an opening that holds the lock.
  int Open(const std::string& path, bool readable, bool writable, bool start_empty, bool create) {
    return Open(path, readable, writable, start_empty, create, false);
  }

  // The full path of the folder after Open.
  const std::string& path() const { return path_; }

 private:
  int Open(const std::string& path, bool readable, bool writable, bool start_empty, bool create, bool hold);
  bool FolderPresent() const;
  // Real names in the folder equal to `file` without regard to case: 0,
  // 3099 when the folder cannot be listed, 3172 when not now.
  int Spellings(const std::string& file, std::vector<std::string>& out) const;

  // Writes `data` to a new temporary file beside `file`; 0 or 3097.
  int WriteTemporary(const std::string& file, const MemBlock& data, std::string* temporary) const;
  // 0, or 3172 when what an interrupted batch left could not be read now
  // (it stays for the next opening).
  int Recover();
  // Carries out a batch's renames and removals, then drops its list.
  void Apply(const std::vector<std::pair<std::string, std::string>>& renames,
             const std::vector<std::string>& removals) const;

  std::unique_ptr<DirEntryListing> listing_;
  std::string path_;
  ArchiveLock lock_;
  // The open batch: (entry file, temporary file) to rename, files to remove.
  std::vector<std::pair<std::string, std::string>> renames_;
  std::vector<std::string> removals_;
  // Unfinished copies of missing entries found at opening, by lower-case
  // entry file name.
  std::vector<std::pair<std::string, MemBlock>> leftovers_;
};

// Creates `folder` and its missing parents owner-only (0700); folders
// there already are left as they are. False when it is not a folder then.
bool MakePrivateFolder(const std::string& folder);

// Reads a file that must be a regular file of this account, not reached
// through a symbolic link (nor blocking on a FIFO): 0; 3106 when the file
// is not there or not such a file (or not readable for good); 3172 when it
// could not be read now (no file handle or memory left, an I/O error, the
// file changed while it was read).
int ReadOwnFileCode(const std::string& path, MemBlock& out);
// The same, false for either failure.
bool ReadOwnFile(const std::string& path, MemBlock& out);

}  // namespace brel

#endif  // BREL_ARCHIVE_DIR_STORE_H_
