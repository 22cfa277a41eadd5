// The delete-then-store of a changed user: a store that fails leaves the
// old entry, whichever write fails, also for the next opening.
#include "brel/api/export_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "brel/archive/user_archive.h"
#include "brel/records/fingerprint_object.h"

namespace brel {
namespace {

namespace fs = std::filesystem;

// Seals until the armed write, which fails.
class FailingOnce final : public RecordCipher {
 public:
  // The call that takes countdown to exactly zero fails with 3085 and writes nothing. Every other
  // call copies its input, so with countdown 3 the first two seals pass and the third fails. From
  // -1 the count only falls further from zero.
  int Encrypt(const MemBlock& in, MemBlock& out) override {
    if (--countdown == 0) return 3085;
    out = in;
    return 0;
  }
  int Decrypt(const MemBlock& in, MemBlock& out) override {
    out = in;
    return 0;
  }
  int countdown = -1;
};

std::string CommentOf(UserArchive& archive, const char* id) {
  FingerprintObjectSet found;
  // A key with only the id set. Any Find failure reads as "<missing>", which matches neither
  // expected comment.
  if (archive.Find(UserDataObject(id, "", "", "", ""), found, false) != 0) return "<missing>";
  UserDataObject user;
  found.GetUserData(user);
  return user.Kommentar;
}

TEST(ExportSupport, AChangedUserThatCannotBeStoredKeepsItsOldEntry) {
  const fs::path root = fs::temp_directory_path() / ("brel-replace-" + std::to_string(::getpid()));
  int failed = 0;
  for (int write = 1; write <= 6; ++write) {
    SCOPED_TRACE(write);
    fs::remove_all(root);
    FailingOnce cipher;
    UserArchive archive(root.c_str(), "a+", &cipher, 7);
    FingerprintObjectSet old_set(UserDataObject("1", "Vor", "Nach", "RI", "old"));
    ASSERT_EQ(archive.Add(old_set, kPolicyOwnId), 0);
    FingerprintObjectSet changed(UserDataObject("1", "Vor", "Nach", "RI", "new"));
    // Arms the write-th encryption inside ReplaceUser. Each of the first six is tried in turn, on
    // a freshly made archive.
    cipher.countdown = write;
    const int rc = ReplaceUser(archive, changed);
    cipher.countdown = -1;
    EXPECT_EQ(CommentOf(archive, "1"), rc == 0 ? "new" : "old") << rc;
    ASSERT_EQ(archive.Close(), 0);
    UserArchive again(root.c_str(), "r", &cipher, 7);
    EXPECT_EQ(CommentOf(again, "1"), rc == 0 ? "new" : "old") << rc;
    failed += rc != 0;
  }
  // At least one armed write must land inside ReplaceUser, or the loop proved nothing about
  // failures.
  EXPECT_GT(failed, 0);
  fs::remove_all(root);
}

}  // namespace
}  // namespace brel
