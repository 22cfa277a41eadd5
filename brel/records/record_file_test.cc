// Record files: naming, the cipher step, and that a failed save never
// costs the file that was there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "brel/records/minutia_list.h"
#include "brel/records/schema_records.h"
#include "brel/records/test_support.h"
#include "brel/records/user_data.h"

namespace brel {
namespace {

using testing::CodeOf;
using testing::ReadFile;
using testing::TempDir;

// Adds one to every byte; can be told to refuse.
class ShiftCipher : public RecordCipher {
 public:
  // Byte arithmetic wraps, so 255 becomes 0 and Decrypt turns it back.
  int Encrypt(const MemBlock& in, MemBlock& out) override {
    // A nonzero result is a refusal.
    if (refuse) return 1;
    out = in;
    for (int32_t i = 0; i < out.length(); ++i) ++out.bytes()[i];
    return 0;
  }
  int Decrypt(const MemBlock& in, MemBlock& out) override {
    if (refuse) return 1;
    out = in;
    for (int32_t i = 0; i < out.length(); ++i) --out.bytes()[i];
    return 0;
  }
  bool refuse = false;
};

TEST(RecordFile, CipherRoundTripAndRefusals) {
  TempDir dir;
  ShiftCipher cipher;
  CommentRecord c;
  c.Kommentar = "secret";
  c.set_name("4");
  ASSERT_EQ(c.SaveToFile(dir / "u", &cipher), 0);
  // A record named 4 saved under u goes to u_4.txt, and loading from u_4 brings the name back.
  const std::string sealed = ReadFile(dir / "u_4.txt");
  // The shifted bytes must not contain the plain text.
  EXPECT_EQ(sealed.find("secret"), std::string::npos);

  CommentRecord back;
  ASSERT_EQ(back.LoadFromFile(dir / "u_4", &cipher), 0);
  EXPECT_EQ(back.Kommentar, "secret");
  EXPECT_EQ(back.name(), "4");

  cipher.refuse = true;
  // A refusing cipher makes a load fail with kCipherRejected but a save fail with kFileFailed.
  EXPECT_EQ(CodeOf([&] { back.LoadFromFile(dir / "u_4", &cipher); }), code::kCipherRejected);
  c.Kommentar = "changed";
  EXPECT_EQ(c.SaveToFile(dir / "u", &cipher), code::kFileFailed);
  EXPECT_EQ(ReadFile(dir / "u_4.txt"), sealed);  // the old file is kept
}

TEST(RecordFile, FailedSavesKeepTheOldFileAndLeaveNoTemporaries) {
  TempDir dir;
  CommentRecord c;
  c.Kommentar = "first";
  ASSERT_EQ(c.SaveToFile(dir / "r", nullptr), 0);
  const std::string before = ReadFile(dir / "r.txt");

  c.Kommentar = "has \" quote";  // could not be read back
  // A quote cannot be written inside a quoted string, so the save fails with kBadId and the file
  // stays as it was.
  EXPECT_EQ(c.SaveToFile(dir / "r", nullptr), code::kBadId);
  EXPECT_EQ(ReadFile(dir / "r.txt"), before);
  c.Kommentar = "second";
  EXPECT_EQ(c.SaveToFile(dir / "missing/r", nullptr), code::kFileFailed);

  ASSERT_EQ(c.SaveToFile(dir / "r.old", nullptr), 0);  // the extension is dropped
  EXPECT_NE(ReadFile(dir / "r.txt").find("second"), std::string::npos);
  int files = 0;
  // Exactly one regular file remains: no temporary from the failed saves and none named r.old.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST(RecordFile, UnderscoreRulesUseTheLastPathComponent) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a_b");
  std::filesystem::create_directories(dir / "_x");
  for (const char* f : {"a_b/u1.min", "a_b/u1_3.min", "_x/u2.min", "a_b/_7.min"}) std::ofstream(dir / f) << "x";
  struct Case {
    std::string file;
    int code;
    const char* name;
  };
  const Case cases[] = {
      {dir / "a_b/u1", 0, ""},
      {dir / "a_b/u1_3", 0, "3"},
      {dir.path().string() + "\\a_b\\u1_3", 0, "3"},
      {dir / "_x/u2", 0, ""},
      {dir / "a_b/_7", code::kFileFailed, ""},
      {dir.path().string() + "\\a_b\\_7", code::kFileFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string name = "?";
    // The name stays ? when the constructor fails, so it is checked only for the cases expected to
    // load.
    EXPECT_EQ(CodeOf([&] { name = FingerprintObject(c.file, "min", nullptr).name(); }), c.code);
    if (c.code == 0) {
      EXPECT_EQ(name, c.name);
    }
  }
}

TEST(RecordFile, FilesOverTwoGigabytesAreRefused) {
  TempDir dir;
  {
    std::ofstream(dir / "big.min") << "x";
  }
  // That is 2147483649 bytes, two more than the largest int32 length.
  std::filesystem::resize_file(dir / "big.min", (uint64_t{1} << 31) + 1);  // sparse, nothing is read
  EXPECT_EQ(CodeOf([&] { FingerprintObject p(dir / "big", "min", nullptr); }), code::kFileFailed);
}

TEST(RecordFile, PlainRecordsSaveTheirBytes) {
  TempDir dir;
  FingerprintObject plain;
  // The length 9 keeps the embedded NUL, and the file must hold exactly those nine bytes with no
  // NUL added.
  plain.set_data(MemBlock("raw\0bytes", 9));
  plain.set_name("2");
  ASSERT_EQ(plain.SaveToFile(dir / "p", nullptr), 0);
  EXPECT_EQ(ReadFile(dir / "p_2.property"), std::string("raw\0bytes", 9));
  EXPECT_EQ(CodeOf([] { FingerprintObject f("", 3); }), code::kBadSize);
  EXPECT_EQ(CodeOf([] { MemBlock b(-1); }), code::kNegativeSize);
  MemBlock a = MemBlock::FromText("ab");
  // FromText gives three bytes, so appending the block to itself gives six.
  a.Append(a);
  EXPECT_EQ(a.length(), 6);
  UserDataObject bad;
  FingerprintObject text;
  // The data text gives the instance name 3 and the single value -4.
  text.set_data(MemBlock::FromText("Record key { Record K { Type Integer MaxVariant } RecordData K 3 { -4 } }"));
  EXPECT_EQ(bad.ParseData(text, nullptr), 8);  // a negative running number
  EXPECT_EQ(bad.name(), "0");                 // left reset
}

}  // namespace
}  // namespace brel
