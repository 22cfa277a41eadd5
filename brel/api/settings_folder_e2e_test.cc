// The library's settings folder as a site sets it up (kzv-admin
// brel-settings): SITE/brel, the account's own and closed to others,
// named by the registry's SettingsFolder. A site sound at set-up may come
// to break the rule later: a folder on the way opened to others, the
// folder given away, the site renamed away and replaced. Every call that
// would read the settings there or write the template there then answers
// 22003 with the base of its step, reads and writes nothing there, and
// the debug output names the folder; closed again, the site answers as
// ever.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "brel/api/exports_test_support.h"
#include "platform/site_folder_check.h"
#include "platform/testing/access_list.h"
#include "platform/testing/debug_texts.h"
#include "platform/testing/system_groups.h"

namespace brel {
namespace {

namespace fs = std::filesystem;
using testing::ExportsSite;
using testing::HandOver;
using testing::Print;

constexpr uid_t kNobody = 65534;
constexpr int kRefused = 22003;

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What tells one state of the template file from another.
struct FileState {
  bool exists = false;
  ino_t inode = 0;
  std::int64_t modified_ns = 0;
  std::string bytes;
  bool operator==(const FileState&) const = default;
};

FileState StateOf(const fs::path& path) {
  FileState state;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return state;
  state.exists = true;
  state.inode = st.st_ino;
  state.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  state.bytes = Contents(path);
  return state;
}

class SettingsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site_.ready());
    fs::create_directories(brel_folder_);
    fs::permissions(site_.root(), fs::perms(0755));
    fs::permissions(parent_, fs::perms(0755));
    fs::permissions(site_folder_, fs::perms(0755));
    fs::permissions(brel_folder_, fs::perms(0700));
    ASSERT_TRUE(WriteSettingsFolder(site_.Hive(), brel_folder_.string()));
    ASSERT_TRUE(debug_.ok());
    UseStore(site_.Path("registry"));
  }

  // A fresh system object of the library whose registry store is `store`,
  // as it is given.
  void UseStore(const std::string& store) {
    SystemOptions options;
    options.registry_root = store;
    options.debug_socket = debug_socket_;
    options.working_directory = [root = site_.root()] { return root.string(); };
    auto system = std::make_unique<SystemObject>(std::move(options));
    Library::Get().UseSystemForTesting(system.get());
    system_ = std::move(system);
  }

  // The site's processed print, its handle in `bio`.
  int Process(int finger, int impression, ApiHandle* bio) {
    ApiHandle raw{};
    if (!HandOver(Print(finger, impression), &raw)) return -1;
    const int rc = BRELProcess(&raw, bio);
    BRELFree(&raw);
    return rc;
  }

  // Every call that reads the settings answers 22003 with the base of its
  // step: processing a print (no handle made), comparing `first` with
  // `reference`, and the sensor's opening, whose settings come from the
  // same file; the debug output and the last settings error say `said`.
  void ExpectRefused(ApiHandle* first, ReferenceBlock* reference, const std::string& said) {
    ASSERT_TRUE(debug_.Settle());
    ApiHandle bio{};
    EXPECT_EQ(Process(102, 2, &bio), BREL_BASE_PROCESSING + kRefused);
    EXPECT_EQ(std::strcmp(bio.tag, "Invalid"), 0);
    int rejected = -1, score = -1;
    EXPECT_EQ(BRELVerifyVersusBioData(first, reference, &rejected, &score), BREL_BASE_PROCESSING + kRefused);
    EXPECT_EQ(rejected, 1);
    ApiHandle device{};
    EXPECT_EQ(BRELAcquireDevice(&device), BREL_BASE_DEVICE + kRefused);
    EXPECT_TRUE(debug_.Saw(said));
    EXPECT_NE(system_->last_settings_error().find(said), std::string::npos) << system_->last_settings_error();
  }

  // Mended: the next finger is processed and its template replaces `kept`.
  // Frees `first` and `reference`.
  void ExpectUsedAgain(const FileState& kept, ApiHandle* first, ReferenceBlock* reference) {
    ApiHandle bio{};
    EXPECT_EQ(Process(102, 2, &bio), 0);
    EXPECT_FALSE(StateOf(template_) == kept);
    EXPECT_EQ(BRELFree(&bio), 0);
    EXPECT_EQ(BRELFree(reference), 0);
    EXPECT_EQ(BRELFree(first), 0);
  }

  std::unique_ptr<SystemObject> system_;
  ExportsSite site_{"brel-settings-folder"};
  const fs::path parent_ = site_.root() / "filialen";
  const fs::path site_folder_ = parent_ / "filiale";
  const fs::path brel_folder_ = site_folder_ / "brel";
  const fs::path template_ = brel_folder_ / "fpstd.fp";
  const std::string debug_socket_ = site_.Path("debug.sock");
  kzv::test_support::DebugTexts debug_{debug_socket_};
};

struct Change {
  const char* what;
  bool needs_root;  // gives a folder to another account
  std::function<void()> make;
  std::function<void()> undo;
  std::string said;  // what the debug output says of the folder at fault
};

TEST_F(SettingsFolderTest, ASiteOpenedAfterSetUpIsNeitherReadNorWritten) {
  ApiHandle first{};
  ASSERT_EQ(Process(101, 1, &first), 0);
  ReferenceBlock reference{};
  ASSERT_EQ(BRELGetBioData(nullptr, nullptr, &first, &reference), 0);
  ASSERT_TRUE(fs::exists(template_));
  const FileState kept = StateOf(template_);

  const fs::path away = parent_ / "filiale-alt";
  const Change changes[] = {
      {"the site's parent opened to others", false, [&] { fs::permissions(parent_, fs::perms(0777)); },
       [&] { fs::permissions(parent_, fs::perms(0755)); },
       "other accounts may write " + parent_.string() + " above it"},
      {"the site opened to others", false, [&] { fs::permissions(site_folder_, fs::perms(0757)); },
       [&] { fs::permissions(site_folder_, fs::perms(0755)); },
       "other accounts may write " + site_folder_.string() + " above it"},
      {"the settings folder given to another account", true,
       [&] { ASSERT_EQ(::chown(brel_folder_.c_str(), kNobody, kNobody), 0); },
       [&] { ASSERT_EQ(::chown(brel_folder_.c_str(), ::geteuid(), ::getegid()), 0); },
       brel_folder_.string() + " belongs to another account"},
      {"the site renamed away and replaced by another account's", true,
       [&] {
         fs::rename(site_folder_, away);
         fs::create_directories(brel_folder_);
         // A value the matcher refuses: read, it would answer 222514.
         std::ofstream(brel_folder_ / "tesmar.ini") << "[MinutiaMatch]\nMaxRotation=500\n";
         for (const fs::path& p : {site_folder_, brel_folder_, brel_folder_ / "tesmar.ini"}) {
           ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
         }
       },
       [&] {
         fs::remove_all(site_folder_);
         fs::rename(away, site_folder_);
       },
       brel_folder_.string() + " belongs to another account"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    if (change.needs_root && ::geteuid() != 0) continue;  // only root gives a folder away
    change.make();
    ExpectRefused(&first, &reference, change.said);
    change.undo();
    // Nothing was written into the folder meanwhile.
    EXPECT_TRUE(StateOf(template_) == kept);
  }
  char text[BREL_ERROR_TEXT_SIZE] = "";
  EXPECT_EQ(BRELGetErrorText(BREL_BASE_PROCESSING + kRefused, text), 0);
  EXPECT_STREQ(text,
               "Settings folder not used. Possible problem: Another account can change the folder of tesmar.ini or of "
               "the template file, or a folder above it");

  // Closed again: the next finger is processed and kept.
  ExpectUsedAgain(kept, &first, &reference);
}

// Gives `path` and everything below it to another account.
void GiveAway(const fs::path& path) {
  ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
  if (!fs::is_directory(fs::symlink_status(path))) return;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  }
}

// The files themselves, not only their folders: "tesmar.ini" and, in the
// registry store, every folder down to a key and its values file are
// opened without following a link and judged on what was opened. A link
// in their place, a file that others may write or that is another
// account's, a key folder open to others: every call that would read them
// answers 22003 with the base of its step, neither template file is
// written, and the debug output names the file or folder; mended, the site
// answers as ever. The same process made the calls before, with the
// answers of the rule kept.
TEST_F(SettingsFolderTest, AFileOrStoreEntryAnotherAccountCouldChangeIsNotRead) {
  ApiHandle first{};
  ASSERT_EQ(Process(101, 1, &first), 0);
  ReferenceBlock reference{};
  ASSERT_EQ(BRELGetBioData(nullptr, nullptr, &first, &reference), 0);
  const FileState kept = StateOf(template_);
  ASSERT_TRUE(kept.exists);

  const fs::path settings_file = brel_folder_ / "tesmar.ini";
  const fs::path open_folder = site_.root() / "offen";
  const fs::path store = site_.Path("registry");
  const fs::path hive = store / "HKEY_LOCAL_MACHINE";
  const fs::path copy = site_.root() / "fremd";
  const fs::path copy_folder = site_.root() / "anderer" / "brel";
  // A value the matcher refuses: read, it would answer 222514.
  const auto write_refused_value = [](const fs::path& file) {
    std::ofstream(file) << "[MinutiaMatch]\nMaxRotation=500\n";
  };
  const bool root = ::geteuid() == 0;
  const Change changes[] = {
      {"tesmar.ini a link to another account's file in a folder open to all", false,
       [&] {
         fs::create_directory(open_folder);
         fs::permissions(open_folder, fs::perms(0777));
         write_refused_value(open_folder / "tesmar.ini");
         if (root) GiveAway(open_folder / "tesmar.ini");
         fs::create_symlink(open_folder / "tesmar.ini", settings_file);
       },
       [&] { fs::remove(settings_file); },
       "Settings file " + settings_file.string() + " is not used: it is a link, which is not followed."},
      {"tesmar.ini open to all", false,
       [&] {
         write_refused_value(settings_file);
         fs::permissions(settings_file, fs::perms(0666));
       },
       [&] { fs::remove(settings_file); },
       "Settings file " + settings_file.string() + " is not used: other accounts may write it."},
      {"tesmar.ini another account's", true,
       [&] {
         write_refused_value(settings_file);
         GiveAway(settings_file);
       },
       [&] { fs::remove(settings_file); },
       "Settings file " + settings_file.string() + " is not used: it belongs to another account."},
      {"a key folder open to all", false, [&] { fs::permissions(hive / "software", fs::perms(0777)); },
       [&] { fs::permissions(hive / "software", fs::perms(0755)); },
       "Registry store folder " + store.string() + " is not used: other accounts may write " +
           (hive / "software").string() + "."},
      {"the hive a link to another account's copy", false,
       [&] {
         // The copy names a folder of its own, one the rule would take.
         fs::create_directories(copy);
         fs::create_directories(copy_folder);
         fs::permissions(copy_folder, fs::perms(0700));
         fs::copy(hive, copy / "HKEY_LOCAL_MACHINE", fs::copy_options::recursive);
         ASSERT_TRUE(WriteSettingsFolder(kzv::Registry(copy.string()), copy_folder.string()));
         if (root) GiveAway(copy / "HKEY_LOCAL_MACHINE");
         fs::rename(hive, store / "hklm-alt");
         fs::create_directory_symlink(copy / "HKEY_LOCAL_MACHINE", hive);
       },
       [&] {
         fs::remove(hive);
         fs::rename(store / "hklm-alt", hive);
       },
       "Registry store folder " + store.string() + " is not used: " + hive.string() +
           " is a link, which is not followed."},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    if (change.needs_root && !root) continue;  // only root gives a file away
    change.make();
    ExpectRefused(&first, &reference, change.said);
    change.undo();
    EXPECT_TRUE(StateOf(template_) == kept);
    EXPECT_FALSE(fs::exists(copy_folder / "fpstd.fp"));
  }

  ExpectUsedAgain(kept, &first, &reference);
}

// A folder open only to the account's own group (umask 002) is taken; an
// access list set on it later lets others write it without changing its
// mode. The next call of the same process sees it, in the settings folder
// and in the registry store alike.
TEST_F(SettingsFolderTest, AnAccessListAddedAfterAPassingCallIsSeenAtTheNextCall) {
  if (kzv::GroupHoldsOtherAccounts(::getegid(), ::geteuid())) {
    GTEST_SKIP() << "the account's group holds other accounts";
  }
  const fs::path store = site_.Path("registry");
  const fs::path key_folder = store / "HKEY_LOCAL_MACHINE" / "software";
  struct Listed {
    const char* what;
    fs::path folder;
    std::string said;
  } const cases[] = {
      {"the settings folder", brel_folder_,
       "Settings folder " + brel_folder_.string() + " is not used: other accounts may write " + brel_folder_.string() +
           "."},
      {"a key folder", key_folder,
       "Registry store folder " + store.string() + " is not used: other accounts may write " + key_folder.string() +
           "."},
  };
  for (const Listed& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::chown(c.folder.c_str(), static_cast<uid_t>(-1), ::getegid()), 0);
    fs::permissions(c.folder, fs::perms(0770));
    ApiHandle bio{};
    ASSERT_EQ(Process(107, 1, &bio), 0);
    ASSERT_EQ(BRELFree(&bio), 0);
    const FileState kept = StateOf(template_);
    if (!kzv::test_support::GrantWriteByAccessList(c.folder, kNobody)) {
      GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
    }
    ASSERT_EQ(fs::status(c.folder).permissions(), fs::perms(0770)) << "the mode stays as it was";
    ASSERT_TRUE(debug_.Settle());
    EXPECT_EQ(Process(108, 1, &bio), BREL_BASE_PROCESSING + kRefused);
    EXPECT_TRUE(debug_.Saw(c.said));
    EXPECT_TRUE(StateOf(template_) == kept);
    ASSERT_TRUE(kzv::test_support::RemoveAccessList(c.folder));
    EXPECT_EQ(Process(108, 1, &bio), 0);
    EXPECT_EQ(BRELFree(&bio), 0);
    fs::permissions(c.folder, fs::perms(c.folder == brel_folder_ ? 0700 : 0755));
  }
}

// A folder on the way that the group of another account may write: the
// debug output names the group, the one to mend.
TEST_F(SettingsFolderTest, AFolderOpenToAGroupOfOtherAccountsNamesTheGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the site's parent to daemon's group";
  // daemon's own group: it holds the account daemon.
  ASSERT_EQ(::chown(parent_.c_str(), static_cast<uid_t>(-1), 1), 0);
  fs::permissions(parent_, fs::perms(0775));
  ASSERT_TRUE(debug_.Settle());
  ApiHandle bio{};
  EXPECT_EQ(Process(106, 1, &bio), BREL_BASE_PROCESSING + kRefused);
  const std::string said =
      "the group \"daemon\", which holds other accounts, may write " + parent_.string() + " above it (no sticky bit)";
  EXPECT_TRUE(debug_.Saw(said));
  EXPECT_NE(system_->last_settings_error().find(said), std::string::npos) << system_->last_settings_error();
  EXPECT_FALSE(fs::exists(template_));
  fs::permissions(parent_, fs::perms(0755));
  EXPECT_EQ(Process(106, 1, &bio), 0);
  EXPECT_EQ(BRELFree(&bio), 0);
}

// A registry store another account could swap is not read: its silence is
// no "no settings folder set", so neither the library's own folder nor the
// account's data folder is used in its place, and every call that needs
// the settings answers 22003 naming the store.
TEST_F(SettingsFolderTest, ARefusedRegistryStoreIsNoFolderNotSet) {
  const fs::path store = site_.Path("registry");
  const fs::path data = parent_ / "data";
  const char* old_data = std::getenv("XDG_DATA_HOME");
  const std::string kept_data = old_data != nullptr ? old_data : "";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  fs::permissions(store, fs::perms(0777));
  ASSERT_TRUE(debug_.Settle());

  ApiHandle bio{};
  EXPECT_EQ(Process(105, 1, &bio), BREL_BASE_PROCESSING + kRefused);
  ApiHandle device{};
  EXPECT_EQ(BRELAcquireDevice(&device), BREL_BASE_DEVICE + kRefused);
  std::string folder = "unchanged";
  EXPECT_EQ(system_->SettingsFolder(folder), kSettingsFolderRefused);
  EXPECT_EQ(folder, "");
  folder = "unchanged";
  EXPECT_EQ(system_->TemplateFolder(folder), kSettingsFolderRefused);
  EXPECT_EQ(folder, "");
  const std::string said =
      "Registry store folder " + store.string() + " is not used: other accounts may write " + store.string() + ".";
  EXPECT_TRUE(debug_.Saw(said));
  EXPECT_EQ(system_->last_settings_error(), said);
  EXPECT_FALSE(fs::exists(data));
  EXPECT_FALSE(fs::exists(template_));

  fs::permissions(store, fs::perms(0700));
  EXPECT_EQ(Process(105, 1, &bio), 0);
  EXPECT_TRUE(fs::exists(template_));
  EXPECT_FALSE(fs::exists(data));
  EXPECT_EQ(BRELFree(&bio), 0);
  if (old_data != nullptr) {
    ::setenv("XDG_DATA_HOME", kept_data.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

// An enrolment keeps each sample in the template file: a site opened to
// others refuses it before the first sample is kept.
TEST_F(SettingsFolderTest, AnEnrolmentInASiteOpenedToOthersKeepsNothing) {
  ApiHandle archive{};
  ASSERT_EQ(BRELAcquireArchive(site_.Path("users").c_str(), BREL_ARCHIVE_APPEND, &archive), 0);
  testing::EnrolPrint() = Print(103, 1);
  fs::permissions(parent_, fs::perms(0777));
  ApiUserRecord user{};
  std::strcpy(user.ID, "1");
  EXPECT_EQ(BRELOffLineEnrollment(&archive, &user, testing::HandIn), BREL_BASE_PROCESSING + kRefused);
  EXPECT_TRUE(testing::Listed(&archive).empty());
  EXPECT_FALSE(fs::exists(template_));
  fs::permissions(parent_, fs::perms(0755));
  EXPECT_EQ(BRELOffLineEnrollment(&archive, &user, testing::HandIn), 0);
  EXPECT_TRUE(fs::exists(template_));
  EXPECT_EQ(BRELReleaseArchive(&archive), 0);
}

// With no settings folder set, the template goes to the account's data
// folder: that one is under the rule too, also before it is first made.
TEST_F(SettingsFolderTest, TheAccountsDataFolderIsUnderTheRuleToo) {
  const kzv::Registry hive = site_.Hive();
  kzv::RegistryKey key;
  ASSERT_EQ(hive.OpenKey(std::string(kSdkKey) + "\\General", &key), kzv::RegStatus::kOk);
  ASSERT_EQ(key.DeleteValue("SettingsFolder"), kzv::RegStatus::kOk);
  const fs::path data = parent_ / "data";
  const char* old_data = std::getenv("XDG_DATA_HOME");
  const std::string kept_data = old_data != nullptr ? old_data : "";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  fs::permissions(parent_, fs::perms(0777));
  ASSERT_TRUE(debug_.Settle());
  ApiHandle bio{};
  EXPECT_EQ(Process(104, 1, &bio), BREL_BASE_PROCESSING + kRefused);
  EXPECT_TRUE(debug_.Saw("Template folder " + (data / "kzv/brel").string() + " is not used: other accounts may write " +
                         parent_.string() + " above it"));
  EXPECT_FALSE(fs::exists(data));
  fs::permissions(parent_, fs::perms(0755));
  EXPECT_EQ(Process(104, 1, &bio), 0);
  EXPECT_TRUE(fs::exists(data / "kzv/brel/fpstd.fp"));
  EXPECT_EQ(BRELFree(&bio), 0);
  if (old_data != nullptr) {
    ::setenv("XDG_DATA_HOME", kept_data.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

// Folders with their modes, whatever the umask.
void MakeFolders(std::initializer_list<std::pair<fs::path, int>> folders) {
  for (const auto& [folder, mode] : folders) {
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(mode));
  }
}

// What a link on the way leads the library to: its settings folder (the
// registry's SettingsFolder) or its registry store, each named through a
// link.
struct LinkedObject {
  const char* what;
  bool store;
};
constexpr LinkedObject kLinkedObjects[] = {{"the settings folder", false}, {"the registry store", true}};

// A link on the way to the settings folder or to the registry store is
// judged where it lies, not by where it points: one in a folder others may
// write, or another account's in a sticky folder, could be pointed
// elsewhere at any later call, so every call answers 22003 naming it and
// neither template file is written; the account's own link in a closed
// folder is taken.
TEST_F(SettingsFolderTest, ALinkOnTheWayIsJudgedWhereItLies) {
  ApiHandle first{};
  ASSERT_EQ(Process(101, 1, &first), 0);
  ReferenceBlock reference{};
  ASSERT_EQ(BRELGetBioData(nullptr, nullptr, &first, &reference), 0);
  ASSERT_TRUE(StateOf(template_).exists);

  const bool root = ::geteuid() == 0;
  const fs::path open = site_.root() / "offen";
  const fs::path sticky = site_.root() / "sticky";
  const fs::path closed = site_.root() / "zu";
  MakeFolders({{open, 0777}, {sticky, 01777}, {closed, 0755}});
  struct Way {
    const char* what;
    fs::path link;
    bool theirs;      // another account's link (root gives it away)
    const char* why;  // what the text says of it; null: taken
  } const ways[] = {
      {"the account's link in a folder open to all", open / "verweis", false, "open"},
      {"another account's link in a sticky folder", sticky / "verweis", true, "theirs"},
      {"the account's own link in a closed folder", closed / "verweis", false, nullptr},
  };
  int finger = 103;  // a new finger for each one taken: the gate holds back the same one twice
  for (const LinkedObject& object : kLinkedObjects) {
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(object.what) + ": " + way.what);
      if (way.theirs && !root) continue;  // only root gives a link away
      const FileState before = StateOf(template_);
      const fs::path target = object.store ? fs::path(site_.Path("registry")) : brel_folder_;
      fs::create_directory_symlink(target, way.link);
      if (way.theirs) ASSERT_EQ(::lchown(way.link.c_str(), kNobody, kNobody), 0);
      if (object.store) {
        UseStore(way.link.string());
      } else {
        ASSERT_TRUE(WriteSettingsFolder(site_.Hive(), way.link.string()));
      }
      if (way.why == nullptr) {
        ApiHandle bio{};
        EXPECT_EQ(Process(finger++, 1, &bio), 0);
        EXPECT_FALSE(StateOf(template_) == before) << "the template is kept through the link";
        EXPECT_EQ(BRELFree(&bio), 0);
      } else {
        const std::string named = (object.store ? "Registry store folder " : "Settings folder ") + way.link.string();
        const std::string said = std::string(way.why) == "open"
                                     ? named + " is not used: other accounts may write " + open.string() +
                                           " (no sticky bit) and could point the link " + way.link.string() +
                                           " on the way elsewhere."
                                     : named + " is not used: the link " + way.link.string() +
                                           " on the way belongs to another account, who could point it elsewhere.";
        ExpectRefused(&first, &reference, said);
        EXPECT_TRUE(StateOf(template_) == before);
      }
      fs::remove(way.link);
      UseStore(site_.Path("registry"));
      ASSERT_TRUE(WriteSettingsFolder(site_.Hive(), brel_folder_.string()));
    }
  }
  EXPECT_EQ(BRELFree(&reference), 0);
  EXPECT_EQ(BRELFree(&first), 0);
}

// The kept answer stands only while every link on the way is the one it
// looked at: the account's own link in a closed folder passes, then is
// pointed at the same folder again, but by a way through a link in a
// folder open to all. The next call of the same process is refused, and
// once the other account points that link at a folder of its choosing,
// nothing is read from it or written into it.
TEST_F(SettingsFolderTest, ALinkPointedElsewhereAfterAPassingCallIsSeenAtTheNextCall) {
  const fs::path open = site_.root() / "offen";
  const fs::path closed = site_.root() / "zu";
  const fs::path chosen = site_.root() / "gewaehlt";
  MakeFolders({{open, 0777}, {closed, 0755}, {chosen, 0700}});
  // The folder the other account would have the library use: read, its
  // settings file would answer 222514.
  std::ofstream(chosen / "tesmar.ini") << "[MinutiaMatch]\nMaxRotation=500\n";
  fs::permissions(chosen / "tesmar.ini", fs::perms(0600));
  fs::create_directories(chosen / "registry");
  fs::copy(fs::path(site_.Path("registry")) / "HKEY_LOCAL_MACHINE", chosen / "registry" / "HKEY_LOCAL_MACHINE",
           fs::copy_options::recursive);
  ASSERT_TRUE(WriteSettingsFolder(kzv::Registry((chosen / "registry").string()), chosen.string()));

  int finger = 103;  // a new finger for each one taken: the gate holds back the same one twice
  for (const LinkedObject& object : kLinkedObjects) {
    SCOPED_TRACE(object.what);
    const fs::path target = object.store ? fs::path(site_.Path("registry")) : brel_folder_;
    const fs::path chosen_target = object.store ? chosen / "registry" : chosen;
    const fs::path link = closed / "verweis";
    const fs::path open_link = open / "weiter";
    fs::create_directory_symlink(target, link);
    if (object.store) {
      UseStore(link.string());
    } else {
      ASSERT_TRUE(WriteSettingsFolder(site_.Hive(), link.string()));
    }
    ApiHandle bio{};
    ASSERT_EQ(Process(finger++, 1, &bio), 0);
    ASSERT_EQ(BRELFree(&bio), 0);
    const FileState kept = StateOf(template_);

    // The same folder, by another way.
    fs::create_directory_symlink(target, open_link);
    fs::remove(link);
    fs::create_directory_symlink(open_link, link);
    ASSERT_TRUE(debug_.Settle());
    EXPECT_EQ(Process(finger, 1, &bio), BREL_BASE_PROCESSING + kRefused);
    EXPECT_TRUE(debug_.Saw("could point the link " + open_link.string() + " on the way elsewhere."));
    // The other account points it at the folder of its choosing.
    fs::remove(open_link);
    fs::create_directory_symlink(chosen_target, open_link);
    EXPECT_EQ(Process(finger, 1, &bio), BREL_BASE_PROCESSING + kRefused);
    EXPECT_TRUE(StateOf(template_) == kept);
    EXPECT_FALSE(fs::exists(chosen / "fpstd.fp"));

    fs::remove(link);
    fs::remove(open_link);
    UseStore(site_.Path("registry"));
    ASSERT_TRUE(WriteSettingsFolder(site_.Hive(), brel_folder_.string()));
  }
}

// A group number another group entry shares (groupadd -o) holds that
// entry's members too: a settings folder open to its group is open to them.
TEST_F(SettingsFolderTest, EveryGroupOfTheNumberCountsWithItsMembers) {
  if (!kzv::test_support::SystemGroups::Usable()) GTEST_SKIP() << "making groups (groupadd) needs root";
  kzv::test_support::SystemGroups groups;
  const std::optional<gid_t> own = groups.Add("eigen", {});
  ASSERT_TRUE(own.has_value());
  ApiHandle bio{};
  ASSERT_EQ(::chown(brel_folder_.c_str(), static_cast<uid_t>(-1), *own), 0);
  fs::permissions(brel_folder_, fs::perms(0770));
  // Nobody else in the group: taken.
  ASSERT_EQ(Process(105, 1, &bio), 0);
  ASSERT_EQ(BRELFree(&bio), 0);
  const FileState kept = StateOf(template_);

  ASSERT_TRUE(groups.Add("geteilt", {"nobody"}, *own).has_value());
  ASSERT_TRUE(debug_.Settle());
  EXPECT_EQ(Process(106, 1, &bio), BREL_BASE_PROCESSING + kRefused);
  EXPECT_TRUE(debug_.Saw("Settings folder " + brel_folder_.string() + " is not used: the group \"" +
                         groups.Name("geteilt") + "\", which holds other accounts, may write " + brel_folder_.string() +
                         "."));
  EXPECT_TRUE(StateOf(template_) == kept);
}

// The template file is judged as the settings file is: one others may
// write, or a link in its place, is neither read (the same finger again
// would be held back by the gate) nor written over; the call answers
// 22003 naming it. Mended, it is read again.
TEST_F(SettingsFolderTest, ATemplateFileOthersCouldChangeIsNeitherReadNorReplaced) {
  ApiHandle bio{};
  ASSERT_EQ(Process(107, 1, &bio), 0);
  ASSERT_EQ(BRELFree(&bio), 0);
  const FileState kept = StateOf(template_);
  ASSERT_TRUE(kept.exists);
  struct stat st {};
  ASSERT_EQ(::stat(template_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const fs::path elsewhere = site_.root() / "anderswo";
  fs::create_directory(elsewhere);
  fs::copy_file(template_, elsewhere / "fpstd.fp");
  const FileState target = StateOf(elsewhere / "fpstd.fp");
  const fs::path moved = brel_folder_ / "fpstd.alt";
  struct Change {
    const char* what;
    std::function<void()> make;
    std::function<void()> undo;
    std::string said;
  } const changes[] = {
      {"open to all", [&] { fs::permissions(template_, fs::perms(0666)); },
       [&] { fs::permissions(template_, fs::perms(0600)); },
       "Template file " + template_.string() + " is not used: other accounts may write it."},
      {"a link in its place",
       [&] {
         fs::rename(template_, moved);
         fs::create_symlink(elsewhere / "fpstd.fp", template_);
       },
       [&] {
         EXPECT_TRUE(fs::is_symlink(template_)) << "the link stays as it was";
         EXPECT_TRUE(StateOf(elsewhere / "fpstd.fp") == target) << "and so does what it points to";
         fs::remove(template_);
         fs::rename(moved, template_);
       },
       "Template file " + template_.string() + " is not used: it is a link, which is not followed."},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.make();
    ASSERT_TRUE(debug_.Settle());
    EXPECT_EQ(Process(107, 1, &bio), BREL_BASE_PROCESSING + kRefused);
    EXPECT_TRUE(debug_.Saw(change.said));
    change.undo();
    EXPECT_TRUE(StateOf(template_) == kept);
  }
  // Read again: the same finger is held back.
  EXPECT_EQ(Process(107, 1, &bio), BREL_BASE_PROCESSING + 11800);
}

}  // namespace
}  // namespace brel
