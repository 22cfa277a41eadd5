/*
 * Record set over the Bediener table that binds Name, Passwort and Service and looks supervisors
 * up by name, comparing both sides without trailing blanks. Each lookup runs its open, requery and
 * find inside one Atomically call.
 */
#include "kzv/database/bediener_set.h"

#include "kzv/database/password_hash.h"

namespace kzv::db {

using dao::RightTrim;
using dao::Trimmed;

CBedienerSet::CBedienerSet(dao::Database* database) : CMultiDaoRecordSet(database) {
  BindText("Name", &m_Name);
  BindText("Passwort", &m_Passwort);
  BindBool("Service", &m_Service);
}

bool CBedienerSet::FindByName(std::string_view name) {
  std::string wanted = RightTrim(name);
  return Atomically([&] {
    // An open set is requeried so the search sees rows added since it was opened.
    if (IsOpen()) {
      Requery();
    } else {
      Open();
    }
    return FindFirst(Trimmed("Name") == wanted);
  });
}

bool CBedienerSet::NameExists(std::string_view name) {
  std::string wanted = RightTrim(name);
  return Atomically([&] {
    if (!IsOpen()) Open();
    // An empty set with no filter has no row to find, so the filter handling below is skipped.
    if (GetRecordCount() == 0 && GetFilter().empty()) return false;
    long position = GetAbsolutePosition();
    dao::Criteria filter = GetFilter();
    // The filter is cleared for the search and restored after it, and the old row position is
    // restored only if it still lies inside the refreshed set.
    SetFilter({});
    Requery();
    bool found = FindFirst(Trimmed("Name") == wanted);
    SetFilter(filter);
    Requery();
    if (position >= 0 && position < GetRecordCount()) SetAbsolutePosition(position);
    return found;
  });
}

void CBedienerSet::SetPassword(std::string_view password) { m_Passwort = HashSupervisorPassword(RightTrim(password)); }

bool CBedienerSet::CheckPassword(std::string_view typed) const {
  // Trailing blanks of the stored value are cut before verifying.
  return VerifySupervisorPassword(RightTrim(m_Passwort), typed);
}

}  // namespace kzv::db
