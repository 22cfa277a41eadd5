/*
 * Binds the five Protokoll columns by name to the set's members: four as text and Index as Long.
 */
#include "kzv/database/protokoll_set.h"

namespace kzv::db {

CProtokollSet::CProtokollSet(dao::Database* database) : CMultiDaoRecordSet(database) {
  BindText("Bediener", &m_Bediener);
  BindText("Text", &m_Text);
  BindText("Datum", &m_Datum);
  BindText("Uhrzeit", &m_Uhrzeit);
  BindLong("Index", &m_Index);
}

}  // namespace kzv::db
