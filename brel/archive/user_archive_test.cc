// The user archive end to end over both real stores (a folder and an
// SQLite file): open modes, key policies, the property entry and its
// rebuild, iteration, the ciphers as the open operation picks them, and
// writes that fail part way (a store that fails its Nth write).
#include "brel/archive/user_archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "brel/archive/archive_cipher.h"
#include "brel/archive/archive_open.h"
#include "brel/archive/archive_test_support.h"
#include "brel/archive/dao_store.h"
#include "brel/archive/dir_store.h"
#include "brel/archive/entry_stream.h"
#include "platform/registry.h"

namespace brel {
namespace {

namespace fs = std::filesystem;
using namespace archive_code;
using testing::Block;
using testing::CodeOf;
using testing::FaultyStore;
using testing::TempDir;
using testing::Text;
using testing::UserSet;

enum class Kind { kFolder, kDatabase };

// What a set holds (sorted, the store decides the order of reading):
// "key:<ID>:<surname>", "min:<name>:<x>", "bmp:<name>:<pixel 5>".
std::string Summary(FingerprintObjectSet& set) {
  std::set<std::string> parts;
  for (size_t i = 0; i < set.size(); ++i) {
    FingerprintObject& r = set.at(i);
    if (UserDataObject* u = r.CastToUserData()) {
      parts.insert("key:" + u->GetID() + ":" + u->NachName);
    } else if (MinutiaList* m = r.CastToMinutiaList()) {
      MinutiaRecord first;
      m->GetFirst(&first);
      parts.insert("min:" + r.name() + ":" + std::to_string(first.XPos));
    } else if (GrayImage* g = r.CastToGrayImage()) {
      parts.insert("bmp:" + r.name() + ":" + std::to_string(g->pixels()[5]));
    } else {
      parts.insert(r.tag() + ":" + r.name());
    }
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "|") + p;
  return out;
}

std::vector<std::string> Ids(UserArchive& archive) {
  std::vector<std::string> ids;
  UserDataObject u;
  for (int rc = archive.First(u); rc == 0; rc = archive.Next(u)) ids.push_back(u.GetID());
  return ids;
}

UserDataObject User(const std::string& id) {
  UserDataObject u;
  u.ID = id;
  return u;
}

class UserArchiveTest : public ::testing::TestWithParam<Kind> {
 protected:
  std::string Path() const { return GetParam() == Kind::kFolder ? tmp_ / "arc" : tmp_ / "arc.mdb"; }

  std::unique_ptr<UserArchive> Open(const char* mode, int32_t policy = 7, RecordCipher* cipher = nullptr) {
    if (GetParam() == Kind::kFolder) return std::make_unique<UserArchive>(Path().c_str(), mode, cipher, policy);
    return std::make_unique<UserArchive>(Path().c_str(), 0, mode, cipher, policy);
  }
  std::unique_ptr<ArchiveStore> RawStore() {
    if (GetParam() == Kind::kFolder) return std::make_unique<ArchiveDirStore>();
    return std::make_unique<DaoArchive>();
  }
  // The archive's entries, read with a store of its own.
  struct Entry {
    std::string tag, name, variant;
    std::string data;
  };
  std::vector<Entry> Entries(const std::string& name = "*") {
    std::unique_ptr<ArchiveStore> store = RawStore();
    EXPECT_EQ(store->OpenArchive(Path(), true, true, false, false), 0);
    std::vector<Entry> out;
    int status = 0;
    EntryListing& listing = store->Enumerate("*", name, "*", &status, false);
    Entry e;
    for (int rc = status == 0 ? listing.First(e.tag, e.name, e.variant) : 1; rc == 0;
         rc = listing.Next(e.tag, e.name, e.variant)) {
      MemBlock data;
      listing.ReadData(data);
      e.data = Text(data);
      out.push_back(e);
    }
    return out;
  }
  void Mutate(const std::function<void(ArchiveStore&)>& change) {
    std::unique_ptr<ArchiveStore> store = RawStore();
    ASSERT_EQ(store->OpenArchive(Path(), true, true, false, false), 0);
    change(*store);
  }
  // Users 1..n with their own IDs.
  void Seed(int n) {
    auto archive = Open("a+");
    for (int i = 1; i <= n; ++i) {
      FingerprintObjectSet set = UserSet(std::to_string(i), 10 * i, "User" + std::to_string(i));
      ASSERT_EQ(archive->Add(set, kPolicyOwnId), 0) << i;
    }
    ASSERT_EQ(archive->Close(), 0);
  }

  TempDir tmp_;
};

TEST_P(UserArchiveTest, ModesDecideWhatOpensAndWhatIsAllowed) {
  EXPECT_EQ(CodeOf([&] { Open("r"); }), kStoreNotOpened) << "r does not create";
  EXPECT_EQ(CodeOf([&] { Open("r+"); }), kStoreNotOpened) << "r+ does not create";
  for (const char* bad : {"x", "rw", "", "w++", "+", "r-"}) {
    EXPECT_EQ(CodeOf([&] { Open(bad); }), kBadOpen) << bad;
  }
  EXPECT_EQ(CodeOf([&] { Open(nullptr); }), kBadOpen);
  EXPECT_EQ(CodeOf([&] { Open("a+", 8); }), kBadOpen);
  EXPECT_EQ(CodeOf([&] { Open("a+", -1); }), kBadOpen);
  EXPECT_EQ(CodeOf([&] { UserArchive("", "a+", nullptr, 7); }), kBadOpen);

  {
    auto a = Open("a");  // creates, but cannot write
    EXPECT_TRUE(a->readable());
    EXPECT_FALSE(a->writable());
    FingerprintObjectSet set = UserSet("1");
    EXPECT_EQ(a->Add(set, kPolicyOwnId), kNotAllowed);
    EXPECT_EQ(a->Delete(User("1")), kNotAllowed);
  }
  Seed(2);
  {
    auto rw = Open("r+");
    EXPECT_TRUE(rw->readable() && rw->writable());
    EXPECT_EQ(Ids(*rw), (std::vector<std::string>{"1", "2"}));
  }
  {
    auto w = Open("w");  // starts empty and cannot read
    EXPECT_TRUE(Ids(*w).empty());
    FingerprintObjectSet set;
    EXPECT_EQ(w->Find(User("1"), set, true), kNotAllowed);
  }
  EXPECT_EQ(Entries("1").size(), 0u);
}

TEST_P(UserArchiveTest, NumberedKeysContinueAcrossOpenings) {
  {
    auto a = Open("a+");
    for (int i = 0; i < 3; ++i) {
      FingerprintObjectSet set = UserSet("");
      ASSERT_EQ(a->Add(set, kPolicyNumbered), 0);
      EXPECT_EQ(set.user_data().GetID(), std::to_string(i + 1));
    }
    EXPECT_EQ(a->Next(*std::make_unique<UserDataObject>()), kNoFirst) << "Add ends an iteration";
  }
  auto a = Open("a+");
  FingerprintObjectSet set = UserSet("");
  ASSERT_EQ(a->Add(set, kPolicyNumbered), 0);
  EXPECT_EQ(set.user_data().GetID(), "4");
  EXPECT_EQ(a->property().NextKey, 4);
  EXPECT_EQ(a->property().Inserted, 4);

  // An ID already present: refused, nothing written.
  FingerprintObjectSet twin = UserSet("2", 99, "Twin");
  EXPECT_EQ(a->Add(twin, kPolicyOwnId), kNoUser);
  FingerprintObjectSet back;
  ASSERT_EQ(a->Find(User("2"), back, true), 0);
  EXPECT_EQ(Summary(back), "bmp:3:57|key:2:Berg|min:2:10");

  // The highest number; then numbering has nowhere to go.
  FingerprintObjectSet top = UserSet("2147483647");
  ASSERT_EQ(a->Add(top, kPolicyOwnId), 0);
  FingerprintObjectSet huge = UserSet("99999999999");
  ASSERT_EQ(a->Add(huge, kPolicyOwnId), 0);
  EXPECT_EQ(a->property().NextKey, std::numeric_limits<int32_t>::max());
  FingerprintObjectSet next = UserSet("");
  EXPECT_EQ(a->Add(next, kPolicyNumbered), kPolicy);
  EXPECT_EQ(a->property().NextKey, std::numeric_limits<int32_t>::max());
}

TEST_P(UserArchiveTest, PoliciesOfTheStoredPropertyEntry) {
  {
    auto a = Open("a+", kPolicyOwnId);  // a new archive takes the requested policy
    FingerprintObjectSet set = UserSet("");
    EXPECT_EQ(a->Add(set, kPolicyNumbered), kPolicy);
  }
  EXPECT_EQ(CodeOf([&] { Open("a+", kPolicyNumbered); }), kPolicy);
  EXPECT_EQ(CodeOf([&] { Open("r", kPolicyOwnId); }), 0);
}

TEST_P(UserArchiveTest, MissingPropertyEntryIsRebuiltFromTheSets) {
  {
    auto a = Open("a+");
    for (const char* id : {"3", "11"}) {
      FingerprintObjectSet set = UserSet(id);
      ASSERT_EQ(a->Add(set, kPolicyOwnId), 0);
    }
  }
  Mutate([](ArchiveStore& s) {
    ASSERT_EQ(s.DeleteEntry("arp", "~ArchProp", "", false), 0);
    // Not a user's ID: skipped, never read under some other ID.
    ASSERT_EQ(s.WriteEntry("fp", "bad-name", "", Block("junk"), false), 0);
  });
  auto a = Open("r");
  std::vector<std::string> ids = Ids(*a);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"3", "11"}));
  EXPECT_EQ(a->property().NextKey, 11);
  FingerprintObjectSet set;
  ASSERT_EQ(a->Find(User("11"), set, true), 0);
  EXPECT_EQ(Summary(set), "bmp:3:57|key:11:Berg|min:2:10");
}

// One opening at a time: a second one is refused before it touches
// anything (a "w" would empty the archive under the first), and the lock
// file is no entry.
TEST_P(UserArchiveTest, ASecondOpeningIsRefusedBeforeItTouchesAnything) {
  Seed(2);
  {
    auto a = Open("a+");
    for (const char* mode : {"r", "w", "a+", "R"}) EXPECT_EQ(CodeOf([&] { Open(mode); }), kInUse) << mode;
    FingerprintObjectSet set = UserSet("3");
    ASSERT_EQ(a->Add(set, kPolicyOwnId), 0);
  }
  EXPECT_EQ(Ids(*Open("r")), (std::vector<std::string>{"1", "2", "3"}));
  std::set<std::string> tags;
  for (const Entry& e : Entries()) tags.insert(e.tag);
  EXPECT_EQ(tags, (std::set<std::string>{"arp", "bmp", "fp"}));
}

// An entry that holds another user's record (copied over it, as a restore
// can leave it) is damaged: found under its ID or read to rebuild the
// list, it is never taken for that user, nor for the one it names.
TEST_P(UserArchiveTest, AnEntryHoldingAnotherUsersRecordIsDamaged) {
  Seed(3);
  Mutate([](ArchiveStore& s) { ASSERT_EQ(s.ReplaceEntry("fp", "2", "", testing::ReadEntry(s, "fp", "3")), 0); });
  for (const char* mode : {"r", "R"}) {
    SCOPED_TRACE(mode);
    auto a = Open(mode);
    FingerprintObjectSet set;
    EXPECT_EQ(a->Find(User("2"), set, true), kDamagedEntry);
    ASSERT_EQ(a->Find(User("3"), set, true), 0);
    EXPECT_EQ(Summary(set), "bmp:3:57|key:3:User3|min:2:30");
    ASSERT_EQ(a->Find(User("1"), set, true), 0);
  }
  Mutate([](ArchiveStore& s) { ASSERT_EQ(s.DeleteEntry("arp", "~ArchProp", "", false), 0); });
  EXPECT_EQ(CodeOf([&] { Open("r"); }), kDamagedEntry);
}

TEST_P(UserArchiveTest, EveryOpeningCountsAndIterationFollowsTheList) {
  Seed(5);
  for (int i = 0; i < 2; ++i) Open("r");
  auto a = Open("r+");
  EXPECT_EQ(a->property().Opened, 4);  // created, seeded, twice read, now

  UserDataObject u;
  ASSERT_EQ(a->First(u), 0);
  FingerprintObjectSet third;
  ASSERT_EQ(a->Find(User("3"), third, true), 0);
  EXPECT_EQ(Summary(third), "bmp:3:57|key:3:User3|min:2:30");
  ASSERT_EQ(a->Next(u), 0);
  EXPECT_EQ(u.GetID(), "4");

  ASSERT_EQ(a->MoveUser(User("1"), User("5")), 0);
  EXPECT_EQ(Ids(*a), (std::vector<std::string>{"5", "1", "2", "3", "4"}));
  EXPECT_EQ(a->MoveUser(User("1"), User("9")), kNoUser);
  ASSERT_EQ(a->Delete(User("2")), 0);
  EXPECT_EQ(a->Delete(User("2")), kNoUser);
  EXPECT_EQ(a->Next(u), kNoFirst);
  ASSERT_EQ(a->Close(), 0);
  EXPECT_TRUE(Entries("2").empty());

  auto again = Open("r");
  EXPECT_EQ(Ids(*again), (std::vector<std::string>{"5", "1", "3", "4"}));
  EXPECT_EQ(again->property().Deleted, 1);
}

TEST_P(UserArchiveTest, UpperCaseModeAnswersFromMemory) {
  Seed(2);
  auto a = Open("R");
  EXPECT_TRUE(a->keeps_sets());
  // Behind the archive's back the store loses the sets.
  for (const char* id : {"1", "2"}) {
    for (const char* tag : {"fp", "bmp"}) {
      ASSERT_EQ(a->store()->DeleteEntry(tag, id, std::string(tag) == "bmp" ? "3" : "", true), 0);
    }
  }
  FingerprintObjectSet set;
  ASSERT_EQ(a->Find(User("2"), set, true), 0);
  EXPECT_EQ(Summary(set), "bmp:3:57|key:2:User2|min:2:20");
  FingerprintObjectSet fresh;
  EXPECT_NE(a->Find(User("2"), fresh, false), 0) << "without memory the store is read";
}

// A crypt mode through the open operation on this test's archive path.
std::unique_ptr<UserArchive> OpenCrypt(const std::string& path, const char* mode, int crypt,
                                       const kzv::Registry& registry) {
  std::unique_ptr<UserArchive> out;
  OpenArchive(path.c_str(), mode, crypt, registry, &out);
  return out;
}

TEST_P(UserArchiveTest, CiphersHideSetsAndPropertiesButNotPictures) {
  const kzv::Registry registry(tmp_ / "registry");
  for (int crypt : {0, 1, 2, -5}) {
    SCOPED_TRACE(crypt);
    {
      auto a = OpenCrypt(Path(), "w", crypt, registry);
      FingerprintObjectSet set = UserSet("7", 10, "Zimmermann");
      ASSERT_EQ(a->Add(set, kPolicyOwnId), 0);
    }
    bool picture = false;
    for (const Entry& e : Entries()) {
      const bool clear = e.data.find("Zimmermann") != std::string::npos || e.data.find("Record") != std::string::npos;
      if (e.tag == "bmp") {
        picture = true;
        EXPECT_EQ(e.data.substr(0, 2), "BM");
      } else {
        EXPECT_EQ(clear, crypt == 0) << e.tag;
      }
    }
    EXPECT_TRUE(picture);
    auto a = OpenCrypt(Path(), "r", crypt, registry);
    FingerprintObjectSet set;
    ASSERT_EQ(a->Find(User("7"), set, true), 0);
    EXPECT_EQ(Summary(set), "bmp:3:57|key:7:Zimmermann|min:2:10");
    if (crypt != 0) {
      // Read with the other cipher, the property entry does not decipher.
      a.reset();
      EXPECT_EQ(CodeOf([&] { OpenCrypt(Path(), "r", crypt == 1 ? 2 : 1, registry); }), kBadProperty);
    }
  }
}

TEST_P(UserArchiveTest, KeysComeFromTheSettings) {
  const kzv::Registry registry(tmp_ / "registry");
  kzv::RegistryKey key;
  ASSERT_EQ(registry.CreateKey(kArchiveSettingsKey, &key), kzv::RegStatus::kOk);
  std::vector<std::uint8_t> site_key(24);
  for (size_t i = 0; i < site_key.size(); ++i) site_key[i] = static_cast<std::uint8_t>(0xA0 + i);
  ASSERT_EQ(key.SetBinary(kCipherKeyValue, site_key), kzv::RegStatus::kOk);
  {
    auto a = OpenCrypt(Path(), "w", 2, registry);
    FingerprintObjectSet set = UserSet("7");
    ASSERT_EQ(a->Add(set, kPolicyOwnId), 0);
  }
  EXPECT_NO_THROW(OpenCrypt(Path(), "r", 2, registry));
  EXPECT_EQ(CodeOf([&] { OpenCrypt(Path(), "r", 2, kzv::Registry(tmp_ / "defaults")); }), kBadProperty);

  // A setting of the wrong size or type is refused, never replaced by a default.
  ASSERT_EQ(key.SetBinary(kCipherIvValue, std::vector<std::uint8_t>(7, 1)), kzv::RegStatus::kOk);
  EXPECT_EQ(CodeOf([&] { OpenCrypt(Path(), "r", 2, registry); }), kCipherBadKey);
  ASSERT_EQ(key.SetDword(kChecksumKeyValue, 5), kzv::RegStatus::kOk);
  EXPECT_EQ(CodeOf([&] { OpenCrypt(Path(), "r", 1, registry); }), kCipherBadKey);
  EXPECT_EQ(CodeOf([&] { OpenCrypt(Path(), "r", 0, registry); }), kBadProperty)
      << "without a cipher no key is read, and the sealed entry does not parse";
}

TEST_P(UserArchiveTest, DamagedPropertyEntryIsRefused) {
  const kzv::Registry registry(tmp_ / "registry");
  { OpenCrypt(Path(), "w", 2, registry); }
  std::vector<Entry> entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  std::string sealed = entries[0].data;
  sealed[sealed.size() - 1] ^= 0x01;  // the pad no longer checks
  Mutate([&](ArchiveStore& s) {
    ASSERT_EQ(s.DeleteEntry("arp", "~ArchProp", "", false), 0);
    ASSERT_EQ(s.WriteEntry("arp", "~ArchProp", "", Block(sealed), false), 0);
  });
  EXPECT_EQ(CodeOf([&] { OpenCrypt(Path(), "r", 2, registry); }), kBadProperty);
  Mutate([&](ArchiveStore& s) {
    ASSERT_EQ(s.DeleteEntry("arp", "~ArchProp", "", false), 0);
    ASSERT_EQ(s.WriteEntry("arp", "~ArchProp", "", Block("Record arc { broken"), false), 0);
  });
  EXPECT_EQ(CodeOf([&] { Open("r"); }), kBadProperty);
  // The refused opening wrote nothing back.
  EXPECT_EQ(Entries()[0].data, "Record arc { broken");
}

TEST_P(UserArchiveTest, WriteFailingAtEveryStepOfAddLeavesTheUsersItHad) {
  Seed(2);
  const int code = GetParam() == Kind::kFolder ? kCannotWrite : kDaoRowNotAdded;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    auto faulty = std::make_unique<FaultyStore>(RawStore());
    FaultyStore* store = faulty.get();
    auto a = std::make_unique<UserArchive>(std::move(faulty), Path().c_str(), "a+", nullptr, 7);
    store->Arm(n, code);
    FingerprintObjectSet set = UserSet("3");
    const int rc = a->Add(set, kPolicyOwnId);
    if (store->writes() < n) {
      EXPECT_EQ(rc, 0);
      EXPECT_GE(n, 4) << "the set, the picture and the property entry";
      break;
    }
    EXPECT_EQ(rc, code);
    EXPECT_EQ(a->Close(), 0);
    {
      auto again = Open("r");
      EXPECT_EQ(Ids(*again), (std::vector<std::string>{"1", "2"}));
      EXPECT_EQ(again->property().Inserted, 2);
    }
    EXPECT_TRUE(Entries("3").empty());
  }
}

// A delete that fails at any write leaves the user listed where it was,
// with all its entries, in memory and after reopening; a second try
// removes it.
TEST_P(UserArchiveTest, WriteFailingAtEveryStepOfDeleteLeavesTheUserListed) {
  const int code = GetParam() == Kind::kFolder ? kCannotWrite : kDaoRowNotAdded;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    fs::remove_all(Path());
    Seed(3);
    auto faulty = std::make_unique<FaultyStore>(RawStore());
    FaultyStore* store = faulty.get();
    auto a = std::make_unique<UserArchive>(std::move(faulty), Path().c_str(), "A+", nullptr, 7);
    store->Arm(n, code);
    const int rc = a->Delete(User("2"));
    if (store->writes() < n) {
      EXPECT_EQ(rc, 0);
      EXPECT_GE(n, 4) << "two entries and the property entry";
      EXPECT_EQ(Ids(*a), (std::vector<std::string>{"1", "3"}));
      break;
    }
    EXPECT_TRUE(rc == code || rc == kNotAllowed) << rc;
    EXPECT_EQ(Ids(*a), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(a->property().Deleted, 0);
    FingerprintObjectSet kept;
    EXPECT_EQ(a->Find(User("2"), kept, true), 0);
    EXPECT_EQ(Summary(kept), "bmp:3:57|key:2:User2|min:2:20");
    EXPECT_EQ(a->Close(), 0);
    {
      auto again = Open("r");
      EXPECT_EQ(Ids(*again), (std::vector<std::string>{"1", "2", "3"}));
      EXPECT_EQ(again->property().Deleted, 0);
    }
    EXPECT_EQ(Entries("2").size(), 2u) << "no entry goes unless the delete ends";
    auto retry = Open("a+");
    ASSERT_EQ(retry->Delete(User("2")), 0);
    ASSERT_EQ(retry->Close(), 0);
    EXPECT_TRUE(Entries("2").empty());
  }
}

// Seals until told to fail.
class SwitchedCipher final : public RecordCipher {
 public:
  int Encrypt(const MemBlock& in, MemBlock& out) override {
    if (broken) return kCipherFailed;
    out = in;
    return 0;
  }
  int Decrypt(const MemBlock& in, MemBlock& out) override {
    out = in;
    return 0;
  }
  bool broken = false;
};

TEST_P(UserArchiveTest, FailedCipherStepFailsTheWrite) {
  SwitchedCipher cipher;
  {
    auto a = Open("a+", 7, &cipher);
    FingerprintObjectSet one = UserSet("1");
    ASSERT_EQ(a->Add(one, kPolicyOwnId), 0);
    cipher.broken = true;
    FingerprintObjectSet two = UserSet("2");
    EXPECT_EQ(a->Add(two, kPolicyOwnId), kCipherFailed);
    EXPECT_EQ(a->MoveUser(User("1"), User("1")), kCipherFailed);
    EXPECT_EQ(a->Close(), kCipherFailed);
  }
  cipher.broken = false;
  auto a = Open("r", 7, &cipher);
  EXPECT_EQ(Ids(*a), std::vector<std::string>{"1"});
}

TEST_P(UserArchiveTest, WriteFailingAtCloseLeavesTheUsersItHad) {
  Seed(2);
  const int code = GetParam() == Kind::kFolder ? kCannotWrite : kDaoRowNotAdded;
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    auto faulty = std::make_unique<FaultyStore>(RawStore());
    FaultyStore* store = faulty.get();
    auto a = std::make_unique<UserArchive>(std::move(faulty), Path().c_str(), "r", nullptr, 7);
    store->Arm(n, code);
    const int rc = a->Close();
    // The property entry is replaced in one write.
    EXPECT_EQ(rc, n == 1 ? (GetParam() == Kind::kFolder ? kNotAllowed : code) : 0);
    auto again = Open("r");
    std::vector<std::string> ids = Ids(*again);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"1", "2"}));
  }
}

TEST_P(UserArchiveTest, FindOfAUserWithoutEntries) {
  Seed(1);
  auto a = Open("a+");
  ASSERT_EQ(a->store()->DeleteEntry("fp", "1", "", true), 0);
  ASSERT_EQ(a->store()->DeleteEntry("bmp", "1", "3", true), 0);
  FingerprintObjectSet set;
  // Listed but gone: damaged, not a user that is not there.
  EXPECT_EQ(a->Find(User("1"), set, true), kDamagedEntry);
  EXPECT_EQ(a->Find(User("9"), set, true), kNoUser);
}

// A read that fails for a reason of the moment (no file handle or memory
// left, an engine error) says nothing about the entry: the user could not
// be read now. Only an entry that was read and is wrong, or that is not
// there or no entry of the archive, is damaged.
TEST_P(UserArchiveTest, AFaultOfTheMomentIsNoDamage) {
  Seed(2);
  const struct {
    const char* what;
    int read, listing;
    int answer;
  } cases[] = {
      {"entry not readable now", kUnreadableNow, 0, kUnreadableNow},
      {"entries not listed now", 0, kUnreadableNow, kUnreadableNow},
      {"engine error while listing", 0, kDaoNoRecordset, kUnreadableNow},
      {"engine out of memory while listing", 0, kDaoNoMemory, kUnreadableNow},
      {"record set out of memory", code::kNoMemory, 0, kUnreadableNow},
      {"row gone or corrupt", kDaoReadData, 0, kDamagedEntry},
      {"no file of the archive", kCannotRead, 0, kDamagedEntry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = std::make_unique<testing::ReadFaultStore>(RawStore());
    testing::ReadFaultStore* faulty = store.get();
    UserArchive a(std::move(store), Path().c_str(), "r", nullptr, 7);
    faulty->Arm(c.read, c.listing);
    FingerprintObjectSet set;
    EXPECT_EQ(a.Find(User("2"), set, true), c.answer);
    faulty->Arm(0, 0);
    ASSERT_EQ(a.Find(User("2"), set, true), 0);
    EXPECT_EQ(Summary(set), "bmp:3:57|key:2:User2|min:2:20");
  }
}

// An enciphered entry that no longer deciphers (cut short, a byte changed)
// is damaged whichever cipher, and only its own user is.
TEST_P(UserArchiveTest, AnEntryThatNoLongerDeciphersIsDamaged) {
  for (int crypt : {1, 2}) {
    SCOPED_TRACE(crypt);
    const kzv::Registry registry(tmp_ / "registry");
    std::unique_ptr<RecordCipher> cipher = MakeArchiveCipher(crypt, registry);
    {
      auto a = Open("w", 7, cipher.get());
      for (int i = 1; i <= 3; ++i) {
        FingerprintObjectSet set = UserSet(std::to_string(i), 10 * i, "User" + std::to_string(i));
        ASSERT_EQ(a->Add(set, kPolicyOwnId), 0);
      }
    }
    Mutate([](ArchiveStore& s) {
      std::string two = Text(testing::ReadEntry(s, "fp", "2"));
      two.resize(two.size() - 8);
      ASSERT_EQ(s.ReplaceEntry("fp", "2", "", Block(two)), 0);
      std::string three = Text(testing::ReadEntry(s, "fp", "3"));
      three[three.size() / 2] ^= 0x01;
      ASSERT_EQ(s.ReplaceEntry("fp", "3", "", Block(three)), 0);
    });
    auto a = Open("r", 7, cipher.get());
    FingerprintObjectSet set;
    EXPECT_EQ(a->Find(User("2"), set, true), kDamagedEntry);
    EXPECT_EQ(a->Find(User("3"), set, true), kDamagedEntry);
    ASSERT_EQ(a->Find(User("1"), set, true), 0);
    EXPECT_EQ(Summary(set), "bmp:3:57|key:1:User1|min:2:10");
  }
}

// One user, one entry: another spelling of a user's entry, or a second
// row, is never read as part of the user; which one is right nobody can
// tell, so the user reads as damaged. The other users stay as they were.
TEST_P(UserArchiveTest, AnEntryStoredTwiceIsDamaged) {
  Seed(3);
  if (GetParam() == Kind::kFolder) {
    fs::copy_file(fs::path(Path()) / "3.fp", fs::path(Path()) / "2.FP");
  } else {
    Mutate([](ArchiveStore& s) { ASSERT_EQ(s.WriteEntry("fp", "2", "1", testing::ReadEntry(s, "fp", "3"), false), 0); });
  }
  auto a = Open("a+");
  FingerprintObjectSet set;
  EXPECT_EQ(a->Find(User("2"), set, true), kDamagedEntry);
  ASSERT_EQ(a->Find(User("3"), set, true), 0);
  EXPECT_EQ(Summary(set), "bmp:3:57|key:3:User3|min:2:30");
  // Stored anew, the user has one entry again.
  FingerprintObjectSet fresh = UserSet("2", 20, "User2");
  ASSERT_EQ(a->Replace(fresh), 0);
  ASSERT_EQ(a->Find(User("2"), set, true), 0);
  EXPECT_EQ(Summary(set), "bmp:3:57|key:2:User2|min:2:20");
}

// The stores key entries without case: an ID that differs from a listed
// one in case only would share that user's entries, and is refused.
TEST_P(UserArchiveTest, AnIdDifferingInCaseOnlyIsRefused) {
  auto a = Open("w+");
  FingerprintObjectSet lower = UserSet("ab", 10, "Lower");
  ASSERT_EQ(a->Add(lower, kPolicyOwnId), 0);
  FingerprintObjectSet upper = UserSet("AB", 20, "Upper");
  EXPECT_EQ(a->Add(upper, kPolicyOwnId), kNoUser);
  EXPECT_EQ(Ids(*a), (std::vector<std::string>{"ab"}));
  FingerprintObjectSet set;
  ASSERT_EQ(a->Find(User("ab"), set, true), 0);
  EXPECT_EQ(Summary(set), "bmp:3:57|key:ab:Lower|min:2:10");
}

// The names in `folder` that begin with `prefix`.
std::set<std::string> FolderNames(const fs::path& folder, const std::string& prefix) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (const std::string name = entry.path().filename().string(); name.starts_with(prefix)) names.insert(name);
  }
  return names;
}

// An archive opened or created while the process is short of file handles
// (none to four left: the database store needs four, the folder store two)
// could not be opened now, and says so: never another code. A creation
// that fails leaves nothing behind, so the next opening creates the
// archive whole; one of an existing archive ("w" included) leaves it as
// it was.
TEST_P(UserArchiveTest, OpeningShortOfFileHandlesAnswersNotNowAndLeavesNothing) {
  const std::string fresh = GetParam() == Kind::kFolder ? tmp_ / "new" : tmp_ / "new.mdb";
  const auto open = [&](const std::string& path, const char* mode) {
    return CodeOf([&] {
      if (GetParam() == Kind::kFolder) {
        UserArchive(path.c_str(), mode, nullptr, 7).Close();
      } else {
        UserArchive(path.c_str(), 0, mode, nullptr, 7).Close();
      }
    });
  };
  // The sanitizer checks each kind of object the first time it meets it,
  // which takes file handles: every path is taken once with handles free.
  ASSERT_EQ(open(fresh, "r"), kStoreNotOpened);
  ASSERT_EQ(open(fresh, "a+"), 0);
  fs::remove_all(fresh);
  fs::remove(fresh + "-lock");
  Seed(2);

  for (int left = 0; left <= 4; ++left) {
    SCOPED_TRACE(std::to_string(left) + " file handles left");
    int created = 0, opened = 0, emptied = 0;
    {
      const testing::NoFileHandlesLeft few(left);
      ASSERT_TRUE(few.ready());
      created = open(fresh, "a+");
      opened = open(Path(), "a+");
      emptied = open(Path(), "w");
    }
    EXPECT_THAT(created, ::testing::AnyOf(0, kUnreadableNow));
    EXPECT_THAT(opened, ::testing::AnyOf(0, kUnreadableNow));
    EXPECT_THAT(emptied, ::testing::AnyOf(0, kUnreadableNow));
    if (created != 0) EXPECT_EQ(FolderNames(tmp_.path(), "new"), std::set<std::string>{});
    // Nor does the new archive that "w" makes in place of the old.
    EXPECT_EQ(FolderNames(tmp_.path(), "arc.mdb-new"), std::set<std::string>{});

    EXPECT_EQ(open(fresh, "a+"), 0);
    const std::vector<std::string> users =
        emptied == 0 ? std::vector<std::string>{} : std::vector<std::string>{"1", "2"};
    auto a = Open("r");
    EXPECT_EQ(Ids(*a), users);
    a.reset();
    fs::remove_all(fresh);
    fs::remove(fresh + "-lock");
    if (emptied == 0) Seed(2);
  }
}

INSTANTIATE_TEST_SUITE_P(BothStores, UserArchiveTest, ::testing::Values(Kind::kFolder, Kind::kDatabase),
                         [](const auto& info) { return info.param == Kind::kFolder ? "Folder" : "Database"; });

// The store follows the path: "mdb" at the end, in any case, is a database.
TEST(ArchiveOpenTest, PathPicksTheStore) {
  TempDir tmp;
  const kzv::Registry registry(tmp / "registry");
  struct Case {
    const char* name;
    bool database;
  } cases[] = {{"a.mdb", true}, {"B.MDB", true}, {"cmdb", true}, {"d.mdbx", false}, {"e.md", false}, {"f", false}};
  for (const Case& c : cases) {
    std::unique_ptr<UserArchive> a;
    ASSERT_EQ(OpenArchive((tmp / c.name).c_str(), "a+", 0, registry, &a), 0) << c.name;
    EXPECT_EQ(a->store()->AsDaoStore() != nullptr, c.database) << c.name;
    EXPECT_EQ(a->store()->AsDirStore() != nullptr, !c.database) << c.name;
    a.reset();
    EXPECT_EQ(fs::is_directory(tmp / c.name), !c.database) << c.name;
  }
}

// An archive as the checksum cipher lays it out, written here without the
// archive's code: "%10d" of the byte sum, then the text, all of it XORed
// with the key from its first byte on.
std::string OldChecksumForm(const std::string& clear, const std::vector<std::uint8_t>& key) {
  uint32_t sum = 0;
  for (unsigned char c : clear) sum += c;
  char header[16];
  std::snprintf(header, sizeof header, "%10d", static_cast<int>(sum));
  std::string out = std::string(header, 10) + clear;
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
  return out;
}

TEST(ArchiveOpenTest, ReadsACrypt1ArchiveInTheOldForm) {
  TempDir tmp;
  const kzv::Registry registry(tmp / "registry");
  const fs::path arc = tmp.path() / "old";
  fs::create_directory(arc);
  FingerprintObjectSet set = UserSet("42", 33, "Alt");
  MemoryEntryStore entries;
  ASSERT_EQ(set.Serialize(entries, 0), 0);
  ArcRecord property;
  property.Policy = 7;
  property.NextKey = 42;
  property.Opened = 9;
  auto user = std::make_unique<UserDataObject>();
  set.GetUserData(*user);
  std::unique_ptr<FingerprintObjectSet> none;
  property.AddUser(user, none);
  FingerprintObject plain;
  ASSERT_EQ(property.ToRecord(plain), 0);
  const std::vector<std::uint8_t> key = DefaultChecksumKey();
  testing::WriteFile((arc / "~ArchProp.arp").string(), OldChecksumForm(Text(plain.data()), key));
  for (const FingerprintObject& e : entries.entries()) {
    if (e.TagIs("fp")) {
      testing::WriteFile((arc / "42.fp").string(), OldChecksumForm(Text(e.data()), key));
    } else {
      testing::WriteFile((arc / ("42_" + e.name() + "." + e.tag())).string(), Text(e.data()));
    }
  }
  std::unique_ptr<UserArchive> a;
  ASSERT_EQ(OpenArchive(arc.c_str(), "r", 1, registry, &a), 0);
  EXPECT_EQ(a->property().Opened, 10);
  EXPECT_EQ(Ids(*a), std::vector<std::string>{"42"});
  FingerprintObjectSet back;
  ASSERT_EQ(a->Find(User("42"), back, true), 0);
  EXPECT_EQ(Summary(back), "bmp:3:57|key:42:Alt|min:2:33");
}

}  // namespace
}  // namespace brel
