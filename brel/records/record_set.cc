/*
 * Keeps a set of fingerprint records with a user data record tagged "key" placed first, whose
 * MaxVariant is the running number that names the other records. Records are added by copy or by
 * taking ownership, found by tag and name, walked with First and Next under an optional tag
 * filter, and removed. Serialize merges all schemas into one "fp" declaration tree written as a
 * single entry; Deserialize reads such entries back from an EntrySource.
 */
#include "brel/records/record_set.h"

#include <limits>

#include "brel/records/failure.h"
#include "brel/records/link_record.h"
#include "brel/records/registry.h"

namespace brel {
namespace {

// A set's names are decimal numbers 0..INT32_MAX.
bool NameNumber(const std::string& name, int32_t* out) {
  // Ten digits still fit in int64, so the sum cannot overflow; "2147483648" passes the length but
  // fails the range check, "007" reads as 7, and empty names or signs are refused.
  if (name.empty() || name.size() > 10) return false;
  int64_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > std::numeric_limits<int32_t>::max()) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

int MapSourceStatus(int status) {
  if (status == code::kFileFailed) return code::kSourceFile;
  if (status == code::kCipherRejected) return code::kSourceData;
  return status;
}

}  // namespace

// ---- MemoryEntryStore ------------------------------------------------------------

int MemoryEntryStore::Add(const FingerprintObject& plain, int) {
  entries_.push_back(plain);
  return 0;
}

const FingerprintObject* MemoryEntryStore::At(size_t i, int* status) {
  // The cursor moves even when the read fails, so Next after an injected failure goes on with the
  // following entry.
  cursor_ = i;
  if (fail_at >= 0 && i == static_cast<size_t>(fail_at)) {
    *status = fail_code;
    return nullptr;
  }
  *status = 0;
  return i < entries_.size() ? &entries_[i] : nullptr;
}

const FingerprintObject* MemoryEntryStore::First(int* status) { return At(0, status); }
const FingerprintObject* MemoryEntryStore::Next(int* status) { return At(cursor_ + 1, status); }

// ---- FingerprintObjectSet -----------------------------------------------------------

FingerprintObjectSet::FingerprintObjectSet() {
  // Numbering 0 raises MaxVariant and gives the user record the new number as name; being user_
  // itself, it is not stored twice.
  auto user = std::make_unique<UserDataObject>();
  user_ = user.get();
  records_.push_back(std::move(user));
  Add(user_, 2, 0);  // numbering only: names it 1
}

FingerprintObjectSet::FingerprintObjectSet(const UserDataObject& user) {
  auto own = std::make_unique<UserDataObject>();
  own->CopyFields(const_cast<UserDataObject&>(user), UserDataObject::kSchema);
  user_ = own.get();
  records_.push_back(std::move(own));
  Add(user_, 2, 0);
}

FingerprintObjectSet::FingerprintObjectSet(const FingerprintObjectSet& other) { *this = other; }

// Rebuilds the set: a fresh user record, copied only when other's has an ID, then clones of
// other's records under their own names.
FingerprintObjectSet& FingerprintObjectSet::operator=(const FingerprintObjectSet& other) {
  if (this == &other) return *this;
  records_.clear();
  link_ = nullptr;
  auto user = std::make_unique<UserDataObject>();
  if (!other.user_->ID.empty()) *user = *other.user_;
  user_ = user.get();
  records_.push_back(std::move(user));
  int32_t number = 0;
  if (NameNumber(user_->name(), &number) && number > user_->MaxVariant) user_->MaxVariant = number;
  for (const auto& r : other.records_) {
    // Key records are skipped because the own user record stands in for them; numbering 1 lifts
    // MaxVariant to the highest name, and the first refused record stops the copy.
    if (r->TagIs("key")) continue;
    if (Add(r.get(), 0, 1) != 0) break;
  }
  RefreshLink();
  cursor_active_ = false;
  return *this;
}

// The record type registry is shared by every set; it is not torn down here.
FingerprintObjectSet::~FingerprintObjectSet() = default;

int FingerprintObjectSet::SetUserData(const UserDataObject& user) {
  if (user.ID.empty()) return code::kUserData;
  // The running number is kept so that numbers already given out are not given again.
  const int32_t keep = user_->MaxVariant;
  *user_ = user;
  user_->MaxVariant = keep;
  return 0;
}

int FingerprintObjectSet::GetUserData(UserDataObject& user) const {
  if (user_->ID.empty()) return code::kUserData;
  user = *user_;
  return 0;
}

int FingerprintObjectSet::IndexOf(const FingerprintObject& key) const {
  for (size_t i = 0; i < records_.size(); ++i) {
    if (records_[i]->TagIs(key.tag()) && SameTag(records_[i]->name(), key.name())) return static_cast<int>(i);
  }
  return -1;
}

// Numbering 0 names the record with the next number, e.g. MaxVariant 4 gives "5"; numbering 1
// keeps a name that must be a set number and lifts MaxVariant to it. Mode 0 stores a clone; mode 1
// takes ownership and sets adopted, so the caller must not delete the record.
int FingerprintObjectSet::Add(FingerprintObject* record, int mode, int numbering, bool* adopted) {
  if (adopted) *adopted = false;
  if (!record) return 1;
  if (numbering == 0) {
    // The running number stays in 0..INT32_MAX.
    if (user_->MaxVariant < 0 || user_->MaxVariant == std::numeric_limits<int32_t>::max()) return 1;
    ++user_->MaxVariant;
    record->set_name(std::to_string(user_->MaxVariant));
  } else if (numbering == 1) {
    int32_t number = 0;
    if (!NameNumber(record->name(), &number)) return 1;
    if (number > user_->MaxVariant) user_->MaxVariant = number;
  }
  // The user data record is already the first element when the set names it.
  if (record != user_) {
    // The number is taken before this check, so a duplicate still uses it up and keeps its new
    // name.
    if (IndexOf(*record) >= 0) return code::kDuplicate;
    if (mode == 0) {
      records_.push_back(record->Clone());
    } else if (mode == 1) {
      records_.emplace_back(record);
      if (adopted) *adopted = true;
    }
  }
  return numbering == 0 || numbering == 1 ? 0 : 1;
}

// Mode 0 hands out a clone the caller owns; otherwise a pointer into the set, valid until the
// record is removed.
FingerprintObject* FingerprintObjectSet::Hand(size_t index, int mode) {
  if (mode == 0) return records_[index]->Clone().release();
  return records_[index].get();
}

FingerprintObject* FingerprintObjectSet::Find(const FingerprintObject& key, int mode, int* status) {
  const int i = IndexOf(key);
  if (i < 0) {
    if (status) *status = code::kNoSuchRecord;
    return nullptr;
  }
  if (status) *status = 0;
  return Hand(static_cast<size_t>(i), mode);
}

std::unique_ptr<FingerprintObject> FingerprintObjectSet::FindClone(const FingerprintObject& key, int* status) {
  return std::unique_ptr<FingerprintObject>(Find(key, 0, status));
}

// On a miss the cursor goes past the end, so later Next calls find nothing either.
FingerprintObject* FingerprintObjectSet::Scan(size_t from, int mode, int* status) {
  for (size_t i = from; i < records_.size(); ++i) {
    if (filter_.empty() || records_[i]->TagIs(filter_)) {
      cursor_ = i;
      if (status) *status = 0;
      return Hand(i, mode);
    }
  }
  cursor_ = records_.size();
  if (status) *status = code::kNoSuchRecord;
  return nullptr;
}

FingerprintObject* FingerprintObjectSet::First(int mode, int* status, const std::string& filter) {
  cursor_active_ = true;
  filter_ = filter;
  return Scan(0, mode, status);
}

FingerprintObject* FingerprintObjectSet::Next(int mode, int* status) {
  // Remove, RemoveAllButUserData and assignment end the walk, after which Next needs a new First.
  if (!cursor_active_) {
    if (status) *status = code::kNoFirst;
    return nullptr;
  }
  return Scan(cursor_ + 1, mode, status);
}

std::unique_ptr<FingerprintObject> FingerprintObjectSet::Remove(const FingerprintObject& key, int* status) {
  if (key.TagIs("key")) {
    if (status) *status = code::kUserData;
    return nullptr;
  }
  const int i = IndexOf(key);
  if (i < 0) {
    if (status) *status = code::kNoSuchRecord;
    return nullptr;
  }
  // Erasing shifts the indices, so the walk ends; the removed record may have been the cached
  // link.
  cursor_active_ = false;
  std::unique_ptr<FingerprintObject> out = std::move(records_[i]);
  records_.erase(records_.begin() + i);
  RefreshLink();
  if (status) *status = 0;
  return out;
}

int FingerprintObjectSet::RemoveAllButUserData() {
  std::vector<std::unique_ptr<FingerprintObject>> keep;
  for (auto& r : records_) {
    if (r->TagIs("key")) keep.push_back(std::move(r));
  }
  records_ = std::move(keep);
  cursor_active_ = false;
  RefreshLink();
  return 0;
}

void FingerprintObjectSet::RefreshLink() {
  link_ = nullptr;
  for (auto& r : records_) {
    if (LinkRecord* l = r->CastToLinkRecord()) {
      link_ = l;
      return;
    }
  }
}

// The first record of a schema name brings its whole tree; later ones add a new data node of the
// matching type and export their fields into it. Records without a schema become plain entries of
// their own, added before the single fp entry. A Failure returns its code, leaving entries already
// added in the sink.
int FingerprintObjectSet::Serialize(EntrySink& sink, int value) {
  try {
    rl::RecordDecl root("fp", nullptr, nullptr);
    for (auto& r : records_) {
      int st = 0;
      std::unique_ptr<rl::Node> schema = r->GetSchema(&st);
      if (!schema) {
        FingerprintObject plain;
        const int rc = r->ToRecord(plain);
        if (rc != 0) return rc;
        plain.set_tag(r->tag());
        plain.set_name(r->name());
        const int added = sink.Add(plain, 0);
        if (added != 0) return added;
        continue;
      }
      rl::RecordDecl* existing = nullptr;
      if (rl::Node* found = root.FindChild(schema->name())) existing = found->AsRecordDeclaration();
      if (!existing) {
        root.AddChild(std::move(schema));
        continue;
      }
      rl::Node* fresh = schema->FirstDataNode();
      const rl::RecordDecl* type = nullptr;
      // The type is looked up among the existing declaration's record children; a missing one is
      // refused as bad source data.
      if (fresh->AsRecordData()) type = existing->FindRecord(fresh->AsRecordData()->type()->name());
      if (fresh->AsMultipletData()) type = existing->FindRecord(fresh->AsMultipletData()->type()->name());
      if (!type) return code::kSourceData;
      // An unnamed record takes the type's name as instance; the pointer test keeps a multiplet a
      // multiplet.
      auto node = rl::MakeDataNode(type, r->name().empty() ? type->name() : r->name(), fresh->AsMultipletData());
      rl::Node* added = node.get();
      existing->AddChild(std::move(node));
      r->ExportFields(*added, added->name());
    }
    FingerprintObject plain;
    plain.set_tag("fp");
    plain.set_name("");
    plain.set_data(MemBlock::FromText(root.WriteText("")));
    return sink.Add(plain, value);
  } catch (const Failure& f) {
    return f.code;
  }
}

// Parses one fp text with context as outer scope. The first key declaration seen in this
// Deserialize fills user_ and later ones are ignored; each data node of a registered tag becomes
// one record under the node's name. An unknown tag sets status but the rest is still read.
int FingerprintObjectSet::ReadFp(const FingerprintObject& entry, const rl::RecordDecl* context, bool* user_seen,
                                 int* status) {
  int parse = 0;
  std::unique_ptr<rl::Node> root = rl::Parse(entry.data().Text(), &parse, context);
  // No memory says nothing about the text.
  if (!root) return parse == rl::kOutOfMemory ? code::kNoMemory : code::kSourceData;
  RecordTypeRegistry& registry = RecordTypeRegistry::Instance();
  try {
    for (size_t c = 0; c < root->child_count(); ++c) {
      rl::RecordDecl* decl = root->child(c)->AsRecordDeclaration();
      if (!decl) continue;
      if (SameTag(decl->name(), "key")) {
        if (*user_seen) continue;
        *user_seen = true;
        rl::Node* node = decl->FirstDataNode();
        // Reset first, so a key declaration without data leaves defaults.
        user_->Reset();
        if (!node) continue;
        user_->ImportFields(*node, node->name());
        user_->set_tag("key");
        user_->set_name(node->name() == "-" ? "" : node->name());
        // Records read before the text keep their numbers: the running
        // number must not fall below them, or new records would collide.
        for (const auto& r : records_) {
          int32_t number = 0;
          if (NameNumber(r->name(), &number) && number > user_->MaxVariant && r.get() != user_) {
            user_->MaxVariant = number;
          }
        }
        continue;
      }
      if (!registry.Find(decl->name())) {
        *status = code::kUnknownTag;
        continue;
      }
      for (size_t d = 0; d < decl->child_count(); ++d) {
        rl::Node* node = decl->child(d);
        if (!node->AsRecordData() && !node->AsMultipletData()) continue;
        std::unique_ptr<FingerprintObject> record = registry.CreateByTag(decl->name());
        record->ImportFields(*node, node->name());
        record->set_tag(decl->name());
        record->set_name(node->name());
        Adopt(record, 1);
      }
    }
  } catch (const Failure& f) {
    return f.code == code::kNoMemory ? f.code : code::kSourceData;
  }
  return 0;
}

// Fp entries go through ReadFp, standalone key entries are ignored, entries of a registered tag
// are read through FromRecord. A status other than 0 or 1 ends the walk after the entry that set
// it; with no fp entry a status of 0 or 1 becomes kNoSuchRecord.
int FingerprintObjectSet::Deserialize(EntrySource& source, const rl::RecordDecl* context) {
  RecordTypeRegistry& registry = RecordTypeRegistry::Instance();
  int status = 0;
  int source_status = 0;
  bool fp_seen = false;
  bool user_seen = false;
  const FingerprintObject* entry = source.First(&source_status);
  if (source_status != 0) return MapSourceStatus(source_status);
  while (entry) {
    if (entry->TagIs("fp")) {
      fp_seen = true;
      const int rc = ReadFp(*entry, context, &user_seen, &status);
      if (rc != 0) status = rc;
    } else if (entry->TagIs("key")) {
      // The user data comes from the text alone; a second one would break
      // the one-user rule of the set.
    } else if (std::unique_ptr<FingerprintObject> record = registry.CreateByTag(entry->tag())) {
      try {
        record->FromRecord(*entry);
      } catch (const Failure& f) {
        status = f.code;
        break;
      }
      // An unnamed entry is read but not kept.
      if (!entry->name().empty()) Adopt(record, 1);
    } else if (!entry->name().empty()) {
      status = code::kUnknownTag;
    }
    entry = source.Next(&source_status);
    // A failing source read replaces the status with the mapped code.
    if (source_status != 0) status = MapSourceStatus(source_status);
    if (status != 0 && status != 1) break;
  }
  if (!fp_seen && (status == 0 || status == 1)) status = code::kNoSuchRecord;
  RefreshLink();
  return status;
}

}  // namespace brel
