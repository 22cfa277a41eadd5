// The Protokoll rows in KZV's database through the recordset layer's
// connection (owned by the user-interface thread). The writer runs its
// whole database part on that thread, so plain statements on the shared
// connection do; the rows of one export go in one transaction, together
// with the export's journal in a small table of its own beside the log
// table ("ProtokollExport"), made when the first export needs it.
#pragma once

#include <string>

#include "kzv/base/event_log.h"
#include "platform/dao_database.h"

namespace kzv {

class DaoProtokollStore : public ProtokollStore {
 public:
  // `database` must outlive the store.
  explicit DaoProtokollStore(dao::Database& database, std::string table = "Protokoll");

  int32_t AppendNext(const std::string& datum, const std::string& uhrzeit, const std::string& bediener,
                     const std::string& text) override;
  int64_t CountRows() override;
  std::vector<ProtokollRow> ReadAll() override;
  void DeleteRows(const std::vector<int64_t>& keys) override;
  void DeleteRowsJournaled(const std::vector<int64_t>& keys, const ExportJournal& journal) override;
  std::optional<ExportJournal> PendingExport() override;
  void ClearExport() override;

 private:
  void DeleteRowsLocked(const std::vector<int64_t>& keys);

  dao::Database& db_;
  std::string table_;          // quoted identifier
  std::string journal_name_;   // as the database names it
  std::string journal_table_;  // quoted identifier
};

}  // namespace kzv
