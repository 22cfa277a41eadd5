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

#include "brel/api/default_settings.h"
#include "brel/api/handles.h"
#include "brel/api/library.h"
#include "brel/include/brel.h"
#include "brel/system/system_object.h"
#include "sim/fingerprint_test_images.h"

namespace brel {
namespace {

namespace fs = std::filesystem;
using kzv::sim::test_images::DevelopmentFrame;
using kzv::sim::test_images::kH;
using kzv::sim::test_images::kW;

constexpr int kThreads = 4;

std::vector<std::uint8_t> frame;

// Hands the print in as raw data; runs inside the export, under its lock.
int HandIn(int* flag, ApiHandle* raw) {
  if (raw == nullptr || *flag == 1) return 11150;
  auto image = std::make_unique<GrayImage>(kW, kH, 8, MemBlock(frame.data(), static_cast<int64_t>(frame.size())));
  const std::uint32_t cell = Library::Get().raw_data.Register(std::make_unique<RawData>(std::move(image)));
  if (cell == 0) return 11150;
  raw->cell = cell;
  SetHandleTag(*raw, kTagRawData);
  return 0;
}

class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("brel-threads-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "etc");
    const kzv::Registry hive((root_ / "registry").string());
    ASSERT_TRUE(WriteDefaultSettings(hive));
    kzv::RegistryKey enroll;
    ASSERT_EQ(hive.CreateKey(std::string(kSdkKey) + "\\BiometricProcessing\\Enroll", &enroll), kzv::RegStatus::kOk);
    ASSERT_EQ(enroll.SetDword("MaxReferences", 1), kzv::RegStatus::kOk);
    frame = DevelopmentFrame("fvc2000_db1b", 102, 2);
    ASSERT_FALSE(frame.empty());
    SystemOptions options;
    options.registry_root = (root_ / "registry").string();
    options.settings_folder = (root_ / "etc").string();
    options.working_directory = [this] { return root_.string(); };
    system_ = std::make_unique<SystemObject>(std::move(options));
    Library::Get().UseSystemForTesting(system_.get());
    // One processed print that every thread compares.
    ApiHandle raw{};
    raw.cell = Library::Get().raw_data.Register(std::make_unique<RawData>(
        std::make_unique<GrayImage>(kW, kH, 8, MemBlock(frame.data(), static_cast<int64_t>(frame.size())))));
    SetHandleTag(raw, kTagRawData);
    ASSERT_EQ(BRELProcess(&raw, &live_), 0);
    ASSERT_EQ(BRELFree(&raw), 0);
  }
  void TearDown() override {
    BRELFree(&live_);
    Library::Get().Reset();
    Library::Get().UseSystemForTesting(nullptr);
    system_.reset();
    fs::remove_all(root_);
  }

  // One thread's calls: an enrolment, then checks of what it stored.
  void Work(ApiHandle* archive, int thread, std::vector<std::string>* ids, std::atomic<int>* failures) {
    const auto expect = [failures](bool ok) {
      if (!ok) ++*failures;
    };
    ApiUserRecord user{};
    std::strcpy(user.NachName, ("Thread" + std::to_string(thread)).c_str());
    std::strcpy(user.ID, "1");
    const int enrolled = BRELOffLineEnrollment(archive, &user, HandIn);
    expect(enrolled == 0);
    if (enrolled != 0) return;
    ids->push_back(user.ID);
    for (int round = 0; round < 3; ++round) {
      int rejected = -1;
      expect(BRELVerify(archive, &live_, user.ID, &rejected) == 0 && rejected == 0);
      char found[BREL_ID_SIZE] = "";
      expect(BRELIdentify(archive, &live_, found, &rejected) == 0 && rejected == 0);
      ReferenceBlock block{};
      expect(BRELGetBioData(archive, user.ID, nullptr, &block) == 0);
      int score = 0;
      expect(BRELVerifyVersusBioData(&live_, &block, &rejected, &score) == 0 && rejected == 0);
      expect(BRELFree(&block) == 0);
      ApiUserRecord read{};
      expect(BRELGetUserData(archive, user.ID, &read) == 0 && std::strcmp(read.NachName, user.NachName) == 0);
      std::strcpy(read.Kommentar, ("round " + std::to_string(round)).c_str());
      expect(BRELChangeUserData(archive, &read) == 0);
    }
  }

  std::set<std::string> Listed(ApiHandle* archive) {
    std::set<std::string> out;
    ApiUserRecord user{};
    for (int it = 0; BRELEnumUsers(archive, &user, &it) == 0;) out.insert(user.ID);
    return out;
  }

  fs::path root_;
  std::unique_ptr<SystemObject> system_;
  ApiHandle live_{};
};

TEST_F(ThreadsTest, FourThreadsOnOneArchiveHandle) {
#ifndef BREL_API_HAVE_OPS
  GTEST_SKIP() << "built without the operations layer";
#endif
  ApiHandle archive{};
  ASSERT_EQ(BRELAcquireArchive((root_ / "shared").c_str(), BREL_ARCHIVE_APPEND, &archive), 0);
  std::vector<std::string> ids[kThreads];
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { Work(&archive, t, &ids[t], &failures); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<std::string> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads)) << "every thread's user under an ID of its own";
  EXPECT_EQ(Listed(&archive), all);
  EXPECT_EQ(BRELReleaseArchive(&archive), 0);
}

TEST_F(ThreadsTest, FourThreadsOnArchiveHandlesOfTheirOwn) {
#ifndef BREL_API_HAVE_OPS
  GTEST_SKIP() << "built without the operations layer";
#endif
  ApiHandle archives[kThreads] = {};
  for (int t = 0; t < kThreads; ++t) {
    const fs::path path = root_ / (t % 2 == 0 ? "own" + std::to_string(t) : "own" + std::to_string(t) + ".mdb");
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
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ids[t].size(), 1u) << t;
}

}  // namespace
}  // namespace brel
