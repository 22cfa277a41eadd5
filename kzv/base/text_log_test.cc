#include "kzv/base/text_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>

#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/readers/error_log_file.h"
#include "platform/atomic_file.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/test_files.h"

namespace kzv {
namespace {

namespace fs = std::filesystem;

using kzv::test_support::LocalTime;
using kzv::test_support::ReadWholeText;

class TextLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kzv_textlog_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::create_directory(dir_ + "/Log");
    log_path_ = dir_ + "/Log/KZVLog.txt";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_;
  std::string log_path_;
  FakeClock clock_{0, LocalTime(2002, 3, 7, 22, 55, 4)};
};

TEST_F(TextLogTest, LineHasLocalDateTimeFourBlanksAndCrLf) {
  CTextLog log(clock_);
  ASSERT_TRUE(log.Open(log_path_));
  log.WriteLine("Programmstart");
  clock_.SetWall(LocalTime(2002, 3, 7, 22, 56, 10));
  log.WriteLine("Außentür offen");
  EXPECT_EQ(ReadWholeText(log_path_),
            "07.03.2002 22:55:04    Programmstart\r\n"
            "07.03.2002 22:56:10    Außentür offen\r\n");
}

TEST_F(TextLogTest, OpenAppendsToWhatTheLogHolds) {
  { std::ofstream(log_path_, std::ios::binary) << "alt\r\n"; }
  CTextLog log(clock_);
  ASSERT_TRUE(log.Open(log_path_));
  log.WriteLine("neu");
  EXPECT_EQ(ReadWholeText(log_path_), "alt\r\n07.03.2002 22:55:04    neu\r\n");
}

TEST_F(TextLogTest, LinesAreDroppedWhileTheLogIsNotOpen) {
  CTextLog log(clock_);
  EXPECT_FALSE(log.Open(dir_ + "/missing/KZVLog.txt"));
  EXPECT_FALSE(log.IsOpen());
  log.WriteLine("verloren");  // no crash, no file
  EXPECT_FALSE(fs::exists(dir_ + "/missing"));
}

// A FIFO (or any other special file) planted as a log, an export or the
// temporary file of one must not hold KZV in open() for good.
TEST_F(TextLogTest, SpecialFilesAreRefusedWithoutWaiting) {
  const std::string fifo = dir_ + "/Log/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir_ + "/Log/export.txt.tmp").c_str(), 0600), 0);
  CTextLog log(clock_);
  std::string content;
  // The text log's own writer, not the platform's of the same name.
  const auto write_export = static_cast<bool (*)(const std::string&, std::string_view)>(&WriteFileAtomically);
  const struct {
    const char* what;
    std::function<bool()> call;
  } cases[] = {
      {"text log", [&] { return log.Open(fifo); }},
      {"read", [&] { return ReadWholeFile(fifo, &content); }},
      {"temporary file", [&] { return write_export(dir_ + "/Log/export.txt", "x"); }},
      {"finger data", [&] { return kzv::ReadWholeFile(fifo).has_value(); }},
      {"device", [&] { return log.Open("/dev/null"); }},
      {"identification error log",
       [&] {
         error_log_file errors("unused", std::cerr);
         errors.open(fifo);
         return errors.is_open();
       }},
  };
  for (const auto& c : cases) {
    auto result = std::async(std::launch::async, c.call);
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << c.what << " waits on the FIFO";
      // Lets the stuck open return (and its reads end) so the test can end.
      ::signal(SIGPIPE, SIG_IGN);
      while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        ::close(::open(fifo.c_str(), O_RDWR | O_NONBLOCK));
        ::close(::open((dir_ + "/Log/export.txt.tmp").c_str(), O_RDWR | O_NONBLOCK));
      }
      log.Close();
      continue;
    }
    EXPECT_FALSE(result.get()) << c.what;
  }
  EXPECT_FALSE(log.IsOpen());
  EXPECT_FALSE(fs::exists(dir_ + "/Log/export.txt"));
}

// Another account that may write the log folder puts a link to a file of
// the owner's (or, with KZV run as root, to any file) where the log, the
// identification trace, tonight's copy or its temporary file goes: the
// write is refused, the link stays as found and its target unchanged, and
// the copy says why in the log it kept.
TEST_F(TextLogTest, ALinkInTheLogsPlaceIsRefusedAndItsTargetStays) {
  clock_.SetWall(LocalTime(2002, 3, 7, 23, 10, 0));
  const std::string copy = dir_ + "/Log/KZVLog_07_03_2002.txt";
  const struct {
    const char* what;
    std::string link;
    std::function<bool(CTextLog& log)> write;  // true when it wrote
  } cases[] = {
      {"text log", log_path_,
       [&](CTextLog& log) {
         const bool opened = log.Open(log_path_);
         log.WriteLine("Programmstart");
         return opened;
       }},
      {"identification trace", dir_ + "/Log/BelvarionLog.txt",
       [&](CTextLog&) {
         error_log_file errors("unused", std::cerr);
         errors.open(dir_ + "/Log/BelvarionLog.txt");
         return errors.is_open();
       }},
      {"nightly copy", copy, [&](CTextLog& log) { return log.CopyTextLog(); }},
      {"copy's temporary file", copy + ".tmp", [&](CTextLog& log) { return log.CopyTextLog(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir elsewhere("kzv_textlog_target");
    const std::string target = elsewhere / "privat.txt";
    { std::ofstream(target, std::ios::binary) << "geheim\n"; }
    fs::remove_all(dir_ + "/Log");
    fs::create_directory(dir_ + "/Log");
    CTextLog log(clock_);
    if (c.link != log_path_) {
      ASSERT_TRUE(log.Open(log_path_));
      log.WriteLine("vor der Kopie");
    }
    ASSERT_EQ(::symlink(target.c_str(), c.link.c_str()), 0);

    EXPECT_FALSE(c.write(log));
    EXPECT_EQ(ReadWholeText(target), "geheim\n");
    EXPECT_TRUE(fs::is_symlink(c.link));
    if (c.link == copy || c.link == copy + ".tmp") {
      const std::string kept = ReadWholeText(log_path_);
      EXPECT_EQ(kept.find("07.03.2002 23:10:00    vor der Kopie\r\n"), 0u) << kept;
      EXPECT_NE(kept.find("    " + FormatStringId(text_id::kFileIsLink, {c.link}) + "\r\n"), std::string::npos) << kept;
    }
  }
}

// The log and its nightly copy are the account's alone whatever the umask
// (the program is not the only one that opens a text log).
TEST_F(TextLogTest, LogAndItsCopyAreOwnerOnlyUnderAnyUmask) {
  const mode_t old_mask = ::umask(0);
  CTextLog log(clock_);
  const bool opened = log.Open(log_path_);
  log.WriteLine("Programmstart");
  clock_.SetWall(LocalTime(2002, 3, 7, 23, 0, 0));
  const bool copied = log.OnTimerTick();
  ::umask(old_mask);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(copied);
  for (const std::string& file : {log_path_, dir_ + "/Log/KZVLog_07_03_2002.txt"}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
  }
}

TEST_F(TextLogTest, NightlyCopyRunsOnceAfter23AndAgainOnlyAfterMidnight) {
  CTextLog log(clock_);
  ASSERT_TRUE(log.Open(log_path_));
  log.WriteLine("Tag 1");
  const std::string copy = dir_ + "/Log/KZVLog_07_03_2002.txt";

  EXPECT_FALSE(log.OnTimerTick());  // 22:55
  EXPECT_FALSE(fs::exists(copy));

  clock_.SetWall(LocalTime(2002, 3, 7, 23, 0, 0));
  EXPECT_TRUE(log.OnTimerTick());
  EXPECT_EQ(ReadWholeText(copy), "07.03.2002 22:55:04    Tag 1\r\n");
  EXPECT_EQ(ReadWholeText(log_path_), "");  // the log starts afresh

  log.WriteLine("nach der Kopie");
  clock_.SetWall(LocalTime(2002, 3, 7, 23, 5, 0));
  EXPECT_FALSE(log.OnTimerTick());
  clock_.SetWall(LocalTime(2002, 3, 7, 23, 55, 0));
  EXPECT_FALSE(log.OnTimerTick());
  EXPECT_EQ(ReadWholeText(copy), "07.03.2002 22:55:04    Tag 1\r\n");

  clock_.SetWall(LocalTime(2002, 3, 8, 0, 0, 0));
  EXPECT_FALSE(log.OnTimerTick());
  EXPECT_FALSE(log.copied_tonight());
  clock_.SetWall(LocalTime(2002, 3, 8, 23, 1, 0));
  EXPECT_TRUE(log.OnTimerTick());
  EXPECT_EQ(ReadWholeText(dir_ + "/Log/KZVLog_08_03_2002.txt"), "07.03.2002 23:00:00    nach der Kopie\r\n");
}

TEST_F(TextLogTest, SecondCopyTheSameNightAppends) {
  clock_.SetWall(LocalTime(2002, 3, 7, 23, 10, 0));
  const std::string copy = dir_ + "/Log/KZVLog_07_03_2002.txt";
  {
    CTextLog first(clock_);
    ASSERT_TRUE(first.Open(log_path_));
    first.WriteLine("vor dem Neustart");
    ASSERT_TRUE(first.OnTimerTick());
  }
  // A restart after 23:00 has a fresh done flag and copies again.
  CTextLog second(clock_);
  ASSERT_TRUE(second.Open(log_path_));
  clock_.SetWall(LocalTime(2002, 3, 7, 23, 40, 0));
  second.WriteLine("nach dem Neustart");
  ASSERT_TRUE(second.OnTimerTick());
  EXPECT_EQ(ReadWholeText(copy),
            "07.03.2002 23:10:00    vor dem Neustart\r\n"
            "07.03.2002 23:40:00    nach dem Neustart\r\n");
  EXPECT_EQ(ReadWholeText(log_path_), "");
}

TEST_F(TextLogTest, FailedCopyKeepsTheLogAndTriesAgainAtTheNextTick) {
  clock_.SetWall(LocalTime(2002, 3, 7, 23, 10, 0));
  CTextLog log(clock_);
  ASSERT_TRUE(log.Open(log_path_));
  log.WriteLine("wichtig");
  // A folder where the temporary copy would go makes the write fail.
  const std::string blocker = dir_ + "/Log/KZVLog_07_03_2002.txt.tmp";
  fs::create_directory(blocker);
  EXPECT_TRUE(log.OnTimerTick());
  EXPECT_FALSE(log.copied_tonight());
  EXPECT_FALSE(fs::exists(dir_ + "/Log/KZVLog_07_03_2002.txt"));
  const std::string kept = ReadWholeText(log_path_);
  EXPECT_EQ(kept.find("07.03.2002 23:10:00    wichtig\r\n"), 0u);
  EXPECT_NE(kept.find("fehlgeschlagen"), std::string::npos);

  fs::remove(blocker);
  clock_.SetWall(LocalTime(2002, 3, 7, 23, 15, 0));
  EXPECT_TRUE(log.OnTimerTick());
  EXPECT_TRUE(log.copied_tonight());
  EXPECT_EQ(ReadWholeText(dir_ + "/Log/KZVLog_07_03_2002.txt"), kept);
  EXPECT_EQ(ReadWholeText(log_path_), "");
}

TEST_F(TextLogTest, NinetyCopiesLoseTheOldestOnlyAndOtherFilesStay) {
  // 90 copies, one a day back from 6 March 2002, plus unrelated files.
  for (int i = 0; i < 90; ++i) {
    const std::time_t day = LocalTime(2002, 3, 6, 12, 0) - static_cast<std::time_t>(i) * 86400;
    std::tm t{};
    localtime_r(&day, &t);
    char name[64];
    std::strftime(name, sizeof name, "KZVLog_%d_%m_%Y.txt", &t);
    std::ofstream(dir_ + "/Log/" + name) << "x";
  }
  std::ofstream(dir_ + "/Log/BelvarionLog.txt") << "y";
  std::ofstream(dir_ + "/Log/KZVLog_alt.txt") << "z";
  // The oldest by the date in its name goes, whatever the names' order.
  clock_.SetWall(LocalTime(2002, 3, 7, 23, 0));
  CTextLog log(clock_);
  ASSERT_TRUE(log.Open(log_path_));
  ASSERT_TRUE(log.CopyTextLog());
  const std::time_t oldest = LocalTime(2002, 3, 6, 12, 0) - 89L * 86400;
  std::tm t{};
  localtime_r(&oldest, &t);
  char name[64];
  std::strftime(name, sizeof name, "KZVLog_%d_%m_%Y.txt", &t);
  EXPECT_FALSE(fs::exists(dir_ + "/Log/" + name)) << name;
  int copies = 0;
  for (const auto& e : fs::directory_iterator(dir_ + "/Log")) {
    const std::string n = e.path().filename().string();
    if (n.rfind("KZVLog_", 0) == 0 && n.size() == 21) ++copies;
  }
  EXPECT_EQ(copies, 90);  // 89 old ones and tonight's
  EXPECT_TRUE(fs::exists(dir_ + "/Log/BelvarionLog.txt"));
  EXPECT_TRUE(fs::exists(dir_ + "/Log/KZVLog_alt.txt"));
}

}  // namespace
}  // namespace kzv
