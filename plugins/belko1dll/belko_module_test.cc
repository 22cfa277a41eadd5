// The plug-in through its three entry points over a scripted brel: the
// command table, enrolment, verification, identification, the error
// report and the operation control.
#include "plugins/belko1dll/belko_module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "plugins/belko1dll/testing/belko_fixture.h"

namespace belko::testing {
namespace {

using kzv::test_support::ReadWholeText;
namespace fs = std::filesystem;

// Before open, unknown codes and wrong lengths are answered ahead of the refusal, so the order of
// the checks shows in the result code; known commands of the right length are refused. A data
// block's first byte is the reader's address.
TEST_F(BelkoTest, CommandTableClosedAndOpen) {
  const std::vector<uint8_t> none;
  // Closed: unknown and wrong length are answered first, the rest refused.
  EXPECT_EQ(rm::kUnknownCommand, Cmd(5, {1}));
  EXPECT_EQ(rm::kUnknownCommand, Cmd(13, {1}));
  // Open takes eight bytes, the host's event id in the first four (see the open test below), so
  // three bytes give a wrong length rather than a refusal.
  EXPECT_EQ(rm::kWrongLength, Cmd(rm::kCmdOpen, {1, 2, 3}));
  EXPECT_EQ(rm::kRefused, Cmd(rm::kCmdIdentify, {kAddress}));
  EXPECT_EQ(rm::kRefused, Cmd(rm::kCmdClose, none));
  // No notification has been made yet, so the module info code is still 0.
  EXPECT_EQ(0, module->ModuleInfoCode());
  Open();
  // The comparison is folded to 0 or 1, so a mismatch prints as 1 and not as the raw code.
  EXPECT_EQ(0, module->ModuleInfoCode() == rm::kMsgStateChanged ? 0 : 1);
  // Every row is sent to the open, idle reader. Abort takes exactly the address byte; enrolment by
  // name and delete take a 21-byte name block, so 20 and 22 bytes are wrong lengths. A display
  // text of 48 bytes passes the length check but is refused, while 47 is a wrong length. Test kind
  // 4 is refused. Address 2 and address 0 are both refused, and so is any name holding a path
  // part, a backslash or a tab, or an empty name.
  const struct {
    int cmd;
    std::vector<uint8_t> data;
    int result;
  } cases[] = {
      {rm::kCmdAbort, {}, rm::kWrongLength},
      {rm::kCmdAbort, {1, 1}, rm::kWrongLength},
      {rm::kCmdEnroll, {}, rm::kWrongLength},
      {rm::kCmdVerify, std::vector<uint8_t>(9, 1), rm::kWrongLength},
      {rm::kCmdDisplayText, std::vector<uint8_t>(48, 1), rm::kRefused},
      {rm::kCmdDisplayText, std::vector<uint8_t>(47, 1), rm::kWrongLength},
      {rm::kCmdSound, {1}, rm::kWrongLength},
      {rm::kCmdEnrollName, std::vector<uint8_t>(20, 1), rm::kWrongLength},
      {rm::kCmdIdentify, {1, 0}, rm::kWrongLength},
      {rm::kCmdTest, {1}, rm::kWrongLength},
      {rm::kCmdTest, {1, 4}, rm::kRefused},
      {rm::kCmdDeletePerson, std::vector<uint8_t>(22, 1), rm::kWrongLength},
      // Another reader's address.
      {rm::kCmdIdentify, {2}, rm::kRefused},
      {rm::kCmdEnroll, {0}, rm::kRefused},
      // Names that would leave the person folder.
      {rm::kCmdEnrollName, NameBlock("../x"), rm::kRefused},
      {rm::kCmdEnrollName, NameBlock("a\\b"), rm::kRefused},
      {rm::kCmdEnrollName, NameBlock("a\tb"), rm::kRefused},
      {rm::kCmdDeletePerson, NameBlock(""), rm::kRefused},
      {rm::kCmdDeletePerson, NameBlock("../x"), rm::kRefused},
      {rm::kCmdDeletePerson, NameBlock("x/../../y"), rm::kRefused},
  };
  // The command and its length are streamed, so a failing row can be found in the table.
  for (const auto& c : cases) EXPECT_EQ(c.result, Cmd(c.cmd, c.data)) << c.cmd << " len " << c.data.size();
  // No row starts an operation, so the reader stays idle after the whole table.
  EXPECT_EQ(kIdle, module->Operation());

  uint8_t info[36];
  // Module info needs the full 36 bytes: a text at the start and a 32-bit number at offset 32,
  // here 101 beside "Belko1 1.01".
  EXPECT_FALSE(module->GetData(rm::kDataModuleInfo, info, 35));
  ASSERT_TRUE(module->GetData(rm::kDataModuleInfo, info, 36));
  EXPECT_STREQ("Belko1 1.01", reinterpret_cast<char*>(info));
  EXPECT_EQ(101, rm::GetInt32(info + 32));
  // The first byte carries the address (1), and the data follows it, so a template needs 769
  // bytes. Here 768 fails on length alone.
  uint8_t buf[769] = {1};
  EXPECT_FALSE(module->GetData(rm::kDataTemplate, buf, 768));  // too short, and nothing enrolled
  // Before any operation there is no score to read.
  EXPECT_FALSE(module->GetData(rm::kDataScore, buf, 8));
  EXPECT_EQ("<none>", Name());
  // Close succeeds once. A second close is refused, and state data can no longer be read.
  EXPECT_EQ(rm::kDone, Cmd(rm::kCmdClose, none));
  EXPECT_EQ(rm::kRefused, Cmd(rm::kCmdClose, none));
  EXPECT_FALSE(module->GetData(rm::kDataState, buf, 8));
}

// Test3.bmp is removed while Test9.bmp stays, so open clears only some test bitmaps. Open also
// makes the Daten person folder.
TEST_F(BelkoTest, OpenAnnouncesReadyAndClearsTestBitmaps) {
  std::ofstream(dir / "Test3.bmp") << "alt";
  std::ofstream(dir / "Test9.bmp") << "bleibt";
  std::vector<uint8_t> data(8, 0);
  rm::PutInt32(data.data(), static_cast<int32_t>(host->id()));
  ASSERT_EQ(rm::kDone, Cmd(rm::kCmdOpen, data));
  // Each check of the host's lists follows Settle, so it reads what the plug-in has handed over by
  // then.
  host->Settle();
  EXPECT_EQ(std::vector<int>{rm::kStateReady}, host->States());
  // The ready notification comes with status 1.
  EXPECT_EQ(1, host->Notes()[0].status);
  EXPECT_TRUE(fs::is_directory(dir / "Daten"));
  EXPECT_FALSE(fs::exists(dir / "Test3.bmp"));
  EXPECT_TRUE(fs::exists(dir / "Test9.bmp"));
  // A second open replaces the reader: closed, then ready again.
  host->Clear();
  // Opening an open reader gives exactly two notes: a state change to closed, then ready.
  ASSERT_EQ(rm::kDone, Cmd(rm::kCmdOpen, data));
  host->Settle();
  const auto notes = host->Notes();
  ASSERT_EQ(2u, notes.size());
  EXPECT_EQ(rm::kMsgStateChanged, notes[0].code);
  EXPECT_EQ(rm::kStateReady, notes[1].state);
}

TEST_F(BelkoTest, EnrolmentWritesThePersonFileAndHoldsStateFour) {
  Open();
  // The scripted brel gives the finger text as the print's block, and that text lands in each slot
  // of the person file.
  brel.SetFinger("Meier-links");
  ASSERT_EQ(rm::kDone, Enrol("Meier"));
  EXPECT_EQ(std::vector<int>{rm::kMsgEnrollOk}, host->Results());
  // Busy, then succeeded (the host reads the state as it is when it looks).
  ASSERT_EQ(2u, host->States().size());
  EXPECT_EQ(rm::kStateSucceeded, host->States().back());

  const std::string file = ReadWholeText(dir / "Daten/Meier.FPR");
  // A person file is three slots of 256 bytes (768). Each slot is a length byte followed by brel's
  // block, here 40 bytes.
  ASSERT_EQ(768u, file.size());
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(40, static_cast<uint8_t>(file[s * 256])) << s;
    EXPECT_EQ("Meier-links", std::string(file.c_str() + s * 256 + 1));
  }
  uint8_t buf[770] = {1};
  // A 770-byte buffer is accepted as well. The file's 768 bytes follow the address byte.
  ASSERT_TRUE(module->GetData(rm::kDataTemplate, buf, 770));
  EXPECT_EQ(file, std::string(reinterpret_cast<char*>(buf + 1), 768));
  // The order of sounds for a named enrolment of three captures. The first sound varies: 22 for
  // "Meier2" in the next test, 21 without a name.
  EXPECT_EQ((std::vector<int>{21, 23, 24, 24, 28}), Sounds());
  // Each capture leaves a FingerN.bmp, and the text data names the last one.
  EXPECT_TRUE(fs::exists(dir / "Finger1.bmp"));
  EXPECT_TRUE(fs::exists(dir / "Finger3.bmp"));
  EXPECT_EQ("Finger3.bmp", Text());
  // Every brel handle the enrolment took has been freed.
  EXPECT_EQ(0u, brel.LiveHandles());
  const auto texts = DebugTexts();
  EXPECT_TRUE(HasDebug(texts, "Erfassung: Bild ok"));
  EXPECT_TRUE(HasDebug(texts, "Erfassung OK: Meier"));

  // State 4 falls back to 2 after 120 ticks, not before.
  host->Clear();
  // After 119 ticks no state has been handed over; the 120th tick is the one that gives ready.
  for (int i = 0; i < 119; ++i) module->Tick();
  host->Settle();
  EXPECT_TRUE(host->States().empty());
  module->Tick();
  host->Settle();
  EXPECT_EQ(std::vector<int>{rm::kStateReady}, host->States());
}

TEST_F(BelkoTest, SecondFingerSoundAndEnrolmentWithoutName) {
  Open();
  ASSERT_EQ(rm::kDone, Enrol("Meier2"));
  EXPECT_EQ(22, Sounds().front());
  sound.Clear();
  host->Clear();
  // An enrolment without a name takes the address plus any further bytes and succeeds, but it
  // writes no person file. Daten keeps only Meier2.FPR.
  ASSERT_EQ(rm::kDone, Run(rm::kCmdEnroll, {kAddress, 9, 9}));
  EXPECT_EQ(std::vector<int>{rm::kMsgEnrollOk}, host->Results());
  EXPECT_EQ(21, Sounds().front());
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir / "Daten")) files.push_back(e.path().filename());
  EXPECT_EQ(std::vector<std::string>{"Meier2.FPR"}, files);
}

TEST_F(BelkoTest, ReEnrolSucceedsAnotherMatchingPersonGives992) {
  Open();
  brel.SetFinger("F1");
  ASSERT_EQ(rm::kDone, Enrol("Meier"));
  host->Clear();
  // Enrolling the same name again is not blocked by that name's own file.
  ASSERT_EQ(rm::kDone, Enrol("Meier"));
  EXPECT_EQ(std::vector<int>{rm::kMsgEnrollOk}, host->Results());

  host->Clear();
  sound.Clear();
  // A stored finger now scores 77 against F1, which is enough to block another name: the result is
  // 992. The blocking score and name are kept as the second score and name, and no file is
  // written.
  brel.SetScore("F1", 77);
  ASSERT_EQ(rm::kDone, Enrol("Schulz"));
  EXPECT_EQ(std::vector<int>{rm::kMsgEnrollFailed}, host->Results());
  EXPECT_EQ(rm::kStateFailed, host->States().back());
  EXPECT_EQ(992, Score());
  EXPECT_EQ(77, Score(rm::kDataScore2));
  EXPECT_EQ("Meier", Name(rm::kDataName2));
  EXPECT_FALSE(fs::exists(dir / "Daten/Schulz.FPR"));
  const auto s = Sounds();
  EXPECT_EQ((std::vector<int>{30, 29}), std::vector<int>(s.end() - 2, s.end()));
  EXPECT_EQ(0u, brel.LiveHandles());
}

TEST_F(BelkoTest, OversizeBlocksLeaveSlotsEmpty) {
  Open();
  // A block of 256 bytes cannot fit the one-byte slot length, so the enrolment fails with 997, and
  // the log names the 255 limit.
  brel.SetBlockSize(256);
  ASSERT_EQ(rm::kDone, Enrol("Gross"));
  EXPECT_EQ(std::vector<int>{rm::kMsgEnrollFailed}, host->Results());
  EXPECT_EQ(997, Score());
  EXPECT_FALSE(fs::exists(dir / "Daten/Gross.FPR"));
  EXPECT_NE(std::string::npos, ReadWholeText(dir / "Finger01.log").find("RefMemBlock = 256 (max. 255)"));

  host->Clear();
  brel.SetBlockSize(255);
  ASSERT_EQ(rm::kDone, Enrol("Gross"));
  EXPECT_EQ(std::vector<int>{rm::kMsgEnrollOk}, host->Results());
  // At the limit the block fits; slot 2's length byte at offset 512 reads 255.
  EXPECT_EQ(255, static_cast<uint8_t>(ReadWholeText(dir / "Daten/Gross.FPR")[512]));
}

TEST_F(BelkoTest, VerifyAgainstTheGivenReference) {
  Open();
  brel.SetFinger("F1");
  ASSERT_EQ(rm::kDone, Enrol(""));
  uint8_t ref[769] = {1};
  // The template read back is the verify block once its first byte is set to the reader's address.
  ASSERT_TRUE(module->GetData(rm::kDataTemplate, ref, 769));
  std::vector<uint8_t> block(ref, ref + 769);
  block[0] = kAddress;

  host->Clear();
  sound.Clear();
  ASSERT_EQ(rm::kDone, Run(rm::kCmdVerify, block));
  EXPECT_EQ(std::vector<int>{rm::kMsgVerifyOk}, host->Results());
  EXPECT_EQ(rm::kStateSucceeded, host->States().back());
  // A matching verify is worth 100 here, as the scripted brel scores it.
  EXPECT_EQ(100, Score());

  host->Clear();
  sound.Clear();
  brel.SetFinger("F2");
  ASSERT_EQ(rm::kDone, Run(rm::kCmdVerify, block));
  EXPECT_EQ(std::vector<int>{rm::kMsgVerifyFailed}, host->Results());
  EXPECT_EQ(rm::kStateFailed, host->States().back());
  // A failed verify tries three times and then plays sound 32.
  EXPECT_EQ((std::vector<int>{23, 24, 24, 32}), Sounds());
  // Enrolment 3, the matching verify 1, the failing one all 3 attempts.
  EXPECT_EQ(7, brel.Captures(1));
}

TEST_F(BelkoTest, VerifyReadsOnlyTheBytesGiven) {
  Open();
  // Ten bytes: the address and nine reference bytes; slot 0 says 200.
  std::vector<uint8_t> block = {kAddress, 200, 'F', '1', 0, 7, 7, 7, 7, 7};
  ASSERT_EQ(rm::kDone, Run(rm::kCmdVerify, block));
  const auto blocks = brel.VerifiedBlocks();
  ASSERT_FALSE(blocks.empty());
  // Slot 0 claims 200 bytes but only 8 were given. Brel still gets a 200-byte block: the 8 given
  // bytes, then zeros.
  ASSERT_EQ(200u, blocks[0].size());
  EXPECT_EQ((std::vector<uint8_t>{'F', '1', 0, 7, 7, 7, 7, 7}),
            std::vector<uint8_t>(blocks[0].begin(), blocks[0].begin() + 8));
  for (size_t i = 8; i < 200; ++i) ASSERT_EQ(0, blocks[0][i]) << i;
}

// The lead rule works like this: with a best score of 100, a second score of 75 lies within 25.0,
// so identification fails; 74 lies 26 apart, so it succeeds. Both names and scores are reported
// either way.
TEST_F(BelkoTest, IdentificationAmongTenAndTheLeadRule) {
  Open();
  for (int i = 0; i < 10; ++i) {
    brel.SetFinger("finger" + std::to_string(i));
    ASSERT_EQ(rm::kDone, Enrol("Person" + std::to_string(i)));
  }
  host->Clear();
  DebugTexts();
  brel.SetFinger("finger7");
  ASSERT_EQ(rm::kDone, Identify());
  EXPECT_EQ(std::vector<int>{rm::kMsgIdentifyOk}, host->Results());
  EXPECT_EQ("Person7", Name());
  EXPECT_EQ(100, Score());
  EXPECT_EQ("<none>", Name(rm::kDataName2));
  EXPECT_TRUE(HasDebug(DebugTexts(), "1 Person(en) identifiziert Person7 100.0"));

  // A second person whose finger matches as well: within 25.0 of the
  // best, nobody is sure; further apart, the best one counts.
  brel.SetFinger("twin");
  ASSERT_EQ(rm::kDone, Enrol("Zwilling"));
  // The alias makes the twin's stored finger match the finger7 print, scored by SetScore for each
  // case.
  brel.SetAlias("twin", "finger7");
  brel.SetFinger("finger7");
  const struct {
    int twin_score;
    int result;
  } cases[] = {{75, rm::kMsgIdentifyFailed}, {74, rm::kMsgIdentifyOk}};
  for (const auto& c : cases) {
    host->Clear();
    sound.Clear();
    brel.SetScore("twin", c.twin_score);
    ASSERT_EQ(rm::kDone, Identify());
    EXPECT_EQ(std::vector<int>{c.result}, host->Results()) << c.twin_score;
    EXPECT_EQ("Person7", Name());
    EXPECT_EQ(100, Score());
    EXPECT_EQ("Zwilling", Name(rm::kDataName2));
    EXPECT_EQ(c.twin_score, Score(rm::kDataScore2));
    if (c.result == rm::kMsgIdentifyFailed) {
      EXPECT_EQ(30, Sounds().back());
      EXPECT_EQ(rm::kStateFailed, host->States().back());
    }
  }
  // The better one found later still comes first.
  host->Clear();
  // With 140 against 100 the twin leads by 40, so it is identified, and Person7 becomes the second
  // name.
  brel.SetScore("twin", 140);
  ASSERT_EQ(rm::kDone, Identify());
  EXPECT_EQ(std::vector<int>{rm::kMsgIdentifyOk}, host->Results());
  EXPECT_EQ("Zwilling", Name());
  EXPECT_EQ("Person7", Name(rm::kDataName2));
}

TEST_F(BelkoTest, NobodyIdentified) {
  Open();
  ASSERT_EQ(rm::kDone, Identify());
  EXPECT_EQ(std::vector<int>{rm::kMsgIdentifyFailed}, host->Results());
  // With no person files the search fails, and the last sound is 33.
  EXPECT_EQ((std::vector<int>{23, 24, 24, 33}), Sounds());
  const auto texts = DebugTexts();
  EXPECT_TRUE(HasDebug(texts, "keine Person gefunden"));
  EXPECT_TRUE(HasDebug(texts, "0 Person(en) identifiziert"));
}

// A damaged person file no longer shuts everybody out: it is skipped,
// named in the log and kept for the supervisor.
TEST_F(BelkoTest, PersonFilesThatDoNotParseAreSkippedAndKept) {
  Open();
  for (int i = 0; i < 10; ++i) {
    brel.SetFinger("finger" + std::to_string(i));
    ASSERT_EQ(rm::kDone, Enrol("Person" + std::to_string(i)));
  }
  brel.SetFinger("fremd");
  ASSERT_EQ(rm::kDone, Enrol("Fremd"));
  // Fremd's slots are laid out right, but brel returns 212345 for its block. Kurz is too short,
  // Wirr is a fixed pattern and Leer is all zeros.
  brel.SetVerifyResultFor("fremd", 212345);  // well formed, but brel cannot read it
  std::ofstream(dir / "Daten/Kurz.FPR") << "kurz";
  std::string garbage(768, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 37 + 11);
  std::ofstream(dir / "Daten/Wirr.FPR", std::ios::binary) << garbage;
  std::ofstream(dir / "Daten/Leer.FPR", std::ios::binary) << std::string(768, '\0');

  host->Clear();
  brel.SetFinger("finger7");
  ASSERT_EQ(rm::kDone, Identify());
  EXPECT_EQ(std::vector<int>{rm::kMsgIdentifyOk}, host->Results());
  EXPECT_EQ("Person7", Name());
  EXPECT_EQ(100, Score());
  const std::string log = ReadWholeText(dir / "Finger01.log");
  // Each damaged file is named in the log and stays on disk. Identification of Person7 still
  // succeeds past them.
  for (const char* name : {"Kurz", "Wirr", "Leer", "Fremd"}) {
    EXPECT_TRUE(fs::exists(dir / ("Daten/" + std::string(name) + ".FPR"))) << name;
    EXPECT_NE(std::string::npos, log.find("Fehler bei Datei Daten/" + std::string(name) + ".FPR")) << name;
  }
  EXPECT_NE(std::string::npos, log.find("Fehler 212345 bei VerifyVersusBioData"));

  // Enrolment searches the same files: a new finger is stored.
  brel.SetFinger("neu");
  host->Clear();
  ASSERT_EQ(rm::kDone, Enrol("Neu"));
  EXPECT_EQ(std::vector<int>{rm::kMsgEnrollOk}, host->Results());

  // brel failing on every file is a failed search, not twelve bad files.
  brel.SetVerifyResult(229004);
  host->Clear();
  brel.SetFinger("finger7");
  ASSERT_EQ(rm::kDone, Identify());
  EXPECT_EQ(std::vector<int>{rm::kMsgIdentifyFailed}, host->Results());
  EXPECT_EQ(993, Score());
}

// The error report: each brel result, where it comes, what it leaves.
TEST_F(BelkoTest, ErrorReportTable) {
  // The bitmap numbers are not reset between rows: row 2's second time-out writes Timeout3.bmp
  // after row 1's Timeout1.bmp. A score of -1 means the row does not check it; "no data" reports
  // brel's own code as the score.
  const struct {
    const char* what;
    std::vector<FakeBrel::Shot> shots;
    int result;   // the notification
    float score;  // first score after it
    int sound;    // a sound the report plays
    const char* bitmap;
  } cases[] = {
      // The bitmap numbers run on within the reader.
      {"first time-out saves a bitmap and retries", {{kBrelTimeout, "", 0}}, rm::kMsgEnrollOk, -1, 25, "Timeout1.bmp"},
      {"second time-out fails",
       {{kBrelTimeout, "", 0}, {kBrelTimeout, "", 0}},
       rm::kMsgEnrollFailed,
       991,
       25,
       "Timeout3.bmp"},
      {"bad image twice",
       {{0, "A", kBrelBadImage}, {0, "A", kBrelBadImage}},
       rm::kMsgEnrollFailed,
       990,
       26,
       "Quality2.bmp"},
      {"one of each is tolerated",
       {{kBrelTimeout, "", 0}, {0, "A", kBrelBadImage}},
       rm::kMsgEnrollOk,
       -1,
       26,
       "Quality3.bmp"},
      {"no data", {{kBrelNoData, "", 0}}, rm::kMsgEnrollFailed, kBrelNoData, 34, nullptr},
      {"other brel error", {{800000 + 4501, "", 0}}, rm::kMsgEnrollFailed, 804501, 29, nullptr},
  };
  Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& s : c.shots) brel.Queue(s);
    host->Clear();
    sound.Clear();
    // Removing the bitmaps before each row makes the existence check prove that this row wrote its
    // file.
    for (const char* f : {"Timeout1.bmp", "Timeout3.bmp", "Quality2.bmp", "Quality3.bmp"}) fs::remove(dir / f);
    ASSERT_EQ(rm::kDone, Run(rm::kCmdEnroll, {kAddress}));
    EXPECT_EQ(std::vector<int>{c.result}, host->Results());
    if (c.score >= 0) {
      EXPECT_EQ(c.score, Score());
    }
    const auto s = Sounds();
    EXPECT_NE(s.end(), std::find(s.begin(), s.end(), c.sound));
    if (c.bitmap != nullptr) {
      EXPECT_TRUE(fs::exists(dir / c.bitmap));
      if (c.result == rm::kMsgEnrollFailed) {
        EXPECT_EQ(c.bitmap, Text());
      }
    }
    EXPECT_EQ(0u, brel.LiveHandles());
    // After every row no device is held, on success or failure.
    EXPECT_EQ(0, brel.DevicesHeld());
    if (c.result == rm::kMsgEnrollFailed) {
      // A failure writes "Fehler" followed by its score to the log; the float score is cast to
      // int.
      EXPECT_NE(std::string::npos, ReadWholeText(dir / "Finger01.log").find("Fehler " + std::to_string(int(c.score))));
    }
  }
}

// Identify is started but never ticked. A second start is refused and ends the waiting identify as
// failed with 999.
TEST_F(BelkoTest, StartingWhileBusyCancelsWith999) {
  Open();
  ASSERT_EQ(rm::kDone, Cmd(rm::kCmdIdentify, {kAddress}));
  host->Settle();
  host->Clear();
  EXPECT_EQ(rm::kRefused, Cmd(rm::kCmdEnrollName, NameBlock("Meier")));
  host->Settle();
  EXPECT_EQ(std::vector<int>{rm::kMsgIdentifyFailed}, host->Results());
  EXPECT_EQ(999, Score());
  EXPECT_EQ(kIdle, module->Operation());
  // The worker has nothing left to report.
  host->Clear();
  module->Tick();
  host->Settle();
  EXPECT_TRUE(host->Results().empty());
  // Because the operation was cancelled before any tick, no capture was made.
  EXPECT_EQ(0, brel.Captures(1));
}

// No tick takes the abort, so it waits 20000 ticks of the fake clock. It then sets ready with
// score 998.
TEST_F(BelkoTest, AbortThatTheWorkerNeverTakesGives998) {
  Open();
  ASSERT_EQ(rm::kDone, Cmd(rm::kCmdIdentify, {kAddress}));
  host->Clear();
  const kzv::Tick before = clock.Now();
  EXPECT_EQ(rm::kDone, Cmd(rm::kCmdAbort, {kAddress}));
  EXPECT_EQ(20000u, clock.Now() - before);
  host->Settle();
  EXPECT_EQ(std::vector<int>{rm::kStateReady}, host->States());
  EXPECT_EQ(998, Score());
  EXPECT_EQ(kIdle, module->Operation());
  EXPECT_TRUE(HasDebug(DebugTexts(), "Abbruch-Kommando"));
  // Idle: answered at once.
  EXPECT_EQ(rm::kDone, Cmd(rm::kCmdAbort, {kAddress}));
  EXPECT_EQ(20000u, clock.Now() - before);
}

class BelkoAbortTest : public BelkoTest {
 protected:
  BelkoAbortTest() { real_abort_wait_ = true; }
};

// The loop waits until "Abbruch-Kommando" is logged, so the abort is pending before the tick. That
// tick then ends the operation with no result and no capture.
TEST_F(BelkoAbortTest, AbortTakenAtTheNextPassEndsSilently) {
  Open();
  ASSERT_EQ(rm::kDone, Cmd(rm::kCmdIdentify, {kAddress}));
  // The worker runs the operation while the abort waits for it.
  std::thread abort([&] { EXPECT_EQ(rm::kDone, Cmd(rm::kCmdAbort, {kAddress})); });
  while (!HasDebug(DebugTexts(), "Abbruch-Kommando")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  host->Clear();
  module->Tick();
  abort.join();
  host->Settle();
  EXPECT_TRUE(host->Results().empty());
  EXPECT_EQ(std::vector<int>{rm::kStateReady}, host->States());
  EXPECT_EQ(0, brel.Captures(1));
  EXPECT_EQ(0, brel.DevicesHeld());
}

// A capture waiting for a finger (here up to ten seconds, as at brel's
// default time-out) ends when the reader gives its device back: abort and
// close do that from the host's thread, so neither waits the time out.
TEST_F(BelkoAbortTest, AbortAndCloseGiveBackTheDeviceUnderAWaitingCapture) {
  // "waiting" counts captures entered. "given_back" counts those that ended because the device
  // went back rather than at the ten-second limit.
  std::atomic<int> waiting{0}, given_back{0};
  brel.SetCaptureHook([&] {
    ++waiting;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (brel.DevicesHeld() > 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Ended by the device going back, not by the time running out.
    if (brel.DevicesHeld() == 0) ++given_back;
  });
  Open();
  for (const int cmd : {rm::kCmdAbort, rm::kCmdClose}) {
    SCOPED_TRACE(cmd);
    host->Clear();
    sound.Clear();
    const int before = waiting.load();
    const int given_back_before = given_back.load();
    ASSERT_EQ(rm::kDone, Cmd(rm::kCmdIdentify, {kAddress}));
    // The worker's tick runs on its own thread; the abort or close is issued from the test thread
    // while the capture waits.
    std::thread worker([&] { module->Tick(); });
    while (waiting.load() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(rm::kDone, cmd == rm::kCmdAbort ? Cmd(rm::kCmdAbort, {kAddress}) : Cmd(rm::kCmdClose, {}));
    worker.join();
    host->Settle();
    EXPECT_EQ(given_back_before + 1, given_back.load()) << "the capture waited its time out";
    EXPECT_TRUE(host->Results().empty()) << "ended without a failure";
    if (cmd == rm::kCmdAbort) {
      EXPECT_EQ(rm::kStateReady, host->States().back());
    } else {
      // The closed state is the last; read after the close, it is none.
      EXPECT_NE(rm::kStateReady, host->States().back());
    }
    EXPECT_EQ(std::vector<int>{23}, Sounds()) << "no time-out sound, no retry";
    EXPECT_EQ(0, brel.DevicesHeld());
    EXPECT_EQ(kIdle, module->Operation());
  }
}

TEST_F(BelkoTest, DeleteRemovesOnlyThatPerson) {
  Open();
  ASSERT_EQ(rm::kDone, Enrol("Meier"));
  brel.SetFinger("B");
  ASSERT_EQ(rm::kDone, Enrol("Schulz"));
  // This file lies in the work folder, outside Daten, where "../x" would reach it.
  std::ofstream(dir / "x.FPR") << "bleibt";
  DebugTexts();
  EXPECT_EQ(rm::kRefused, Cmd(rm::kCmdDeletePerson, NameBlock("../x")));
  EXPECT_TRUE(fs::exists(dir / "x.FPR"));
  EXPECT_EQ(rm::kDone, Cmd(rm::kCmdDeletePerson, NameBlock("Meier")));
  EXPECT_FALSE(fs::exists(dir / "Daten/Meier.FPR"));
  EXPECT_TRUE(fs::exists(dir / "Daten/Schulz.FPR"));
  EXPECT_TRUE(HasDebug(DebugTexts(), "Daten/Meier.FPR gelöscht"));
}

TEST_F(BelkoTest, SoundAndSensorTests) {
  Open();
  // The sound command plays <dir>/45.WAV in wait mode, with a default sound allowed.
  EXPECT_EQ(rm::kDone, Cmd(rm::kCmdSound, {kAddress, 45}));
  ASSERT_EQ(1u, sound.Calls().size());
  EXPECT_EQ(dir / "45.WAV", sound.Calls()[0].path);
  EXPECT_EQ(kzv::SoundPlayer::Mode::kWait, sound.Calls()[0].mode);
  EXPECT_TRUE(sound.Calls()[0].allow_default);

  brel.SetTestCount(17);
  host->Clear();
  // Test kind 1 reports brel's defect count in a prompt and ends with two states, the last ready.
  EXPECT_EQ(rm::kDone, Cmd(rm::kCmdTest, {kAddress, 1}));
  host->Settle();
  ASSERT_EQ(2u, host->States().size());
  EXPECT_EQ(rm::kStateReady, host->States().back());
  ASSERT_EQ(1u, prompter.CallCount());
  EXPECT_EQ("17 defekte Pixel (von insgesamt 64542 Pixel)", prompter.Calls()[0].text);
  EXPECT_EQ("Ravelok", prompter.Calls()[0].caption);

  for (int kind : {2, 3}) {
    EXPECT_EQ(rm::kDone, Cmd(rm::kCmdTest, {kAddress, static_cast<uint8_t>(kind)}));
  }
  // Kinds 2 and 3 each lead to one capture. Kind 2 saves Test1.bmp and names it in the text data
  // and in an information prompt.
  EXPECT_EQ(1, brel.Captures(0));
  EXPECT_EQ(1, brel.Captures(1));
  EXPECT_TRUE(fs::exists(dir / "Test1.bmp"));
  EXPECT_EQ("Test1.bmp", Text());
  EXPECT_EQ("Bitmap gespeichert: Test1.bmp", prompter.Calls().back().text);
  EXPECT_EQ(kzv::PromptIcon::kInformation, prompter.Calls().back().icon);
  EXPECT_EQ(0u, brel.LiveHandles());
  EXPECT_EQ(0, brel.DevicesHeld());

  brel.SetAcquireResult(804810);
  // When the device cannot be acquired, the test command is refused.
  EXPECT_EQ(rm::kRefused, Cmd(rm::kCmdTest, {kAddress, 1}));
}

class BelkoDropTest : public BelkoTest {
 protected:
  BelkoDropTest() { fake_notify_wait_ = true; }
};

// The event is already set and the host holds, so the identify notification waits 5000 ticks and
// is then dropped. The module info code is still the state change.
TEST_F(BelkoDropTest, NotificationTheHostDoesNotTakeIsDropped) {
  Open();
  host->Hold(true);
  kzv::EventRegistry::Instance().Set(host->id());
  const kzv::Tick before = clock.Now();
  ASSERT_EQ(rm::kDone, Cmd(rm::kCmdIdentify, {kAddress}));
  EXPECT_EQ(5000u, clock.Now() - before);
  EXPECT_TRUE(HasDebug(DebugTexts(), ">>> Event länger als 5 Sek. gesetzt"));
  EXPECT_EQ(rm::kMsgStateChanged, module->ModuleInfoCode());
  host->Hold(false);
}

}  // namespace
}  // namespace belko::testing
