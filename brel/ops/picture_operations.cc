/*
 * Works on the pictures of a fingerprint object set, each a group of records sharing one decimal
 * name. It covers listing, copying with companions, reading quality figures, and replacing pixels
 * by a size-only proxy. It also saves whole sets through a directory archive store, wraps the user
 * archive, and handles the reduced template file. The local Checked turns every code except 0 and
 * kUnknownTag into Fail, which is why most functions return 0 or a found status. Copying relies on
 * Adopt giving each proxy copy the target's next name, which its companions then take. For the
 * template, ReducedTemplateCopy keeps one stripped picture, WriteTemplateAt serialises it to a
 * single "fp" memory entry and replaces the file owner-only, and ReadTemplateAt reverses this,
 * mapping every failure to kNoTemplate.
 */
#include "brel/ops/picture_operations.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "brel/archive/archive_cipher.h"
#include "brel/archive/dir_store.h"
#include "brel/archive/entry_stream.h"
#include "brel/records/failure.h"
#include "brel/records/image_records.h"
#include "brel/records/schema_records.h"
#include "platform/atomic_file.h"

namespace brel {
namespace {

// kUnknownTag counts as success alongside 0 for every Checked call in this file.
bool Succeeded(int rc) { return rc == 0 || rc == code::kUnknownTag; }

int Checked(int rc) {
  if (!Succeeded(rc)) Fail(rc);
  return rc;
}

// The companions of a picture, in the order they are copied.
constexpr const char* kCompanionTags[] = {"bmp", "min", "txt", "bvv", "b03", "bfu"};

// Has no end check: "12" gives 12, and a name with no leading digits gives 0.
int32_t PictureNumber(const std::string& name) { return static_cast<int32_t>(std::strtol(name.c_str(), nullptr, 10)); }

// Key records exist only to carry a tag and name into Find and Remove.
FingerprintObject Key(const char* tag, int32_t number) {
  FingerprintObject key(tag, 0);
  key.set_name(std::to_string(number));
  return key;
}

FingerprintObject Key(const char* tag, const std::string& name) {
  FingerprintObject key(tag, 0);
  key.set_name(name);
  return key;
}

bool Has(FingerprintObjectSet& set, const char* tag, const std::string& name) {
  int status = 0;
  return set.Find(Key(tag, name), 1, &status) != nullptr;
}

// Removes and deletes a record; a missing one is no failure.
int RemoveIfPresent(FingerprintObjectSet& set, const char* tag, int32_t number) {
  // A record that is absent (kNoSuchRecord) is not an error here; any other status is checked.
  int status = 0;
  std::unique_ptr<FingerprintObject> gone = set.Remove(Key(tag, number), &status);
  if (!gone && status == code::kNoSuchRecord) return 0;
  return Checked(status);
}

struct SplitPath {
  std::filesystem::path folder;
  std::string file;
};

// Examples: "/a/b" splits into "/a" and "b"; "/b" into "/" and "b"; "b" into "." and "b".
SplitPath Split(const std::string& path) {
  const std::string native = NativePath(path);
  const size_t slash = native.find_last_of('/');
  SplitPath out;
  if (slash == std::string::npos) {
    out.folder = ".";
    out.file = native;
  } else {
    out.folder = native.substr(0, slash).empty() ? "/" : native.substr(0, slash);
    out.file = native.substr(slash + 1);
  }
  return out;
}

// Returns null when no cipher is wanted. Otherwise a checksum cipher keyed with the library's
// default key is wrapped as an archive record cipher.
std::unique_ptr<RecordCipher> LibraryCipher(bool wanted) {
  if (!wanted) return nullptr;
  auto cipher = std::make_unique<ChecksumCipher>();
  const std::vector<uint8_t> key = DefaultChecksumKey();
  Checked(cipher->SetKey(key));
  return std::make_unique<ArchiveRecordCipher>(std::move(cipher));
}

}  // namespace

// Two passes put every proxy before any pixel-only picture. A "bmp" whose proxy exists is not
// listed again, so proxies 2 and "bmp" 3 and 2 give [2, 3].
int ListPictureNumbers(FingerprintObjectSet& set, PictureNumberList& list) {
  list.numbers.clear();
  list.numbers.reserve(set.size());
  for (size_t i = 0; i < set.size(); ++i) {
    if (set.at(i).TagIs("pxy")) list.numbers.push_back(PictureNumber(set.at(i).name()));
  }
  for (size_t i = 0; i < set.size(); ++i) {
    FingerprintObject& r = set.at(i);
    if (r.TagIs("bmp") && !Has(set, "pxy", r.name())) list.numbers.push_back(PictureNumber(r.name()));
  }
  return 0;
}

// shrink_to_fit also asks the vector to release its capacity, not just its elements.
int FreePictureNumbers(PictureNumberList& list) {
  list.numbers.clear();
  list.numbers.shrink_to_fit();
  return 0;
}

// Only pictures with a "pxy" proxy are copied; the loop ends at the first listed number without
// one, so no later number is copied.
int CopyPictureRecords(FingerprintObjectSet& target, FingerprintObjectSet& source, const PictureNumberList& list) {
  for (const int32_t n : list.numbers) {
    int status = 0;
    FingerprintObject* proxy = source.Find(Key("pxy", n), 1, &status);
    if (!proxy) break;
    std::unique_ptr<FingerprintObject> copy = proxy->Clone();
    Checked(target.Adopt(copy, 0));
    // Adopt named the copy; find it again by position to read the name.
    const std::string name = target.at(target.size() - 1).name();
    // Companions are copied in kCompanionTags order and renamed to the new picture's name; one
    // that is absent is skipped.
    for (const char* tag : kCompanionTags) {
      FingerprintObject* companion = source.Find(Key(tag, n), 1, &status);
      if (!companion) continue;
      std::unique_ptr<FingerprintObject> c = companion->Clone();
      c->set_name(name);
      Checked(target.Adopt(c, 1));
    }
  }
  return 0;
}

// The helpers' return codes are ignored because their failures are thrown.
int CopyAllPictures(FingerprintObjectSet& target, FingerprintObjectSet& source) {
  PictureNumberList list;
  ListPictureNumbers(source, list);
  CopyPictureRecords(target, source, list);
  FreePictureNumbers(list);
  return 0;
}

// A missing record returns Find's status. A record that is not a "bvv" returns kNoSuchRecord.
// sscanf stops at the first field that does not match its label, leaving later fields at their
// defaults, and `quality` is written only after parsing.
int ReadPictureQuality(FingerprintObjectSet& set, int32_t number, PictureQuality& quality) {
  int status = 0;
  FingerprintObject* found = set.Find(Key("bvv", number), 1, &status);
  if (!found) return status;
  BvvRecord* bvv = found->CastToBvvRecord();
  if (!bvv) return code::kNoSuchRecord;
  PictureQuality q;
  std::sscanf(bvv->Kommentar.c_str(),
              "HistogrammCharakteristik:%d;InvalidPixel:%d;AreaCovered:%d;TexturDichte:%d;MinutienAnzahl:%d;"
              "FFTPicQuality:%d;AverageDeviation:%f",
              &q.histogram, &q.invalid_pixels, &q.area_covered, &q.texture_density, &q.minutiae, &q.fft_quality,
              &q.average_deviation);
  quality = q;
  return status;
}

int FreePictureQuality(PictureQuality& quality) {
  quality = PictureQuality();
  return 0;
}

// Unlike RemoveIfPresent, a missing comment's status goes through Checked, so it is thrown unless
// Succeeded accepts it.
int RemovePictureComment(FingerprintObjectSet& set, int32_t number) {
  int status = 0;
  std::unique_ptr<FingerprintObject> gone = set.Remove(Key("txt", number), &status);
  return Checked(status);
}

// The caller gets its own copy of the list; the set keeps its record.
int TakeMinutiaList(FingerprintObjectSet& set, int32_t number, std::unique_ptr<MinutiaList>& list) {
  list.reset();
  int status = 0;
  FingerprintObject* found = set.Find(Key("min", number), 1, &status);
  if (!found) return status;
  MinutiaList* minutiae = found->CastToMinutiaList();
  if (!minutiae) return code::kNoSuchRecord;
  list = std::make_unique<MinutiaList>(*minutiae);
  return status;
}

// The pixel record is removed first; when it is absent, the Remove status is checked.
int DropPicturePixels(int32_t number, FingerprintObjectSet& set) {
  int status = 0;
  std::unique_ptr<FingerprintObject> picture = set.Remove(Key("bmp", number), &status);
  if (!picture) return Checked(status);
  // A picture that has its proxy already keeps that one.
  if (Has(set, "pxy", picture->name())) return 0;
  // Width and height are taken only when the record is a GrayImage; otherwise the proxy keeps
  // ProxyRecord's defaults.
  auto proxy = std::make_unique<ProxyRecord>();
  if (const GrayImage* image = picture->CastToGrayImage()) {
    proxy->XDim = image->width();
    proxy->YDim = image->height();
  }
  proxy->set_name(picture->name());
  return Checked(set.Adopt(proxy, 1));
}

// The first removal's code is not needed: a real failure in it has already been thrown.
int RemoveDerivedRecords(int32_t number, FingerprintObjectSet& set) {
  RemoveIfPresent(set, "b03", number);
  return RemoveIfPresent(set, "bfu", number);
}

int SaveObjectToFile(const std::string& path, FingerprintObjectSet& set, bool cipher) {
  const SplitPath where = Split(path);
  // What is saved holds fingerprints: a folder made for it is owner-only.
  MakePrivateFolder(where.folder.string());
  // The file name becomes the set's ID, so the archive entries are grouped under it.
  UserDataObject user;
  set.GetUserData(user);
  Checked(user.SetID(where.file));
  Checked(set.SetUserData(user));
  ArchiveDirStore store;
  const int opened = store.Open(where.folder.string(), true, true, false, true);
  // A store that had to be created is also accepted.
  if (opened != 0 && opened != archive_code::kCreated) Fail(opened);
  // Pictures of an object saved earlier under this name would come back
  // with the new one.
  std::vector<std::array<std::string, 3>> stale;
  int status = 0;
  // Keys are collected in full before any deletion, so deleting never disturbs the listing being
  // walked.
  EntryListing& listing = store.Enumerate("*", user.GetID(), "*", &status, false);
  std::array<std::string, 3> key;
  // A failed enumeration starts the loop at 1, which skips it.
  for (int rc = status == 0 ? listing.First(key[0], key[1], key[2]) : 1; rc == 0;
       rc = listing.Next(key[0], key[1], key[2])) {
    stale.push_back(key);
  }
  for (const auto& k : stale) store.DeleteEntry(k[0], k[1], k[2], false);
  std::unique_ptr<RecordCipher> c = LibraryCipher(cipher);
  ArchiveEntryStream stream(set, store, c.get());
  return Checked(set.Serialize(stream, 1));
}

int LoadObjectFromFile(const std::string& path, std::unique_ptr<FingerprintObjectSet>& set, bool cipher) {
  // The output is cleared first and set only after Deserialize passes its check.
  set.reset();
  const SplitPath where = Split(path);
  ArchiveDirStore store;
  Checked(store.Open(where.folder.string(), true, false, false, false));
  UserDataObject user;
  Checked(user.SetID(where.file));
  auto loaded = std::make_unique<FingerprintObjectSet>(user);
  std::unique_ptr<RecordCipher> c = LibraryCipher(cipher);
  ArchiveEntryStream stream(*loaded, store, c.get());
  const int rc = Checked(loaded->Deserialize(stream));
  set = std::move(loaded);
  return rc;
}

int SetUserData(FingerprintObjectSet& set, const UserDataObject& user) { return Checked(set.SetUserData(user)); }

// `user` is replaced only after GetUserData succeeds.
int GetUserData(FingerprintObjectSet& set, std::unique_ptr<UserDataObject>& user) {
  auto copy = std::make_unique<UserDataObject>();
  const int rc = Checked(set.GetUserData(*copy));
  user = std::move(copy);
  return rc;
}

int StoreUser(UserArchive& archive, FingerprintObjectSet& set, bool numbered_key) {
  // true selects the numbered key policy, false the policy under which the user keeps its own ID.
  return Checked(archive.Add(set, numbered_key ? kPolicyNumbered : kPolicyOwnId));
}

int DeleteUser(UserArchive& archive, const UserDataObject& user) { return Checked(archive.Delete(user)); }

namespace {
int ReadFound(UserArchive& archive, const UserDataObject& user, std::unique_ptr<FingerprintObjectSet>& set) {
  // The set starts with the given user data and is filled by the archive's Find; it is handed over
  // only after that succeeds.
  auto found = std::make_unique<FingerprintObjectSet>(user);
  const int rc = Checked(archive.Find(user, *found, true));
  set = std::move(found);
  return rc;
}
}  // namespace

int FirstUser(UserArchive& archive, std::unique_ptr<FingerprintObjectSet>& set) {
  // Cleared first so a failed First leaves no set behind; NextUser works the same way.
  set.reset();
  UserDataObject user;
  Checked(archive.First(user));
  return ReadFound(archive, user, set);
}

int NextUser(UserArchive& archive, std::unique_ptr<FingerprintObjectSet>& set) {
  set.reset();
  UserDataObject user;
  Checked(archive.Next(user));
  return ReadFound(archive, user, set);
}

int ReadUser(UserArchive& archive, const UserDataObject& user, std::unique_ptr<FingerprintObjectSet>& set) {
  set.reset();
  return ReadFound(archive, user, set);
}

int MoveUserToHead(UserArchive& archive, const UserDataObject& user) {
  UserDataObject first;
  // The archive's current first user is the anchor for the move.
  Checked(archive.First(first));
  return Checked(archive.MoveUser(first, user));
}

// Keeps only the first listed picture. It is copied under the reduced set's own numbering, which
// is why the numbers are listed again, then stripped of comment, derived records and pixels. With
// no pictures, only the user data remains; a first picture without a proxy copies nothing.
std::unique_ptr<FingerprintObjectSet> ReducedTemplateCopy(FingerprintObjectSet& fresh) {
  UserDataObject user;
  fresh.GetUserData(user);
  auto reduced = std::make_unique<FingerprintObjectSet>(user);
  PictureNumberList list;
  ListPictureNumbers(fresh, list);
  if (list.numbers.empty()) return reduced;
  list.numbers.resize(1);
  CopyPictureRecords(*reduced, fresh, list);
  PictureNumberList copied;
  ListPictureNumbers(*reduced, copied);
  for (int32_t n : copied.numbers) {
    RemoveIfPresent(*reduced, "txt", n);
    RemoveDerivedRecords(n, *reduced);
    // Only called when pixels are present, because a missing "bmp" would reach Checked in
    // DropPicturePixels.
    if (Has(*reduced, "bmp", std::to_string(n))) DropPicturePixels(n, *reduced);
  }
  return reduced;
}

namespace {

// The single code for every way a template read can fail.
constexpr int kNoTemplate = 11200;
constexpr char kTemplateId[] = "fpstd";

// O_DIRECTORY makes a path that is not a folder fail with -1, which later steps treat as no
// template.
int OpenFolder(const std::string& folder) { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

}  // namespace

// The file is opened relative to the folder handle for the effective user. A refusal is copied
// into `*refusal`, so that pointer must not be null. The contents become one "fp" entry,
// deserialised into a set with ID "fpstd". Only Failure is caught.
int ReadTemplateAt(int dir_fd, const std::string& path, std::unique_ptr<FingerprintObjectSet>& set,
                   std::optional<kzv::SiteFolderFinding>* refusal) {
  set.reset();
  if (dir_fd < 0) return kNoTemplate;
  const kzv::OpenedEntry opened = kzv::OpenClosedEntry(dir_fd, kTemplateFileName, path, /*folder=*/false, ::geteuid());
  if (opened.refusal) {
    *refusal = opened.refusal;
    return kNoTemplate;
  }
  if (opened.fd < 0) return kNoTemplate;
  // The holder closes the descriptor on every return below.
  const kzv::UniqueFd held(opened.fd);
  const std::optional<std::string> contents = kzv::ReadOpenFile(held.get());
  if (!contents) return kNoTemplate;
  try {
    UserDataObject user;
    Checked(user.SetID(kTemplateId));
    auto loaded = std::make_unique<FingerprintObjectSet>(user);
    MemoryEntryStore source;
    FingerprintObject text;
    text.set_tag("fp");
    text.set_name("");
    text.set_data(MemBlock(contents->data(), static_cast<int64_t>(contents->size())));
    source.entries().push_back(std::move(text));
    Checked(loaded->Deserialize(source));
    set = std::move(loaded);
  } catch (const Failure&) {
    return kNoTemplate;
  }
  return 0;
}

int WriteTemplateAt(int dir_fd, FingerprintObjectSet& fresh) {
  // Every Failure in the steps is returned as its code instead of thrown.
  try {
    std::unique_ptr<FingerprintObjectSet> reduced = ReducedTemplateCopy(fresh);
    UserDataObject user;
    reduced->GetUserData(user);
    Checked(user.SetID(kTemplateId));
    Checked(reduced->SetUserData(user));
    MemoryEntryStore sink;
    Checked(reduced->Serialize(sink, 1));
    // The reduced set is its "fp" text alone: no picture keeps its pixels.
    if (sink.entries().size() != 1 || !sink.entries().front().TagIs("fp")) return archive_code::kCannotWrite;
    const MemBlock& data = sink.entries().front().data();
    const std::string_view bytes(reinterpret_cast<const char*>(data.bytes()), static_cast<size_t>(data.length()));
    // It holds a fingerprint: owner-only whatever the umask.
    if (!kzv::ReplaceFileAt(dir_fd, kTemplateFileName, bytes, 0600)) return archive_code::kCannotWrite;
    return 0;
  } catch (const Failure& f) {
    return f.code;
  }
}

int ReadTemplateFile(const std::string& folder, std::unique_ptr<FingerprintObjectSet>& set) {
  // An open failure passes -1 on, so the read returns kNoTemplate; any refusal finding is dropped.
  const kzv::UniqueFd dir(OpenFolder(folder));
  std::optional<kzv::SiteFolderFinding> refusal;
  return ReadTemplateAt(dir.get(), (std::filesystem::path(folder) / kTemplateFileName).string(), set, &refusal);
}

int WriteTemplateFile(const std::string& folder, FingerprintObjectSet& fresh) {
  // What is saved holds fingerprints: a folder made for it is owner-only.
  MakePrivateFolder(folder);
  const kzv::UniqueFd dir(OpenFolder(folder));
  if (dir.get() < 0) return archive_code::kCannotWrite;
  return WriteTemplateAt(dir.get(), fresh);
}

}  // namespace brel
