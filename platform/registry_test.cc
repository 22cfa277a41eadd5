/*
 * Tests the Registry store, which keeps keys as folders and their values in a ".values" file
 * inside each key's folder under a root folder. The tests reach it through Registry paths and
 * RegistryKey handles. They check that keys and values are named without regard to case, and that
 * values of every type, order and spelling persist across separate Registry objects. They also
 * check deletion, damaged files and concurrent writers. The later cases check that a store, folder
 * or values file another account could change or swap is refused, and that reads kept between
 * calls notice such changes.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/testing/access_list.h"
#include "platform/testing/test_files.h"

namespace kzv {
namespace {

namespace fs = std::filesystem;

// Fixture giving each test a fresh folder, base_, with the store at base_/store; that store folder
// is made only when a test first writes.
class RegistryTest : public testing::Test {
 protected:
  RegistryTest() {
    std::string tmpl = (fs::temp_directory_path() / "kzv_reg_XXXXXX").string();
    // mkdtemp fills in the X's in the buffer and makes the folder with mode 0700, so by default no
    // other account may write base_; several tests rely on that and put it back.
    base_ = mkdtemp(tmpl.data());
    root_ = (base_ / "store").string();
  }
  // Removes the store and every helper folder a test made; tests that change modes restore them
  // first so removal can reach everything.
  ~RegistryTest() override { fs::remove_all(base_); }

  // Every file and folder the store made, relative to the test folder.
  std::vector<std::string> AllEntries() const {
    // Paths come out relative to base_, e.g. "store/HKEY_LOCAL_MACHINE/software", so callers can
    // check each one starts with "store".
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(base_)) {
      out.push_back(fs::relative(e.path(), base_).string());
    }
    return out;
  }

  fs::path base_;
  // Handed to Registry as a string; the folder may not exist yet.
  std::string root_;
};

// Paths use backslashes, may carry a HKEY_LOCAL_MACHINE prefix and a trailing backslash, and match
// keys whatever their case.
TEST_F(RegistryTest, KeysAreCreatedOpenedAndNamedCaseInsensitively) {
  Registry reg(root_);
  RegistryKey key;
  EXPECT_EQ(reg.OpenKey("SOFTWARE\\marwold", &key), RegStatus::kNotFound);
  bool created = false;
  // The trailing backslash is dropped from the stored path, as the next check on key.path() shows.
  ASSERT_EQ(reg.CreateKey("SOFTWARE\\marwold\\tobrak^_1\\module1\\", &key, &created), RegStatus::kOk);
  EXPECT_TRUE(created);
  EXPECT_EQ(key.path(), "SOFTWARE\\marwold\\tobrak^_1\\module1");
  // Same key under another case: found, not made again, so created comes back false.
  ASSERT_EQ(reg.CreateKey("software\\MARWOLD\\Tobrak^_1\\Module1", &key, &created), RegStatus::kOk);
  EXPECT_FALSE(created);
  // The hive prefix is optional, so this opens the same key as "SOFTWARE\\marwold".
  ASSERT_EQ(reg.OpenKey("HKEY_LOCAL_MACHINE\\Software\\Marwold", &key), RegStatus::kOk);
  RegistryKey sub;
  ASSERT_EQ(key.CreateSubKey("Zweig", &sub), RegStatus::kOk);
  std::vector<std::string> names;
  ASSERT_EQ(key.SubKeys(&names), RegStatus::kOk);
  // The first spelling is the stored one, sorted without regard to case.
  EXPECT_EQ(names, (std::vector<std::string>{"tobrak^_1", "Zweig"}));
  std::string name;
  // Index 1 of the case-insensitive order ("tobrak^_1" before "Zweig"); index 2 is one past the
  // end.
  EXPECT_EQ(key.EnumSubKey(1, &name), RegStatus::kOk);
  EXPECT_EQ(name, "Zweig");
  EXPECT_EQ(key.EnumSubKey(2, &name), RegStatus::kNoMoreItems);

  RegistryKey hive;
  // Opening the hive itself (empty path) succeeds even on a root no call has written to.
  EXPECT_EQ(Registry(root_ + "/leer").OpenKey("", &hive), RegStatus::kOk);
  // An empty component between two backslashes is not a valid name.
  EXPECT_EQ(reg.OpenKey("a\\\\b", &key), RegStatus::kInvalidName);
  // 256 characters are refused and 255 are accepted, so 255 is the longest name allowed here.
  EXPECT_EQ(reg.CreateKey(std::string(256, 'k'), &key), RegStatus::kInvalidName);
  EXPECT_EQ(reg.CreateKey(std::string(255, 'k'), &key), RegStatus::kOk);
}

TEST_F(RegistryTest, ValuesOfEveryTypeRoundTrip) {
  RegistryKey key;
  ASSERT_EQ(Registry(root_).CreateKey("SOFTWARE\\m\\Timeouts", &key), RegStatus::kOk);
  // Holds zero, 0xFF, newline and carriage-return bytes, which a binary value must keep exactly.
  const uint8_t serial[8] = {0, 1, 2, 0xFE, 0xFF, 0, 0x0A, 0x0D};
  ASSERT_EQ(key.SetDword("0x1401", 5000), RegStatus::kOk);
  ASSERT_EQ(key.SetDwordBigEndian("Big", 0x11223344), RegStatus::kOk);
  ASSERT_EQ(key.SetString("ComPort", "com1"), RegStatus::kOk);
  ASSERT_EQ(key.SetBinary("SerialNumber", serial), RegStatus::kOk);
  // The empty name is the key's default value.
  ASSERT_EQ(key.SetString("", "default value"), RegStatus::kOk);
  // A name with non-ASCII UTF-8 bytes, a space, a newline and '=' must round-trip; the query below
  // uses it in other case.
  ASSERT_EQ(key.SetString("M\xC3\xBCller \n=x", "\xC3\xA4"), RegStatus::kOk);

  // A second store object on the same folder sees it all.
  RegistryKey again;
  ASSERT_EQ(Registry(root_).OpenKey("software\\M\\TIMEOUTS", &again), RegStatus::kOk);
  uint32_t d = 0;
  EXPECT_EQ(again.QueryDword("0X1401", &d), RegStatus::kOk);
  EXPECT_EQ(d, 5000u);
  EXPECT_EQ(again.QueryDword("big", &d), RegStatus::kOk);
  EXPECT_EQ(d, 0x11223344u);
  RegValue raw;
  ASSERT_EQ(again.QueryValue("0x1401", &raw), RegStatus::kOk);
  EXPECT_EQ(raw.type, RegType::kDword);
  // 5000 is 0x1388, stored little-endian as 88 13 00 00.
  EXPECT_EQ(raw.data, (std::vector<uint8_t>{0x88, 0x13, 0, 0}));
  ASSERT_EQ(again.QueryValue("Big", &raw), RegStatus::kOk);
  // SetDwordBigEndian stores 0x11223344 high byte first, yet QueryDword above still returned the
  // same number.
  EXPECT_EQ(raw.data, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
  std::string s;
  EXPECT_EQ(again.QueryString("COMPORT", &s), RegStatus::kOk);
  EXPECT_EQ(s, "com1");
  EXPECT_EQ(again.QueryString("", &s), RegStatus::kOk);
  EXPECT_EQ(s, "default value");
  EXPECT_EQ(again.QueryString("M\xC3\x9CLLER \n=X", &s), RegStatus::kOk);
  EXPECT_EQ(s, "\xC3\xA4");
  std::vector<uint8_t> bin;
  EXPECT_EQ(again.QueryBinary("serialnumber", &bin), RegStatus::kOk);
  EXPECT_EQ(bin, std::vector<uint8_t>(serial, serial + 8));

  // Queries of the wrong type report kWrongType rather than converting.
  EXPECT_EQ(again.QueryDword("ComPort", &d), RegStatus::kWrongType);
  EXPECT_EQ(again.QueryString("0x1401", &s), RegStatus::kWrongType);
  EXPECT_EQ(again.QueryDword("0x1402", &d), RegStatus::kNotFound);
  const uint8_t three[3] = {1, 2, 3};
  // A dword needs exactly four bytes, so three are refused as invalid data.
  EXPECT_EQ(again.SetValue("x", RegType::kDword, three), RegStatus::kInvalidData);
  // This type value is also refused with these three bytes.
  EXPECT_EQ(again.SetValue("x", static_cast<RegType>(2), three), RegStatus::kInvalidData);
}

// Overwriting keeps the value's place and first spelling; deleting closes the gap in the
// enumeration.
TEST_F(RegistryTest, OverwriteKeepsOrderAndSpellingDeleteValueAndEnumerate) {
  RegistryKey key;
  ASSERT_EQ(Registry(root_).CreateKey("K", &key), RegStatus::kOk);
  ASSERT_EQ(key.SetDword("Line1Delay", 0), RegStatus::kOk);
  ASSERT_EQ(key.SetDword("Line1Duration", 100), RegStatus::kOk);
  ASSERT_EQ(key.SetDword("Line2Delay", 0), RegStatus::kOk);
  // A different case and a different type still replace the existing "Line1Delay" in place.
  ASSERT_EQ(key.SetString("LINE1DELAY", "now a string"), RegStatus::kOk);
  ASSERT_EQ(key.DeleteValue("line1duration"), RegStatus::kOk);
  EXPECT_EQ(key.DeleteValue("line1duration"), RegStatus::kNotFound);

  RegValue v;
  ASSERT_EQ(key.EnumValue(0, &v), RegStatus::kOk);
  // Still index 0 and still spelled as first written, though the data is now the string.
  EXPECT_EQ(v.name, "Line1Delay");
  EXPECT_EQ(v.AsString(), "now a string");
  ASSERT_EQ(key.EnumValue(1, &v), RegStatus::kOk);
  EXPECT_EQ(v.name, "Line2Delay");
  EXPECT_EQ(key.EnumValue(2, &v), RegStatus::kNoMoreItems);
}

// Key and value names are data, never file system paths: nothing made may lie outside base_/store
// or carry "..".
TEST_F(RegistryTest, NamesCannotLeaveTheStore) {
  Registry reg(root_);
  const std::vector<std::string> hostile = {
      "..", ".", "../../escape", "/etc", "a/../../b", ".hidden", "%2E%2E", std::string("nul\0x", 5)};
  for (const auto& name : hostile) {
    SCOPED_TRACE(name);
    RegistryKey key;
    ASSERT_EQ(reg.CreateKey("SOFTWARE\\" + name, &key), RegStatus::kOk);
    ASSERT_EQ(key.SetDword(name, 7), RegStatus::kOk);
    uint32_t d = 0;
    EXPECT_EQ(key.QueryDword(name, &d), RegStatus::kOk);
    EXPECT_EQ(d, 7u);
  }
  RegistryKey software;
  ASSERT_EQ(reg.OpenKey("SOFTWARE", &software), RegStatus::kOk);
  std::vector<std::string> names;
  ASSERT_EQ(software.SubKeys(&names), RegStatus::kOk);
  // One sub key per hostile name: none collapsed into another or into a parent.
  EXPECT_EQ(names.size(), hostile.size());
  for (const auto& entry : AllEntries()) {
    // rfind at position 0 tests for the prefix "store".
    EXPECT_EQ(entry.rfind("store", 0), 0u) << entry;
    EXPECT_EQ(entry.find(".."), std::string::npos) << entry;
  }
}

// DeleteKey refuses a key with sub keys; DeleteTree removes a whole branch but not the hive.
TEST_F(RegistryTest, DeletingKeys) {
  Registry reg(root_);
  RegistryKey module, timeouts;
  ASSERT_EQ(reg.CreateKey("SOFTWARE\\m\\module1", &module), RegStatus::kOk);
  ASSERT_EQ(module.CreateSubKey("Timeouts", &timeouts), RegStatus::kOk);
  ASSERT_EQ(timeouts.SetDword("0x1201", 20000), RegStatus::kOk);

  // module1 still holds Timeouts, hence kNotEmpty.
  EXPECT_EQ(reg.DeleteKey("SOFTWARE\\m\\module1"), RegStatus::kNotEmpty);
  EXPECT_EQ(module.DeleteSubKey("TIMEOUTS"), RegStatus::kOk);
  EXPECT_EQ(module.DeleteSubKey("Timeouts"), RegStatus::kNotFound);
  // A handle to a deleted key finds nothing and writes nothing back.
  uint32_t d = 0;
  // The handle outlives its key: reads find nothing, and the write below does not recreate the
  // folder, as KeyExists confirms.
  EXPECT_EQ(timeouts.QueryDword("0x1201", &d), RegStatus::kNotFound);
  EXPECT_EQ(timeouts.SetDword("0x1201", 1), RegStatus::kNotFound);
  EXPECT_FALSE(reg.KeyExists("SOFTWARE\\m\\module1\\Timeouts"));

  // A null out-handle is allowed, and the missing middle key "Uart" is made on the way.
  ASSERT_EQ(module.CreateSubKey("Uart\\Deep", nullptr), RegStatus::kOk);
  EXPECT_EQ(reg.DeleteTree("software\\M"), RegStatus::kOk);
  EXPECT_FALSE(reg.KeyExists("SOFTWARE\\m"));
  EXPECT_TRUE(reg.KeyExists("SOFTWARE"));
  // An empty path would name the whole hive, which DeleteTree refuses.
  EXPECT_EQ(reg.DeleteTree(""), RegStatus::kInvalidName);
  EXPECT_EQ(reg.DeleteKey("SOFTWARE\\gibt es nicht"), RegStatus::kNotFound);
}

TEST_F(RegistryTest, DamagedValuesFileIsReportedAndNotOverwritten) {
  RegistryKey key;
  ASSERT_EQ(Registry(root_).CreateKey("K", &key), RegStatus::kOk);
  ASSERT_EQ(key.SetDword("a", 1), RegStatus::kOk);
  // The key "K" lives in a folder named in lower case, "k", with its values in ".values".
  const fs::path values = fs::path(root_) / "HKEY_LOCAL_MACHINE" / "k" / ".values";
  ASSERT_TRUE(fs::exists(values));
  // Replacing the values file with content the store cannot parse.
  std::ofstream(values, std::ios::binary) << "garbage\n";
  uint32_t d = 0;
  EXPECT_EQ(key.QueryDword("a", &d), RegStatus::kIoError);
  // A write must not replace an unparsable values file; the read-back below proves it was left
  // untouched.
  EXPECT_EQ(key.SetDword("b", 2), RegStatus::kIoError);
  std::ifstream in(values);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "garbage");
}

// Four threads, each with its own Registry on the same root, write 15 values each to one key.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      RegistryKey key;
      // Status not checked here; a failure shows up in the count below.
      Registry(root_).CreateKey("Shared", &key);
      for (int i = 0; i < 15; ++i) {
        // Names are distinct across threads, e.g. thread 1 writes v100 to v114, so 4 x 15 = 60
        // values must be found.
        EXPECT_EQ(key.SetDword("v" + std::to_string(t * 100 + i), static_cast<uint32_t>(i)), RegStatus::kOk);
      }
    });
  }
  for (auto& th : threads) th.join();
  RegistryKey key;
  ASSERT_EQ(Registry(root_).OpenKey("shared", &key), RegStatus::kOk);
  std::vector<RegValue> values;
  ASSERT_EQ(key.Values(&values), RegStatus::kOk);
  EXPECT_EQ(values.size(), 60u);
  // No file whose name contains ".tmp." may be left behind.
  for (const auto& e : AllEntries()) EXPECT_EQ(e.find(".tmp."), std::string::npos) << e;
}

TEST(RegistryRootTest, FromEnvironment) {
  // Sets process-wide environment, so this test assumes no other test reads the variable at the
  // same time.
  setenv("KZV_REGISTRY_ROOT", "/tmp/some/where", 1);
  EXPECT_EQ(Registry::FromEnvironment().root(), "/tmp/some/where");
  // An empty variable counts as unset and gives the built-in default.
  setenv("KZV_REGISTRY_ROOT", "", 1);
  EXPECT_EQ(Registry::DefaultRoot(), "/var/lib/kzv/registry");
  unsetenv("KZV_REGISTRY_ROOT");
  EXPECT_EQ(Registry::DefaultRoot(), "/var/lib/kzv/registry");
}

// The store holds settings another account must not set: in a folder it
// could swap, or under one, nothing is read or written, nor is a store
// made there; closed again, the same store is used.
TEST_F(RegistryTest, AStoreOtherAccountsCouldSwapIsNeitherReadNorWritten) {
  {
    RegistryKey key;
    // A value written while every folder is closed to others, to be read back after each case.
    ASSERT_EQ(Registry(root_).CreateKey("SOFTWARE\\Ravelok", &key), RegStatus::kOk);
    ASSERT_EQ(key.SetDword("SecurityLevel", 1), RegStatus::kOk);
  }
  struct Case {
    const char* what;
    fs::path folder;
    fs::perms open;
  };
  const fs::path above = base_ / "darueber";
  fs::create_directories(above);
  // Three ways the store becomes changeable by others: its own folder writable by all, the same
  // with the sticky bit, or base_ above it writable by all.
  const Case cases[] = {{"the store open to all", root_, fs::perms::all},
                        {"the store sticky and open to all", root_, fs::perms::all | fs::perms::sticky_bit},
                        {"a folder above open to all", base_, fs::perms::all}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Saved so the case can be undone before the next one.
    const fs::perms closed = fs::status(c.folder).permissions();
    fs::permissions(c.folder, c.open);
    Registry reg(root_);
    RegistryKey key;
    errno = 0;
    EXPECT_EQ(reg.OpenKey("SOFTWARE\\Ravelok", &key), RegStatus::kRefused);
    // A refusal also leaves errno at EACCES.
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(reg.OpenKey("", &key), RegStatus::kRefused);
    EXPECT_EQ(reg.CreateKey("SOFTWARE\\Neu", &key), RegStatus::kRefused);
    EXPECT_EQ(reg.DeleteTree("SOFTWARE\\Ravelok"), RegStatus::kRefused);
    // Nor is a new store made under a folder others may write.
    EXPECT_EQ(Registry((above / "neu").string()).CreateKey("SOFTWARE", &key),
              c.folder == base_ ? RegStatus::kRefused : RegStatus::kOk);
    fs::permissions(c.folder, closed);
    // Removed so the next case again starts without that store.
    fs::remove_all(above / "neu");
    // Once closed again, the same store answers with the old value, and the refused create left no
    // key.
    ASSERT_EQ(reg.OpenKey("SOFTWARE\\Ravelok", &key), RegStatus::kOk);
    uint32_t level = 0;
    EXPECT_EQ(key.QueryDword("SecurityLevel", &level), RegStatus::kOk);
    EXPECT_EQ(level, 1u);
    EXPECT_FALSE(reg.KeyExists("SOFTWARE\\Neu"));
  }
  // A store that is not there yet is made owner-writable only, whatever
  // the umask, and so are its keys and their values.
  const mode_t old_mask = ::umask(0);
  RegistryKey key;
  const RegStatus made = Registry((above / "frisch" / "store").string()).CreateKey("SOFTWARE", &key);
  // Written only if the key was made, so the umask is put back before any assertion can end the
  // test.
  const RegStatus set = made == RegStatus::kOk ? key.SetDword("SecurityLevel", 1) : made;
  ::umask(old_mask);
  ASSERT_EQ(made, RegStatus::kOk);
  ASSERT_EQ(set, RegStatus::kOk);
  const fs::path software = above / "frisch" / "store" / "HKEY_LOCAL_MACHINE" / "software";
  // Each folder made on the way, and the values file, must lack group and other write.
  for (const fs::path& folder : {above / "frisch", above / "frisch" / "store", software, software / ".values"}) {
    EXPECT_EQ(fs::status(folder).permissions() & (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none)
        << folder;
  }
}

// Inside the store every folder down to a key and the key's values file
// are opened without following a link and judged on what was opened: a
// link, an entry another account owns or may write, or no regular file
// where the values are is refused (nothing read, nothing written), and the
// refusal names it; mended, the key answers as ever.
TEST_F(RegistryTest, AnEntryInTheStoreOthersCouldChangeIsRefused) {
  // An account id distinct from the test's own, used as the new owner in the chown cases.
  constexpr uid_t kNobody = 65534;
  const fs::path hive = fs::path(root_) / "HKEY_LOCAL_MACHINE";
  const fs::path key_folder = hive / "software" / "ravelok";
  const fs::path values = key_folder / ".values";
  {
    RegistryKey key;
    ASSERT_EQ(Registry(root_).CreateKey("SOFTWARE\\Ravelok", &key), RegStatus::kOk);
    ASSERT_EQ(key.SetDword("SecurityLevel", 1), RegStatus::kOk);
  }
  const fs::path theirs = base_ / "fremd.values";
  // A copy used as the target of the values link; its content is compared before and after to
  // prove nothing was written through the link.
  fs::copy_file(values, theirs);
  struct Case {
    const char* what;
    bool needs_root;
    std::function<void()> make, undo;
    fs::path named;
    // Each case names the entry to be reported, its kind and the fault expected in LastRefusal.
    SiteEntry entry;
    SiteFolderFault fault;
  };
  const Case cases[] = {
      {"the hive a link to a copy", false,
       [&] {
         fs::rename(hive, base_ / "kopie");
         fs::create_directory_symlink(base_ / "kopie", hive);
       },
       [&] {
         fs::remove(hive);
         fs::rename(base_ / "kopie", hive);
       },
       hive, SiteEntry::kLink, SiteFolderFault::kNotAFolder},
      {"a key folder open to all", false, [&] { fs::permissions(key_folder, fs::perms(0777)); },
       [&] { fs::permissions(key_folder, fs::perms(0755)); }, key_folder, SiteEntry::kFolder,
       SiteFolderFault::kSiteOpen},
      {"a key folder another account's", true, [&] { ASSERT_EQ(::chown(key_folder.c_str(), kNobody, kNobody), 0); },
       [&] { ASSERT_EQ(::chown(key_folder.c_str(), 0, 0), 0); }, key_folder, SiteEntry::kFolder,
       SiteFolderFault::kSiteNotOwn},
      {"the values a link to another file", false,
       [&] {
         fs::rename(values, base_ / "werte");
         fs::create_symlink(theirs, values);
       },
       [&] {
         fs::remove(values);
         fs::rename(base_ / "werte", values);
       },
       values, SiteEntry::kLink, SiteFolderFault::kNotAFolder},
      {"the values open to all", false, [&] { fs::permissions(values, fs::perms(0666)); },
       [&] { fs::permissions(values, fs::perms(0644)); }, values, SiteEntry::kFile, SiteFolderFault::kSiteOpen},
      {"the values another account's", true, [&] { ASSERT_EQ(::chown(values.c_str(), kNobody, kNobody), 0); },
       [&] { ASSERT_EQ(::chown(values.c_str(), 0, 0), 0); }, values, SiteEntry::kFile, SiteFolderFault::kSiteNotOwn},
      {"a FIFO in the values' place", false,
       [&] {
         fs::rename(values, base_ / "werte");
         ASSERT_EQ(::mkfifo(values.c_str(), 0600), 0);
       },
       [&] {
         fs::remove(values);
         fs::rename(base_ / "werte", values);
       },
       values, SiteEntry::kFile, SiteFolderFault::kNotAFolder},
  };
  const Registry reg(root_);
  RegistryKey held;
  // Opened while everything is sound, to show that a handle held across the change is refused as
  // well.
  ASSERT_EQ(reg.OpenKey("SOFTWARE\\Ravelok", &held), RegStatus::kOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Giving a file to another account needs root; the undo likewise gives it back to root.
    if (c.needs_root && ::geteuid() != 0) continue;  // only root gives a file away
    uint32_t level = 0;
    // The previous case's undo must have left the key readable.
    ASSERT_EQ(held.QueryDword("SecurityLevel", &level), RegStatus::kOk);
    c.make();
    const std::string theirs_before = test_support::ReadWholeText(theirs.string());
    RegistryKey key;
    RegValue value;
    // A path-based read, reads and writes through the held handle, and a fresh Registry are all
    // refused.
    EXPECT_EQ(reg.QueryValue("SOFTWARE\\Ravelok", "SecurityLevel", &value), RegStatus::kRefused);
    EXPECT_EQ(held.QueryDword("SecurityLevel", &level), RegStatus::kRefused);
    EXPECT_EQ(held.SetDword("SecurityLevel", 3), RegStatus::kRefused);
    EXPECT_EQ(Registry(root_).OpenKey("SOFTWARE\\Ravelok", &key), RegStatus::kRefused);
    // A key below is reached through the folder (not through the values).
    if (c.named != values) EXPECT_EQ(reg.CreateKey("SOFTWARE\\Ravelok\\Neu", &key), RegStatus::kRefused);
    // reg's most recent refusal must name the changed entry by its full path.
    const std::optional<SiteFolderFinding> refusal = reg.LastRefusal();
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->folder, c.named.string());
    EXPECT_EQ(refusal->entry, c.entry);
    EXPECT_EQ(refusal->fault, c.fault);
    EXPECT_EQ(test_support::ReadWholeText(theirs.string()), theirs_before);
    c.undo();
    ASSERT_EQ(held.QueryDword("SecurityLevel", &level), RegStatus::kOk);
    EXPECT_EQ(level, 1u);
    EXPECT_FALSE(reg.KeyExists("SOFTWARE\\Ravelok\\Neu"));
  }
}

// What was read is kept, and a later read looks only whether anything on
// the way changed: with no file handle left, a value read before is read
// again from what was kept; a value written since, a folder above opened
// to others, or an access list set on a folder whose group may write it
// (its mode unchanged) is seen at the next read.
TEST_F(RegistryTest, AReadIsAnsweredFromWhatWasKeptUntilSomethingChanges) {
  {
    RegistryKey key;
    ASSERT_EQ(Registry(root_).CreateKey("SOFTWARE\\Ravelok", &key), RegStatus::kOk);
    ASSERT_EQ(key.SetDword("SecurityLevel", 1), RegStatus::kOk);
  }
  const Registry reg(root_);
  RegValue value;
  // This first read comes right after the write, while the file's time stamp may still share its
  // tick.
  ASSERT_EQ(reg.QueryValue("SOFTWARE\\Ravelok", "SecurityLevel", &value), RegStatus::kOk);
  // Written a moment ago: read again until its time stamp is past a tick
  // of the file system's clock, then kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(reg.QueryValue("SOFTWARE\\Ravelok", "SecurityLevel", &value), RegStatus::kOk);
  {
    // A soft limit of zero open files makes any new open fail, so success must come from what was
    // kept.
    rlimit kept{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &kept), 0);
    rlimit none = kept;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    const RegStatus st = reg.QueryValue("SOFTWARE\\Ravelok", "SecurityLevel", &value);
    // Put back before the checks so a failed expectation does not leave the process unable to open
    // files.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &kept), 0);
    EXPECT_EQ(st, RegStatus::kOk);
    EXPECT_EQ(value.AsDword(), 1u);
  }
  {
    RegistryKey key;
    ASSERT_EQ(Registry(root_).OpenKey("SOFTWARE\\Ravelok", &key), RegStatus::kOk);
    // A write through another Registry object, which reg must see at its next read.
    ASSERT_EQ(key.SetDword("SecurityLevel", 2), RegStatus::kOk);
  }
  ASSERT_EQ(reg.QueryValue("SOFTWARE\\Ravelok", "SecurityLevel", &value), RegStatus::kOk);
  EXPECT_EQ(value.AsDword(), 2u);

  // Opening a folder above the store to all is noticed at the next read, and undoing it is noticed
  // too.
  fs::permissions(base_, fs::perms(0777));
  EXPECT_EQ(reg.QueryValue("SOFTWARE\\Ravelok", "SecurityLevel", &value), RegStatus::kRefused);
  fs::permissions(base_, fs::perms(0700));
  ASSERT_EQ(reg.QueryValue("SOFTWARE\\Ravelok", "SecurityLevel", &value), RegStatus::kOk);

  // Group write is harmless only while no other account is in the group; otherwise the setup below
  // would be refused and prove nothing.
  if (GroupHoldsOtherAccounts(::getegid(), ::geteuid())) GTEST_SKIP() << "the account's group holds other accounts";
  const fs::path software = fs::path(root_) / "HKEY_LOCAL_MACHINE" / "software";
  // uid -1 keeps the owner; only the group changes to the test's own.
  ASSERT_EQ(::chown(software.c_str(), static_cast<uid_t>(-1), ::getegid()), 0);
  fs::permissions(software, fs::perms(0775));
  // Group-writable but with only this account in the group, so the read still succeeds.
  ASSERT_EQ(reg.QueryValue("SOFTWARE\\Ravelok", "SecurityLevel", &value), RegStatus::kOk);
  if (!test_support::GrantWriteByAccessList(software.string(), 65534)) {
    GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
  }
  // The access list leaves the mode bits unchanged, so only a check that reads the list can see
  // the new writer.
  ASSERT_EQ(fs::status(software).permissions(), fs::perms(0775));
  EXPECT_EQ(reg.QueryValue("SOFTWARE\\Ravelok", "SecurityLevel", &value), RegStatus::kRefused);
  ASSERT_TRUE(reg.LastRefusal().has_value());
  EXPECT_EQ(reg.LastRefusal()->folder, software.string());
}

// Within one look (one call of a library) each folder on the way is looked
// at once: a change meanwhile is seen by the next look, and by every read
// outside the look (another thread's) at once; nothing of the look stays
// once it is over.
TEST_F(RegistryTest, ALookLooksAtEachFolderOnceAndOnlyForItsThread) {
  {
    RegistryKey key;
    ASSERT_EQ(Registry(root_).CreateKey("SOFTWARE\\Ravelok", &key), RegStatus::kOk);
    ASSERT_EQ(key.SetDword("SecurityLevel", 1), RegStatus::kOk);
    ASSERT_EQ(Registry(root_).CreateKey("SOFTWARE\\Marwold", &key), RegStatus::kOk);
    ASSERT_EQ(key.SetDword("Port", 2), RegStatus::kOk);
  }
  const Registry reg(root_);
  const fs::path software = fs::path(root_) / "HKEY_LOCAL_MACHINE" / "software";
  RegValue value;
  // Both kept, once their values are past the tick they were written in.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(reg.QueryValue("SOFTWARE\\Ravelok", "SecurityLevel", &value), RegStatus::kOk);
  ASSERT_EQ(reg.QueryValue("SOFTWARE\\Marwold", "Port", &value), RegStatus::kOk);
  {
    // While `looking` is alive, reads on this thread through reg are one look: each folder is
    // checked at most once.
    OneLook look;
    const RegistryLook looking(reg, look);
    ASSERT_EQ(reg.QueryValue("SOFTWARE\\Ravelok", "SecurityLevel", &value), RegStatus::kOk);
    // The software folder is opened to all after the look already passed it.
    fs::permissions(software, fs::perms(0777));
    // Same look, software folder already checked, so Marwold's read is still answered.
    EXPECT_EQ(reg.QueryValue("SOFTWARE\\Marwold", "Port", &value), RegStatus::kOk);
    RegStatus other_thread = RegStatus::kOk;
    // Another thread is outside the look and sees the open folder at once.
    std::thread([&] { other_thread = reg.QueryValue("SOFTWARE\\Ravelok", "SecurityLevel", &value); }).join();
    EXPECT_EQ(other_thread, RegStatus::kRefused);
  }
  // With the look over, both keys are refused; closing the folder again restores them.
  EXPECT_EQ(reg.QueryValue("SOFTWARE\\Ravelok", "SecurityLevel", &value), RegStatus::kRefused);
  EXPECT_EQ(reg.QueryValue("SOFTWARE\\Marwold", "Port", &value), RegStatus::kRefused);
  fs::permissions(software, fs::perms(0755));
  EXPECT_EQ(reg.QueryValue("SOFTWARE\\Marwold", "Port", &value), RegStatus::kOk);
}

}  // namespace
}  // namespace kzv
