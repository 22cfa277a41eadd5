// Every driver function against the board firmware simulator on a fake
// clock (no pty): results, records, tries, and the refusals of short,
// oversized and malformed replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "drivers/r8kovums/board_driver.h"
#include "drivers/r8kovums/testing/fake_board_lines.h"
#include "platform/testing/fake_clock.h"

namespace kzv::r8kovums {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::OpticalBoardFaults;
using sim::OpticalBoardFirmware;

// Reads a native word the way StoreWord wrote it, with no alignment assumed.
int16_t Word(const uint8_t* record, size_t index) {
  int16_t v;
  std::memcpy(&v, record + 2 * index, sizeof v);
  return v;
}

class BoardDriverTest : public ::testing::Test {
 protected:
  // Each test gets its own folder named after the process and the test, handed to the driver as
  // its ini folder; created_ is there so the folder exists before driver_ is built.
  BoardDriverTest()
      : dir_(std::filesystem::temp_directory_path() /
             ("r8kovums_driver_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        created_(std::filesystem::create_directories(dir_)),
        driver_(line_, clock_, sleeper_, dir_.string()) {}
  // Removes the folder and whatever the driver wrote into it.
  ~BoardDriverTest() override { std::filesystem::remove_all(dir_); }

  // Every fixture test starts with an initialised driver talking to the simulated board.
  void SetUp() override { ASSERT_EQ(driver_.Initialization(), QEM_WIN_INIT_OK); }

  OpticalBoardFirmware& board() { return line_.board; }
  // Counts how often the board received command since the last ClearHistory.
  size_t Count(uint8_t command) {
    const auto c = board().commands();
    return static_cast<size_t>(std::count(c.begin(), c.end(), command));
  }
  void SetParams(int16_t placement) {
    // The first word becomes the transport's placement timeout; the others are passed through to
    // the board.
    int16_t params[6] = {placement, 100, 0, 0, 3, 3};
    ASSERT_EQ(driver_.SetSysParam(params), 1);
  }
  // A full enrolment of `scans` placements; returns the template record.
  Bytes Enroll(int scans) {
    // The 0xEE fill shows which bytes EnrollComplete did not write.
    Bytes record(kTemplateRecordSize, 0xEE);
    EXPECT_EQ(driver_.EnrollStart(), 1);
    for (int i = 0; i < scans; ++i) {
      EXPECT_EQ(driver_.EnrollPlcFngr(), 1);
      EXPECT_EQ(driver_.EnrollRmvFngr(), 1);
    }
    EXPECT_EQ(driver_.EnrollComplete(record.data()), 1);
    return record;
  }
  // A verification against the first 1200 template bytes; returns the result record.
  Bytes Verify(const Bytes& record) {
    // The template bytes start after the record's two leading words, i.e. at byte 4.
    Bytes tmpl(record.begin() + 4, record.begin() + 4 + 1200);
    Bytes extra(4, 0);
    QemWinBlob a{tmpl.data(), static_cast<uint32_t>(tmpl.size())};
    QemWinBlob b{extra.data(), 4};
    EXPECT_EQ(driver_.VerifyStart(&a, &b, 0), 1);
    EXPECT_EQ(driver_.VerifyPlcFngr(), 1);
    EXPECT_EQ(driver_.VerifyRmvFngr(), 1);
    Bytes result(8, 0xEE);
    Bytes data(16, 0xEE);
    Bytes source(84, 0);
    QemWinBlob out{data.data(), 16};
    EXPECT_EQ(driver_.VerifyComplete(result.data(), &out, source.data()), 1);
    return result;
  }

  // Declaration order matters: clock_, sleeper_ and line_ are built before driver_, which is
  // constructed from them.
  std::filesystem::path dir_;
  bool created_;
  FakeClock clock_{5000};
  FakeSleeper sleeper_{clock_};
  testing::FirmwareLine line_{clock_};
  BoardDriver driver_;
};

TEST_F(BoardDriverTest, EnrolThenVerifyTheSameAndAnotherFinger) {
  SetParams(15);
  board().PresentFinger("anna");
  const Bytes record = Enroll(3);
  EXPECT_EQ(Word(record.data(), 0), 0) << "status";
  EXPECT_EQ(Word(record.data(), 1), 1000) << "quality";
  const Bytes expected = OpticalBoardFirmware::TemplateFor("anna");
  // Beyond the first two words the record carries the simulator's template bytes unchanged.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), record.begin() + 4));

  Bytes result = Verify(record);
  EXPECT_EQ(Word(result.data(), 0), 2) << "recognised";
  EXPECT_EQ(Word(result.data(), 1), 180);

  board().PresentFinger("bernd");
  result = Verify(record);
  EXPECT_EQ(Word(result.data(), 0), 1) << "not recognised";
  EXPECT_EQ(Word(result.data(), 1), 20);

  // What went to the board for the verification: template, extra data, flag.
  EXPECT_EQ(board().last_verify_data().size(), 1205u);
}

TEST_F(BoardDriverTest, PlacementOutcomesAndTheirDeadlines) {
  // A placement timeout of 4 bounds how long the place step below may take.
  SetParams(4);
  // Nothing on the platen: the board reports the time-out itself.
  const Tick start = clock_.Now();
  // -2, -3 and -1 are the board's own signed step results passed through StepResult.
  EXPECT_EQ(driver_.EnrollPlcFngr(), -2);
  EXPECT_GE(TicksBetween(start, clock_.Now()), 3400u);
  EXPECT_LT(TicksBetween(start, clock_.Now()), 4010u);
  board().SetDirty();
  EXPECT_EQ(driver_.VerifyPlcFngr(), -3);
  board().PresentFinger("anna");
  board().SetFaults({.video_fault = true});
  EXPECT_EQ(driver_.EnrollPlcFngr(), -1);
  board().SetFaults({.poor_image = 1});
  // With a poor image the place step still reports 1, and the removal step then reports 2.
  EXPECT_EQ(driver_.EnrollPlcFngr(), 1);
  EXPECT_EQ(driver_.EnrollRmvFngr(), 2);
}

TEST_F(BoardDriverTest, NoSystemParametersMeansAZeroPlacementWait) {
  // The board's own default is longer; the driver waits one tick per try.
  board().RemoveFinger();
  const Tick start = clock_.Now();
  EXPECT_EQ(driver_.EnrollPlcFngr(), 0);
  // Each of the three tries reaches the board as command 0x3D.
  EXPECT_EQ(Count(0x3D), 3u);
  EXPECT_LT(TicksBetween(start, clock_.Now()), 3 * (100u + 40u));
}

TEST_F(BoardDriverTest, SettingsReachTheBoard) {
  int16_t params[6] = {15, 100, 7, -8, 5, 3};
  int16_t copy[6];
  std::memcpy(copy, params, sizeof params);
  EXPECT_EQ(driver_.SetSysParam(params), 1);
  // SetSysParam converts into its own frame buffer and leaves the caller's record unchanged.
  EXPECT_EQ(std::memcmp(copy, params, sizeof params), 0) << "caller's record unchanged";
  EXPECT_EQ(board().sys_params(), (std::array<int16_t, 6>{15, 100, 7, -8, 5, 3}));
  // The placement timeout is taken from params[0].
  EXPECT_EQ(driver_.transport().placement_timeout(), 15);
  // 0x1003 has non-zero high and low bytes, so a swapped byte order would show.
  EXPECT_EQ(driver_.SetGrabTriggerLevel(0x1003), 1);
  EXPECT_EQ(board().trigger_level(), 0x1003);
  EXPECT_EQ(driver_.SetImgQualityCheck(1), 1);
  EXPECT_EQ(board().quality_check(), 1);
  EXPECT_EQ(driver_.SetPlatenCheck(1), 1);
  EXPECT_EQ(board().platen_check(), 1);
}

TEST_F(BoardDriverTest, VersionsAndIllumination) {
  char text[32];
  EXPECT_EQ(driver_.GetBoardVersion(text, 31), 1);
  EXPECT_STREQ(text, "V2.10");
  int16_t n = 0;
  EXPECT_EQ(driver_.BoardVerNum(&n), 1);
  // "V2.10" joins its digits into 210.
  EXPECT_EQ(n, 210);
  EXPECT_EQ(driver_.GetBoardVersion(text, 2), 1);
  // Only max characters are copied and then terminated.
  EXPECT_STREQ(text, "V2") << "max characters plus NUL";
  EXPECT_EQ(driver_.DLLVerNum(&n), 1);
  // DLLVerNum reports the constant kDriverVersion.
  EXPECT_EQ(n, 110);
  EXPECT_EQ(driver_.ApplicationVerNum(321), 1);
  EXPECT_EQ(driver_.application_version(), 321);

  board().SetIllumination({1, -2, 300, 0x1003, 5});
  int16_t light[5] = {};
  EXPECT_EQ(driver_.GetIllumination(light), 1);
  EXPECT_EQ(std::vector<int16_t>(light, light + 5), (std::vector<int16_t>{1, -2, 300, 0x1003, 5}));

  // Silence for three replies uses up all kTries, so the call fails and text keeps the empty
  // string written first.
  board().SetFaults({.silent = 3});
  std::strcpy(text, "old");
  EXPECT_EQ(driver_.GetBoardVersion(text, 31), 0);
  EXPECT_STREQ(text, "");
}

TEST(VersionNumberTest, DigitsJoined) {
  const struct {
    const char* text;
    int16_t number;
  } cases[] = {{"V2.10", 210}, {"", 0}, {"abc", 0}, {".5x3", 53}, {"1.2.3.4.5.6", 32767}, {"Rev 07", 7}};
  for (const auto& c : cases) EXPECT_EQ(VersionNumberFromText(c.text, std::strlen(c.text)), c.number) << c.text;
}

TEST_F(BoardDriverTest, BinaryImageInChunksWithWrapAndADroppedChunk) {
  board().PresentFinger("anna");
  board().SetChunkSize(64);  // 288 chunks: the numbers wrap after 255
  // The dropped chunk lies past the wrap of the chunk numbers, so recovery is tested with wrapped
  // numbers.
  board().SetFaults({.drop_chunk = 260});
  Bytes image(kBinaryImageSize, 0);
  EXPECT_EQ(driver_.GetBinaryImage(image.data()), 1);
  EXPECT_EQ(image, OpticalBoardFirmware::BinaryImageFor("anna"));
  const auto params = board().parameters();
  // Some chunk request carried 255, so the chunk counter really reached the wrap point.
  EXPECT_NE(std::find(params.begin(), params.end(), 255), params.end());
}

TEST_F(BoardDriverTest, BinaryImageOfTheWrongSizeLeavesTheBufferAlone) {
  board().SetBinaryImageSize(kBinaryImageSize - 1);
  Bytes image(kBinaryImageSize, 0x5A);
  // One byte short of the image size is refused and nothing is copied.
  EXPECT_EQ(driver_.GetBinaryImage(image.data()), 0);
  EXPECT_EQ(image, Bytes(kBinaryImageSize, 0x5A));
  board().SetBinaryImageSize(kBinaryImageSize + 1);  // more than the reply buffer holds
  EXPECT_EQ(driver_.GetBinaryImage(image.data()), 0);
  EXPECT_EQ(image, Bytes(kBinaryImageSize, 0x5A));
}

TEST_F(BoardDriverTest, GrayImageIsBoundedByTheReplyBuffer) {
  board().PresentFinger("anna");
  const Bytes full = OpticalBoardFirmware::GrayImageFor("anna");
  // 48 rows of 384 bytes each.
  Bytes out(48 * 384, 0);
  int16_t rows = -1;
  EXPECT_EQ(driver_.GetGrayImage(out.data(), 10, 48, &rows), 1);
  EXPECT_EQ(rows, 48);
  // The rows start at row 10 of the full image, the value given as a.
  EXPECT_TRUE(std::equal(out.begin(), out.end(), full.begin() + 10 * 384));

  // 49 rows are more than the reply buffer takes: refused, nothing written.
  Bytes untouched(48 * 384, 0x77);
  rows = -1;
  // rows stays -1 because the refusal comes before it is set.
  EXPECT_EQ(driver_.GetGrayImage(untouched.data(), 0, 49, &rows), 0);
  EXPECT_EQ(untouched, Bytes(48 * 384, 0x77));
  EXPECT_EQ(rows, -1);
}

TEST_F(BoardDriverTest, TriesPerFunctionWithASilentBoard) {
  board().SetFaults({.silent = 1000});
  const struct {
    const char* what;
    uint8_t command;
    std::function<int(BoardDriver&)> call;
    // The expected number of times the command reaches the board before the call gives up.
    size_t tries;
  } cases[] = {
      {"EnrollStart", 0x3C, [](BoardDriver& d) { return d.EnrollStart(); }, 3},
      {"EnrollRmvFngr", 0x3E, [](BoardDriver& d) { return d.EnrollRmvFngr(); }, 1},
      {"VerifyRmvFngr", 0x42, [](BoardDriver& d) { return d.VerifyRmvFngr(); }, 1},
      {"SetPlatenCheck", 0x57, [](BoardDriver& d) { return d.SetPlatenCheck(1); }, 3},
      {"GetIllumination", 0x4A, [](BoardDriver& d) { int16_t l[5]; return d.GetIllumination(l); }, 3},
  };
  for (const auto& c : cases) {
    board().ClearHistory();
    EXPECT_EQ(c.call(driver_), 0) << c.what;
    // Confirms each function's try count: kTries for most of them, kOnce for the removal steps.
    EXPECT_EQ(Count(c.command), c.tries) << c.what;
  }
  board().ClearHistory();
  EXPECT_EQ(driver_.Initialization(), QEM_WIN_INIT_NO_BOARD);
  // Initialization's status request is also tried three times before it reports no board.
  EXPECT_EQ(Count(0x13), 3u);

  board().ClearHistory();
  Bytes record(kTemplateRecordSize, 0xEE);
  EXPECT_EQ(driver_.EnrollComplete(record.data()), 0);
  EXPECT_EQ(Word(record.data(), 0), 1) << "no answer";
  // Only word 0 is written when no reply comes; every other byte keeps its 0xEE fill.
  EXPECT_TRUE(std::all_of(record.begin() + 2, record.end(), [](uint8_t b) { return b == 0xEE; }));
  EXPECT_EQ(Count(0x3F), 1u);

  Bytes result(8, 0xEE), source(84, 0);
  EXPECT_EQ(driver_.VerifyComplete(result.data(), nullptr, source.data()), 0);
  // 3 is the no-reply status VerifyComplete writes.
  EXPECT_EQ(Word(result.data(), 0), 3);
  EXPECT_EQ(Count(0x43), 1u);

  int16_t params[6] = {9, 0, 0, 0, 1, 1};
  EXPECT_EQ(driver_.SetSysParam(params), 0);
  // The placement timeout is taken before the exchange, so it changes even though the board never
  // answered.
  EXPECT_EQ(driver_.transport().placement_timeout(), 9) << "set even without an answer";
}

TEST_F(BoardDriverTest, ShortRepliesNeverPassStaleBytes) {
  SetParams(15);
  board().PresentFinger("anna");
  const Bytes first = Enroll(1);  // fills the reply buffer with a good template
  ASSERT_EQ(Word(first.data(), 0), 0);

  // Now the board answers with half the data: the record must not be made
  // up of this reply's half and the last reply's rest.
  ASSERT_EQ(driver_.EnrollStart(), 1);
  ASSERT_EQ(driver_.EnrollPlcFngr(), 1);
  ASSERT_EQ(driver_.EnrollRmvFngr(), 1);
  board().SetFaults({.short_data = 1});
  Bytes record(kTemplateRecordSize, 0xEE);
  EXPECT_EQ(driver_.EnrollComplete(record.data()), 0);
  // The short template reply is rejected, so word 0 gets the no-reply status instead of a mix of
  // old and new bytes.
  EXPECT_EQ(Word(record.data(), 0), 1);

  board().SetFaults({.short_data = 3});
  int16_t light[5] = {9, 9, 9, 9, 9};
  // All three tries get short replies, so the call fails.
  EXPECT_EQ(driver_.GetIllumination(light), 0);

  // A verification result shorter than its 8 bytes is no result.
  Bytes tmpl(first.begin() + 4, first.begin() + 1204), extra(4, 0);
  QemWinBlob a{tmpl.data(), 1200}, b{extra.data(), 4};
  ASSERT_EQ(driver_.VerifyStart(&a, &b, 0), 1);
  ASSERT_EQ(driver_.VerifyPlcFngr(), 1);
  ASSERT_EQ(driver_.VerifyRmvFngr(), 1);
  board().SetFaults({.short_data = 1});  // 12 of 24 bytes: the result, half the data
  Bytes result(8, 0), data(16, 0xEE), source(84, 0);
  QemWinBlob out{data.data(), 16};
  EXPECT_EQ(driver_.VerifyComplete(result.data(), &out, source.data()), 1);
  // The full 8-byte result arrived, so word 0 holds the real outcome.
  EXPECT_EQ(Word(result.data(), 0), 2);
  EXPECT_TRUE(std::all_of(data.begin() + 4, data.end(), [](uint8_t x) { return x == 0; }))
      << "what the reply did not carry is zero, not stale";
}

TEST_F(BoardDriverTest, MalformedRepliesAreRetriedOrFail) {
  const struct {
    const char* what;
    OpticalBoardFaults faults;
  } cases[] = {
      {"bad CRC", {.bad_crc = 1}},           {"short frame", {.short_frame = 1}},
      {"lone escape", {.lone_escape = 1}},   {"oversized", {.oversized = 1}},
      {"bad status", {.bad_status = 1}},     {"wrong code", {.wrong_code = 1}},
      {"silent", {.silent = 1}},
  };
  for (const auto& c : cases) {
    board().SetFaults(c.faults);
    board().ClearHistory();
    EXPECT_EQ(driver_.EnrollStart(), 1) << c.what;
    // The first malformed answer costs one try, and the second, good answer succeeds.
    EXPECT_EQ(Count(0x3C), 2u) << c.what << ": one bad answer, one good";
    // Sent once only: the bad answer is the answer.
    board().SetFaults(c.faults);
    // A single malformed answer fails a step that is sent only once.
    EXPECT_EQ(driver_.EnrollRmvFngr(), 0) << c.what;
  }
}

TEST_F(BoardDriverTest, VerifyStartThatCannotFitIsNotSent) {
  Bytes big(1500, 0x10);  // 3000 bytes once stuffed
  Bytes extra(4, 0);
  QemWinBlob a{big.data(), 1500}, b{extra.data(), 4};
  board().ClearHistory();
  const size_t writes = line_.writes.size();
  EXPECT_EQ(driver_.VerifyStart(&a, &b, 0), 0);
  // No bytes reached the line, so the size check happens before any frame is built.
  EXPECT_EQ(line_.writes.size(), writes);
  QemWinBlob huge{big.data(), 0xFFFFFFFFu};
  // The length sum is taken in 64 bits, so 0xFFFFFFFF plus 5 cannot wrap to a small value and pass
  // the check.
  EXPECT_EQ(driver_.VerifyStart(&huge, &b, 0), 0) << "a length that would wrap";
  EXPECT_EQ(line_.writes.size(), writes);
}

TEST_F(BoardDriverTest, ExitResetAndCallsBeforeInitialisation) {
  EXPECT_EQ(driver_.ResetBoard(), 1);
  // ResetBoard pauses at least kResetPauseMs after the reset frame.
  EXPECT_EQ(sleeper_.TotalSleptMs() >= 1000u, true);
  EXPECT_EQ(driver_.Exit(), 1);
  // A second Exit finds no open port.
  EXPECT_EQ(driver_.Exit(), 0) << "nothing open any more";
  board().ClearHistory();
  EXPECT_EQ(driver_.EnrollStart(), 0);
  EXPECT_EQ(driver_.ResetBoard(), 0);
  Bytes record(kTemplateRecordSize, 0);
  EXPECT_EQ(driver_.EnrollComplete(record.data()), 0);
  EXPECT_EQ(Word(record.data(), 0), 1);
  // After Exit no call sends anything, because Exchange fails before sending.
  EXPECT_TRUE(board().commands().empty());
  // Initialization works again after Exit, reopening the port and reallocating the reply buffer.
  EXPECT_EQ(driver_.Initialization(), QEM_WIN_INIT_OK);
}

TEST_F(BoardDriverTest, NullArgumentsFail) {
  EXPECT_EQ(driver_.GetBoardVersion(nullptr, 5), 0);
  EXPECT_EQ(driver_.GetIllumination(nullptr), 0);
  EXPECT_EQ(driver_.SetSysParam(nullptr), 0);
  EXPECT_EQ(driver_.GetBinaryImage(nullptr), 0);
  EXPECT_EQ(driver_.EnrollComplete(nullptr), 0);
  EXPECT_EQ(driver_.VerifyStart(nullptr, nullptr, 0), 0);
  // A blob with a non-zero length but no data is refused.
  QemWinBlob bad{nullptr, 10};
  EXPECT_EQ(driver_.VerifyStart(&bad, &bad, 0), 0);
  Bytes result(8, 0);
  EXPECT_EQ(driver_.VerifyComplete(result.data(), nullptr, nullptr), 0);
  // Even with null arguments the result record gets the no-reply status when result itself is
  // given.
  EXPECT_EQ(Word(result.data(), 0), 3);
}

}  // namespace
}  // namespace kzv::r8kovums
