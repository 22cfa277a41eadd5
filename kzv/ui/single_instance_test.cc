// Where the single-instance lock lives: only in a folder that this account
// alone can have made; a folder of another owner, one open to others that
// is not ours, or a link is never used.
#include "kzv/ui/single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/testing/test_files.h"

namespace kzv {
namespace {

using test_support::TempDir;

// XDG_RUNTIME_DIR for one test, restored afterwards.
class RuntimeDirEnv {
 public:
  explicit RuntimeDirEnv(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    if (value) {
      ::setenv("XDG_RUNTIME_DIR", value->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  ~RuntimeDirEnv() {
    if (old_) {
      ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string Folder(const TempDir& site) {
  return SingleInstance::FolderFor(QString::fromStdString(site.path())).toStdString();
}

TEST(SingleInstanceFolder, PrivateRuntimeFolderElseOneInsideTheSite) {
  const struct {
    const char* what;
    mode_t runtime_mode;  // 0: XDG_RUNTIME_DIR unset
    bool in_runtime;
  } cases[] = {
      {"runtime folder ours and 0700", 0700, true},
      {"runtime folder open to the group", 0750, false},
      {"runtime folder open to all", 0777, false},
      {"no runtime folder", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir site("kzv_lock_site");
    TempDir runtime("kzv_lock_run");
    ASSERT_EQ(0, ::chmod(runtime.path().c_str(), c.runtime_mode == 0 ? 0700 : c.runtime_mode));
    RuntimeDirEnv env(c.runtime_mode == 0 ? std::nullopt : std::optional<std::string>(runtime.path()));
    const std::string folder = Folder(site);
    if (c.in_runtime) {
      EXPECT_EQ(runtime.path(), folder);
      EXPECT_FALSE(std::filesystem::exists(site / ".programmsperre"));
    } else {
      EXPECT_EQ(site / ".programmsperre", folder);
      EXPECT_EQ(0700u, ModeOf(folder));
    }
    const QString key = SingleInstance::KeyFor(QString::fromStdString(site.path()));
    EXPECT_TRUE(key.startsWith(QString::fromStdString(folder) + "/KZVClass-")) << key.toStdString();
  }
}

TEST(SingleInstanceFolder, WhatIsInTheSiteFoldersPlaceIsUsedOnlyWhenOurs) {
  RuntimeDirEnv env(std::nullopt);
  {
    // Ours, but left open by an older start: closed and used.
    TempDir site("kzv_lock_site");
    ASSERT_EQ(0, ::mkdir((site / ".programmsperre").c_str(), 0700));
    ASSERT_EQ(0, ::chmod((site / ".programmsperre").c_str(), 0777));
    EXPECT_EQ(site / ".programmsperre", Folder(site));
    EXPECT_EQ(0700u, ModeOf(site / ".programmsperre"));
  }
  {
    // A link, even to a private folder of ours: someone else may have laid it.
    TempDir site("kzv_lock_site");
    TempDir elsewhere("kzv_lock_else");
    ASSERT_EQ(0, ::chmod(elsewhere.path().c_str(), 0700));
    ASSERT_EQ(0, ::symlink(elsewhere.path().c_str(), (site / ".programmsperre").c_str()));
    EXPECT_EQ("", Folder(site));
    EXPECT_EQ(QString(), SingleInstance::KeyFor(QString::fromStdString(site.path())));
  }
  {
    // Not a folder at all.
    TempDir site("kzv_lock_site");
    std::ofstream(site / ".programmsperre") << "x";
    EXPECT_EQ("", Folder(site));
  }
}

// Another account's folders: the runtime folder and the site's are both
// passed over, and what they hold is left as it is.
TEST(SingleInstanceFolder, FoldersOfAnotherOwnerAreNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  constexpr uid_t kOther = 54321;
  TempDir site("kzv_lock_site");
  TempDir runtime("kzv_lock_run");
  ASSERT_EQ(0, ::chmod(runtime.path().c_str(), 0700));
  ASSERT_EQ(0, ::chown(runtime.path().c_str(), kOther, kOther));
  ASSERT_EQ(0, ::mkdir((site / ".programmsperre").c_str(), 0755));
  ASSERT_EQ(0, ::chown((site / ".programmsperre").c_str(), kOther, kOther));
  RuntimeDirEnv env(runtime.path());
  EXPECT_EQ("", Folder(site));
  EXPECT_EQ(QString(), SingleInstance::KeyFor(QString::fromStdString(site.path())));
  struct stat st {};
  ASSERT_EQ(0, ::lstat((site / ".programmsperre").c_str(), &st));
  EXPECT_EQ(kOther, st.st_uid);
  EXPECT_EQ(0755u, st.st_mode & 07777);
}

}  // namespace
}  // namespace kzv
