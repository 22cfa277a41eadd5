/*
 * Implements the key record, which holds a person's names, finger, comment, dynamic limit,
 * MaxVariant and user ID. The constructor, SetID, SetFromApi and ReadMember each check an incoming
 * ID against IsValidUserId. Reset fills the defaults and the record's tag and name before the
 * constructors set any fields. SetFromApi and CopyToApi move values between the strings and the
 * API structure, converting DynLimit between text and int. WriteMember and ReadMember map schema
 * member names to fields for the record stream.
 */
#include "brel/records/user_data.h"

#include <cstdio>
#include <cstring>

#include "brel/records/failure.h"

namespace brel {
namespace {

// Accepts only ASCII letters and digits. The explicit ranges keep the test independent of the
// locale, unlike isalnum.
bool IsIdChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Allocates with new[], so the caller frees with delete[]. The terminating NUL is copied too,
// giving s.size()+1 bytes.
char* CopyText(const std::string& s) {
  char* p = new char[s.size() + 1];
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

}  // namespace

bool IsValidUserId(std::string_view id) {
  // Example: "ab12" passes, while "" or a 13-character ID fails here, before the character loop
  // runs.
  if (id.empty() || id.size() > 12) return false;
  for (char c : id) {
    if (!IsIdChar(c)) return false;
  }
  return true;
}

UserDataObject::UserDataObject(const std::string& id, const std::string& vor_name, const std::string& nach_name,
                               const std::string& finger, const std::string& kommentar) {
  // Stored IDs obey the same rule as SetID, length included.
  if (!IsValidUserId(id)) Fail(code::kBadId);
  // Reset runs first so that tag, name, data and MaxVariant take their defaults; the lines below
  // then overwrite the texts.
  Reset();
  ID = id;
  VorName = vor_name;
  NachName = nach_name;
  Finger = finger;
  Kommentar = kommentar;
  DynLimit = "-1";
}

// The base is default-constructed and Reset sets the defaults; the assignment then copies every
// field over.
UserDataObject::UserDataObject(const UserDataObject& other) : FieldRecord<UserDataObject>() {
  Reset();
  *this = other;
}

UserDataObject& UserDataObject::operator=(const UserDataObject& other) {
  // AssignBase copies the base record's part; the lines below copy this class's own fields.
  AssignBase(other);
  VorName = other.VorName;
  NachName = other.NachName;
  Finger = other.Finger;
  DynLimit = other.DynLimit;
  Kommentar = other.Kommentar;
  MaxVariant = other.MaxVariant;
  ID = other.ID;
  return *this;
}

void UserDataObject::Reset() {
  tag_ = "key";
  name_ = "0";
  data_ = MemBlock::FromText("");
  VorName = "VORNAME";
  NachName = "NACHNAME";
  Finger = "1";
  DynLimit = "-1";
  Kommentar = "no comment";
  MaxVariant = 0;
  ID = "0";
}

int UserDataObject::SetID(const std::string& id) {
  // Returns the code instead of raising it, unlike the constructor and ReadMember. On refusal the
  // stored ID stays unchanged.
  if (!IsValidUserId(id)) return code::kBadId;
  ID = id;
  return 0;
}

std::string& UserDataObject::GetIDBuffer(size_t length) {
  if (ID.size() < length) ID.reserve(length);
  return ID;
}

int UserDataObject::SetFromApi(const UserDataApi& api) {
  // All four text pointers are checked before anything changes, so a refusal leaves the object
  // untouched.
  if (!api.VorName || !api.NachName || !api.Finger || !api.Kommentar) return code::kNullText;
  // strnlen is bounded by the 16-byte array, so an ID without a terminator stops at the array's
  // end.
  const std::string id(api.ID, strnlen(api.ID, sizeof api.ID));
  // A refused ID is reported instead of being dropped silently.
  if (!id.empty() && !IsValidUserId(id)) return code::kBadId;
  VorName = api.VorName;
  NachName = api.NachName;
  Finger = api.Finger;
  Kommentar = api.Kommentar;
  // An empty API ID leaves the stored ID as it is.
  if (!id.empty()) ID = id;
  char buf[16];
  // 16 bytes hold any int32 in decimal; -2147483648 takes 11 characters plus the NUL.
  std::snprintf(buf, sizeof buf, "%d", api.DynLimit);
  DynLimit = buf;
  return 0;
}

int UserDataObject::CopyToApi(UserDataApi& api) const {
  // Every API text pointer must be null on entry, because each receives a fresh allocation that
  // the caller then owns.
  if (api.VorName || api.NachName || api.Finger || api.Kommentar) return code::kApiNotEmpty;
  // Up to 12 characters plus the terminator fit the 16-byte ID; a longer ID is refused before
  // anything is allocated.
  if (ID.size() >= 13) return code::kBadApiValue;
  api.VorName = CopyText(VorName);
  api.NachName = CopyText(NachName);
  api.Finger = CopyText(Finger);
  api.Kommentar = CopyText(Kommentar);
  std::memcpy(api.ID, ID.c_str(), ID.size() + 1);
  int v = 0;
  // DynLimit must start with a number: "-1" gives -1, while "abc" gives kBadApiValue.
  if (std::sscanf(DynLimit.c_str(), "%d", &v) != 1) return code::kBadApiValue;
  api.DynLimit = v;
  return 0;
}

// Member names not listed here are skipped. DynLimit is written as text, as the schema declares it
// a String.
void UserDataObject::WriteMember(rl::Node& node) {
  const std::string& n = node.name();
  if (n == "ID") WriteString(node, ID);
  else if (n == "VorName") WriteString(node, VorName);
  else if (n == "NachName") WriteString(node, NachName);
  else if (n == "Finger") WriteString(node, Finger);
  else if (n == "DynLimit") WriteString(node, DynLimit);
  else if (n == "Kommentar") WriteString(node, Kommentar);
  else if (n == "MaxVariant") WriteInt(node, MaxVariant);
}

void UserDataObject::ReadMember(rl::Node& node) {
  const std::string& n = node.name();
  if (n == "ID") {
    std::string id;
    ReadString(node, &id);
    // An empty ID means "no user"; anything else must be a valid one.
    if (!id.empty() && !IsValidUserId(id)) Fail(code::kBadId);
    ID = id;
  } else if (n == "VorName") {
    ReadString(node, &VorName);
  } else if (n == "NachName") {
    ReadString(node, &NachName);
  } else if (n == "Finger") {
    ReadString(node, &Finger);
  } else if (n == "DynLimit") {
    ReadString(node, &DynLimit);
  } else if (n == "Kommentar") {
    ReadString(node, &Kommentar);
  } else if (n == "MaxVariant") {
    ReadInt(node, &MaxVariant);
    // A negative MaxVariant is refused as a syntax failure of the record stream.
    if (MaxVariant < 0) Fail(rl::kSyntax);
  }
}

}  // namespace brel
