// Four threads call the exports at once, on one archive handle and on an
// archive handle each: the library takes them one at a time, so every call
// answers as it would alone and nothing is corrupted (the sanitizers watch).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "brel/api/exports_test_support.h"

namespace brel {
namespace {

namespace fs = std::filesystem;
using testing::EnrolPrint;
using testing::ExportsSite;
using testing::HandIn;
using testing::HandOver;
using testing::Listed;
using testing::Print;

constexpr int kThreads = 4;

class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site_.ready());
    // Set in SetUp, before any thread starts.
    EnrolPrint() = Print(102, 2);
    ASSERT_FALSE(EnrolPrint().empty());
    // One processed print that every thread compares.
    ApiHandle raw{};
    // The raw handle only feeds BRELProcess and is freed right away. live_ stays alive until
    // TearDown, after every thread has been joined.
    ASSERT_TRUE(HandOver(EnrolPrint(), &raw));
    ASSERT_EQ(BRELProcess(&raw, &live_), 0);
    ASSERT_EQ(BRELFree(&raw), 0);
  }
  void TearDown() override { BRELFree(&live_); }

  // One thread's calls: an enrolment, then checks of what it stored.
  void Work(ApiHandle* archive, int thread, std::vector<std::string>* ids, std::atomic<int>* failures) {
    // Failures go into one shared atomic, which each test checks once after all joins.
    const auto expect = [failures](bool ok) {
      if (!ok) ++*failures;
    };
    ApiUserRecord user{};
    // Each thread uses its own surname (Thread0 to Thread3). The read-back check below uses it to
    // tell its own record apart.
    std::strcpy(user.NachName, ("Thread" + std::to_string(thread)).c_str());
    // All four threads ask for the same ID. The distinct-ID check in the shared-handle test passes
    // only if enrolment leaves a different ID in user.ID for each thread.
    std::strcpy(user.ID, "1");
    const int enrolled = BRELOffLineEnrollment(archive, &user, HandIn);
    expect(enrolled == 0);
    // The failure is already counted; the calls below would only be made against an ID that was
    // never enrolled.
    if (enrolled != 0) return;
    ids->push_back(user.ID);
    for (int round = 0; round < 3; ++round) {
      int rejected = -1;
      // rejected starts at -1, so a call that never sets it fails the check.
      expect(BRELVerify(archive, &live_, user.ID, &rejected) == 0 && rejected == 0);
      char found[BREL_ID_SIZE] = "";
      // Only success and non-rejection are checked, not which ID was found.
      expect(BRELIdentify(archive, &live_, found, &rejected) == 0 && rejected == 0);
      ReferenceBlock block{};
      expect(BRELGetBioData(archive, user.ID, nullptr, &block) == 0);
      int score = 0;
      expect(BRELVerifyVersusBioData(&live_, &block, &rejected, &score) == 0 && rejected == 0);
      expect(BRELFree(&block) == 0);
      ApiUserRecord read{};
      expect(BRELGetUserData(archive, user.ID, &read) == 0 && std::strcmp(read.NachName, user.NachName) == 0);
      // Each round rewrites this thread's record, so writes to different records overlap in time.
      std::strcpy(read.Kommentar, ("round " + std::to_string(round)).c_str());
      expect(BRELChangeUserData(archive, &read) == 0);
    }
  }

  ExportsSite site_{"brel-threads"};
  ApiHandle live_{};
};

TEST_F(ThreadsTest, FourThreadsOnOneArchiveHandle) {
#ifndef BREL_API_HAVE_OPS
  GTEST_SKIP() << "built without the operations layer";
#endif
  ApiHandle archive{};
  ASSERT_EQ(BRELAcquireArchive(site_.Path("shared").c_str(), BREL_ARCHIVE_APPEND, &archive), 0);
  // One vector per thread, so push_back needs no locking.
  std::vector<std::string> ids[kThreads];
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // t is captured by value and the rest by reference; archive outlives the threads because they
  // are joined before it is released.
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { Work(&archive, t, &ids[t], &failures); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<std::string> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads)) << "every thread's user under an ID of its own";
  // The archive must list exactly the IDs that the threads reported.
  EXPECT_EQ(Listed(&archive), all);
  EXPECT_EQ(BRELReleaseArchive(&archive), 0);
}

TEST_F(ThreadsTest, FourThreadsOnArchiveHandlesOfTheirOwn) {
#ifndef BREL_API_HAVE_OPS
  GTEST_SKIP() << "built without the operations layer";
#endif
  ApiHandle archives[kThreads] = {};
  for (int t = 0; t < kThreads; ++t) {
    // Even threads get a bare name and odd ones ".mdb" (own0, own1.mdb, own2, own3.mdb), so both
    // name forms are acquired side by side.
    const fs::path path = site_.root() / (t % 2 == 0 ? "own" + std::to_string(t) : "own" + std::to_string(t) + ".mdb");
    ASSERT_EQ(BRELAcquireArchive(path.c_str(), BREL_ARCHIVE_APPEND, &archives[t]), 0);
  }
  std::vector<std::string> ids[kThreads];
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Work(&archives[t], t, &ids[t], &failures);
      // Released while the others still work.
      if (BRELReleaseArchive(&archives[t]) != 0) ++failures;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Each thread enrolled exactly one user into its own archive.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ids[t].size(), 1u) << t;
}

}  // namespace
}  // namespace brel
