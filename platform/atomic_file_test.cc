#include "platform/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_files.h"

namespace {

using kzv::test_support::TempDir;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// A new file gets what the umask leaves of 0666, and finding out the umask
// never opens other threads' files for that moment.
TEST(AtomicFileTest, NewFilesFollowTheUmaskWithoutOpeningOtherThreadsFiles) {
  TempDir dir("kzv_atomic_file");
  const mode_t old_mask = ::umask(027);
  std::atomic<bool> writing{true};
  // The other thread only creates (a stat per file would slow it down and
  // let the moment slip by); the modes are read afterwards.
  int made = 0;
  std::thread other([&] {
    while (writing.load()) {
      const std::string path = dir / ("other" + std::to_string(made));
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) ::close(fd);
      ++made;
    }
  });
  for (int i = 0; i < 300; ++i) {
    const std::string path = dir / ("atomic" + std::to_string(i));
    ASSERT_TRUE(kzv::WriteFileAtomically(path, "x"));
    ASSERT_EQ(ModeOf(path), 0640u) << path;
  }
  writing = false;
  other.join();
  ::umask(old_mask);
  int open_to_all = 0;
  for (int i = 0; i < made; ++i) open_to_all += (ModeOf(dir / ("other" + std::to_string(i))) & 0007) != 0;
  EXPECT_EQ(open_to_all, 0) << "of " << made << " files the other thread made";
}

// An existing file keeps its bits, whatever the umask says.
TEST(AtomicFileTest, AnExistingFileKeepsItsMode) {
  TempDir dir("kzv_atomic_file");
  const std::string path = dir / "kept";
  ASSERT_TRUE(kzv::WriteFileAtomically(path, "a"));
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  const mode_t old_mask = ::umask(077);
  ASSERT_TRUE(kzv::WriteFileAtomically(path, "b"));
  ::umask(old_mask);
  EXPECT_EQ(ModeOf(path), 0604u);
  EXPECT_EQ(kzv::ReadWholeFile(path).value_or(""), "b");
}

}  // namespace
