// The "arp" record: counters and settings of a user archive and the list
// of its users, each with, while the archive is open, the user's record set.
#ifndef BREL_RECORDS_ARC_RECORD_H_
#define BREL_RECORDS_ARC_RECORD_H_

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "brel/records/record_set.h"
#include "brel/records/schema_record.h"
#include "brel/records/user_data.h"

namespace brel {

class ArcRecord : public SchemaRecord<ArcRecord> {
 public:
  // The declaration is named arc although the tag is "arp".
  static constexpr const char* kSchema =
      "Record arc { Record KeyType { Type String VorName  Type String NachName  Type String ID  Type String Finger  "
      "Type String DynLimit  Type String Kommentar  Type Integer MaxVariant } Record ArcType { Type Integer NextKey  "
      "Type Integer Policy  Type Integer Opened  Type Integer Inserted  Type Integer Deleted  Type Integer Modified  "
      "Multiplet KeyType FPNList } RecordData ArcType - { } }";

  struct Entry {
    std::unique_ptr<UserDataObject> user;
    std::unique_ptr<FingerprintObjectSet> set;
  };

  ArcRecord() { Reset(); }
  void Reset() override;
  ArcRecord* CastToArcRecord() override { return this; }
  void ExportFields(rl::Node& node, const std::string& instance) override;
  void ImportFields(rl::Node& node, const std::string& instance) override;

  // Takes both on success (0); 3 for null, 1 when the ID is present.
  int AddUser(std::unique_ptr<UserDataObject>& user, std::unique_ptr<FingerprintObjectSet>& set);
  int RemoveUser(const UserDataObject* user);
  UserDataObject* FirstUser(int* status);
  UserDataObject* NextUser(int* status);
  // Moves B to stand directly before A.
  int MoveUser(const UserDataObject& a, const UserDataObject& b);
  // The record set of a user, or null.
  FingerprintObjectSet* SetOf(const std::string& id);
  size_t UserCount() const { return users_.size(); }

  int32_t NextKey = 0;
  int32_t Policy = 7;
  int32_t Opened = 0;
  int32_t Inserted = 0;
  int32_t Deleted = 0;
  int32_t Modified = 0;

 private:
  std::list<Entry>::iterator FindId(const std::string& id);

  std::list<Entry> users_;
  std::list<Entry>::iterator cursor_;
  bool cursor_valid_ = false;
  UserDataObject bound_;
};

}  // namespace brel

#endif  // BREL_RECORDS_ARC_RECORD_H_
