// One archive, several openings: through the exports, in one process, from
// a second process and from threads with handles of their own. One opening
// holds an archive at a time; another is refused at once with the
// archive-in-use code (the holder in another process keeps the archive
// until the test has the refusal, so a refusal that waited for the holder
// would never come), the library's callers take their turns in the order
// they came, a killed holder leaves the archive free, and no enrolment
// that answered 0 is lost or handed out under another's ID.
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

#include "brel/api/bridge.h"
#include "brel/api/exports_test_support.h"

namespace brel {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ExportsSite;
using testing::Listed;

constexpr int kInUse = 721009;
constexpr int kCiThreadSeconds = 3;

int Acquire(const std::string& path, int mode, ApiHandle* archive) {
  return BRELAcquireArchive(path.c_str(), mode, archive);
}

// Enrols a user with this surname; its new ID, or empty.
std::string Enrol(ApiHandle* archive, const std::string& surname, BRELUserCallback callback = testing::HandIn) {
  ApiUserRecord user{};
  std::snprintf(user.NachName, sizeof user.NachName, "%s", surname.c_str());
  std::strcpy(user.ID, "1");
  return BRELOffLineEnrollment(archive, &user, callback) == 0 ? std::string(user.ID) : std::string();
}

// The order in which callers had their turns, as their enrolment callbacks
// (which run inside the library's turn) note it.
std::mutex turns_mu;
std::vector<std::string> turns;
std::atomic<bool> first_in_turn{false};

void NoteTurn(const std::string& who) {
  const std::lock_guard<std::mutex> hold(turns_mu);
  if (turns.empty() || turns.back() != who) turns.push_back(who);
}

// Keeps the turn until another caller waits for the library.
int HoldUntilSomebodyWaits(int* flag, ApiHandle* raw) {
  if (!first_in_turn.exchange(true)) {
    while (ExportLock().waiting() == 0) std::this_thread::yield();
  }
  return testing::HandIn(flag, raw);
}
int NoteWaiter(int* flag, ApiHandle* raw) {
  NoteTurn("waiter");
  return testing::HandIn(flag, raw);
}
int NoteAgain(int* flag, ApiHandle* raw) {
  NoteTurn("again");
  return testing::HandIn(flag, raw);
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
    EXPECT_EQ(Acquire(ArchivePath(), mode, &second), kInUse);
    EXPECT_STREQ(second.tag, "Invalid");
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
  // The holder lives until the refusal is here: one that waited for it
  // would never come.
  EXPECT_EQ(Acquire(ArchivePath(), BREL_ARCHIVE_APPEND, &archive), kInUse);
  Kill(holder);

  ExpectUsers({{"1", "Kept"}});
}

// While one thread's openings are refused, again and again, the process's
// other exports (on another archive) answer as ever in between.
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

  std::atomic<bool> stop{false};
  std::atomic<int> refused{0}, opened{0};
  std::thread opener([&] {
    while (!stop) {
      ApiHandle archive{};
      const int rc = Acquire(ArchivePath(), BREL_ARCHIVE_APPEND, &archive);
      if (rc == 0) BRELReleaseArchive(&archive);
      ++(rc == kInUse ? refused : opened);
    }
  });
  constexpr int kRounds = 20;
  int failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Each round starts once the opener was refused again.
    for (const int before = refused; refused == before;) std::this_thread::yield();
    ApiUserRecord user{};
    if (BRELGetUserData(&other, "1", &user) != 0 || std::strcmp(user.NachName, "Other") != 0) ++failed;
    if (Listed(&other).size() != 1) ++failed;
    char text[200];
    if (BRELGetErrorText(kInUse, text) != 0) ++failed;
  }
  stop = true;
  opener.join();
  Kill(holder);
  EXPECT_GE(refused.load(), kRounds);
  EXPECT_EQ(opened.load(), 0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(BRELReleaseArchive(&other), 0);
}

// Callers take their turns in the order they came: one that waits for the
// library goes before a caller that, its call just done, calls again.
TEST_P(ArchiveSharingTest, ACallerThatWaitsGoesBeforeOneThatCallsAgain) {
#ifndef BREL_API_HAVE_OPS
  GTEST_SKIP() << "built without the operations layer";
#endif
  turns.clear();
  first_in_turn = false;
  ApiHandle mine{}, theirs{};
  ASSERT_EQ(Acquire(ArchivePath(), BREL_ARCHIVE_APPEND, &mine), 0);
  ASSERT_EQ(Acquire(site_.Path("theirs"), BREL_ARCHIVE_APPEND, &theirs), 0);
  std::string waiter_id;
  std::thread waiter([&] {
    while (!first_in_turn) std::this_thread::yield();
    waiter_id = Enrol(&theirs, "Waiter", NoteWaiter);
  });
  EXPECT_EQ(Enrol(&mine, "First", HoldUntilSomebodyWaits), "1");
  EXPECT_EQ(Enrol(&mine, "Again", NoteAgain), "2");
  waiter.join();
  EXPECT_EQ(waiter_id, "1");
  EXPECT_EQ(turns, (std::vector<std::string>{"waiter", "again"}));
  EXPECT_EQ(BRELReleaseArchive(&mine), 0);
  EXPECT_EQ(BRELReleaseArchive(&theirs), 0);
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
