/*
 * Tests the finger-record file: a Save and Load round trip, the exact line layout, and tolerance
 * of comment, blank and old-format lines. Further tests cover rejection of bad lines and
 * unstorable names, and that a killed save leaves a whole file. Each test works in its own
 * temporary folder. Sample fills every field, with values near their type limits such as 65535 and
 * 4000000000, so any narrowing in formatting or parsing would show.
 */
#include "kzv/readers/finger_record.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kzv/readers/identify_exception.h"
#include "platform/atomic_file.h"

namespace {

namespace fs = std::filesystem;

class FingerRecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kzv-fingers-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    path_ = (dir_ / "BelvarionDaten.txt").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Puts hand-made text in place without going through FormatLine.
  void WriteRaw(const std::string& text) { ASSERT_TRUE(kzv::WriteFileAtomically(path_, text)); }

  static finger_record Sample(const std::string& person, int hand, int finger, size_t template_size = 5) {
    finger_record r;
    r.person = person;
    r.module_person_id = 65535;
    // Not stored in the file, so every loaded record has index 0 instead.
    r.index = 17;
    r.hand = hand;
    r.finger = finger;
    r.value_a = 4000000000u;
    r.time_stamp = 1700000123;
    r.value_b = 7;
    r.range_low = 12;
    r.range_high = 980;
    r.compare_class = 5;
    // 37 is odd, so i * 37 taken mod 256 runs through every byte value once in 256 steps; a
    // 300-byte template covers all of them.
    for (size_t i = 0; i < template_size; ++i) r.template_data.push_back(static_cast<uint8_t>(i * 37));
    r.scanner_type_key = "halvorn";
    return r;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(FingerRecordFileTest, SaveAndLoadKeepEveryFieldButTheIndex) {
  // A non-ASCII name with a blank, and a record with an empty template field.
  std::vector<finger_record> saved = {Sample("Meier", 1, 1), Sample("Müller Hans", 2, 5, 0), Sample("X", 2, 3, 300)};
  saved[2].template_data.push_back(255);
  finger_record_file::Save(path_, saved);

  std::vector<finger_record> loaded = finger_record_file::Load(path_);
  ASSERT_EQ(loaded.size(), saved.size());
  for (size_t i = 0; i < saved.size(); ++i) {
    EXPECT_EQ(loaded[i].index, 0);
    finger_record expected = saved[i];
    expected.index = 0;
    EXPECT_EQ(loaded[i], expected) << i;
  }
}

TEST_F(FingerRecordFileTest, LineLayoutIsFieldsSeparatedAndEndedBySemicolon) {
  finger_record r = Sample("Meier", 2, 2, 3);
  finger_record_file::Save(path_, {r});
  // Three template bytes: 0, 37 and 74.
  EXPECT_EQ(*kzv::ReadWholeFile(path_), "Meier;65535;2;2;4000000000;1700000123;7;12;980;5;0,37,74;halvorn;\r\n");
}

TEST_F(FingerRecordFileTest, CommentAndBlankLinesAreSkippedAndOldLinesGetUnknownKey) {
  // Mixes CR LF and bare LF endings; the commented line holds hand 9, which would fail the load if
  // it were parsed; Huber's line has eleven fields.
  WriteRaw(
      "# finger records\r\n"
      "\r\n"
      " \t \n"
      "Meier;0;1;2;0;100;0;0;1000;0;9,8;vesk;\r\n"
      "#Meier;0;9;9;0;100;0;0;1000;0;;vesk;\n"
      "Huber;0;2;5;0;100;0;0;1000;3;;\n");
  std::vector<finger_record> loaded = finger_record_file::Load(path_);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].person, "Meier");
  EXPECT_EQ(loaded[0].template_data, (std::vector<uint8_t>{9, 8}));
  EXPECT_EQ(loaded[0].scanner_type_key, "vesk");
  EXPECT_EQ(loaded[1].person, "Huber");
  EXPECT_TRUE(loaded[1].template_data.empty());
  EXPECT_EQ(loaded[1].compare_class, 3);
  EXPECT_EQ(loaded[1].scanner_type_key, "uk");
}

TEST_F(FingerRecordFileTest, BadLineFailsTheWholeLoad) {
  const char* bad_lines[] = {
      "Meier;0;3;1;0;100;0;0;1000;0;1;vesk;",        // hand 3
      "Meier;0;0;1;0;100;0;0;1000;0;1;vesk;",        // hand 0
      "Meier;0;1;0;0;100;0;0;1000;0;1;vesk;",        // finger 0
      "Meier;0;1;6;0;100;0;0;1000;0;1;vesk;",        // finger 6
      "Meier;0;1;1;0;100;0;0;1000;6;1;vesk;",        // compare class 6
      "Meier;0;1;1;0;100;0;0;1000;-1;1;vesk;",       // compare class -1
      "Meier;0;1;1;0;100;0;0;1000;0;1,256;vesk;",    // byte out of range
      "Meier;0;1;1;0;100;0;0;1000;0;1,,2;vesk;",     // empty byte
      "Meier;0;x;1;0;100;0;0;1000;0;1;vesk;",        // not a number
      "Meier;70000;1;1;0;100;0;0;1000;0;1;vesk;",    // module person id beyond 16 bits
      "Meier;0;1;1;0;100;0;0;1000;0;1;vesk;extra;",  // too many fields
      "Meier;0;1;1;0;100;0;0;1000;",                 // too few fields
  };
  for (const char* bad : bad_lines) {
    // A good line comes first, showing that one bad line fails the whole load.
    WriteRaw(std::string("Good;0;1;1;0;100;0;0;1000;0;1;vesk;\r\n") + bad + "\r\n");
    try {
      finger_record_file::Load(path_);
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const identify_file_io& e) {
      // Every kind of bad line yields the same message and code -1.
      EXPECT_EQ(std::string(e.what()), "load: " + path_) << bad;
      EXPECT_EQ(e.code(), -1);
    }
  }
}

TEST_F(FingerRecordFileTest, MissingFileAndUnwritableFolderThrowFileIo) {
  // Nothing has been saved yet, so the file does not exist.
  EXPECT_THROW(finger_record_file::Load(path_), identify_file_io);
  std::string nowhere = (dir_ / "no-such-folder" / "f.txt").string();
  try {
    finger_record_file::Save(nowhere, {Sample("A", 1, 1)});
    ADD_FAILURE();
  } catch (const identify_file_io& e) {
    EXPECT_EQ(std::string(e.what()), "save: " + nowhere);
  }
}

TEST_F(FingerRecordFileTest, NameWithSeparatorIsRefusedAndOldFileKept) {
  finger_record_file::Save(path_, {Sample("Meier", 1, 1)});
  std::string before = *kzv::ReadWholeFile(path_);
  for (const char* name : {"Mei;er", "Mei\ner", "Mei\rer"}) {
    // The refused record comes second, yet nothing is written, because all names are checked
    // before the write.
    EXPECT_THROW(finger_record_file::Save(path_, {Sample("Huber", 1, 1), Sample(name, 1, 2)}), identify_file_io);
    EXPECT_EQ(*kzv::ReadWholeFile(path_), before);
  }
}

// A process killed at any moment of a save leaves the old records or the
// new ones, never a mix or a torn file.
TEST_F(FingerRecordFileTest, KilledSaveLeavesOldOrNewFileWhole) {
  std::vector<finger_record> old_set = {Sample("Alt", 1, 1, 50)};
  std::vector<finger_record> new_set;
  // Four hundred records with 2000-byte templates make each save large, so it takes time to write.
  for (int i = 0; i < 400; ++i) new_set.push_back(Sample("Neu" + std::to_string(i), 1 + i % 2, 1 + i % 5, 2000));
  for (auto* set : {&old_set, &new_set}) {
    // Load always returns index 0, so both sets are zeroed to compare equal.
    for (auto& r : *set) r.index = 0;
  }

  for (int round = 0; round < 6; ++round) {
    finger_record_file::Save(path_, old_set);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child saves until killed and never returns into the test framework.
      for (;;) finger_record_file::Save(path_, new_set);
    }
    // The delay grows each round so the kill falls at different points of a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 15));
    kill(child, SIGKILL);
    int status = 0;
    // The child is reaped before reading, so no save is still running.
    waitpid(child, &status, 0);

    std::vector<finger_record> loaded = finger_record_file::Load(path_);
    // A torn line would make Load throw and fail the test.
    EXPECT_TRUE(loaded == old_set || loaded == new_set) << "round " << round << ": " << loaded.size() << " records";
  }
}

}  // namespace
