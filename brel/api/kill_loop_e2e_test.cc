// Kill loop: a child process enrols, changes, updates and deletes users
// through the exports and notes every call that returned 0 in a journal
// (written and flushed after the call); the parent kills it with SIGKILL at
// a random moment and then opens the archive afresh: it must open, and every
// user the journal calls committed must be readable with its last data.
// BREL_KILL_ROUNDS sets the rounds per store (the long run by hand).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brel/api/exports_test_support.h"
#include "brel/archive/user_archive.h"
#include "sim/fingerprint_sensor.h"

namespace brel {
namespace {

namespace fs = std::filesystem;
using testing::EnrolPrint;
using testing::ExportsSite;
using testing::HandIn;
using testing::Print;

constexpr int kCiRounds = 3;
// Prints of the development set that the extraction takes.
constexpr int kFingers[] = {102, 105, 109};

kzv::sim::FingerprintSensorSim* child_sensor = nullptr;
std::vector<std::uint8_t> live_frame;

int PresentLive(int* flag, ApiHandle* raw) {
  if (raw != nullptr || *flag == 1) return 11150;
  child_sensor->FingerOn(live_frame);
  return 0;
}

// The journal: "B <op> <id> <text>" before a call, "A <id> <text>" once it
// returned 0, each line flushed to the disk.
class Journal {
 public:
  explicit Journal(const fs::path& path) : file_(std::fopen(path.c_str(), "a")) {}
  ~Journal() {
    if (file_) std::fclose(file_);
  }
  void Line(const std::string& text) {
    std::fputs((text + "\n").c_str(), file_);
    std::fflush(file_);
    ::fsync(::fileno(file_));
  }

 private:
  std::FILE* file_;
};

struct UserState {
  std::string comment;
};
using Users = std::map<std::string, UserState>;

class KillLoopTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site_.ready());
    ASSERT_TRUE(site_.SetWord("BiometricProcessing\\Security", "SecurityLevel", 0));
    EnrolPrint() = Print(kFingers[0], 2);
    live_frame = Print(kFingers[0], 4);
    ASSERT_FALSE(EnrolPrint().empty());
    ASSERT_FALSE(live_frame.empty());
  }
  std::string ArchivePath() const { return site_.Path(GetParam()); }

  // The child: random calls until it is killed.
  [[noreturn]] void Child(int round, unsigned seed) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const fs::path sensor_dir = site_.root() / ("sensor" + std::to_string(round));
    ::setenv("KZV_SENSOR_DIR", sensor_dir.c_str(), 1);
    kzv::sim::FingerprintSensorSim sensor;
    if (!sensor.Start(sensor_dir.string())) ::_exit(3);
    child_sensor = &sensor;
    site_.UseSystem();
    Journal journal(site_.root() / ("journal" + std::to_string(round)));
    std::mt19937 random(seed);
    ApiHandle archive{};
    if (BRELAcquireArchive(ArchivePath().c_str(), BREL_ARCHIVE_APPEND, &archive) != 0) ::_exit(4);
    ApiHandle device{};
    for (int step = 0;; ++step) {
      std::vector<std::string> ids;
      ApiUserRecord listed{};
      for (int it = 0; BRELEnumUsers(&archive, &listed, &it) == 0;) ids.push_back(listed.ID);
      const int pick = static_cast<int>(random() % 100);
      const std::string id = ids.empty() ? std::string() : ids[random() % ids.size()];
      ApiUserRecord user{};
      if (ids.empty() || pick < 8) {
        std::strcpy(user.VorName, "Vor");
        std::strcpy(user.NachName, "Nach");
        std::strcpy(user.Finger, "RI");
        const std::string comment = "e" + std::to_string(round) + "." + std::to_string(step);
        std::strcpy(user.Kommentar, comment.c_str());
        std::strcpy(user.ID, "1");
        journal.Line("B E - " + comment);
        if (BRELOffLineEnrollment(&archive, &user, HandIn) == 0)
          journal.Line(std::string("A ") + user.ID + " " + comment);
      } else if (pick < 70) {
        if (BRELGetUserData(&archive, id.c_str(), &user) != 0) ::_exit(6);
        const std::string comment = "c" + std::to_string(round) + "." + std::to_string(step);
        std::strcpy(user.Kommentar, comment.c_str());
        journal.Line("B C " + id + " " + comment);
        if (BRELChangeUserData(&archive, &user) == 0) journal.Line("A " + id + " " + comment);
      } else if (pick < 90) {
        journal.Line("B D " + id + " -");
        if (BRELDeleteUser(&archive, id.c_str()) == 0) journal.Line("A " + id + " -");
      } else {
        if (!HandleHasTag(device, kTagDevice) && BRELAcquireDevice(&device) != 0) ::_exit(5);
        std::strcpy(user.ID, id.c_str());
        journal.Line("B U " + id + " -");
        if (BRELUpdateEnrollment(&device, BREL_CAPTURE_SINGLE, &archive, &user, PresentLive) == 0) {
          journal.Line("A " + id + " -");
        }
      }
    }
  }

  // One user enrolled through the export; its set is kept to top the
  // archive up between rounds (the extraction is slow, the loop is about
  // the writes).
  void Seed() {
    ApiHandle archive{};
    ASSERT_EQ(BRELAcquireArchive(ArchivePath().c_str(), BREL_ARCHIVE_APPEND, &archive), 0);
    ApiUserRecord user{};
    std::strcpy(user.NachName, "Seed");
    std::strcpy(user.ID, "1");
    ASSERT_EQ(BRELOffLineEnrollment(&archive, &user, HandIn), 0);
    UserArchive* opened = Library::Get().archives.Lookup(archive.cell);
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(opened->Find(UserDataObject(user.ID, "", "", "", ""), seed_set_, false), 0);
    ASSERT_EQ(BRELReleaseArchive(&archive), 0);
  }
  // Copies of the seed's set under new IDs until there are `count` users.
  void TopUp(size_t have, size_t count) {
    if (have >= count) return;
    ApiHandle archive{};
    ASSERT_EQ(BRELAcquireArchive(ArchivePath().c_str(), BREL_ARCHIVE_APPEND, &archive), 0);
    UserArchive* opened = Library::Get().archives.Lookup(archive.cell);
    ASSERT_NE(opened, nullptr);
    for (; have < count; ++have) {
      FingerprintObjectSet copy(seed_set_);
      ASSERT_EQ(opened->Add(copy, kPolicyNumbered), 0);
    }
    ASSERT_EQ(BRELReleaseArchive(&archive), 0);
  }

  struct Round {
    int committed = 0;  // calls that returned 0
    int checked = 0;    // committed users the fresh opening had to show
    int lost = 0;       // committed users not readable or not as committed
    bool opened = false;
  };

  // The users as the archive holds them now.
  bool ReadArchive(Users& users, int* unreadable) {
    users.clear();
    *unreadable = 0;
    ApiHandle archive{};
    if (BRELAcquireArchive(ArchivePath().c_str(), BREL_ARCHIVE_READ, &archive) != 0) return false;
    ApiUserRecord listed{};
    for (int it = 0; BRELEnumUsers(&archive, &listed, &it) == 0;) {
      ApiUserRecord user{};
      ReferenceBlock block{};
      if (BRELGetUserData(&archive, listed.ID, &user) != 0 ||
          BRELGetBioData(&archive, listed.ID, nullptr, &block) != 0 || block.size <= 0) {
        ++*unreadable;
        continue;
      }
      BRELFree(&block);
      users[user.ID].comment = user.Kommentar;
    }
    return BRELReleaseArchive(&archive) == 0;
  }

  // What the journal of the round says over `before`; the last call begun
  // but not acknowledged may have landed or not.
  Round Check(int round, const Users& before, const Users& after) {
    Round r;
    r.opened = true;
    Users expected = before;
    std::ifstream in(site_.root() / ("journal" + std::to_string(round)));
    std::string line;
    std::string op, op_id, op_text;
    bool open_call = false;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string kind, a, b, c;
      fields >> kind >> a >> b >> c;
      if (kind == "B") {
        op = a;
        op_id = b;
        op_text = c;
        open_call = true;
      } else if (kind == "A" && open_call) {
        open_call = false;
        ++r.committed;
        if (op == "E") expected[a].comment = b;
        if (op == "C") expected[a].comment = b;
        if (op == "D") expected.erase(a);
      }
    }
    r.checked = static_cast<int>(expected.size());
    for (const auto& [id, state] : expected) {
      const auto found = after.find(id);
      const bool in_flight = open_call && id == op_id;
      if (found == after.end()) {
        if (!(in_flight && op == "D")) ++r.lost;
        continue;
      }
      if (found->second.comment != state.comment && !(in_flight && op == "C" && found->second.comment == op_text)) {
        ++r.lost;
      }
    }
    // Nothing comes back that was deleted; a new user only from the call
    // that was cut off.
    for (const auto& [id, state] : after) {
      if (expected.count(id) == 0 && !(open_call && (op == "E" || (op == "D" && id == op_id)))) ++r.lost;
    }
    return r;
  }

  // One sample per enrolment (the site's setting): the loop is about the
  // writes.
  ExportsSite site_{"brel-kill"};
  FingerprintObjectSet seed_set_;
};

TEST_P(KillLoopTest, EveryCommittedUserSurvivesAKill) {
#ifndef BREL_API_HAVE_OPS
  GTEST_SKIP() << "built without the operations layer";
#endif
  const int rounds = testing::CountFromEnvironment("BREL_KILL_ROUNDS", kCiRounds);
  std::random_device seeds;
  std::mt19937 random(seeds());
  Seed();
  Users users;
  // Committed calls, users lost, rounds whose archive did not open,
  // committed users checked.
  int totals[4] = {0, 0, 0, 0};
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    int unreadable = 0;
    ASSERT_TRUE(ReadArchive(users, &unreadable));
    TopUp(users.size(), 4);
    ASSERT_TRUE(ReadArchive(users, &unreadable));
    const unsigned seed = random();
    // Long enough for an enrolment now and then, short enough to cut into
    // the writes of the quick calls.
    const int delay_ms = 5 + static_cast<int>(random() % 1500);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) Child(round, seed);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << WEXITSTATUS(status);
    Users now;
    const bool opened = ReadArchive(now, &unreadable);
    EXPECT_TRUE(opened);
    if (!opened) {
      ++totals[2];
      break;
    }
    const Round r = Check(round, users, now);
    EXPECT_EQ(r.lost, 0);
    EXPECT_EQ(unreadable, 0);
    totals[0] += r.committed;
    totals[1] += r.lost + unreadable;
    totals[3] += r.checked;
    users = now;
    // Nothing an interrupted write left stays behind once it was opened.
    if (fs::is_directory(ArchivePath())) {
      for (const auto& entry : fs::directory_iterator(ArchivePath())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
      }
    }
  }
  std::printf(
      "kill loop %s: %d rounds, %d calls committed, %d committed users checked, %d users lost, %d failed opens\n",
      GetParam(), rounds, totals[0], totals[3], totals[1], totals[2]);
}

INSTANTIATE_TEST_SUITE_P(BothStores, KillLoopTest, ::testing::Values("folder", "users.mdb"),
                         [](const auto& info) { return std::string(info.index == 0 ? "Folder" : "Database"); });

}  // namespace
}  // namespace brel
