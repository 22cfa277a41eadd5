// The event log table "Protokoll".
#pragma once

#include <cstdint>
#include <string>

#include "kzv/database/multi_dao_recordset.h"

namespace kzv::db {

// Row buffer for the Protokoll table. The base's bindings fill these members, and GetDefaultSQL
// supplies the bracketed table name as the default query.
class CProtokollSet : public CMultiDaoRecordSet {
 public:
  explicit CProtokollSet(dao::Database* database);

  std::string m_Bediener;
  std::string m_Text;
  std::string m_Datum;
  std::string m_Uhrzeit;
  int32_t m_Index = 0;

  std::string GetDefaultSQL() const override { return "[Protokoll]"; }
};

}  // namespace kzv::db
