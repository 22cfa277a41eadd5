// The object behind an archive handle: the users of one archive, their
// record sets in a store, and the property entry ("arp" "~ArchProp") that
// holds the list of users and the archive's counters. Construction opens
// (or creates) the archive and raises inner codes as Failure; Close writes
// the property entry back.
#ifndef BREL_ARCHIVE_USER_ARCHIVE_H_
#define BREL_ARCHIVE_USER_ARCHIVE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "brel/archive/archive_store.h"
#include "brel/records/failure.h"
#include "brel/records/arc_record.h"
#include "brel/records/fingerprint_object.h"
#include "brel/records/record_set.h"
#include "brel/records/user_data.h"

namespace brel {

namespace archive_code {
inline constexpr int kPropertyUnlisted = 2;
inline constexpr int kBadOpen = 3158;        // mode, key policy or path
inline constexpr int kDirForeign = 3159;     // a folder archive met a foreign entry while loading
inline constexpr int kNoUser = 3161;         // no such user, no more users, ID already present
inline constexpr int kStoreNotOpened = 3162;
inline constexpr int kNotAllowed = 3163;     // not writable / readable; entry not removed; close failed
inline constexpr int kNoFirst = 3165;
inline constexpr int kBadProperty = 3166;
inline constexpr int kPolicy = 3167;
// A listed user's entry that is missing, cannot be read, does not parse or
// holds another user's record: the code a corrupt entry has always given.
inline constexpr int kDamagedEntry = code::kSourceData;
}  // namespace archive_code

// Out of memory: the code every layer of the library raises for it.
inline constexpr int kArchiveNoMemory = 2999;

// Key policy bits.
inline constexpr int32_t kPolicyNumbered = 1;  // the archive numbers new users
inline constexpr int32_t kPolicyOwnId = 2;     // a new user keeps its ID
inline constexpr int32_t kPolicyAny = 4;       // a stored policy with this bit takes any requested one

struct ArchiveMode {
  bool readable = false;
  bool writable = false;
  bool create = false;
  bool start_empty = false;
  bool keep_sets = false;
};

// "r", "w", "a", optionally followed by "+"; upper case keeps the sets in
// memory. False for anything else and for a policy outside 0..7.
bool ParseArchiveMode(const char* text, int32_t policy, ArchiveMode* out);

class UserArchive {
 public:
  // A folder archive.
  UserArchive(const char* path, const char* mode, RecordCipher* cipher, int32_t policy);
  // A database archive; the library passes creation options 0.
  UserArchive(const char* path, int creation_options, const char* mode, RecordCipher* cipher, int32_t policy);
  // Over a store made by the caller (not yet opened), which the archive
  // opens with OpenArchive and then owns.
  UserArchive(std::unique_ptr<ArchiveStore> store, const char* path, const char* mode, RecordCipher* cipher,
              int32_t policy);
  UserArchive(const UserArchive&) = delete;
  UserArchive& operator=(const UserArchive&) = delete;
  // Closes when Close was not called; a failure is lost then.
  ~UserArchive();

  int First(UserDataObject& user);
  int Next(UserDataObject& user);
  // 3161 when the ID is not listed; 3149 when its entry is damaged (does
  // not decipher or parse, is stored twice, is missing, is no file of the
  // archive or holds another user's record): never another user's data;
  // 3172 when it could not be read now (no file handle or memory left, an
  // I/O or engine error), which says nothing about the entry.
  int Find(const UserDataObject& user, FingerprintObjectSet& set, bool use_memory);
  // The set's entries and the list are written as one batch: a user whose
  // entries cannot all be written is not stored (the write's code). 3161
  // also for an ID that differs from a listed one in case only.
  int Add(FingerprintObjectSet& set, int32_t policy);
  // Moves B to stand before A (the library passes the first user as A).
  int MoveUser(const UserDataObject& a, const UserDataObject& b);
  // Takes the user off the list and removes its entries, all at once: a
  // failure (or a crash) leaves the user listed where it was.
  int Delete(const UserDataObject& user);
  // The user of the set's ID stored anew, as a Delete followed by an Add
  // with the user's own ID would (the user moves to the end of the list),
  // but all at once: a failure or a crash leaves the old user. 3161 when
  // the ID is not listed.
  int Replace(FingerprintObjectSet& set);
  // Writes the property entry back and closes the store: 0, or the write's
  // code (3159 and 3097 answered as 3163). Only the first call acts.
  int Close();

  // The archive takes over a cipher it was constructed with.
  void KeepCipher(std::unique_ptr<RecordCipher> cipher) { owned_cipher_ = std::move(cipher); }

  const ArcRecord& property() const { return property_; }
  ArchiveStore* store() { return store_.get(); }
  bool readable() const { return mode_.readable; }
  bool writable() const { return mode_.writable; }
  bool keeps_sets() const { return mode_.keep_sets; }

 private:
  void Construct(std::unique_ptr<ArchiveStore> store, const std::string& path, const char* mode, int32_t policy);
  int Load(int open_answer, int32_t policy);
  int Rebuild(int32_t policy);
  int ParseProperty(MemBlock block, int32_t policy);
  // Takes the list from what an interrupted write of it left, when whole.
  bool Salvage(int32_t policy);
  void ClearProperty();
  // The user's old entries out, the set's in and the list written, as one
  // batch of the store.
  int StoreInBatch(const std::string& id, FingerprintObjectSet& set);
  int WriteProperty();
  int PropertyBlock(MemBlock& out);
  // Removes every entry of the user from the store; 0 or the first failure.
  int RemoveEntries(const std::string& id);
  void RaiseNextKey(const std::string& id);
  // Whether a listed user's ID equals `id` without regard to case.
  bool ListedBlind(const std::string& id);

  std::unique_ptr<ArchiveStore> store_;
  RecordCipher* cipher_;
  std::unique_ptr<RecordCipher> owned_cipher_;
  ArchiveMode mode_;
  bool iteration_started_ = false;
  ArcRecord property_;
  bool write_back_ = true;
  bool closed_ = false;
};

}  // namespace brel

#endif  // BREL_ARCHIVE_USER_ARCHIVE_H_
