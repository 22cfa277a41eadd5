// All records of one user: the user data record ("key") first, then any
// number of pictures, minutia lists, comments, links... each identified by
// tag and name. Stored as one record-language text "fp" holding every
// record with a schema, plus one plain record per picture.
#ifndef BREL_RECORDS_RECORD_SET_H_
#define BREL_RECORDS_RECORD_SET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brel/records/fingerprint_object.h"
#include "brel/records/user_data.h"

namespace brel {

// Where a stored set goes: plain records, one at a time.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  virtual int Add(const FingerprintObject& plain, int value) = 0;
};

// Where a stored set comes from. First and Next answer a plain record that
// stays valid until the next call, or null with status 0 at the end; any
// other status is an error.
class EntrySource {
 public:
  virtual ~EntrySource() = default;
  virtual const FingerprintObject* First(int* status) = 0;
  virtual const FingerprintObject* Next(int* status) = 0;
};

// Keeps the plain records in memory, in order; a source and a sink.
class MemoryEntryStore : public EntrySink, public EntrySource {
 public:
  int Add(const FingerprintObject& plain, int value) override;
  const FingerprintObject* First(int* status) override;
  const FingerprintObject* Next(int* status) override;
  std::vector<FingerprintObject>& entries() { return entries_; }
  const std::vector<FingerprintObject>& entries() const { return entries_; }
  // A status the next First or Next answers instead of an entry.
  int fail_at = -1;
  int fail_code = 0;

 private:
  const FingerprintObject* At(size_t i, int* status);
  std::vector<FingerprintObject> entries_;
  size_t cursor_ = 0;
};

class LinkRecord;

class FingerprintObjectSet {
 public:
  FingerprintObjectSet();
  explicit FingerprintObjectSet(const UserDataObject& user);
  FingerprintObjectSet(const FingerprintObjectSet& other);
  FingerprintObjectSet& operator=(const FingerprintObjectSet& other);
  ~FingerprintObjectSet();

  int SetUserData(const UserDataObject& user);
  int GetUserData(UserDataObject& user) const;
  UserDataObject& user_data() { return *user_; }

  // mode 0 adds a clone, mode 1 the record itself: then the set owns it
  // when it was appended (*adopted tells). numbering 0 names it by the next
  // number, 1 reads its name as a number.
  int Add(FingerprintObject* record, int mode, int numbering, bool* adopted = nullptr);
  // Adopts the record; on refusal the caller keeps it.
  template <class T>
  int Adopt(std::unique_ptr<T>& record, int numbering) {
    bool adopted = false;
    const int rc = Add(record.get(), 1, numbering, &adopted);
    if (adopted) record.release();
    return rc;
  }
  // mode 0 answers a new clone (the caller owns it), other modes the record.
  FingerprintObject* Find(const FingerprintObject& key, int mode, int* status);
  std::unique_ptr<FingerprintObject> FindClone(const FingerprintObject& key, int* status);
  FingerprintObject* First(int mode, int* status, const std::string& filter);
  FingerprintObject* Next(int mode, int* status);
  // Hands the record to the caller.
  std::unique_ptr<FingerprintObject> Remove(const FingerprintObject& key, int* status);
  int RemoveAllButUserData();
  int Serialize(EntrySink& sink, int value);
  int Deserialize(EntrySource& source, const rl::RecordDecl* context = nullptr);

  size_t size() const { return records_.size(); }
  FingerprintObject& at(size_t i) { return *records_[i]; }
  LinkRecord* link_record() const { return link_; }

 private:
  void RefreshLink();
  int IndexOf(const FingerprintObject& key) const;
  FingerprintObject* Hand(size_t index, int mode);
  FingerprintObject* Scan(size_t from, int mode, int* status);
  int ReadFp(const FingerprintObject& entry, const rl::RecordDecl* context, bool* user_seen, int* status);

  UserDataObject* user_ = nullptr;
  bool cursor_active_ = false;
  std::string filter_;
  std::vector<std::unique_ptr<FingerprintObject>> records_;
  size_t cursor_ = 0;
  LinkRecord* link_ = nullptr;
};

}  // namespace brel

#endif  // BREL_RECORDS_RECORD_SET_H_
