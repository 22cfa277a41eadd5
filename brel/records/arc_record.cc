/*
 * Keeps an archive's six counters and an ordered list of users, each paired with a record set that
 * may be null, and moves them to and from the schema text. ExportFields and ImportFields dispatch
 * on the node's name: the instance node carries the whole value, six names go to the counters
 * through Counter, the FPNList multiplet walks the users one element at a time, and any other name
 * is a field of the one user currently held in bound_. FirstUser and NextUser walk the list
 * through a shared cursor. Adding a user or importing the list ends a walk in progress, and so
 * does removing the user the cursor stands on.
 */
#include "brel/records/arc_record.h"

#include "brel/records/failure.h"

namespace brel {
namespace {

// Export and import share this one lookup, so a seventh counter needs only one new line here; any
// other name gives null and falls through to the list or to bound_.
int32_t* Counter(ArcRecord& r, const std::string& name) {
  if (name == "NextKey") return &r.NextKey;
  if (name == "Policy") return &r.Policy;
  if (name == "Opened") return &r.Opened;
  if (name == "Inserted") return &r.Inserted;
  if (name == "Deleted") return &r.Deleted;
  if (name == "Modified") return &r.Modified;
  return nullptr;
}

}  // namespace

// Restores the counter defaults (Policy 7, the rest 0) but leaves users_ as it is.
void ArcRecord::Reset() {
  tag_ = "arp";
  NextKey = 0;
  Policy = 7;
  Opened = Inserted = Deleted = Modified = 0;
  cursor_valid_ = false;
}

// Linear search by ID that gives the first match, or end() when there is none.
std::list<ArcRecord::Entry>::iterator ArcRecord::FindId(const std::string& id) {
  for (auto it = users_.begin(); it != users_.end(); ++it) {
    if (it->user->ID == id) return it;
  }
  return users_.end();
}

// The walk ends even when the add fails. On 1 or 3 nothing is moved, so the caller still owns both
// objects.
int ArcRecord::AddUser(std::unique_ptr<UserDataObject>& user, std::unique_ptr<FingerprintObjectSet>& set) {
  cursor_valid_ = false;
  if (!user) return 3;
  if (FindId(user->ID) != users_.end()) return 1;
  users_.push_back(Entry{std::move(user), std::move(set)});
  return 0;
}

// std::list keeps other iterators valid on erase, so only a walk standing on the erased entry must
// end; otherwise NextUser would advance a dead iterator.
int ArcRecord::RemoveUser(const UserDataObject* user) {
  if (!user) return 3;
  auto it = FindId(user->ID);
  if (it == users_.end()) return 1;
  if (cursor_valid_ && cursor_ == it) cursor_valid_ = false;
  users_.erase(it);
  return 0;
}

// An empty list gives status 1 and null and leaves no walk to continue.
UserDataObject* ArcRecord::FirstUser(int* status) {
  cursor_valid_ = !users_.empty();
  if (!cursor_valid_) {
    if (status) *status = 1;
    return nullptr;
  }
  cursor_ = users_.begin();
  if (status) *status = 0;
  return cursor_->user.get();
}

// Past the last user, or with no walk begun, it returns status 1 and the walk must restart with
// FirstUser.
UserDataObject* ArcRecord::NextUser(int* status) {
  if (!cursor_valid_ || ++cursor_ == users_.end()) {
    cursor_valid_ = false;
    if (status) *status = 1;
    return nullptr;
  }
  if (status) *status = 0;
  return cursor_->user.get();
}

// splice moves B's node directly before A without copying it. From A,B,C,D, MoveUser(A, D) gives
// D,A,B,C. If either ID is missing it returns 1, and the same ID twice changes nothing.
int ArcRecord::MoveUser(const UserDataObject& a, const UserDataObject& b) {
  auto ia = FindId(a.ID);
  auto ib = FindId(b.ID);
  if (ia == users_.end() || ib == users_.end()) return 1;
  if (a.ID == b.ID) return 0;
  users_.splice(ia, users_, ib);
  return 0;
}

FingerprintObjectSet* ArcRecord::SetOf(const std::string& id) {
  auto it = FindId(id);
  return it == users_.end() ? nullptr : it->set.get();
}

// The whole-value write calls back into this method once for each field, which is how the branches
// below are reached.
void ArcRecord::ExportFields(rl::Node& node, const std::string& instance) {
  if (node.name() == instance) {
    node.WriteValue(*this, instance);
    return;
  }
  if (int32_t* c = Counter(*this, node.name())) {
    WriteInt(node, *c);
    return;
  }
  // Each user is copied into bound_ before its element is appended. The element's fields then come
  // back here and reach the last line, which writes them from bound_.
  if (rl::MultipletData* list = node.AsMultipletData(); list && node.name() == "FPNList") {
    for (const Entry& e : users_) {
      bound_ = *e.user;
      list->AppendElement(*this, instance);
    }
    return;
  }
  // Every name not handled above is treated as a member of the single bound user.
  bound_.ExportFields(node, "\x01");  // one member of the bound user, by name
}

void ArcRecord::ImportFields(rl::Node& node, const std::string& instance) {
  if (node.name() == instance) {
    // Counters go back to their defaults before the stored value overwrites them.
    Reset();
    node.ReadValue(*this, instance);
    return;
  }
  if (int32_t* c = Counter(*this, node.name())) {
    ReadInt(node, c);
    return;
  }
  if (rl::MultipletData* list = node.AsMultipletData(); list && node.name() == "FPNList") {
    // Each element read fills bound_ through the last line of this method, and a fresh user is
    // then built from bound_. Imported users get no record set (null).
    for (int st = list->ReadFirstElement(*this, instance); st == rl::kOk; st = list->ReadNextElement(*this, instance)) {
      auto user = std::make_unique<UserDataObject>(bound_.ID, bound_.VorName, bound_.NachName, bound_.Finger,
                                                   bound_.Kommentar);
      user->DynLimit = bound_.DynLimit;
      user->MaxVariant = bound_.MaxVariant;
      users_.push_back(Entry{std::move(user), nullptr});
    }
    // The list has changed, so a walk in progress cannot go on.
    cursor_valid_ = false;
    return;
  }
  bound_.ImportFields(node, "\x01");
}

}  // namespace brel
