// The "key" record: who the person of a record set is, and the running
// number with which the set names new records.
#ifndef BREL_RECORDS_USER_DATA_H_
#define BREL_RECORDS_USER_DATA_H_

#include <cstdint>
#include <string>

#include "brel/records/schema_record.h"

namespace brel {

// The 36-byte structure the API exchanges with callers; here with native
// pointers, the export layer lays it out.
struct UserDataApi {
  char* VorName = nullptr;
  char* NachName = nullptr;
  char ID[16] = {};
  char* Finger = nullptr;
  int32_t DynLimit = 0;
  char* Kommentar = nullptr;
};

// 1 to 12 characters of A-Z, a-z, 0-9.
bool IsValidUserId(std::string_view id);

class UserDataObject : public FieldRecord<UserDataObject> {
 public:
  static constexpr const char* kSchema =
      "Record key { Record KeyType { Type String VorName  Type String NachName  Type String ID  "
      "Type String Finger  Type String DynLimit  Type String Kommentar  Type Integer MaxVariant } "
      "RecordData KeyType - { } }";

  UserDataObject() { Reset(); }
  // An ID that is not 1 to 12 letters and digits raises 3022.
  UserDataObject(const std::string& id, const std::string& vor_name, const std::string& nach_name,
                 const std::string& finger, const std::string& kommentar);
  UserDataObject(const UserDataObject& other);
  UserDataObject& operator=(const UserDataObject& other);

  void Reset() override;
  UserDataObject* CastToUserData() override { return this; }
  virtual int SetID(const std::string& id);
  virtual const std::string& GetID() const { return ID; }
  virtual std::string& GetIDBuffer(size_t length);

  int SetFromApi(const UserDataApi& api);
  // The texts are new heap blocks (new char[]) that the caller frees.
  int CopyToApi(UserDataApi& api) const;

  std::string VorName;
  std::string NachName;
  std::string Finger;
  std::string DynLimit;
  std::string Kommentar;
  int32_t MaxVariant = 0;
  std::string ID;

 protected:
  void WriteMember(rl::Node& node) override;
  void ReadMember(rl::Node& node) override;
};

}  // namespace brel

#endif  // BREL_RECORDS_USER_DATA_H_
