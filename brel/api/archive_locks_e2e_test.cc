// An archive's lock where it cannot guard as its file name says: a lock
// file this account may not open, a file system without locks, a database
// reached through a second name (a hard link) or whose lock file was put
// aside while it was held, new archives created by several processes at
// once, and a child made by fork. Every opening holds its lock or is
// refused at once: 721009 while another opening holds the archive, 721011
// when the lock cannot be taken at all; never 0 without the lock. The
// answers come in order: a holder in another process keeps the archive
// until the test has the refusal, so an opening that waited for the holder
// would never return.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "brel/api/exports_test_support.h"
#include "brel/archive/archive_lock.h"
#include "brel/archive/archive_test_support.h"

namespace brel {
namespace {

namespace fs = std::filesystem;
using testing::ExportsSite;

constexpr int kInUse = 721009;
constexpr int kCannotLock = 721011;

int Acquire(const std::string& path, ApiHandle* archive, int mode = BREL_ARCHIVE_APPEND) {
  return BRELAcquireArchive(path.c_str(), mode, archive);
}

// Opens and releases: what a later opening finds.
int OpenAndRelease(const std::string& path) {
  ApiHandle archive{};
  const int rc = Acquire(path, &archive);
  if (rc == 0 && BRELReleaseArchive(&archive) != 0) return -1;
  return rc;
}

// This thread's file access as an ordinary account has it: root's right
// to pass over file modes is set aside until the end of the scope (the
// capabilities are the thread's own, so the rest of the test keeps them).
class OrdinaryFileAccess {
 public:
  OrdinaryFileAccess() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2];
    std::memcpy(reduced, saved_, sizeof reduced);
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) reduced[0].effective &= ~(1u << cap);
    changed_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~OrdinaryFileAccess() {
    if (changed_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2] = {};
  bool changed_ = false;
};

// A child process that runs `body` (with the library on a system object of
// its own), tells the parent its answer, and lives on until Finish() kills
// it (a pipe would not do: every later child holds a copy of its end).
class Child {
 public:
  Child(ExportsSite& site, const std::function<int()>& body) {
    int answer[2];
    if (::pipe(answer) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(answer[0]);
      site.UseSystem();
      const int rc = body();
      if (::write(answer[1], &rc, sizeof rc) != sizeof rc) ::_exit(2);
      for (;;) ::pause();
    }
    ::close(answer[1]);
    answer_fd_ = answer[0];
  }
  ~Child() { Finish(); }
  bool started() const { return pid_ > 0; }
  // The child's answer; waits for it.
  int Answer() {
    if (answer_ == kNone && answer_fd_ >= 0) {
      int rc = kNone;
      if (::read(answer_fd_, &rc, sizeof rc) == sizeof rc) answer_ = rc;
    }
    return answer_;
  }
  // Ends the child (which gives up what it holds) and waits for it.
  void Finish() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (answer_fd_ >= 0) ::close(answer_fd_);
    answer_fd_ = -1;
  }

 private:
  static constexpr int kNone = -1;
  pid_t pid_ = -1;
  int answer_fd_ = -1;
  int answer_ = kNone;
};

// A child that opens the archive and holds it until finished.
std::function<int()> Holding(const std::string& path) {
  return [path] {
    static ApiHandle archive{};
    return Acquire(path, &archive);
  };
}

// Whether process `pid` has `file` open.
bool HasOpen(pid_t pid, const std::string& file) {
  struct stat want {};
  if (::stat(file.c_str(), &want) != 0) return false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino) return true;
  }
  return false;
}

// A child forked while this is set stops before the library's fork
// handlers run in it, as a child does that has not had its first turn
// yet: the handler is registered before the library's (which registers
// its own with its first lock), and a child runs them in that order.
std::atomic<bool> stop_new_child{false};
void StopNewChild() {
  if (stop_new_child) ::raise(SIGSTOP);
}
[[maybe_unused]] const int kStopHandler = ::pthread_atfork(nullptr, nullptr, &StopNewChild);

// A child made by fork without exec that only lives on (kNotRunYet: stopped
// before the library's fork handlers ran in it); killed with the scope.
class ForkedChild {
 public:
  enum Kind { kRuns, kNotRunYet };
  explicit ForkedChild(Kind kind) {
    stop_new_child = kind == kNotRunYet;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) ::pause();
    }
    stop_new_child = false;
    if (pid_ > 0 && kind == kNotRunYet) {
      int status = 0;
      stopped_ = ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
    }
  }
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;
  ~ForkedChild() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_t pid() const { return pid_; }
  bool stopped() const { return stopped_; }

 private:
  pid_t pid_ = -1;
  bool stopped_ = false;
};

class ArchiveLockTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ASSERT_TRUE(site_.ready()); }
  void TearDown() override { ArchiveLock::UseLockCallForTesting(nullptr); }
  bool Folder() const { return !std::string(GetParam()).ends_with(".mdb"); }
  std::string ArchivePath() const { return site_.Path(GetParam()); }
  std::string LockFile() const {
    return Folder() ? (fs::path(ArchivePath()) / "~ArchProp.lck").string() : ArchivePath() + "-lock";
  }

  // The archive held, a child forked, the archive released while the
  // child lives on: the archive is free to this process and another one.
  void ExpectForkedChildKeepsNothing(ForkedChild::Kind kind) {
    ApiHandle archive{};
    ASSERT_EQ(Acquire(ArchivePath(), &archive), 0);
    const ForkedChild child(kind);
    ASSERT_GT(child.pid(), 0);
    if (kind == ForkedChild::kNotRunYet) {
      ASSERT_TRUE(child.stopped());
      // Its copy of the lock file is still open.
      ASSERT_TRUE(HasOpen(child.pid(), LockFile()));
    }
    // Still the parent's while it holds it.
    {
      Child other(site_, Holding(ArchivePath()));
      EXPECT_EQ(other.Answer(), kInUse);
    }
    ASSERT_EQ(BRELReleaseArchive(&archive), 0);
    // The forked child lives on; the archive is free.
    EXPECT_EQ(OpenAndRelease(ArchivePath()), 0);
    {
      Child other(site_, Holding(ArchivePath()));
      EXPECT_EQ(other.Answer(), 0);
    }
  }

  ExportsSite site_{"brel-locks"};
};

TEST_P(ArchiveLockTest, ALockFileThisAccountMayNotOpenRefusesTheOpeningAtOnce) {
  ASSERT_EQ(OpenAndRelease(ArchivePath()), 0);
  ASSERT_TRUE(fs::is_regular_file(LockFile()));
  // Another account's, as it is left where two accounts share a site.
  if (::geteuid() == 0) ASSERT_EQ(::chown(LockFile().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(LockFile().c_str(), 0), 0);
  {
    const OrdinaryFileAccess ordinary;
    for (int mode : {BREL_ARCHIVE_APPEND, BREL_ARCHIVE_READ, BREL_ARCHIVE_WRITE}) {
      ApiHandle archive{};
      EXPECT_EQ(Acquire(ArchivePath(), &archive, mode), kCannotLock) << mode;
      EXPECT_STREQ(archive.tag, "Invalid");
    }
  }
  char text[BREL_ERROR_TEXT_SIZE] = "";
  ASSERT_EQ(BRELGetErrorText(kCannotLock, text), 0);
  EXPECT_NE(std::strstr(text, "cannot be locked"), nullptr) << text;
  // Mended, the archive opens as before.
  if (::geteuid() == 0) ASSERT_EQ(::chown(LockFile().c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(LockFile().c_str(), 0600), 0);
  EXPECT_EQ(OpenAndRelease(ArchivePath()), 0);
}

int NoLocks(int, int) {
  errno = ENOLCK;
  return -1;
}

int LocksNotSupported(int, int) {
  errno = EOPNOTSUPP;
  return -1;
}

TEST_P(ArchiveLockTest, AFileSystemWithoutLocksRefusesTheOpening) {
  ASSERT_EQ(OpenAndRelease(ArchivePath()), 0);
  for (ArchiveLock::LockCall call : {&NoLocks, &LocksNotSupported}) {
    ArchiveLock::UseLockCallForTesting(call);
    ApiHandle archive{};
    EXPECT_EQ(Acquire(ArchivePath(), &archive), kCannotLock);
    EXPECT_STREQ(archive.tag, "Invalid");
    // Not even a new archive is made without its lock.
    EXPECT_EQ(Acquire(site_.Path(std::string("new-") + GetParam()), &archive), kCannotLock);
  }
  ArchiveLock::UseLockCallForTesting(nullptr);
  EXPECT_EQ(OpenAndRelease(ArchivePath()), 0);
}

// Processes create one new archive at once: one has it, the others are
// refused as in use while it holds it.
TEST_P(ArchiveLockTest, ProcessesCreatingOneNewArchiveAreRefusedAsInUse) {
  constexpr int kRounds = 10;
  constexpr int kProcesses = 6;
  // Shared with the children: how many are ready, and the start.
  void* shared =
      ::mmap(nullptr, 2 * sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* ready = new (shared) std::atomic<int>(0);
  auto* start = new (static_cast<std::atomic<int>*>(shared) + 1) std::atomic<int>(0);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string path = site_.Path("race-" + std::to_string(round) + "-" + GetParam());
    *ready = 0;
    *start = 0;
    std::vector<std::unique_ptr<Child>> children;
    for (int p = 0; p < kProcesses; ++p) {
      children.push_back(std::make_unique<Child>(site_, [path, ready, start] {
        // All at the same moment, as near as they can.
        ++*ready;
        while (*start == 0) std::this_thread::yield();
        static ApiHandle archive{};
        return Acquire(path, &archive);
      }));
      ASSERT_TRUE(children.back()->started());
    }
    while (*ready != kProcesses) std::this_thread::yield();
    *start = 1;
    int held = 0, refused = 0;
    for (auto& child : children) {
      const int answer = child->Answer();
      if (answer == 0) {
        ++held;
      } else {
        EXPECT_EQ(answer, kInUse);
        ++refused;
      }
    }
    EXPECT_EQ(held, 1);
    EXPECT_EQ(refused, kProcesses - 1);
  }
  ::munmap(shared, 2 * sizeof(std::atomic<int>));
}

// A child made by fork without exec shares the parent's open files: it
// must not keep the archive locked after the parent released it, whether
// it has run since the fork or not (on a busy machine a new child may wait
// long for its first turn, and its fork handlers run only then).
TEST_P(ArchiveLockTest, AForkedChildDoesNotKeepTheArchiveLocked) { ExpectForkedChildKeepsNothing(ForkedChild::kRuns); }

TEST_P(ArchiveLockTest, AForkedChildThatHasNotRunYetDoesNotKeepTheArchiveLocked) {
  ExpectForkedChildKeepsNothing(ForkedChild::kNotRunYet);
}

// An archive opened or created while the process is short of file handles
// (one to four left, so that the settings still read: the database store
// needs four) could not be opened now: 721010, never a code that sends
// anybody to mend the archive. A creation that fails leaves nothing behind
// (no file, no lock file), so the next opening with handles back creates
// the archive whole; an opening of an existing one leaves it as it was.
TEST_P(ArchiveLockTest, AnOpeningShortOfFileHandlesIsNotNowAndLeavesNothing) {
  constexpr int kNotNow = 721010;
  const std::string path = ArchivePath();
  const auto nothing_left = [&] {
    for (const char* suffix : {"", "-lock", "-new", "-wal", "-shm"}) {
      if (fs::exists(path + suffix)) return false;
    }
    return true;
  };
  const auto remove = [&] {
    fs::remove_all(path);
    fs::remove(path + "-lock");
  };
  // The sanitizer checks each kind of object the first time it meets it,
  // which takes file handles: every path is taken once with handles free.
  ApiHandle none{};
  ASSERT_NE(Acquire(site_.Path(std::string("none-") + GetParam()), &none, BREL_ARCHIVE_READ), 0);
  ASSERT_EQ(OpenAndRelease(path), 0);
  ASSERT_EQ(OpenAndRelease(path), 0);
  remove();

  for (int left = 1; left <= 4; ++left) {
    SCOPED_TRACE(std::to_string(left) + " file handles left");
    ApiHandle archive{};
    int created = 0;
    {
      const testing::NoFileHandlesLeft few(left);
      ASSERT_TRUE(few.ready());
      created = Acquire(path, &archive);
    }
    if (created == 0) {
      EXPECT_EQ(BRELReleaseArchive(&archive), 0);
    } else {
      EXPECT_EQ(created, kNotNow);
      EXPECT_TRUE(nothing_left());
    }
    ASSERT_EQ(OpenAndRelease(path), 0);

    int opened = 0;
    {
      const testing::NoFileHandlesLeft few(left);
      opened = Acquire(path, &archive);
    }
    if (opened == 0) {
      EXPECT_EQ(BRELReleaseArchive(&archive), 0);
    } else {
      EXPECT_EQ(opened, kNotNow);
    }
    EXPECT_EQ(OpenAndRelease(path), 0);
    remove();
  }
}

// An existing archive opened in each mode while the process is short of
// file handles: opened, or refused as not now, and either way nothing is
// left beside it that an opening made (no journal of the database engine),
// and it opens as ever with handles back.
TEST_P(ArchiveLockTest, AnOpeningOfAnExistingArchiveShortOfFileHandlesLeavesNoJournal) {
  constexpr int kNotNow = 721010;
  const std::string path = ArchivePath();
  const int modes[] = {BREL_ARCHIVE_READ, BREL_ARCHIVE_WRITE, BREL_ARCHIVE_APPEND};
  // The sanitizer checks each kind of object the first time it meets it,
  // which takes file handles: every mode is taken once with handles free,
  // and a failed opening.
  ApiHandle none{};
  ASSERT_NE(Acquire(site_.Path(std::string("none-") + GetParam()), &none, BREL_ARCHIVE_READ), 0);
  for (const int mode : modes) {
    ASSERT_EQ(OpenAndRelease(path), 0);
    ApiHandle archive{};
    ASSERT_EQ(Acquire(path, &archive, mode), 0) << mode;
    ASSERT_EQ(BRELReleaseArchive(&archive), 0);
  }
  for (const int mode : modes) {
    for (int left = 1; left <= 4; ++left) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(left) + " file handles left");
      ASSERT_EQ(OpenAndRelease(path), 0);
      ApiHandle archive{};
      int opened = 0;
      {
        const testing::NoFileHandlesLeft few(left);
        ASSERT_TRUE(few.ready());
        opened = Acquire(path, &archive, mode);
      }
      if (opened == 0) {
        EXPECT_EQ(BRELReleaseArchive(&archive), 0);
      } else {
        EXPECT_EQ(opened, kNotNow);
      }
      for (const char* suffix : {"-wal", "-shm", "-journal", "-new"}) {
        EXPECT_FALSE(fs::exists(path + suffix)) << suffix << " left";
      }
      EXPECT_EQ(OpenAndRelease(path), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothStores, ArchiveLockTest, ::testing::Values("folder", "users.mdb"),
                         [](const auto& info) { return std::string(info.index == 0 ? "Folder" : "Database"); });

// A database archive is one file, whatever names lead to it: a second name
// (a hard link) or a lock file put aside while the archive is held does
// not let a second opening in, in the process or from another one.
class DatabaseNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site_.ready());
    ASSERT_EQ(OpenAndRelease(path_), 0);
    fs::create_hard_link(path_, link_);
  }
  enum class LockFile { kKept, kPutAside };

  // The archive held by this process, then by another one (its lock file
  // removed each time it was taken, or kept): an opening through `name` is
  // refused as in use either way, and opens once the holder is gone.
  void ExpectRefusedWhileHeld(const std::string& name, LockFile lock_file) {
    ApiHandle holder{};
    ASSERT_EQ(Acquire(path_, &holder), 0);
    if (lock_file == LockFile::kPutAside) ASSERT_TRUE(fs::remove(path_ + "-lock"));
    ApiHandle second{};
    EXPECT_EQ(Acquire(name, &second), kInUse);
    {
      Child other(site_, Holding(name));
      EXPECT_EQ(other.Answer(), kInUse);
    }
    ASSERT_EQ(BRELReleaseArchive(&holder), 0);

    Child other(site_, Holding(path_));
    ASSERT_EQ(other.Answer(), 0);
    if (lock_file == LockFile::kPutAside) ASSERT_TRUE(fs::remove(path_ + "-lock"));
    EXPECT_EQ(Acquire(name, &second), kInUse);
    other.Finish();
    EXPECT_EQ(OpenAndRelease(name), 0);
  }

  ExportsSite site_{"brel-names"};
  const std::string path_ = site_.Path("users.mdb");
  const std::string link_ = site_.Path("other.mdb");
};

TEST_F(DatabaseNamesTest, ASecondNameOfTheFileIsRefusedAsInUse) { ExpectRefusedWhileHeld(link_, LockFile::kKept); }

TEST_F(DatabaseNamesTest, ALockFilePutAsideWhileHeldLetsNobodyIn) {
  ExpectRefusedWhileHeld(path_, LockFile::kPutAside);
}

}  // namespace
}  // namespace brel
