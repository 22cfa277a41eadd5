/*
 * Binds the Zutritt columns by name: Index and ID as Long, and the weekday and the window's start
 * and end as text.
 */
#include "kzv/database/zutrittszeiten_set.h"

namespace kzv::db {

CZutrittszeitenSet::CZutrittszeitenSet(dao::Database* database) : CMultiDaoRecordSet(database) {
  BindLong("Index", &m_Index);
  BindLong("ID", &m_ID);
  BindText("Wochentag", &m_Wochentag);
  BindText("Uhrzeit_von", &m_Uhrzeit_von);
  BindText("Uhrzeit_bis", &m_Uhrzeit_bis);
}

}  // namespace kzv::db
