/*
 * Tests the person store and the finger log against a fresh temporary folder per test: which names
 * are accepted, a write and read round trip with lookup in any letter case, what counts as a
 * corrupt person file, which entries List reports, owner-only modes on folder, file and log, and
 * log stamping and rotation. Nothing is shared between tests. The log tests take time from a
 * FakeClock, so every stamp is known in advance.
 */
#include "plugins/belko1dll/person_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/fake_clock.h"
#include "platform/testing/test_files.h"
#include "plugins/belko1dll/finger_log.h"

namespace belko {
namespace {

using kzv::test_support::ReadWholeText;
using kzv::test_support::TempDir;

// A single dot is allowed; only "..", slashes and control bytes are refused, and 20 bytes is the
// last accepted length.
TEST(PersonName, OnlyNamesThatStayInTheFolder) {
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"Meier", true},
      {"Meier2", true},
      {"A.B", true},
      {std::string(20, 'x'), true},
      {"", false},
      {std::string(21, 'x'), false},
      {"../x", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {std::string("a\nb"), false},
      {std::string("a\x7f"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.valid, ValidPersonName(c.name)) << c.name;
}

TEST(PersonStore, WritesExactlyTheReferenceAndReadsItBack) {
  TempDir dir("belko_store");
  PersonStore store(dir.path());
  Reference ref{};
  ref[0] = 3;
  ref[1] = 0xAA;
  // The slots are 256 bytes each, so the third slot starts at 512; length 255 fills bytes 513 to
  // 767, which leaves no trailing zeros to check.
  ref[512] = 255;  // a full last slot: its last byte is the file's last
  ref[767] = 0x55;
  ASSERT_TRUE(store.Write("Meier", ref));
  EXPECT_EQ(768u, ReadWholeText(dir / "Daten/Meier.FPR").size());
  Reference back{};
  EXPECT_EQ(PersonStore::ReadResult::kOk, store.Read("Meier", &back));
  EXPECT_EQ(ref, back);
  // Another spelling finds the same person, as it did on the old system.
  EXPECT_EQ(PersonStore::ReadResult::kOk, store.Read("MEIER", &back));
  EXPECT_TRUE(store.Remove("meier"));
  EXPECT_EQ(PersonStore::ReadResult::kMissing, store.Read("Meier", &back));
  // Write refuses the name before it creates the folder or any file.
  EXPECT_FALSE(store.Write("../x", ref));
}

TEST(PersonStore, ShortFileIsCorruptAndListSkipsWhatIsNoName) {
  TempDir dir("belko_store");
  PersonStore store(dir.path());
  ASSERT_TRUE(store.MakeFolder());
  std::ofstream(dir / "Daten/Kurz.FPR") << "zu kurz";
  Reference ref{};
  EXPECT_EQ(PersonStore::ReadResult::kCorrupt, store.Read("Kurz", &ref));
  // Write does not check the slots: this all-zero reference is stored even though Read would call
  // it corrupt.
  ASSERT_TRUE(store.Write("Zweite2", ref));
  std::ofstream(dir / ("Daten/" + std::string(21, 'L') + ".FPR")) << std::string(768, '\0');
  std::ofstream(dir / "Daten/Notiz.txt") << "x";
  std::ofstream(dir / "Daten/Alt.x.fpr") << std::string(768, '\0');
  std::filesystem::create_directory(dir / "Daten/Ordner.FPR");
  std::vector<std::string> names;
  for (const auto& s : store.List()) names.push_back(s.name);
  // Kurz is listed although it is corrupt, because List never reads contents. The 21-byte name
  // fails ValidPersonName, Notiz.txt has the wrong extension, and the folder Ordner.FPR is not a
  // regular file. Alt.x.fpr passes because the extension is compared without case and the name is
  // cut at the first dot. The order follows the paths.
  EXPECT_EQ((std::vector<std::string>{"Alt", "Kurz", "Zweite2"}), names);
}

// What a person file holds: lengths and data, zeros after them, and no
// byte beyond its three slots.
TEST(PersonStore, SlotsThatAreNoReferenceAreCorrupt) {
  TempDir dir("belko_store");
  PersonStore store(dir.path());
  ASSERT_TRUE(store.MakeFolder());
  const auto reference = [](std::initializer_list<std::pair<int, uint8_t>> bytes) {
    std::string file(768, '\0');
    for (const auto& [at, value] : bytes) file[at] = static_cast<char>(value);
    return file;
  };
  // "data in an empty slot": byte 600 lies in the third slot, whose length byte at 512 is zero, so
  // every byte of that slot must be zero. "zeros after": ReadFile stops after 769 bytes, so any
  // file of 769 bytes or more is refused whatever it holds.
  const struct {
    const char* what;
    std::string file;
    PersonStore::ReadResult result;
  } cases[] = {
      {"one slot", reference({{256, 2}, {257, 9}, {258, 9}}), PersonStore::ReadResult::kOk},
      {"byte after the data", reference({{0, 2}, {1, 9}, {2, 9}, {3, 1}}), PersonStore::ReadResult::kCorrupt},
      {"data in an empty slot", reference({{0, 1}, {1, 9}, {600, 1}}), PersonStore::ReadResult::kCorrupt},
      {"no slot filled", reference({}), PersonStore::ReadResult::kCorrupt},
      {"one byte short", std::string(767, '\x01'), PersonStore::ReadResult::kCorrupt},
      {"one byte over", reference({{0, 1}, {1, 9}}) + '\0', PersonStore::ReadResult::kCorrupt},
      {"zeros after", reference({{0, 1}, {1, 9}}) + std::string(1200, '\0'), PersonStore::ReadResult::kCorrupt},
  };
  for (const auto& c : cases) {
    // The same file is truncated and rewritten for each case, so no case sees bytes left over from
    // the one before.
    std::ofstream(dir / "Daten/P.FPR", std::ios::binary | std::ios::trunc) << c.file;
    Reference ref{};
    EXPECT_EQ(c.result, store.Read("P", &ref)) << c.what;
  }
  // Not a regular file: refused at once, even a FIFO without a writer.
  ASSERT_EQ(0, ::mkfifo((dir / "Daten/Rohr.FPR").c_str(), 0600));
  Reference ref{};
  // ReadFile reports kCorrupt for every open failure except ENOENT, and that includes a refused
  // non-regular file.
  EXPECT_EQ(PersonStore::ReadResult::kCorrupt, store.Read("Rohr", &ref));
}

// Fingerprint references are the owner's alone, whatever the umask, and a
// folder an older install left open is closed.
TEST(PersonStore, FolderAndFilesAreOwnerOnly) {
  TempDir dir("belko_store");
  // The old mask is saved so that the process umask can be restored for the tests that follow.
  const mode_t old_mask = ::umask(022);
  PersonStore store(dir.path());
  Reference ref{};
  ref[0] = 1;
  ref[1] = 7;
  ASSERT_TRUE(store.Write("Meier", ref));
  struct stat st {};
  ASSERT_EQ(0, ::stat((dir / "Daten").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  ASSERT_EQ(0, ::stat((dir / "Daten/Meier.FPR").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  // Rewritten over an old world-readable file and folder.
  ASSERT_EQ(0, ::chmod((dir / "Daten/Meier.FPR").c_str(), 0644));
  ASSERT_EQ(0, ::chmod((dir / "Daten").c_str(), 0755));
  // MakeFolder tightens the folder again because the test process owns it. The file gets 0600
  // because a new temporary file is renamed over the old one, so the old file's 0644 mode goes
  // with it.
  ASSERT_TRUE(store.Write("Meier", ref));
  ASSERT_EQ(0, ::stat((dir / "Daten").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  ASSERT_EQ(0, ::stat((dir / "Daten/Meier.FPR").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  ::umask(old_mask);
  // Nothing but the file itself is left: no temporary beside it.
  std::vector<std::string> entries;
  // A failed rename or unlink would leave a "Meier.FPR.tmp.XXXXXX" entry here.
  for (const auto& e : std::filesystem::directory_iterator(dir / "Daten")) entries.push_back(e.path().filename());
  EXPECT_EQ(std::vector<std::string>{"Meier.FPR"}, entries);
}

// The log's lines carry error texts and person names: a log an older
// install left open to others is closed at the next line.
TEST(FingerLog, AnOpenLogIsClosedToOthers) {
  TempDir dir("belko_log");
  kzv::FakeClock clock(0, kzv::test_support::LocalTime(2026, 12, 3, 7, 5, 9));
  std::ofstream((dir / "Finger01.log").c_str()) << "01.01.26 00:00:00  alt\n";
  ASSERT_EQ(0, ::chmod((dir / "Finger01.log").c_str(), 0644));
  FingerLog(dir.path(), clock).Write("Fehler 991");
  struct stat st {};
  ASSERT_EQ(0, ::stat((dir / "Finger01.log").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  // The log is opened in append mode, so the old line is kept, and fchmod narrows the mode because
  // the test owns the file.
  EXPECT_EQ("01.01.26 00:00:00  alt\n03.12.26 07:05:09  Fehler 991\n", ReadWholeText(dir / "Finger01.log"));
}

TEST(FingerLog, StampedLinesAndRotationKeepsTwentyFiles) {
  TempDir dir("belko_log");
  kzv::FakeClock clock(0, kzv::test_support::LocalTime(2026, 12, 3, 7, 5, 9));
  FingerLog log(dir.path(), clock);
  log.Write("Fehler 991");
  // The stamp is 19 characters: two 8-character fields, one space, then two spaces.
  EXPECT_EQ("03.12.26 07:05:09  Fehler 991\n", ReadWholeText(dir / "Finger01.log"));

  // 100-byte entries: every 120 entries one rotation; 25 rotations.
  const std::string text(100 - 20, 'x');
  // Each entry is 19 stamp bytes plus 80 text bytes plus a newline, 100 bytes in all, so a file
  // passes 12000 bytes on its 120th or 121st entry.
  for (int i = 0; i < 120 * 25; ++i) log.Write(text);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename();
    // rfind with position 0 works as a prefix test: only log files may exist, and rotation leaves
    // no other files behind.
    ASSERT_EQ(0u, name.rfind("Finger", 0)) << name;
    ++files;
  }
  EXPECT_EQ(20, files);
  EXPECT_TRUE(std::filesystem::exists(dir / "Finger20.log"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Finger21.log"));
  // A rotated file has just passed the limit, so it holds at most one 100-byte entry beyond 12000.
  EXPECT_GT(std::filesystem::file_size(dir / "Finger02.log"), 12000u);
  EXPECT_LE(std::filesystem::file_size(dir / "Finger02.log"), 12100u);
}

}  // namespace
}  // namespace belko
