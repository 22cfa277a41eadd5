// The event log: rows of the Protokoll table (Index, Datum, Uhrzeit,
// Bediener, Text) and their export to "Prot_%d%m%Y_%H%M.txt" files once the
// table holds more than BACKUPZYKLUS rows.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kzv/base/text_log.h"
#include "platform/tick.h"

namespace kzv {

struct ProtokollRow {
  int64_t key = 0;  // the store's row identity, in table order
  int32_t index = 0;
  std::string datum;
  std::string uhrzeit;
  std::string bediener;
  std::string text;
};

// An export between the deletion of its rows and the rename of its file
// into place. Stored in the same transaction as the deletion, so that after
// a crash the next start knows which rows the file must hold: the
// temporary file is renamed into place (or the file rebuilt from these
// lines), never written a second time.
struct ExportJournal {
  std::string file;      // the export file, as the export named it
  uint64_t size = 0;     // its whole content once complete: size and
  uint64_t hash = 0;     // FNV-1a 64
  std::string appended;  // the lines this export adds to it
};

// FNV-1a 64 of `data`, the journal's check of an export file.
uint64_t ExportHash(std::string_view data);

// Where the rows live. Called only with the event-log lock held and only on
// the thread that owns the database. Failures throw (any std::exception).
class ProtokollStore {
 public:
  virtual ~ProtokollStore() = default;
  // Adds a row with Index = last row's Index + 1 (0 for an empty table);
  // returns that Index.
  virtual int32_t AppendNext(const std::string& datum, const std::string& uhrzeit, const std::string& bediener,
                             const std::string& text) = 0;
  virtual int64_t CountRows() = 0;
  // Every row, first to last.
  virtual std::vector<ProtokollRow> ReadAll() = 0;
  // Deletes exactly these rows in one transaction: all of them or none.
  virtual void DeleteRows(const std::vector<int64_t>& keys) = 0;
  // Deletes the rows and records `journal` in one transaction: the rows
  // and the journal go together or neither does.
  virtual void DeleteRowsJournaled(const std::vector<int64_t>& keys, const ExportJournal& journal) = 0;
  // The export whose rows went but whose file may not be in place yet.
  virtual std::optional<ExportJournal> PendingExport() = 0;
  // Forgets the journal once the export's file is in place.
  virtual void ClearExport() = 0;
};

// One export line: fields joined by ";", ended CR CR LF as the old
// text-mode writer produced it and the archive reader expects.
std::string FormatExportLine(const ProtokollRow& row);

class CEventLog {
 public:
  // An export folder holding this many bytes or more loses its oldest
  // "Prot_" file (one per export).
  static constexpr uint64_t kExportFolderLimit = 100000000;

  CEventLog(CTextLog& text_log, const Clock& clock);

  void SetStore(ProtokollStore* store) { store_ = store; }
  ProtokollStore* store() const { return store_; }
  // `prefix` is prepended to "Prot_..." as it stands (the DATENBANK value:
  // a folder with its trailing separator, or empty); a relative prefix is
  // taken from `base_dir`. Backslashes count as separators.
  void SetExportPrefix(const std::string& base_dir, const std::string& prefix);
  void SetBackupCycle(int rows) { backup_cycle_ = rows; }
  void SetRowCount(int64_t rows) { row_count_ = rows; }
  int64_t row_count() const { return row_count_; }
  // Counts the store's rows into the row counter; false on a store error.
  bool InitRowCount();

  // The database part of one event: adds the row and exports the table
  // when it grew beyond BACKUPZYKLUS. Takes the event-log lock; must run on
  // the database's thread. Never throws.
  void AppendEvent(const std::string& datum, const std::string& uhrzeit, const std::string& bediener,
                   const std::string& text);

  // Writes every row to the export file, each row exactly once whenever the
  // program dies: the complete file goes to disk under a temporary name,
  // then the rows' deletion and the export's journal are committed
  // together, then the file is renamed into place and the journal cleared.
  // The caller holds the event-log lock. False when nothing was exported
  // (the rows then stay in the table).
  bool ExportProtokoll();
  // Ends an export a crash interrupted and removes the temporary export
  // files left beside the archive. Run at start, before the first event;
  // every export runs it first too. Takes the event-log lock.
  void RecoverExport();

  // The export file name for a local time.
  std::string ExportPathFor(const std::tm& t) const;
  std::string ExportFolder() const;

  std::mutex& lock() { return mu_; }  // the event-log lock

 private:
  void PruneExportFolder();
  // Both with the event-log lock held. False while an interrupted export
  // cannot be completed: no new export may then touch the files.
  bool FinishPendingExport();
  void RemoveStaleTemporaries();
  bool CompleteExport(const ExportJournal& journal);
  // The failure's line, and one for a link in the place of the file or
  // its temporary file (neither is written through, nor replaced).
  void LogExportFailure(const std::string& path);

  CTextLog& text_log_;
  const Clock& clock_;
  ProtokollStore* store_ = nullptr;
  std::mutex mu_;
  std::string export_dir_ = ".";  // the folder the export files go to
  std::string name_prefix_;       // what the setting puts before "Prot_"
  int backup_cycle_ = 500;
  int64_t row_count_ = 0;
};

}  // namespace kzv
