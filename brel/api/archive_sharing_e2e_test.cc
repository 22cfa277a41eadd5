// One archive, several openings: through the exports, in one process, from
// a second process and from threads with handles of their own. One opening
// holds an archive at a time; another is refused at once with the
// archive-in-use code (nothing waits, so the library's other callers go
// on), a killed holder leaves the archive free, and no enrolment that
// answered 0 is lost or handed out under another's ID.
// BREL_ARCHIVE_THREAD_SECONDS sets the threads' run (the long run by hand).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "brel/api/exports_test_support.h"

namespace brel {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ExportsSite;
using testing::Listed;

constexpr int kInUse = 721009;
constexpr int kCiThreadSeconds = 3;
// What "at once" allows on a loaded machine; the figures printed are the
// measured ones.
constexpr double kAtOnceMs = 1000.0;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Opens the archive and says how long the answer took.
int Acquire(const std::string& path, int mode, ApiHandle* archive, double* ms = nullptr) {
  const Clock::time_point start = Clock::now();
  const int rc = BRELAcquireArchive(path.c_str(), mode, archive);
  if (ms) *ms = MsSince(start);
  return rc;
}

// Enrols a user with this surname; its new ID, or empty.
std::string Enrol(ApiHandle* archive, const std::string& surname) {
  ApiUserRecord user{};
  std::snprintf(user.NachName, sizeof user.NachName, "%s", surname.c_str());
  std::strcpy(user.ID, "1");
  return BRELOffLineEnrollment(archive, &user, testing::HandIn) == 0 ? std::string(user.ID) : std::string();
}

// A child process that opens the archive, tells the parent how that went
// through `ready`, and holds it until it is killed.
pid_t HoldInChild(ExportsSite& site, const std::string& path, int* answer) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(ready[0]);
    site.UseSystem();
    ApiHandle archive{};
    const int rc = BRELAcquireArchive(path.c_str(), BREL_ARCHIVE_APPEND, &archive);
    if (::write(ready[1], &rc, sizeof rc) != sizeof rc) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  *answer = -1;
  if (pid > 0 && ::read(ready[0], answer, sizeof *answer) != sizeof *answer) *answer = -1;
  ::close(ready[0]);
  return pid;
}

void Kill(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
}

class ArchiveSharingTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site_.ready());
    testing::EnrolPrint() = testing::Print(102, 2);
    ASSERT_FALSE(testing::EnrolPrint().empty());
  }
  std::string ArchivePath() const { return site_.Path(GetParam()); }
  // The archive opens (its holder is gone) and holds exactly these users
  // (ID, surname).
  void ExpectUsers(const std::map<std::string, std::string>& users) {
    ApiHandle archive{};
    ASSERT_EQ(Acquire(ArchivePath(), BREL_ARCHIVE_READ, &archive), 0);
    std::set<std::string> ids;
    for (const auto& [id, surname] : users) {
      ids.insert(id);
      ApiUserRecord user{};
      EXPECT_EQ(BRELGetUserData(&archive, id.c_str(), &user), 0) << id;
      EXPECT_EQ(surname, user.NachName) << id;
    }
    EXPECT_EQ(Listed(&archive), ids);
    EXPECT_EQ(BRELReleaseArchive(&archive), 0);
  }

  ExportsSite site_{"brel-sharing"};
};

TEST_P(ArchiveSharingTest, ASecondOpeningInTheProcessIsRefusedAtOnce) {
#ifndef BREL_API_HAVE_OPS
  GTEST_SKIP() << "built without the operations layer";
#endif
  ApiHandle first{};
  ASSERT_EQ(Acquire(ArchivePath(), BREL_ARCHIVE_APPEND, &first), 0);
  ASSERT_EQ(Enrol(&first, "First"), "1");
  for (int mode : {BREL_ARCHIVE_APPEND, BREL_ARCHIVE_READ, BREL_ARCHIVE_WRITE, BREL_ARCHIVE_READ_UPPER}) {
    SCOPED_TRACE(mode);
    ApiHandle second{};
    double ms = 0;
    EXPECT_EQ(Acquire(ArchivePath(), mode, &second, &ms), kInUse);
    EXPECT_LT(ms, kAtOnceMs);
    EXPECT_STREQ(second.tag, "Invalid");
    std::printf("second opening (mode %d) refused after %.2f ms\n", mode, ms);
  }
  char text[200] = "";
  ASSERT_EQ(BRELGetErrorText(kInUse, text), 0);
  EXPECT_NE(std::strstr(text, "in use"), nullptr) << text;

  // The refused openings took nothing from the holder.
  ASSERT_EQ(Enrol(&first, "Second"), "2");
  ASSERT_EQ(BRELReleaseArchive(&first), 0);
  ExpectUsers({{"1", "First"}, {"2", "Second"}});
}

TEST_P(ArchiveSharingTest, AnotherProcessIsRefusedUntilTheHolderIsKilled) {
#ifndef BREL_API_HAVE_OPS
  GTEST_SKIP() << "built without the operations layer";
#endif
  ApiHandle archive{};
  ASSERT_EQ(Acquire(ArchivePath(), BREL_ARCHIVE_APPEND, &archive), 0);
  ASSERT_EQ(Enrol(&archive, "Kept"), "1");
  ASSERT_EQ(BRELReleaseArchive(&archive), 0);

  int child_answer = -1;
  const pid_t holder = HoldInChild(site_, ArchivePath(), &child_answer);
  ASSERT_GT(holder, 0);
  EXPECT_EQ(child_answer, 0) << "the child's opening";
  double ms = 0;
  EXPECT_EQ(Acquire(ArchivePath(), BREL_ARCHIVE_APPEND, &archive, &ms), kInUse);
  EXPECT_LT(ms, kAtOnceMs);
  std::printf("opening held by another process refused after %.2f ms\n", ms);
  Kill(holder);

  ExpectUsers({{"1", "Kept"}});
}

// While one thread's openings are refused, the process's other exports (on
// another archive) answer as quickly as ever.
TEST_P(ArchiveSharingTest, TheOtherExportsAnswerWhileAnOpeningIsRefused) {
#ifndef BREL_API_HAVE_OPS
  GTEST_SKIP() << "built without the operations layer";
#endif
  int child_answer = -1;
  const pid_t holder = HoldInChild(site_, ArchivePath(), &child_answer);
  ASSERT_GT(holder, 0);
  ASSERT_EQ(child_answer, 0);
  ApiHandle other{};
  ASSERT_EQ(Acquire(site_.Path("other"), BREL_ARCHIVE_APPEND, &other), 0);
  ASSERT_EQ(Enrol(&other, "Other"), "1");

  constexpr int kAttempts = 10;
  std::atomic<bool> done{false};
  double slowest_refusal = 0;
  int refused = 0;
  std::thread opener([&] {
    for (int i = 0; i < kAttempts; ++i) {
      ApiHandle archive{};
      double ms = 0;
      if (Acquire(ArchivePath(), BREL_ARCHIVE_APPEND, &archive, &ms) == kInUse) ++refused;
      slowest_refusal = std::max(slowest_refusal, ms);
    }
    done = true;
  });
  double slowest = 0;
  int calls = 0, failed = 0;
  // At least one round after the opener is through, so a call is measured
  // against every attempt.
  for (bool last = false; !last;) {
    last = done.load();
    Clock::time_point start = Clock::now();
    ApiUserRecord user{};
    if (BRELGetUserData(&other, "1", &user) != 0 || std::strcmp(user.NachName, "Other") != 0) ++failed;
    slowest = std::max(slowest, MsSince(start));
    start = Clock::now();
    if (Listed(&other).size() != 1) ++failed;
    slowest = std::max(slowest, MsSince(start));
    char text[200];
    start = Clock::now();
    if (BRELGetErrorText(kInUse, text) != 0) ++failed;
    slowest = std::max(slowest, MsSince(start));
    calls += 3;
  }
  opener.join();
  Kill(holder);
  EXPECT_EQ(refused, kAttempts);
  EXPECT_EQ(failed, 0);
  EXPECT_LT(slowest_refusal, kAtOnceMs);
  EXPECT_LT(slowest, kAtOnceMs);
  std::printf("%s: %d openings refused, slowest %.2f ms; %d other calls meanwhile, slowest %.2f ms\n", GetParam(),
              refused, slowest_refusal, calls, slowest);
  EXPECT_EQ(BRELReleaseArchive(&other), 0);
}

// Four threads, each with a handle of its own on one archive, enrol for a
// while: every enrolment that answered 0 is there afterwards, under an ID
// of its own and with its own data.
TEST_P(ArchiveSharingTest, FourThreadsWithHandlesOfTheirOwnLoseNothing) {
#ifndef BREL_API_HAVE_OPS
  GTEST_SKIP() << "built without the operations layer";
#endif
  const int seconds = testing::CountFromEnvironment("BREL_ARCHIVE_THREAD_SECONDS", kCiThreadSeconds);
  constexpr int kThreads = 4;
  constexpr int kEnrolmentsPerOpening = 3;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  std::mutex mu;
  std::map<std::string, std::string> enrolled;  // ID -> surname
  int duplicates = 0;
  std::atomic<int> refused{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; Clock::now() < end;) {
        ApiHandle archive{};
        const int opened = BRELAcquireArchive(ArchivePath().c_str(), BREL_ARCHIVE_APPEND, &archive);
        if (opened == kInUse) {
          ++refused;
          std::this_thread::yield();
          continue;
        }
        if (opened != 0) {
          ++failures;
          continue;
        }
        // Held over a few enrolments, so that the openings overlap.
        for (int k = 0; k < kEnrolmentsPerOpening && Clock::now() < end; ++k) {
          const std::string surname = "T" + std::to_string(t) + "N" + std::to_string(n++);
          const std::string id = Enrol(&archive, surname);
          if (id.empty()) {
            ++failures;
            continue;
          }
          const std::lock_guard<std::mutex> hold(mu);
          if (!enrolled.emplace(id, surname).second) ++duplicates;
        }
        if (BRELReleaseArchive(&archive) != 0) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();

  ApiHandle archive{};
  ASSERT_EQ(Acquire(ArchivePath(), BREL_ARCHIVE_READ, &archive), 0);
  std::set<std::string> ids;
  for (const auto& [id, surname] : enrolled) ids.insert(id);
  const std::set<std::string> listed = Listed(&archive);
  int missing = 0, foreign = 0;
  for (const auto& [id, surname] : enrolled) {
    ApiUserRecord user{};
    if (BRELGetUserData(&archive, id.c_str(), &user) != 0) {
      ++missing;
    } else if (surname != user.NachName) {
      ++foreign;
    }
  }
  EXPECT_EQ(BRELReleaseArchive(&archive), 0);
  std::printf(
      "%s, %d s: %zu enrolments answered 0, %d under a duplicate ID, %d missing, %d with another's data, "
      "%zu listed, %d openings refused, %d other failures\n",
      GetParam(), seconds, enrolled.size() + duplicates, duplicates, missing, foreign, listed.size(), refused.load(),
      failures.load());
  EXPECT_FALSE(enrolled.empty());
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(foreign, 0);
  EXPECT_EQ(listed, ids);
  EXPECT_EQ(failures.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothStores, ArchiveSharingTest, ::testing::Values("folder", "users.mdb"),
                         [](const auto& info) { return std::string(info.index == 0 ? "Folder" : "Database"); });

}  // namespace
}  // namespace brel
