#include "brel/archive/user_archive.h"

#include <cstring>
#include <limits>
#include <vector>

#include "brel/archive/archive_cipher.h"
#include "brel/archive/archive_lock.h"
#include "brel/archive/dao_store.h"
#include "brel/archive/dir_store.h"
#include "brel/archive/entry_stream.h"
#include "brel/records/failure.h"

namespace brel {
namespace {

using namespace archive_code;

constexpr const char* kPropertyTag = "arp";
constexpr const char* kPropertyName = "~ArchProp";

// A user ID that is a plain decimal number within the key range.
bool NumericId(const std::string& id, uint32_t* value) {
  if (id.empty() || id.size() > 10) return false;
  uint64_t v = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

bool IsDone(int rc) { return rc == 0 || rc == code::kUnknownTag; }

// The codes of a memory shortage that reading entries can meet.
bool NoMemory(int code) {
  return code == code::kNoMemory || code == kArchiveNoMemory || code == code::kNoWorkingDirectory ||
         code == kDaoNoMemory;
}

// What reading a listed user's entries answered, as the archive reports
// it. An entry that was read and is wrong (does not decipher or parse, a
// key stored twice) is damaged, and so is one that is not there or is no
// entry of the archive (a link, another account's file): never a user
// that is not there. A fault of the moment (no file handle or memory
// left, an I/O or engine error) is not damage: the entry could not be
// read now.
int EntryAnswer(int read) {
  switch (read) {
    case code::kNoSuchRecord:
    case code::kCipherRejected:
    case kCannotRead:
    case kDaoReadData:
    case kCipherFailed:
    case kCipherMacMismatch:
      return kDamagedEntry;
    case kDaoNoRecordset:
    case kUnreadableNow:
      return kUnreadableNow;
    default:
      return NoMemory(read) ? kUnreadableNow : read;
  }
}

// Reads the user's entries into the set: the entry answer of Deserialize,
// also for memory that ran out on the way.
int ReadEntries(FingerprintObjectSet& set, ArchiveStore& store, RecordCipher* cipher) {
  try {
    ArchiveEntryStream stream(set, store, cipher);
    return EntryAnswer(set.Deserialize(stream));
  } catch (const std::bad_alloc&) {
    return kUnreadableNow;
  } catch (const Failure& f) {
    return EntryAnswer(f.code);
  }
}

bool SameIdBlind(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool ParseArchiveMode(const char* text, int32_t policy, ArchiveMode* out) {
  if (!text || (policy & ~(kPolicyNumbered | kPolicyOwnId | kPolicyAny)) != 0) return false;
  const size_t length = std::strlen(text);
  if (length < 1 || length > 2) return false;
  ArchiveMode mode;
  switch (text[0]) {
    case 'r': case 'R': mode.readable = true; break;
    case 'w': case 'W': mode.writable = mode.create = mode.start_empty = true; break;
    case 'a': case 'A': mode.readable = mode.create = true; break;
    default: return false;
  }
  if (length == 2) {
    if (text[1] != '+') return false;
    if (text[0] == 'w' || text[0] == 'W') {
      mode.readable = true;
    } else {
      mode.writable = true;
    }
  }
  mode.keep_sets = text[0] >= 'A' && text[0] <= 'Z';
  *out = mode;
  return true;
}

UserArchive::UserArchive(const char* path, const char* mode, RecordCipher* cipher, int32_t policy) : cipher_(cipher) {
  if (!ParseArchiveMode(mode, policy, &mode_) || !path || !*path) Fail(kBadOpen);
  Construct(std::make_unique<ArchiveDirStore>(), path, mode, policy);
}

UserArchive::UserArchive(const char* path, int creation_options, const char* mode, RecordCipher* cipher,
                         int32_t policy)
    : cipher_(cipher) {
  if (!ParseArchiveMode(mode, policy, &mode_) || !path || !*path) Fail(kBadOpen);
  Construct(std::make_unique<DaoArchive>(creation_options), path, mode, policy);
}

UserArchive::UserArchive(std::unique_ptr<ArchiveStore> store, const char* path, const char* mode,
                         RecordCipher* cipher, int32_t policy)
    : cipher_(cipher) {
  if (!ParseArchiveMode(mode, policy, &mode_) || !path || !*path || !store) Fail(kBadOpen);
  Construct(std::move(store), path, mode, policy);
}

UserArchive::~UserArchive() {
  try {
    Close();
  } catch (...) {
  }
}

void UserArchive::Construct(std::unique_ptr<ArchiveStore> store, const std::string& path, const char* /*mode*/,
                            int32_t policy) {
  // The store is always opened readable and writable; the archive's own
  // flags guard its operations.
  const int answer = store->OpenArchive(path, true, true, mode_.start_empty, mode_.create);
  if (answer != 0 && answer != kCreated) {
    store->Close();
    const bool own_answer =
        answer == kNotEmptied || answer == kInUse || answer == kCannotLock || answer == kUnreadableNow;
    Fail(own_answer ? answer : kStoreNotOpened);
  }
  store_ = std::move(store);
  int rc = 0;
  try {
    rc = Load(answer, policy);
  } catch (const Failure& f) {
    rc = f.code;
  }
  if (rc != 0) {
    write_back_ = false;
    closed_ = true;
    const bool folder = store_->AsDirStore() != nullptr;
    // A new archive that could not be finished is not left half made: the
    // store removes it as it goes, while it still holds the lock.
    if (answer == kCreated) {
      store_->SetRemoveOnDestroy(true);
    } else {
      store_->Close();
    }
    store_.reset();
    Fail(folder && rc == kForeignEntry ? kDirForeign : rc);
  }
}

int UserArchive::Load(int open_answer, int32_t policy) {
  int result = 0;
  if (open_answer == kCreated) {
    property_.Policy = policy;
    result = WriteProperty();
  } else {
    int status = 0;
    EntryListing& listing = store_->Enumerate(kPropertyTag, kPropertyName, "", &status, false);
    if (status == 0) {
      std::string tag, name, variant;
      MemBlock block;
      int rc = listing.First(tag, name, variant);
      if (rc == 0) rc = listing.ReadData(block);
      if (rc != 0) return EntryAnswer(rc) == kUnreadableNow ? kUnreadableNow : rc;
      if (rc = ParseProperty(std::move(block), policy); rc != 0) return rc;
    } else if (status == kNoEntry) {
      result = Salvage(policy) ? WriteProperty() : Rebuild(policy);
      if (result != 0) return result;
    } else {
      return EntryAnswer(status) == kUnreadableNow ? kUnreadableNow : kPropertyUnlisted;
    }
  }
  if (mode_.start_empty) {
    result = 0;
    int st = 0;
    while (UserDataObject* first = property_.FirstUser(&st)) {
      const UserDataObject victim(*first);
      result = Delete(victim);
      if (result != 0) break;
    }
  }
  ++property_.Opened;
  if (result == kNoUser) result = 0;
  if (result != 0) return result;
  if (mode_.keep_sets) {
    // Each user's set is read first, then the list is rebuilt in its order
    // with every user holding its set.
    std::vector<std::pair<std::unique_ptr<UserDataObject>, std::unique_ptr<FingerprintObjectSet>>> users;
    int st = 0;
    for (UserDataObject* u = property_.FirstUser(&st); u; u = property_.NextUser(&st)) {
      users.emplace_back(std::make_unique<UserDataObject>(*u), nullptr);
    }
    for (auto& [user, set] : users) {
      set = std::make_unique<FingerprintObjectSet>(*user);
      // A user whose entries cannot be read keeps no set: finding it reads
      // the store and reports the damage.
      if (Find(*user, *set, false) != 0) set.reset();
    }
    for (auto& [user, set] : users) property_.RemoveUser(user.get());
    for (auto& [user, set] : users) property_.AddUser(user, set);
  }
  return result;
}

int UserArchive::ParseProperty(MemBlock block, int32_t policy) {
  if (cipher_) {
    MemBlock clear;
    if (cipher_->Decrypt(block, clear) != 0) {
      write_back_ = false;
      return kBadProperty;
    }
    block = std::move(clear);
  }
  FingerprintObject plain;
  plain.set_data(std::move(block));
  try {
    const int parsed = property_.ParseData(plain, nullptr);
    if (NoMemory(parsed)) return kUnreadableNow;
    if (parsed != 0) return kBadProperty;
  } catch (const Failure& f) {
    return NoMemory(f.code) ? kUnreadableNow : kBadProperty;
  } catch (const std::bad_alloc&) {
    return kUnreadableNow;
  }
  if ((property_.Policy & kPolicyAny) != 0) {
    property_.Policy = policy;
  } else if (property_.Policy != policy) {
    return kPolicy;
  }
  return 0;
}

bool UserArchive::Salvage(int32_t policy) {
  // An unfinished copy of the list is taken only when it reads whole and
  // every user it names still has its set; else the list is rebuilt.
  for (MemBlock& copy : store_->TakeLeftovers(kPropertyTag, kPropertyName)) {
    ClearProperty();
    const bool keep_write_back = write_back_;
    if (ParseProperty(std::move(copy), policy) != 0) {
      write_back_ = keep_write_back;
      continue;
    }
    bool whole = true;
    int st = 0;
    for (UserDataObject* u = property_.FirstUser(&st); u && whole; u = property_.NextUser(&st)) {
      int status = 0;
      store_->Enumerate("fp", u->GetID(), "", &status, false);
      whole = status == 0;
    }
    if (whole) return true;
  }
  ClearProperty();
  return false;
}

void UserArchive::ClearProperty() {
  property_.Reset();
  int st = 0;
  while (UserDataObject* u = property_.FirstUser(&st)) {
    const UserDataObject key(*u);
    property_.RemoveUser(&key);
  }
}

int UserArchive::Rebuild(int32_t policy) {
  property_.Policy = policy;
  int status = 0;
  EntryListing& listing = store_->Enumerate("fp", "*", "", &status, false);
  if (status != 0 && status != kNoEntry) return status;
  std::string tag, name, variant;
  for (int rc = status == 0 ? listing.First(tag, name, variant) : kNoEntry; rc == 0;
       rc = listing.Next(tag, name, variant)) {
    // A file whose name is no user ID belongs to no user: reading it under
    // some other ID would hand out another user's entries.
    if (!IsValidUserId(name)) continue;
    FingerprintObjectSet set;
    if (set.user_data().SetID(name) != 0) continue;
    std::unique_ptr<ArchiveStore> copy = store_->Duplicate();
    const int read = ReadEntries(set, *copy, cipher_);
    if (!IsDone(read)) return read;
    // An entry holding another user's record (the store matches names
    // without case) is as damaged as one that does not parse.
    if (!SameIdBlind(set.user_data().GetID(), name)) return kDamagedEntry;
    auto user = std::make_unique<UserDataObject>();
    if (set.GetUserData(*user) != 0) continue;
    std::unique_ptr<FingerprintObjectSet> none;
    const std::string id = user->GetID();
    property_.AddUser(user, none);
    RaiseNextKey(name);
    RaiseNextKey(id);
  }
  return WriteProperty();
}

void UserArchive::RaiseNextKey(const std::string& id) {
  uint32_t value = 0;
  if (NumericId(id, &value) && static_cast<uint32_t>(property_.NextKey) < value) {
    property_.NextKey = static_cast<int32_t>(value);
  }
}

int UserArchive::PropertyBlock(MemBlock& out) {
  try {
    FingerprintObject plain;
    const int rc = property_.ToRecord(plain);
    if (rc != 0) return rc;
    out = plain.data();
    return 0;
  } catch (const Failure& f) {
    return f.code;
  }
}

int UserArchive::WriteProperty() {
  MemBlock block;
  int rc = PropertyBlock(block);
  if (rc != 0) return rc;
  // Sealed before the old entry goes, so a cipher failure loses nothing.
  if (cipher_) {
    MemBlock sealed;
    rc = cipher_->Encrypt(block, sealed);
    if (rc != 0) return rc;
    block = std::move(sealed);
  }
  // Replaced, never deleted first: a crash must not leave the archive
  // without its list.
  return store_->ReplaceEntry(kPropertyTag, kPropertyName, "", block);
}

int UserArchive::RemoveEntries(const std::string& id) {
  int status = 0;
  EntryListing& listing = store_->Enumerate("*", id, "*", &status, false);
  if (status == kNoEntry) return 0;
  if (status != 0) return status;
  struct Key {
    std::string tag, name, variant;
  };
  std::vector<Key> keys;
  Key k;
  for (int rc = listing.First(k.tag, k.name, k.variant); rc == 0; rc = listing.Next(k.tag, k.name, k.variant)) {
    keys.push_back(k);
  }
  for (const Key& key : keys) {
    const int rc = store_->DeleteEntry(key.tag, key.name, key.variant, false);
    if (rc != 0) return rc;
  }
  return 0;
}

int UserArchive::First(UserDataObject& user) {
  int st = 0;
  UserDataObject* first = property_.FirstUser(&st);
  if (!first) return kNoUser;
  user = *first;
  iteration_started_ = true;
  return 0;
}

int UserArchive::Next(UserDataObject& user) {
  if (!iteration_started_) return kNoFirst;
  int st = 0;
  UserDataObject* next = property_.NextUser(&st);
  if (!next) {
    iteration_started_ = false;
    return kNoUser;
  }
  user = *next;
  return 0;
}

int UserArchive::Find(const UserDataObject& user, FingerprintObjectSet& set, bool use_memory) {
  if (!mode_.readable) return kNotAllowed;
  int st = 0;
  UserDataObject* found = property_.FirstUser(&st);
  while (found && found->GetID() != user.GetID()) found = property_.NextUser(&st);
  if (!found) return kNoUser;
  if (mode_.keep_sets && use_memory) {
    if (FingerprintObjectSet* kept = property_.SetOf(found->GetID())) {
      set = *kept;
      return 0;
    }
  }
  set.RemoveAllButUserData();
  const int rc = set.SetUserData(*found);
  if (rc != 0) return rc;
  const int read = ReadEntries(set, *store_, cipher_);
  if (!IsDone(read)) return read;
  // Entries copied or swapped between users (a restore can leave them so)
  // hold another user's record: it is never handed out under this ID.
  if (set.user_data().GetID() != found->GetID()) return kDamagedEntry;
  return read;
}

bool UserArchive::ListedBlind(const std::string& id) {
  int st = 0;
  for (UserDataObject* u = property_.FirstUser(&st); u; u = property_.NextUser(&st)) {
    if (SameIdBlind(u->GetID(), id)) return true;
  }
  return false;
}

int UserArchive::Add(FingerprintObjectSet& set, int32_t policy) {
  iteration_started_ = false;
  if (!mode_.writable) return kNotAllowed;
  if ((policy & property_.Policy) == 0) return kPolicy;
  const int32_t next_key = property_.NextKey;
  const int32_t inserted = property_.Inserted;
  if (policy == kPolicyNumbered) {
    if (property_.NextKey < 0 || property_.NextKey == std::numeric_limits<int32_t>::max()) return kPolicy;
    const int rc = set.user_data().SetID(std::to_string(property_.NextKey + 1));
    if (rc != 0) return rc;
    ++property_.NextKey;
  }
  auto user = std::make_unique<UserDataObject>();
  if (const int rc = set.GetUserData(*user); rc != 0) {
    property_.NextKey = next_key;
    return rc;
  }
  const std::string id = user->GetID();
  // The stores key entries without case: a user whose ID differs from a
  // listed one in case only would share (and remove) its entries.
  if (ListedBlind(id)) {
    property_.NextKey = next_key;
    return kNoUser;
  }
  std::unique_ptr<FingerprintObjectSet> copy;
  if (mode_.keep_sets) copy = std::make_unique<FingerprintObjectSet>(set);
  if (property_.AddUser(user, copy) != 0) {
    property_.NextKey = next_key;
    return kNoUser;
  }
  RaiseNextKey(id);
  ++property_.Inserted;
  // All or nothing: the user's entries and the list in one batch.
  const int rc = StoreInBatch(id, set);
  if (rc != 0) {
    UserDataObject key;
    key.ID = id;
    property_.RemoveUser(&key);
    property_.NextKey = next_key;
    property_.Inserted = inserted;
    return rc;
  }
  return 0;
}

int UserArchive::StoreInBatch(const std::string& id, FingerprintObjectSet& set) {
  int rc = store_->BeginBatch();
  if (rc != 0) return rc;
  // Entries of the ID that no list names (or the old ones of a changed
  // user) must not join the new set.
  rc = RemoveEntries(id);
  if (rc == 0) {
    ArchiveEntryStream stream(set, *store_, cipher_);
    rc = set.Serialize(stream, 1);
  }
  if (rc == 0) rc = WriteProperty();
  if (rc == 0) return store_->CommitBatch();
  store_->AbortBatch();
  return rc;
}

int UserArchive::Replace(FingerprintObjectSet& set) {
  iteration_started_ = false;
  if (!mode_.writable) return kNotAllowed;
  const std::string id = set.user_data().GetID();
  int st = 0;
  UserDataObject* found = property_.FirstUser(&st);
  while (found && found->GetID() != id) found = property_.NextUser(&st);
  if (!found) return kNoUser;
  if ((kPolicyOwnId & property_.Policy) == 0) return kPolicy;
  auto user = std::make_unique<UserDataObject>();
  if (const int rc = set.GetUserData(*user); rc != 0) return rc;
  // What callers see is a delete followed by a store: the user moves to
  // the end of the list and both counters rise. On the disk it is one
  // batch, so a crash leaves the old user or the new one.
  auto listed = std::make_unique<UserDataObject>(*found);
  std::unique_ptr<FingerprintObjectSet> kept;
  if (FingerprintObjectSet* old = property_.SetOf(id)) kept = std::make_unique<FingerprintObjectSet>(*old);
  const UserDataObject* after = property_.NextUser(&st);
  const std::string successor = after ? after->GetID() : std::string();
  UserDataObject key;
  key.ID = id;
  property_.RemoveUser(&key);
  std::unique_ptr<FingerprintObjectSet> copy;
  if (mode_.keep_sets) copy = std::make_unique<FingerprintObjectSet>(set);
  property_.AddUser(user, copy);
  ++property_.Deleted;
  ++property_.Inserted;
  const int rc = StoreInBatch(id, set);
  if (rc == 0) return 0;
  property_.RemoveUser(&key);
  property_.AddUser(listed, kept);
  if (!successor.empty()) {
    UserDataObject next;
    next.ID = successor;
    property_.MoveUser(next, key);
  }
  --property_.Deleted;
  --property_.Inserted;
  return rc;
}

int UserArchive::Delete(const UserDataObject& user) {
  iteration_started_ = false;
  if (!mode_.writable) return kNotAllowed;
  int st = 0;
  UserDataObject* found = property_.FirstUser(&st);
  while (found && found->GetID() != user.GetID()) found = property_.NextUser(&st);
  if (!found) return kNoUser;
  const std::string id = found->GetID();
  // The list is written without the user before its entries go, so a
  // failure puts the user back where it stood and the caller's answer
  // matches what the archive holds.
  auto listed = std::make_unique<UserDataObject>(*found);
  std::unique_ptr<FingerprintObjectSet> kept;
  if (FingerprintObjectSet* set = property_.SetOf(id)) kept = std::make_unique<FingerprintObjectSet>(*set);
  const UserDataObject* after = property_.NextUser(&st);
  const std::string successor = after ? after->GetID() : std::string();
  const bool has_successor = after != nullptr;
  UserDataObject key;
  key.ID = id;
  property_.RemoveUser(&key);
  ++property_.Deleted;
  // The entries and the list go in one batch: a failure or a crash leaves
  // the user whole and listed where it was.
  int rc = store_->BeginBatch();
  if (rc == 0) {
    // An entry that cannot go keeps the user; one that could not be
    // reached now says so.
    const int removed = RemoveEntries(id);
    if (removed != 0) rc = removed == kUnreadableNow ? kUnreadableNow : kNotAllowed;
  }
  if (rc == 0) rc = WriteProperty();
  if (rc == 0) rc = store_->CommitBatch();
  if (rc == 0) return 0;
  if (store_->in_batch()) store_->AbortBatch();
  property_.AddUser(listed, kept);
  if (has_successor) {
    UserDataObject next;
    next.ID = successor;
    property_.MoveUser(next, key);
  }
  --property_.Deleted;
  return rc;
}

int UserArchive::MoveUser(const UserDataObject& a, const UserDataObject& b) {
  if (property_.MoveUser(a, b) != 0) return kNoUser;
  return WriteProperty();
}

int UserArchive::Close() {
  if (closed_) return 0;
  closed_ = true;
  int rc = 0;
  if (write_back_ && store_) {
    MemBlock block;
    rc = PropertyBlock(block);
    if (rc == 0 && cipher_) {
      MemBlock sealed;
      rc = cipher_->Encrypt(block, sealed);
      block = std::move(sealed);
    }
    if (rc == 0) rc = store_->ReplaceEntry(kPropertyTag, kPropertyName, "", block);
  }
  if (store_) {
    store_->Close();
    store_.reset();
  }
  if (rc == kDirForeign || rc == kCannotWrite) rc = kNotAllowed;
  return rc;
}

}  // namespace brel
