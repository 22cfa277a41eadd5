// The weekly access windows "Zutritt": per cashier and weekday one row per
// window "hh:mm" to "hh:mm".
#pragma once

#include <cstdint>
#include <string>

#include "kzv/database/multi_dao_recordset.h"

namespace kzv::db {

class CZutrittszeitenSet : public CMultiDaoRecordSet {
 public:
  explicit CZutrittszeitenSet(dao::Database* database);

  int32_t m_Index = 0;
  int32_t m_ID = 0;
  std::string m_Wochentag;
  std::string m_Uhrzeit_von;
  std::string m_Uhrzeit_bis;

  std::string GetDefaultDBName() const override { return "db/kzvdaten.mdb"; }
  std::string GetDefaultSQL() const override { return "[Zutritt]"; }
};

}  // namespace kzv::db
