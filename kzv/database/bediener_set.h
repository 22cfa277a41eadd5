// The supervisor table "Bediener". Passwort holds an Argon2id hash
// (password_hash.h); it is set with SetPassword and checked with
// CheckPassword, never read back as a password.
#pragma once

#include <string>
#include <string_view>

#include "kzv/database/multi_dao_recordset.h"

namespace kzv::db {

class CBedienerSet : public CMultiDaoRecordSet {
 public:
  explicit CBedienerSet(dao::Database* database);

  std::string m_Name;
  std::string m_Passwort;
  bool m_Service = false;

  std::string GetDefaultSQL() const override { return "[Bediener]"; }

  // Requeries with the current filter; the first row whose name without
  // trailing blanks equals `name` without trailing blanks becomes current.
  bool FindByName(std::string_view name);
  // Whether any supervisor (whatever the filter) has this name; the filter
  // and the current row are kept.
  bool NameExists(std::string_view name);

  // While editing: stores the hash of `password` without trailing blanks.
  void SetPassword(std::string_view password);
  // The current row's stored hash against the typed password.
  bool CheckPassword(std::string_view typed) const;
};

}  // namespace kzv::db
