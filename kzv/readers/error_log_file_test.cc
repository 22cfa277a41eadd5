/*
 * Exercises error_log_file against a real file in a fresh temporary folder, with a fixed clock and
 * an in-memory error stream standing in for stderr. Each test builds the log through Make, writes
 * entries, then destroys the log so that closing writes any pending repeat notice or text, and
 * only then reads the file back. The expected tails are built from ctime_r of the same fixed
 * instant the clock returns. These tests therefore expect the entry's time line to be that text
 * without its line break.
 */
#include "kzv/readers/error_log_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "platform/atomic_file.h"

namespace {

namespace fs = std::filesystem;

class ErrorLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable buffer; tmpl.data()
    // provides one.
    std::string tmpl = (fs::temp_directory_path() / "kzv-errlog-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    path_ = (dir_ / "BelvarionLog.txt").string();
    time_t t = 1000000000;
    char buf[64];
    // Renders the same instant the injected clock returns, so expected tails match exactly what
    // the log writes.
    ctime_r(&t, buf);
    stamp_ = buf;
    stamp_.pop_back();  // its line break
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<error_log_file> Make() {
    // The default name lies beside path_, so a test that never calls open writes to default.txt
    // instead.
    return std::make_unique<error_log_file>((dir_ / "default.txt").string(), err_, [] { return time_t(1000000000); });
  }
  std::string File() { return kzv::ReadWholeFile(path_).value_or("<none>"); }
  std::string Tail(const std::string& file, int line) {
    // File lines end in CR LF because the log writes in text mode; each tail ends with an empty
    // line.
    return "\r\n\tlocal time: " + stamp_ + "\r\n\tfile: " + file + "\r\n\tline: " + std::to_string(line) + "\r\n\r\n";
  }
  static void Entry(error_log_file& log, const char* file, int line, const std::string& text) {
    log << el_file(file) << el_line(line) << text << el_end;
  }

  fs::path dir_;
  std::string path_;
  std::string stamp_;
  std::ostringstream err_;
};

TEST_F(ErrorLogFileTest, EntryIsTextThenTimeFileLineAndEmptyLine) {
  auto log = Make();
  log->open(path_);
  *log << el_file("halvorn.cc") << el_line(42) << "identify: " << -7 << el_end;
  // Destroying the log closes the file, so the bytes read next are complete.
  log.reset();
  EXPECT_EQ(File(), "identify: -7" + Tail("halvorn.cc", 42));
  // The error stream gets only the entry's text with a plain "\n", never the tail.
  EXPECT_EQ(err_.str(), "identify: -7\n");
}

TEST_F(ErrorLogFileTest, RepeatsFromOnePlaceCollapseIntoACount) {
  auto log = Make();
  log->open(path_);
  Entry(*log, "a.cc", 1, "first");
  Entry(*log, "a.cc", 1, "second");  // written at once, no tail, first repeat
  Entry(*log, "a.cc", 1, "third");   // nothing written
  Entry(*log, "a.cc", 1, "fourth");
  EXPECT_EQ(log->repeat_count(), 3u);
  Entry(*log, "b.cc", 9, "other");
  EXPECT_EQ(log->repeat_count(), 0u);
  log.reset();
  // The notice follows the first repeat's text and counts second, third and fourth; the entry from
  // b.cc ends the run.
  EXPECT_EQ(File(), "first" + Tail("a.cc", 1) + "second" + "\r\n\t*** message repeats 3 times ***\r\n" + "other\r\n" +
                        Tail("b.cc", 9));
  // Suppression only shortens the file; every entry, repeats included, still reaches the error
  // stream.
  EXPECT_EQ(err_.str(), "first\nsecond\nthird\nfourth\nother\n");
}

TEST_F(ErrorLogFileTest, PendingRepeatsAreWrittenAtExit) {
  auto log = Make();
  log->open(path_);
  Entry(*log, "a.cc", 1, "x");
  Entry(*log, "a.cc", 1, "x");
  Entry(*log, "a.cc", 1, "x");
  *log << "pending";
  log.reset();
  // Text without el_end is written at destruction after the notice, with a line break but no tail.
  EXPECT_EQ(File(), "x" + Tail("a.cc", 1) + "x" + "\r\n\t*** message repeats 2 times ***\r\n" + "pending\r\n");
}

TEST_F(ErrorLogFileTest, LongTextReachesFileWholeButEntryKeeps1024) {
  auto log = Make();
  log->open(path_);
  std::string text(2000, 'z');
  *log << el_file("f") << el_line(3) << text << el_end;
  log.reset();
  EXPECT_EQ(File(), text + Tail("f", 3));
  // The error stream keeps only kMaxText (1024) characters of the 2000, while the file gets all of
  // them.
  EXPECT_EQ(err_.str(), std::string(1024, 'z') + "\n");
}

TEST_F(ErrorLogFileTest, OpeningAgainTruncates) {
  auto log = Make();
  log->open(path_);
  Entry(*log, "f", 1, "old");
  log->open(path_);
  Entry(*log, "f", 2, "new");
  log.reset();
  EXPECT_EQ(File(), "new" + Tail("f", 2));
}

TEST_F(ErrorLogFileTest, WithoutOpenTheDefaultFileIsUsedAndAFailureOnlyReachesStderr) {
  {
    auto log = Make();
    Entry(*log, "f", 1, "to default");
  }
  EXPECT_EQ(*kzv::ReadWholeFile((dir_ / "default.txt").string()), "to default" + Tail("f", 1));

  std::ostringstream err;
  std::string bad = (dir_ / "missing" / "x.txt").string();
  // The default name sits in a folder that does not exist, so falling back to it must fail too.
  error_log_file log(bad, err, [] { return time_t(0); });
  log.open((dir_ / "missing" / "y.txt").string());
  EXPECT_TRUE(log.fail());
  Entry(log, "f", 1, "lost");
  // The message names the default file, not the path given to open; the entry text still reaches
  // the error stream.
  EXPECT_EQ(err.str(), "unable to open error log file: " + bad + "\nlost\n");
}

}  // namespace
